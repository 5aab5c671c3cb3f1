// SPDX-License-Identifier: GPL-2.0-or-later
// Fourier transforms along the span of a spectral-element/Fourier run, through FFTW3.
//
// A field of n unknowns known on L equally spaced planes is held plane-major, node
// fastest: the value of unknown j on plane p at p * n + j. Its spectrum holds the
// coefficients c_0 .. c_{L/2} of the same unknown at slot * n + j, with
//   c_m = (1/L) sum_p f_p exp(-2 pi i m p / L)          (forward, scaled by 1/L)
//   f_p = sum_m c_m exp(+2 pi i m p / L) + conjugates    (backward, unscaled)
// The plane values are real, so the coefficients of negative wavenumbers are the
// conjugates of the stored ones and real-to-complex transforms do the work (half the
// arithmetic of complex transforms; the imaginary part of the mean, which a real field
// does not have, is not carried to the planes).
//
// Plans are made once (FFTW_ESTIMATE, which leaves the arrays alone while planning, and
// FFTW_UNALIGNED so any std::vector may be passed) on the calling thread: the FFTW
// planner is not thread-safe, its execute functions are. The node rows are cut into
// fixed blocks of kChunk rows, each block one planned batch, and the blocks are spread
// over the threads; every row is transformed by the same plan whatever the thread
// count, so the values do not depend on it.
#pragma once

#include <algorithm>
#include <complex>
#include <memory>

namespace dorun {

using Complex = std::complex<double>;

/// A move-only owner of one FFTW plan (null when planning failed).
class FftwPlan {
 public:
  FftwPlan() = default;
  explicit FftwPlan(void* plan) : plan_(plan) {}
  FftwPlan(FftwPlan&& o) noexcept : plan_(o.plan_) { o.plan_ = nullptr; }
  FftwPlan& operator=(FftwPlan&& o) noexcept;
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  ~FftwPlan();
  void* get() const { return plan_; }
  explicit operator bool() const { return plan_ != nullptr; }

 private:
  void* plan_ = nullptr;
};

/// Batched transforms of the n node rows of one numbering over L planes.
class PlaneTransform {
 public:
  static constexpr int kChunk = 256;  ///< node rows per planned batch

  /// Plans for n rows of length l; false when FFTW could not plan them.
  bool make(int n, int l);
  int rows() const { return n_; }
  int length() const { return l_; }
  /// Complex slots of a spectrum, L/2 + 1.
  int slots() const { return l_ / 2 + 1; }
  /// planes (n * L reals) -> spectrum (n * slots() complex), scaled by 1/L. Parallel
  /// over row blocks; call from outside any parallel region.
  void forward(const double* planes, Complex* spectrum) const;
  /// spectrum (n * slots(), overwritten as scratch) -> planes (n * L reals), unscaled.
  void backward(Complex* spectrum, double* planes) const;
  /// Row blocks of kChunk rows (the last one shorter), for callers that spread the blocks
  /// of several transforms over the threads of one loop.
  int blocks() const { return (n_ + kChunk - 1) / kChunk; }
  /// Rows [first, end) of block b.
  int block_begin(int b) const { return b * kChunk; }
  int block_end(int b) const { return std::min(n_, (b + 1) * kChunk); }
  /// forward and backward for the rows of block b alone (thread-safe, any thread).
  void forward_block(int b, const double* planes, Complex* spectrum) const;
  void backward_block(int b, Complex* spectrum, double* planes) const;

 private:
  int n_ = 0, l_ = 0;
  FftwPlan fwd_chunk_, fwd_rest_, bwd_chunk_, bwd_rest_;
};

/// The transform of one vector of L plane values (initial and boundary values).
class LineTransform {
 public:
  bool make(int l);
  int length() const { return l_; }
  /// f (L reals) -> c (L/2 + 1 complex), scaled by 1/L; thread-safe.
  void forward(const double* f, Complex* c) const;

 private:
  int l_ = 0;
  FftwPlan plan_;
};

}  // namespace dorun
