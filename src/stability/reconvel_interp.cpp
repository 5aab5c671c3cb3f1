// SPDX-License-Identifier: GPL-2.0-or-later
// Interpolation kernels of base-flow reconstruction and the rebuilding of one field.
#include "stability/reconvel_interp.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

#include "numerics/ordered_assembly.hpp"

namespace dorun {

std::vector<double> polint_multiple_data_sets(std::span<const double> xa,
                                              std::span<const double> ya, int nd, double x) {
  const int n = static_cast<int>(xa.size());
  std::vector<double> result(std::size_t(std::max(nd, 0)));
  if (nd <= 0 || n < 1) return result;
  // p[k + i*nd] is the tableau column of the current stage: after stage j, row i (> j) holds
  // the polynomial through abscissae 0..j-1 and i. Row j is read by every later row and
  // never written at its own stage, so one column serves in place.
  std::vector<double> p(ya.begin(), ya.begin() + std::size_t(nd) * n);
  for (int j = 0; j + 1 < n; ++j) {
    const double x_sub_xaj = x - xa[j];
    const double* pj = p.data() + std::size_t(j) * nd;
    for (int i = j + 1; i < n; ++i) {
      const double x_sub_xai = x - xa[i], den = xa[i] - xa[j];
      double* pi = p.data() + std::size_t(i) * nd;
      for (int k = 0; k < nd; ++k) pi[k] = (pi[k] * x_sub_xaj - pj[k] * x_sub_xai) / den;
    }
  }
  std::copy_n(p.begin() + std::size_t(n - 1) * nd, nd, result.begin());
  return result;
}

std::vector<double> akima_multiple_data_sets(int npts, int nsets, std::span<const double> x,
                                             std::span<const double> y, double xp) {
  std::vector<double> result(std::size_t(std::max(nsets, 0)));
  if (nsets <= 0 || npts < 3) return result;
  // 1-based views, as the method is written: X(i), Y(k, i).
  auto X = [&](int i) { return x[i - 1]; };
  auto Y = [&](int k, int i) { return y[std::size_t(k - 1) + std::size_t(i - 1) * nsets]; };
  int bb = 1;
  while (X(bb) < xp) {
    ++bb;
    if (bb == npts) break;
  }
  if (bb > 1) --bb;
  const double h = xp - X(bb);
  const int m1_min = std::max(bb, 3), m1_max = std::min(bb + 4, npts + 1);
  const double d = X(bb + 1) - X(bb);
  const double mask_factor = double(1e-8f);
  for (int k = 1; k <= nsets; ++k) {
    double m1[6] = {};  // m1[L], L = 1..5: slopes of intervals bb-2 .. bb+2
    for (int j = m1_min - 2; j <= m1_max - 2; ++j)
      m1[j - bb + 3] = (Y(k, j + 1) - Y(k, j)) / (X(j + 1) - X(j));
    if (bb == 2) m1[1] = 2 * m1[2] - m1[3];
    if (bb == 1) {
      m1[2] = 2 * m1[3] - m1[4];
      m1[1] = 2 * m1[2] - m1[3];
    }
    if (bb == npts - 2) m1[5] = 2 * m1[4] - m1[3];
    if (bb == npts - 1) {
      m1[4] = 2 * m1[3] - m1[2];
      m1[5] = 2 * m1[4] - m1[3];
    }
    double dm[5];
    for (int l = 1; l <= 4; ++l) dm[l] = std::abs(m1[l + 1] - m1[l]);
    double f1[3], f2[3], f12[3], b[3];
    for (int l = 1; l <= 2; ++l) {
      f1[l] = dm[l + 2];
      f2[l] = dm[l];
      f12[l] = f1[l] + f2[l];
      b[l] = m1[l + 1];  // the left slope, kept where the weights vanish
    }
    const double s = std::max(f12[1], f12[2]);
    for (int l = 1; l <= 2; ++l)
      if (f12[l] > mask_factor * s) b[l] = (f1[l] * m1[l + 1] + f2[l] * m1[l + 2]) / f12[l];
    const double t1 = b[1], t2 = b[2], m = m1[3];
    const double c3h = (h * ((t1 + t2) - 2 * m)) / (d * d);
    const double c2 = ((3 * m - 2 * t1) - t2) / d;
    result[k - 1] = ((c3h + c2) * h + t1) * h + Y(k, bb);
  }
  return result;
}

std::vector<std::complex<double>> reconvel_fourier_modes(std::span<const double> snapshots, int n,
                                                         int nt) {
  const int kmodes = nt / 2 + 1, doubled_last = (nt + 1) / 2;
  std::vector<std::complex<double>> modes(std::size_t(n) * kmodes);
  if (n < 1 || nt < 1) return modes;
  std::vector<std::complex<double>> a(std::size_t(n) * nt);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = snapshots[i];
  // n transforms of length nt: series g has stride n and starts at g (distance 1).
  auto* data = reinterpret_cast<fftw_complex*>(a.data());
  fftw_plan plan = fftw_plan_many_dft(1, &nt, n, data, nullptr, n, 1, data, nullptr, n, 1,
                                      FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  const double scale = 1.0 / nt;
  for (int k = 0; k < kmodes; ++k) {
    const double factor = (k >= 1 && k + 1 <= doubled_last) ? 2.0 * scale : scale;
    for (int g = 0; g < n; ++g) modes[std::size_t(k) * n + g] = a[std::size_t(k) * n + g] * factor;
  }
  return modes;
}

namespace {

// Unknowns per chunk of a series' evaluation: the chunk's sums (8 KB) stay in the first
// cache level while the coefficients of every term stream past, and the chunks of a block
// are those of the serial loop, so a value never depends on the threads.
constexpr std::size_t kSeriesChunk = 1024;

// out = sum over the terms k, in increasing order, of term(k, j) at every unknown j, each
// sum begun at 0 as a serial loop over the terms would form it. The unknowns are split
// over threads by the work of all the terms (a term is a pass over whole vectors).
template <class Term>
void sum_of_terms(std::span<double> out, std::size_t nterms, Term term) {
  const std::size_t n = out.size();
  for_weighted_entry_blocks(n, n * std::max<std::size_t>(nterms, 1), true,
                            [&](std::size_t lo, std::size_t hi) {
                              for (std::size_t a = lo; a < hi; a += kSeriesChunk) {
                                const std::size_t b = std::min(hi, a + kSeriesChunk);
                                std::fill(out.begin() + a, out.begin() + b, 0.0);
                                for (std::size_t k = 0; k < nterms; ++k) term(k, a, b);
                              }
                            });
}

}  // namespace

void recon_interp(const ReconLoaded& rec, ReconField f, double t, std::span<double> out) {
  const std::size_t n = out.size();
  const int ns = rec.nfields;
  if (rec.scheme == 0) {
    const std::size_t kmodes = std::size_t(ns / 2 + 1);
    const std::complex<double>* fm = rec.modes[f].data();
    std::vector<double> zr(kmodes), zi(kmodes);
    for (std::size_t k = 0; k < kmodes; ++k) {
      const double arg = rec.omegas[k] * t;
      zr[k] = std::cos(arg);
      zi[k] = std::sin(arg);
    }
    double* o = out.data();
    sum_of_terms(out, kmodes, [&](std::size_t k, std::size_t a, std::size_t b) {
      const double r = zr[k], i = zi[k];
      const std::complex<double>* c = fm + k * n;
      for (std::size_t j = a; j < b; ++j) o[j] += r * c[j].real() - i * c[j].imag();
    });
  } else if (rec.scheme == 1) {
    std::vector<double> identity(std::size_t(ns) * ns, 0.0);
    for (int k = 0; k < ns; ++k) identity[std::size_t(k) * ns + k] = 1.0;
    const std::vector<double> w = polint_multiple_data_sets(rec.times, identity, ns, t);
    const double* tab = rec.table[f].data();
    double* o = out.data();
    sum_of_terms(out, std::size_t(ns), [&](std::size_t k, std::size_t a, std::size_t b) {
      if (w[k] == 0.0) return;
      const double* col = tab + k * n;
      for (std::size_t j = a; j < b; ++j) o[j] += w[k] * col[j];
    });
  } else if (rec.scheme == 2) {
    const std::vector<double> v =
        akima_multiple_data_sets(ns, static_cast<int>(n), rec.times, rec.table[f], t);
    std::copy(v.begin(), v.end(), out.begin());
  }
}

}  // namespace dorun
