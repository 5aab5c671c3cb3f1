// The OpenMP runtime's settings that the program adds to what the environment gives: a
// bounded spin of waiting threads and a thread limit that follows the thread count. The
// runtime reads them only when it loads, before main; the program hands them to it as
// it reads them (app/runtime_environment.cpp), so nothing has to start twice.
#pragma once

#include <cstddef>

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

/// Values of GOMP_SPINCOUNT and OMP_THREAD_LIMIT the program adds; an empty text for one
/// it leaves as the environment has it.
struct ThreadSettings {
  char spin_count[8] = {};
  char thread_limit[8] = {};
};

/// The settings added to an environment read through `get` (name -> value, null for an
/// unset variable): unless OMP_WAIT_POLICY or GOMP_SPINCOUNT is set, a short bounded spin
/// before a waiting thread sleeps (kWaitSpins); and, unless OMP_THREAD_LIMIT is set, a
/// thread limit equal to the first OMP_NUM_THREADS value, so that library regions with a
/// fixed team size (CHOLMOD's supernodal factorisation asks for four) follow the program's
/// thread count. Allocates nothing and calls no library: it runs before the C library has
/// started.
template <class Get>
ThreadSettings thread_settings(const Get& get) {
  ThreadSettings s;
  if (get("OMP_WAIT_POLICY") == nullptr && get("GOMP_SPINCOUNT") == nullptr) {
    char digits[8];
    int n = 0;
    for (int v = kWaitSpins; v > 0; v /= 10) digits[n++] = char('0' + v % 10);
    for (int i = 0; i < n; ++i) s.spin_count[i] = digits[n - 1 - i];
  }
  const char* count = get("OMP_NUM_THREADS");
  if (get("OMP_THREAD_LIMIT") == nullptr && count != nullptr) {
    // The first entry of a possibly nested list ("4,2"), if it is a positive count of at
    // most six digits, without its surrounding blanks.
    const char* p = count;
    while (*p == ' ') ++p;
    std::size_t n = 0;
    while (p[n] >= '0' && p[n] <= '9') ++n;
    const char* q = p + n;
    while (*q == ' ') ++q;
    bool positive = false;
    for (std::size_t i = 0; i < n; ++i) positive = positive || p[i] != '0';
    if (n > 0 && n < 7 && (*q == '\0' || *q == ',') && positive)
      for (std::size_t i = 0; i < n; ++i) s.thread_limit[i] = p[i];
  }
  return s;
}

}  // namespace dorun
