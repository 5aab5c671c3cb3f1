// SPDX-License-Identifier: GPL-2.0-or-later
// Direct transforms between the stored Fourier modes of a field and its values on the
// planes, for the nonlinear term of short spans (see sef_advection.cpp).
//
// The layouts are those of sef_fft.hpp: plane values node fastest (unknown j on plane p at
// p * n + j), modes as the columns of a mode array (mode k of unknown j at k * n + j), and
//   f_p = sum_m c_m exp(+2 pi i m p / L) + conjugates,  c_m = (1/L) sum_p f_p exp(-2 pi i m p / L).
// With few planes the sums themselves, taken for eight unknowns at a time in vector
// registers and folded by the symmetry of the planes p and L - p, cost less than the
// library's transforms of one unknown after another (whose lengths, such as 2 x 17, have
// large prime factors): only the stored modes enter or are formed, nothing is copied into
// or out of a spectrum, the z derivative i kappa_m c_m comes from the same pass as the
// values, and the forward scale 1/L is in the table. The products with the table's cosines and
// sines are summed in ascending order of the mode (backward) or plane pair (forward), each
// unknown on its own, so the values do not depend on the grouping of the unknowns, on the
// thread that forms them or on the instruction set (the kernels are compiled for the
// baseline and for AVX2, chosen at run time like the element kernels). The planes are
// formed without the mean (mode 0), which the caller keeps apart, and the modes from the
// deviations of the plane values from the first plane, so that a row that is the same on
// every plane gives its value in mode 0 and exact zeros in the others.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace dorun {

/// The tables of one length and mode count, in the form the kernels take them.
struct SpanDftTables {
  int l = 0;      ///< planes, L
  int nm = 0;     ///< stored modes
  int nfold = 0;  ///< plane pairs (p, L - p) for p = 0 .. L / 2
  /// Backward, [p * nm + m]: cos and sin of 2 pi m p / L, and both times kappa_m. No mode
  /// is L/2.
  const double *cb = nullptr, *sb = nullptr, *ckb = nullptr, *skb = nullptr;
  /// Forward, [m * nfold + p]: cos / L and -sin / L.
  const double *cf = nullptr, *sf = nullptr;
};

/// Rows [j0, j1) of the direct transforms (the two variants behind SpanDft).
#define DORUN_SPAN_DFT_VARIANT(NS)                                                                 \
  namespace NS {                                                                                   \
  void to_planes(const SpanDftTables& t, const std::complex<double>* modes, std::size_t n, int j0, \
                 int j1, double* f, double* fz);                                                   \
  void to_modes(const SpanDftTables& t, const double* f, std::size_t n, int j0, int j1,            \
                std::complex<double>* modes);                                                      \
  }
DORUN_SPAN_DFT_VARIANT(span_dft_base)
DORUN_SPAN_DFT_VARIANT(span_dft_avx2)
#undef DORUN_SPAN_DFT_VARIANT

/// Direct transforms of n-row fields between nm stored modes and L planes.
class SpanDft {
 public:
  /// Longest span the direct sums serve; longer ones are left to the library, whose cost
  /// grows as L log L where that of the sums grows as L^2.
  static constexpr int kMaxLength = 66;
  /// Whether the direct transforms serve l planes and nm stored modes: the span is short
  /// and no mode is L/2 (the highest stored mode of either dealiasing rule is below it).
  static bool suits(int l, int nm) {
    return l >= 1 && l <= kMaxLength && nm >= 1 && 2 * (nm - 1) < l;
  }

  /// Tables for L = l planes and the first nm modes with wavenumbers kappa[0 .. nm - 1],
  /// kappa[0] = 0 (suits(l, nm) must hold).
  void make(int l, int nm, std::span<const double> kappa);
  /// Whether the tables are those of make(l, nm, kappa).
  bool matches(int l, int nm, std::span<const double> kappa) const;

  /// Rows [j0, j1): f (values) and fz (z derivatives) on the planes of modes 1 .. nm - 1
  /// of the columns of modes: the variation along the span, without the mean (mode 0),
  /// which a caller keeps apart.
  void to_planes(const std::complex<double>* modes, std::size_t n, int j0, int j1, double* f,
                 double* fz) const;
  /// Rows [j0, j1): modes 0 .. nm - 1 of the plane values f into the columns of modes.
  void to_modes(const double* f, std::size_t n, int j0, int j1, std::complex<double>* modes) const;

  /// The tables in the kernels' form (valid while this object lives unchanged).
  SpanDftTables tables() const;

 private:
  int l_ = 0, nm_ = 0;
  std::vector<double> kappa_, cb_, sb_, ckb_, skb_, cf_, sf_;
};

}  // namespace dorun
