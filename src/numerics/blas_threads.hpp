// SPDX-License-Identifier: GPL-2.0-or-later
// Bounds the threads of the calling thread: for the dense and sparse solver kernels, and
// for every region of a time step.
#pragma once

#include <omp.h>

namespace dorun {

/// While alive, limits the OpenMP thread count of the calling thread to `threads`: the
/// count is a per-thread setting, and OpenBLAS (OpenMP build) follows it outside parallel
/// regions and runs serially inside them. Small factorisations and triangular solves lose
/// more to thread start-up and spinning than they gain. Nothing happens inside a parallel
/// region or for threads < 1.
class BlasThreads {
 public:
  explicit BlasThreads(int threads) {
    if (omp_in_parallel() || threads < 1) return;
    saved_ = omp_get_max_threads();
    omp_set_num_threads(threads);
    if (threads == 1) {
      // CHOLMOD's supernodal factorisation opens regions of a fixed size (four threads)
      // whatever the count: with no region allowed to be active they run serially too.
      saved_levels_ = omp_get_max_active_levels();
      omp_set_max_active_levels(0);
    }
  }
  ~BlasThreads() {
    if (saved_levels_ >= 0) omp_set_max_active_levels(saved_levels_);
    if (saved_ > 0) omp_set_num_threads(saved_);
  }
  BlasThreads(const BlasThreads&) = delete;
  BlasThreads& operator=(const BlasThreads&) = delete;

 private:
  int saved_ = 0;
  int saved_levels_ = -1;
};

}  // namespace dorun
