// How the threads of one parallel region lay out their shares of work storage, and how a
// thread waits for another's progress.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace dorun {

/// Distance, in entries of 8 bytes, between the starts of two threads' shares of one work
/// array whose share is n entries: at least a whole cache line more than n, so that no
/// line holds entries of two threads whatever the array's alignment. Each thread rewrites
/// its share at every element, and a line two threads write travels between their cores
/// each time (on 8 threads this slowed the condensation and recovery loops twofold).
constexpr std::size_t thread_share_stride(std::size_t n) {
  return (n + 15) / 8 * 8;
}

/// Pause instructions a waiting thread spins before it starts to yield (some 35 ns each
/// on current x86 cores: about 0.07 ms).
inline constexpr int kWaitPauses = 2000;

/// How long a waiting thread keeps yielding its core before it sleeps. A wake-up from
/// sleep costs 0.05 to 1 ms on a virtual machine, where the host must wake the sleeping
/// core, and the waits of a step's triangular solves and mode tasks are mostly shorter
/// than this; yielding rather than spinning lets another program's thread take the core
/// at once when the machine has more threads than cores.
inline constexpr std::chrono::microseconds kWaitYieldFor{1000};

/// Waits until `done(value)` holds for the value of `a` (an std::atomic or std::atomic_ref,
/// read with acquire order): a short spin, then yielding the core for up to kWaitYieldFor,
/// then asleep until the value changes (the writer must notify after its store).
template <class Atomic, class Done>
void wait_for_value(const Atomic& a, Done&& done) {
  for (int i = 0; i < kWaitPauses; ++i) {
    if (done(a.load(std::memory_order_acquire))) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  const auto until = std::chrono::steady_clock::now() + kWaitYieldFor;
  for (int i = 1;; ++i) {
    if (done(a.load(std::memory_order_acquire))) return;
    sched_yield();
    // The clock is read once in a few yields: a yield that finds the core free returns
    // in well under a microsecond.
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  for (auto now = a.load(std::memory_order_acquire); !done(now);
       now = a.load(std::memory_order_acquire))
    a.wait(now, std::memory_order_acquire);
}

}  // namespace dorun
