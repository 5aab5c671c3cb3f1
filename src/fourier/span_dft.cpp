// SPDX-License-Identifier: GPL-2.0-or-later
// Tables and dispatch of the direct span transforms (see span_dft.hpp); the baseline
// variant of the kernels is compiled here.
#include "fourier/span_dft.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "numerics/element_kernels.hpp"

namespace dorun {

namespace span_dft_base {

#include "fourier/span_dft_kernels_impl.inc"

}  // namespace span_dft_base

void SpanDft::make(int l, int nm, std::span<const double> kappa) {
  l_ = l;
  nm_ = nm;
  kappa_.assign(kappa.begin(), kappa.begin() + nm);
  const int nfold = l / 2 + 1;
  for (auto* v : {&cb_, &sb_, &ckb_, &skb_, &cf_, &sf_}) v->assign(std::size_t(nfold) * nm, 0.0);
  // The angles reduced to m p mod L and evaluated in extended precision, so that every
  // entry is the correctly rounded value wherever the tables are made; the sines of the
  // mode 0 and of the planes 0 and L/2 are exactly 0.
  const long double two_pi = 6.283185307179586476925286766559L;
  for (int p = 0; p < nfold; ++p)
    for (int m = 0; m < nm; ++m) {
      const long double th = two_pi * (long double)((long long)m * p % l) / (long double)l;
      const bool zero_sin = m == 0 || p == 0 || 2 * p == l;
      const double c = double(std::cos(th)), s = zero_sin ? 0.0 : double(std::sin(th));
      const std::size_t b = std::size_t(p) * nm + m, fw = std::size_t(m) * nfold + p;
      cb_[b] = c;
      sb_[b] = s;
      ckb_[b] = kappa_[m] * c;
      skb_[b] = kappa_[m] * s;
      cf_[fw] = c / l;
      sf_[fw] = -s / l;
    }
}

bool SpanDft::matches(int l, int nm, std::span<const double> kappa) const {
  return l == l_ && nm == nm_ && kappa.size() >= std::size_t(nm) &&
         std::equal(kappa_.begin(), kappa_.end(), kappa.begin());
}

SpanDftTables SpanDft::tables() const {
  return {l_,          nm_,         l_ / 2 + 1, cb_.data(), sb_.data(),
          ckb_.data(), skb_.data(), cf_.data(), sf_.data()};
}

void SpanDft::to_planes(const std::complex<double>* modes, std::size_t n, int j0, int j1, double* f,
                        double* fz) const {
  if (element_kernels_avx2_usable()) {
    span_dft_avx2::to_planes(tables(), modes, n, j0, j1, f, fz);
  } else {
    span_dft_base::to_planes(tables(), modes, n, j0, j1, f, fz);
  }
}

void SpanDft::to_modes(const double* f, std::size_t n, int j0, int j1,
                       std::complex<double>* modes) const {
  if (element_kernels_avx2_usable()) {
    span_dft_avx2::to_modes(tables(), f, n, j0, j1, modes);
  } else {
    span_dft_base::to_modes(tables(), f, n, j0, j1, modes);
  }
}

}  // namespace dorun
