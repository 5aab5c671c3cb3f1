// Process-wide start-up: the threads' environment, floating-point mode in every thread,
// and the banner.
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace dorun {

/// How long a waiting OpenMP thread spins before it sleeps, in the runtime's spin loops
/// (GOMP_SPINCOUNT; about 25 ns each on current x86 cores, so some 75 us). A time step
/// opens some 35 parallel regions and 10 barriers, mostly a few microseconds apart: a
/// thread that went to sleep at once costs a wake-up at each of them (some 200 us on a
/// virtual machine, where a sleeping core must be woken by the host), while a thread that
/// spins long keeps cores from other work (two 8-thread runs on 8 cores took 4 times as
/// long with the runtime's own default of 300000 loops). This bound keeps the wake-ups
/// out of a step and lets a waiting thread give its core away within 0.1 ms.
inline constexpr int kWaitSpins = 3000;

/// The OpenMP settings the program adds to an environment read through `get` (null for
/// an unset variable): unless OMP_WAIT_POLICY or GOMP_SPINCOUNT is set, a short bounded
/// spin before a waiting thread sleeps (kWaitSpins); and, unless
/// OMP_THREAD_LIMIT is set, a thread limit equal to the first OMP_NUM_THREADS value, so
/// that library regions with a fixed team size (CHOLMOD's supernodal factorisation asks
/// for four) follow the program's thread count. Empty when nothing is to be added.
std::vector<std::pair<std::string, std::string>> thread_environment_additions(
    const std::function<const char*(const char*)>& get);

/// Applies thread_environment_additions to this process. The OpenMP runtime reads these
/// variables only when it loads, before main, so the program then starts itself once
/// more (exec of /proc/self/exe with the same arguments); the second start finds them set
/// and goes on. If the exec fails, the run goes on with the runtime's defaults.
void settle_thread_environment(char** argv);

/// This thread: subnormal operands and results flushed to zero; every floating-point
/// exception stays masked (IEEE results, never a signal).
void set_fp_mode();

/// Starts the thread runtime and sets the floating-point mode in the main thread and in
/// every OpenMP worker (the mode is per thread).
void start_runtime();

/// An empty line, the program name in large letters with the build date, an empty line.
void print_banner(std::ostream& out = std::cout);

}  // namespace dorun
