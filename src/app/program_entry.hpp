// SPDX-License-Identifier: GPL-2.0-or-later
// Process-wide start-up: floating-point mode in every thread, and the banner (the
// threads' settings are the runtime's before main: app/thread_environment.hpp).
#pragma once

#include <iostream>

#include "app/thread_environment.hpp"

namespace dorun {

/// This thread: subnormal operands and results flushed to zero; every floating-point
/// exception stays masked (IEEE results, never a signal).
void set_fp_mode();

/// What the program changed of the OpenMP runtime's settings before its first parallel
/// region (see keep_every_thread_started).
struct ThreadOverrides {
  bool dynamic = false;  // dynamic adjustment of the thread count switched off
  int count = 0;         // the thread count asked for, lowered to the thread limit (0: kept)
  int limit = 0;
};

/// Switches dynamic adjustment of the thread count off and lowers a thread count above the
/// thread limit to it, so that every region gets the threads it asks for: the BLAS
/// library's threads (and the program's, in the triangular solves and the mode tasks) wait
/// for each other's results, and would wait without end for a thread never started. To be
/// called before the first parallel region.
ThreadOverrides keep_every_thread_started();

/// The note of each override, saying why.
void print_thread_overrides(std::ostream& out, const ThreadOverrides& o);

/// Starts the thread runtime and sets the floating-point mode in the main thread and in
/// every OpenMP worker (the mode is per thread); a write past the file-size limit fails
/// (EFBIG) rather than ending the program.
void start_runtime();

/// An empty line, the program name in large letters with the build date, an empty line.
void print_banner(std::ostream& out = std::cout);

/// The note of a run whose address-space limit leaves room for fewer threads than asked
/// for (s.fitted of s.requested): how much each thread takes and what limit would do.
void print_thread_note(std::ostream& out, const ThreadSettings& s);

/// The note that a nested list of thread counts was taken as its first entry (none if it
/// was not).
void print_flattened_list_note(std::ostream& out, const ThreadSettings& s);

/// The runtime's settings, read once it has started, that reach past what the program
/// steers: nested regions allowed, and the runtime's placement of threads (binding) on.
struct RuntimeReach {
  int active_levels = 1;  // active levels of regions allowed (OMP_MAX_ACTIVE_LEVELS, OMP_NESTED)
  bool placed = false;    // places defined (OMP_PROC_BIND, OMP_PLACES or KMP_AFFINITY set)
};

/// What the runtime says of those settings now.
RuntimeReach runtime_reach();

/// The note that nested parallel regions are allowed, which makes the libraries' regions
/// inside the program's start threads of their own (none if they are not).
void print_nesting_note(std::ostream& out, const RuntimeReach& r);

/// The note, for a build on LLVM's runtime (whose own allocations have no reserve), that
/// the settings make the runtime take storage inside the commands, and that a failure
/// there ends the session (none if they do not).
void print_unreserved_note(std::ostream& out, const RuntimeReach& r);

}  // namespace dorun
