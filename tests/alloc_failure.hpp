// A switch of the test binary that makes one chosen allocation fail: the test binary
// replaces the global operator new, so that every allocation the code under test makes
// through it (std::vector, std::string, new) is counted, and the one chosen throws
// std::bad_alloc as an exhausted heap would. The program itself keeps the standard
// allocator and pays nothing for this.
#pragma once

#include <cstdint>

namespace dorun::testing {

/// From now on, the allocation numbered `nth` (0 the next one) fails; the switch is then
/// off again. A negative `nth` only counts.
void fail_allocation(std::int64_t nth);

/// From now on, every allocation from the one numbered `nth` (0 the next one) fails, as a
/// heap that stays exhausted would, until stop_allocation_failures.
void fail_allocations_from(std::int64_t nth);

/// Stops counting and failing.
void stop_allocation_failures();

/// Allocations counted since the last fail_allocation.
std::int64_t allocations_counted();

/// Whether the chosen allocation was reached (and failed).
bool allocation_failed();

/// Counts (or fails) the allocations of its lifetime; off again at its end.
class AllocationFailure {
 public:
  explicit AllocationFailure(std::int64_t nth) { fail_allocation(nth); }
  ~AllocationFailure() { stop_allocation_failures(); }
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace dorun::testing
