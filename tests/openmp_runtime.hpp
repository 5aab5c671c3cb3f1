// SPDX-License-Identifier: GPL-2.0-or-later
// The OpenMP runtime the tests and the program link: GCC's (libgomp) in a build with GCC,
// LLVM's (libomp) in a build with clang. A few behaviours are the runtime's own; tests of
// them say so where the other runtime differs.
#pragma once

#include <string>

namespace dorun::testing {

#if defined(DORUN_GNU_OPENMP)
inline constexpr bool kGnuOpenMP = true;
#else
inline constexpr bool kGnuOpenMP = false;
#endif

/// Why a test of the one-thread shortcut does not apply to LLVM's runtime.
inline constexpr const char* kNoOneThreadShortcut =
    "LLVM's OpenMP runtime: the one-thread shortcut wraps GCC's region entry at link time "
    "and is left out, so a region of one thread is a team of the runtime's";
/// Why a test of the threads the runtime starts for a later command does not apply to
/// LLVM's runtime.
inline constexpr const char* kRuntimeKeepsItsThreads =
    "LLVM's OpenMP runtime keeps every thread it started for the next team, larger or not: a "
    "later command starts none";
/// Why a test that fails the runtime's first allocation of `tg` does not apply to LLVM's
/// runtime.
inline constexpr const char* kRuntimeMakesNoTeamInTg =
    "LLVM's OpenMP runtime takes no storage in `tg` once the program has started (counted in "
    "DriverTeams.TheDriversOnFiveHundredElementsMakeNoTeam): there is none to fail";
/// Why a run under a file-size limit of less than 1 KiB does not start with LLVM's runtime.
inline constexpr const char* kRuntimeNeedsOneKiBFile =
    "LLVM's OpenMP runtime writes a 1 KiB registration file in /dev/shm at its start, which "
    "a file-size limit below that forbids";

/// Whether the runtime's report of its settings (OMP_DISPLAY_ENV) in `out` shows `name` at
/// `value`: "  NAME = 'value'" (GCC's runtime) or "[host] NAME='value'" (LLVM's).
inline bool displays_setting(const std::string& out, const std::string& name,
                             const std::string& value) {
  return out.find("  " + name + " = '" + value + "'\n") != std::string::npos ||
         out.find("] " + name + "='" + value + "'\n") != std::string::npos;
}

}  // namespace dorun::testing
