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
#include <cstddef>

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
inline std::atomic<int> parked_count{0};          // parked[0, parked_count) started
inline std::atomic<int> parked_taken{0};          // of them, the first parked_taken were taken
inline std::atomic<std::size_t> parked_stack{0};  // the bytes of each one's stack

// A parked thread's routine: waits until it is taken, then runs what it was given.
inline void* wait_parked(void* slot) {
  ParkedThread& t = *static_cast<ParkedThread*>(slot);
  int state = ParkedThread::kWaiting;
  while ((state = t.state.load(std::memory_order_acquire)) == ParkedThread::kWaiting)
    t.state.wait(ParkedThread::kWaiting, std::memory_order_acquire);
  return state == ParkedThread::kTaken ? t.routine(t.arg) : nullptr;
}
}  // namespace detail

/// The bytes of the stack a thread created with `attr` gets (null: the C library's default).
inline std::size_t stack_bytes_of(const pthread_attr_t* attr) noexcept {
  std::size_t bytes = 0;
  pthread_attr_t fresh;
  if (attr == nullptr && pthread_attr_init(&fresh) != 0) return 0;
  pthread_attr_getstacksize(attr != nullptr ? attr : &fresh, &bytes);
  if (attr == nullptr) pthread_attr_destroy(&fresh);
  return bytes;
}

/// Starts up to `count` parked threads with `attr` (the threads parked before all taken or
/// ended): how many started, and in `error` the C library's answer for the first that did not.
inline int start_parked_threads(int count, const pthread_attr_t& attr, int& error) noexcept {
  const int tries = count < kMostParked ? count : kMostParked;
  int started = 0;
  for (; started < tries; ++started) {
    ParkedThread& t = detail::parked[started];
    t.state.store(ParkedThread::kWaiting, std::memory_order_relaxed);
    if ((error = pthread_create(&t.id, &attr, detail::wait_parked, &t)) != 0) break;
  }
  detail::parked_stack.store(stack_bytes_of(&attr), std::memory_order_relaxed);
  detail::parked_taken.store(0, std::memory_order_relaxed);
  detail::parked_count.store(started, std::memory_order_release);
  return started;
}

/// Ends the parked threads no one took.
inline void end_parked_threads() noexcept {
  const int count = detail::parked_count.exchange(0, std::memory_order_acq_rel);
  const int taken = detail::parked_taken.exchange(count, std::memory_order_acq_rel);
  for (int k = taken; k < count; ++k) {
    ParkedThread& t = detail::parked[k];
    t.state.store(ParkedThread::kEnding, std::memory_order_release);
    t.state.notify_one();
    pthread_join(t.id, nullptr);
  }
}

/// The bytes of a parked thread's stack.
inline std::size_t parked_stack_bytes() noexcept {
  return detail::parked_stack.load(std::memory_order_relaxed);
}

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
