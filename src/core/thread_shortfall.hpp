// SPDX-License-Identifier: GPL-2.0-or-later
// Threads a parallel region asked for that could not be started (app/team_threads.cpp):
// recorded where the region opens, said by the command loop at the command's end.
// Header-only, so that whatever links the regions' wrap links this too.
#pragma once

#include <atomic>

namespace dorun {

/// The largest team a command's regions asked for and the most threads they could have:
/// wanted 0 when every region got its threads.
struct ThreadShortfall {
  int wanted = 0;
  int started = 0;
  int error = 0;  // what the C library answered (errno)
};

namespace detail {
inline std::atomic<int> short_wanted{0};
inline std::atomic<int> short_started{0};
inline std::atomic<int> short_error{0};
}  // namespace detail

/// Whether a region has been short of threads since the shortfall was last taken.
inline bool threads_short() noexcept {
  return detail::short_wanted.load(std::memory_order_relaxed) > 0;
}

/// Records a region that asked for `wanted` threads and could have only `started`.
inline void record_thread_shortfall(int wanted, int started, int error) noexcept {
  if (detail::short_wanted.load(std::memory_order_relaxed) == 0) {
    detail::short_started.store(started, std::memory_order_relaxed);
    detail::short_error.store(error, std::memory_order_relaxed);
  }
  int seen = detail::short_wanted.load(std::memory_order_relaxed);
  while (seen < wanted &&
         !detail::short_wanted.compare_exchange_weak(seen, wanted, std::memory_order_relaxed)) {
  }
}

/// The shortfall recorded since the last call, which ends it: the next region that wants
/// more threads than the runtime keeps tries to start them again.
inline ThreadShortfall take_thread_shortfall() noexcept {
  ThreadShortfall s;
  s.started = detail::short_started.load(std::memory_order_relaxed);
  s.error = detail::short_error.load(std::memory_order_relaxed);
  s.wanted = detail::short_wanted.exchange(0, std::memory_order_relaxed);
  return s;
}

}  // namespace dorun
