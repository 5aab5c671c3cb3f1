// SPDX-License-Identifier: GPL-2.0-or-later
// Threads an outermost region's trial started (app/team_threads.cpp), kept waiting for the
// OpenMP runtime to take as the threads it starts (app/runtime_reserve.cpp): a thread
// ended between the trial and the runtime's own start gives its slot of a process limit
// back, and another process may take it in the meantime, where the runtime then ended the
// program ("libgomp: Thread creation failed"). Header-only, so that whatever links the
// regions' wrap links this too.
#pragma once

#include <pthread.h>

#include <atomic>

namespace dorun {

/// A parked thread: waiting, then given a routine to run as its own, or told to end.
struct ParkedThread {
  enum State : int { kWaiting = 0, kTaken = 1, kEnding = 2 };
  pthread_t id{};
  void* (*routine)(void*) = nullptr;
  void* arg = nullptr;
  std::atomic<int> state{kWaiting};
};

inline constexpr int kMostParked = 1024;

namespace detail {
inline ParkedThread parked[kMostParked];
inline std::atomic<int> parked_count{0};  // parked[0, parked_count) started
inline std::atomic<int> parked_taken{0};  // of them, the first parked_taken were taken
}  // namespace detail

/// Gives the next parked thread `routine` and `arg` to run, as if it had been created for
/// them: its id in `id`; false when none is left.
inline bool take_parked_thread(pthread_t* id, void* (*routine)(void*), void* arg) noexcept {
  int k = detail::parked_taken.load(std::memory_order_acquire);
  do {
    if (k >= detail::parked_count.load(std::memory_order_acquire)) return false;
  } while (!detail::parked_taken.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel));
  ParkedThread& t = detail::parked[k];
  t.routine = routine;
  t.arg = arg;
  *id = t.id;
  t.state.store(ParkedThread::kTaken, std::memory_order_release);
  t.state.notify_one();
  return true;
}

}  // namespace dorun
