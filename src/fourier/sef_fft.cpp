// SPDX-License-Identifier: GPL-2.0-or-later
// FFTW3 plans of the spanwise transforms (see sef_fft.hpp).
#include "fourier/sef_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/thread_sharing.hpp"

namespace dorun {

namespace {

fftw_plan as_plan(void* p) {
  return static_cast<fftw_plan>(p);
}

constexpr unsigned kFlags = FFTW_ESTIMATE | FFTW_UNALIGNED;

// A batch of `howmany` rows of the n-row layout: stride n along the planes, distance 1.
void* plan_r2c(int l, int howmany, int n, double* in, Complex* out) {
  return fftw_plan_many_dft_r2c(1, &l, howmany, in, nullptr, n, 1,
                                reinterpret_cast<fftw_complex*>(out), nullptr, n, 1, kFlags);
}

void* plan_c2r(int l, int howmany, int n, Complex* in, double* out) {
  return fftw_plan_many_dft_c2r(1, &l, howmany, reinterpret_cast<fftw_complex*>(in), nullptr, n, 1,
                                out, nullptr, n, 1, kFlags);
}

}  // namespace

FftwPlan& FftwPlan::operator=(FftwPlan&& o) noexcept {
  if (this != &o) {
    if (plan_) fftw_destroy_plan(as_plan(plan_));
    plan_ = o.plan_;
    o.plan_ = nullptr;
  }
  return *this;
}

FftwPlan::~FftwPlan() {
  if (plan_) fftw_destroy_plan(as_plan(plan_));
}

bool PlaneTransform::make(int n, int l) {
  n_ = std::max(n, 0);
  l_ = l;
  fwd_chunk_ = FftwPlan();
  fwd_rest_ = FftwPlan();
  bwd_chunk_ = FftwPlan();
  bwd_rest_ = FftwPlan();
  if (l_ < 1) return false;
  if (n_ == 0) return true;
  // FFTW_ESTIMATE does not touch the arrays; they only tell the planner the layout, so
  // they are left unwritten: zeroed, their pages (9 MB a numbering at 34 planes on the 16
  // x 16 box at 9 nodes) were first touched here, serially, for nothing.
  const auto planes = std::make_unique_for_overwrite<double[]>(std::size_t(n_) * l_);
  // (Complex values would be constructed as zeros: the spectrum is held as their parts.)
  const auto parts = std::make_unique_for_overwrite<double[]>(2 * std::size_t(n_) * slots());
  Complex* const coef = reinterpret_cast<Complex*>(parts.get());
  const int chunk = std::min(kChunk, n_), rest = n_ % kChunk;
  fwd_chunk_ = FftwPlan(plan_r2c(l_, chunk, n_, planes.get(), coef));
  bwd_chunk_ = FftwPlan(plan_c2r(l_, chunk, n_, coef, planes.get()));
  bool ok = bool(fwd_chunk_) && bool(bwd_chunk_);
  if (rest > 0 && n_ > kChunk) {
    fwd_rest_ = FftwPlan(plan_r2c(l_, rest, n_, planes.get(), coef));
    bwd_rest_ = FftwPlan(plan_c2r(l_, rest, n_, coef, planes.get()));
    ok = ok && bool(fwd_rest_) && bool(bwd_rest_);
  }
  return ok;
}

void PlaneTransform::forward_block(int b, const double* planes, Complex* spectrum) const {
  const int j0 = block_begin(b), len = block_end(b) - j0;
  const FftwPlan& p = (len == std::min(kChunk, n_)) ? fwd_chunk_ : fwd_rest_;
  // FFTW's r2c does not write its input.
  fftw_execute_dft_r2c(as_plan(p.get()), const_cast<double*>(planes + j0),
                       reinterpret_cast<fftw_complex*>(spectrum + j0));
  const double scale = 1.0 / double(l_);
  for (int s = 0; s < slots(); ++s) {
    Complex* row = spectrum + std::size_t(s) * n_ + j0;
    for (int j = 0; j < len; ++j) row[j] *= scale;
  }
}

void PlaneTransform::backward_block(int b, Complex* spectrum, double* planes) const {
  const int j0 = block_begin(b), len = block_end(b) - j0;
  const FftwPlan& p = (len == std::min(kChunk, n_)) ? bwd_chunk_ : bwd_rest_;
  fftw_execute_dft_c2r(as_plan(p.get()), reinterpret_cast<fftw_complex*>(spectrum + j0),
                       planes + j0);
}

void PlaneTransform::forward(const double* planes, Complex* spectrum) const {
  if (n_ == 0) return;
  const int nb = blocks();
  for_static_blocks(nb, true, [&](int b) { forward_block(b, planes, spectrum); });
}

void PlaneTransform::backward(Complex* spectrum, double* planes) const {
  if (n_ == 0) return;
  const int nb = blocks();
  for_static_blocks(nb, true, [&](int b) { backward_block(b, spectrum, planes); });
}

bool LineTransform::make(int l) {
  l_ = l;
  plan_ = FftwPlan();
  if (l_ < 1) return false;
  std::vector<double> f(static_cast<std::size_t>(l_));
  std::vector<Complex> c(static_cast<std::size_t>(l_ / 2 + 1));
  plan_ = FftwPlan(
      fftw_plan_dft_r2c_1d(l_, f.data(), reinterpret_cast<fftw_complex*>(c.data()), kFlags));
  return bool(plan_);
}

void LineTransform::forward(const double* f, Complex* c) const {
  fftw_execute_dft_r2c(as_plan(plan_.get()), const_cast<double*>(f),
                       reinterpret_cast<fftw_complex*>(c));
  const double scale = 1.0 / double(l_);
  for (int m = 0; m <= l_ / 2; ++m) c[m] *= scale;
}

}  // namespace dorun
