// SPDX-License-Identifier: GPL-2.0-or-later
// An exception thrown inside a parallel region cannot leave it (the program would end at
// once): each thread's work runs through run(), which keeps the first exception of the
// region, the later work of the region is skipped, and the thread that opened it throws
// the exception again once the region has ended, with the team joined.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace dorun {

class ThreadFailure {
 public:
  /// Runs work unless an exception has been kept; keeps the one it throws.
  template <class Work>
  void run(Work&& work) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      work();
    } catch (...) {
      const std::lock_guard<std::mutex> hold(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  /// After the region: throws the exception kept, if any.
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace dorun
