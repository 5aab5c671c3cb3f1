// SPDX-License-Identifier: GPL-2.0-or-later
// A switch of the test binary that makes one chosen allocation fail: the test binary
// replaces the global operator new and the C library's malloc family, so that every
// allocation the code under test makes (std::vector, std::string, new) and every one the
// libraries make (the OpenMP runtime's, the solvers') is counted, and the one chosen fails
// as on an exhausted heap: operator new throws std::bad_alloc, malloc returns null. The
// program itself keeps the standard allocator and pays nothing for this.
#pragma once

#include <cstdint>

namespace dorun::testing {

/// Which allocations are counted and may fail: every one, or the program's own (operator
/// new) alone, for a path whose libraries may fall back on a failed allocation of theirs.
enum class Allocations { all, program };

/// From now on, the allocation numbered `nth` (0 the next one) of the program's own fails;
/// the switch is then off again. A negative `nth` only counts.
void fail_allocation(std::int64_t nth);

/// fail_allocation for every allocation, the libraries' too.
void fail_any_allocation(std::int64_t nth);

/// fail_any_allocation for the C library's functions called from a shared object whose path
/// holds `object` ("libmetis": a library the solvers call), the others neither counted nor
/// failed.
void fail_library_allocation(const char* object, std::int64_t nth);

/// From now on, every allocation of the program's own from the one numbered `nth` (0 the
/// next one) fails, as a heap that stays exhausted would, until stop_allocation_failures.
void fail_allocations_from(std::int64_t nth);

/// Stops counting and failing.
void stop_allocation_failures();

/// Whether the libraries' allocations (the C library's malloc family) are counted too; not
/// under the address sanitizer, whose allocator serves them.
bool counts_library_allocations();

/// Allocations counted since the last fail_allocation.
std::int64_t allocations_counted();

/// Of them, the calls of the C library's functions: the libraries' own allocations.
std::int64_t library_allocations_counted();

/// Whether the chosen allocation was reached (and failed).
bool allocation_failed();

/// Counts (or fails) the allocations of its lifetime; off again at its end.
class AllocationFailure {
 public:
  explicit AllocationFailure(std::int64_t nth, Allocations which = Allocations::program) {
    if (which == Allocations::all)
      fail_any_allocation(nth);
    else
      fail_allocation(nth);
  }
  ~AllocationFailure() { stop_allocation_failures(); }
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace dorun::testing
