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
  int levels = 0;  // the active levels of nested regions allowed, lowered to one (0: kept)
};

/// Switches dynamic adjustment of the thread count off and lowers a thread count above the
/// thread limit to it, so that every region gets the threads it asks for: the BLAS
/// library's threads (and the program's, in the triangular solves and the mode tasks) wait
/// for each other's results, and would wait without end for a thread never started. And
/// allows one active level of regions: the program opens no region inside another, and the
/// libraries' regions inside its own would each start a team. To be called before the
/// first parallel region.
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

/// Whether the runtime places its threads (places defined: OMP_PROC_BIND, OMP_PLACES or
/// KMP_AFFINITY set, which leaves LLVM's affinity support on).
bool runtime_places_threads();

/// The note, for a build on LLVM's runtime (whose own allocations have no reserve), that a
/// runtime placing its threads takes storage inside the commands, and that a failure there
/// ends the session (none if it does not place them).
void print_unreserved_note(std::ostream& out, bool placed);

}  // namespace dorun
