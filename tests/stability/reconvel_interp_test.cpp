// SPDX-License-Identifier: GPL-2.0-or-later
// Reconstruction in time: the Fourier coefficients of equally spaced snapshots, Aitken's
// polynomial interpolation of many data sets and Akima's interpolation, alone and through
// the rebuilding of a field, on signals whose values are known at every time.
#include "stability/reconvel_interp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace dorun {
namespace {

// A Stokes-layer history at n points: u_j(t) = exp(-y_j) cos(2 t - y_j), period pi.
double stokes(int j, double t) {
  const double y = 0.3 * j;
  return std::exp(-y) * std::cos(2 * t - y);
}

// Loaded reconstruction of n series sampled by `f` at the scheme's snapshot times.
ReconLoaded loaded(int scheme, int n, int nt, double tau,
                   const std::function<double(int, double)>& f) {
  ReconLoaded r;
  r.scheme = scheme;
  r.nfields = nt;
  r.has[kReconU] = true;
  std::vector<double> snaps(std::size_t(n) * nt);
  for (int k = 0; k < nt; ++k) {
    const double t = scheme == 0 ? k * tau / nt : (double(k) / double(nt - 1)) * tau;
    for (int j = 0; j < n; ++j) snaps[std::size_t(k) * n + j] = f(j, t);
  }
  if (scheme == 0) {
    r.modes[kReconU] = reconvel_fourier_modes(snaps, n, nt);
    for (int k = 0; k < nt / 2 + 1; ++k) r.omegas.push_back(k * 6.283185307179586 / tau);
  } else {
    r.table[kReconU] = snaps;
    for (int k = 0; k < nt; ++k) r.times.push_back((double(k) / double(nt - 1)) * tau);
  }
  return r;
}

double worst_error(const ReconLoaded& r, int n, double t0, double t1,
                   const std::function<double(int, double)>& f) {
  double worst = 0;
  std::vector<double> out(n);
  for (int i = 0; i <= 200; ++i) {
    const double t = t0 + (t1 - t0) * i / 200.0;
    recon_interp(r, kReconU, t, out);
    for (int j = 0; j < n; ++j) worst = std::max(worst, std::abs(out[j] - f(j, t)));
  }
  return worst;
}

TEST(ReconvelFourier, CoefficientsOfSmallCounts) {
  const std::vector<double> x = {1.5, -2.0, 4.0, 0.25};
  auto modes = [&](int nt) {
    return reconvel_fourier_modes(std::span<const double>(x.data(), nt), 1, nt);
  };
  EXPECT_EQ(modes(1), (std::vector<std::complex<double>>{1.5}));
  const auto two = modes(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(two[1].real(), (1.5 + 2.0) / 2, 1e-15);  // Nyquist mode, not doubled
  EXPECT_NEAR(two[1].imag(), 0.0, 1e-15);
  const auto three = modes(3);
  ASSERT_EQ(three.size(), 2u);
  // Doubled: 2/3 (x1 + x2 w + x3 w^2), w = exp(-2 pi i / 3).
  const std::complex<double> w = std::polar(1.0, -2 * M_PI / 3);
  EXPECT_NEAR(std::abs(three[1] - (2.0 / 3) * (1.5 - 2.0 * w + 4.0 * w * w)), 0.0, 1e-14);
  const auto four = modes(4);
  ASSERT_EQ(four.size(), 3u);
  EXPECT_NEAR(four[0].real(), (1.5 - 2.0 + 4.0 + 0.25) / 4, 1e-15);
  EXPECT_NEAR(four[2].real(), (1.5 + 2.0 + 4.0 - 0.25) / 4, 1e-15);
}

TEST(ReconvelFourier, ReturnsEverySnapshotAtItsTimeForAnyCount) {
  for (int nt = 1; nt <= 9; ++nt) {
    auto f = [](int j, double t) { return std::sin(1.0 + j + 3 * t * t); };  // not band-limited
    const ReconLoaded r = loaded(0, 3, nt, 2.0, f);
    std::vector<double> out(3);
    for (int k = 0; k < nt; ++k) {
      recon_interp(r, kReconU, k * 2.0 / nt, out);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[j], f(j, k * 2.0 / nt), 1e-13) << nt << " " << k;
    }
  }
}

TEST(ReconvelFourier, BandLimitedSignalIsExactAtEveryTimeAndPeriodic) {
  // Harmonics 0, 1 and 3 of the period need at least 7 snapshots.
  auto f = [](int j, double t) {
    const double w = 6.283185307179586 / 1.7;
    return 0.5 * j + std::cos(w * t + j) - 0.25 * std::sin(3 * w * t);
  };
  const ReconLoaded r = loaded(0, 4, 8, 1.7, f);
  EXPECT_LT(worst_error(r, 4, -1.7, 3.4, f), 1e-13);
  // The Stokes layer is a single harmonic: exact from three snapshots.
  const ReconLoaded s = loaded(0, 10, 3, M_PI, stokes);
  EXPECT_LT(worst_error(s, 10, 0.0, 2 * M_PI, stokes), 1e-14);
}

TEST(ReconvelPolint, AitkenTableau) {
  // A quadratic through three unordered abscissae, for two data sets at once.
  const std::vector<double> xa = {0.5, -1.0, 2.0};
  auto q = [](double x) { return 3 - x + 0.5 * x * x; };
  std::vector<double> ya;
  for (double x : xa) ya.insert(ya.end(), {q(x), 7.0});
  for (double x : {-3.0, 0.0, 0.5, 1.25, 5.0}) {
    const auto v = polint_multiple_data_sets(xa, ya, 2, x);
    EXPECT_NEAR(v[0], q(x), 1e-13) << x;
    EXPECT_NEAR(v[1], 7.0, 1e-13) << x;
  }
  // Identity data give Lagrange weights: they sum to one and pick the data at an abscissa.
  const std::vector<double> xs = {0, 0.2, 0.5, 0.9, 1.4};
  std::vector<double> id(25, 0.0);
  for (int k = 0; k < 5; ++k) id[k * 5 + k] = 1.0;
  const auto w = polint_multiple_data_sets(xs, id, 5, 0.77);
  double sum = 0;
  for (double x : w) sum += x;
  EXPECT_NEAR(sum, 1.0, 1e-14);
  const auto at = polint_multiple_data_sets(xs, id, 5, 0.5);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(at[k], k == 2 ? 1.0 : 0.0, 1e-14);
  // One abscissa: the data themselves.
  EXPECT_EQ(polint_multiple_data_sets(std::vector<double>{2.0}, std::vector<double>{4.5}, 1, 9.0),
            std::vector<double>{4.5});
}

TEST(ReconvelAkima, LinearDataExactAndLeftSlopeWhereWeightsVanish) {
  const std::vector<double> x = {0, 1, 2, 3, 4, 5};
  std::vector<double> y;
  for (double xi : x) y.push_back(2 - 0.5 * xi);
  for (double xp : {-1.0, 0.3, 2.0, 3.7, 6.5})
    EXPECT_NEAR(akima_multiple_data_sets(6, 1, x, y, xp)[0], 2 - 0.5 * xp, 1e-14) << xp;
  // Slopes 0, 0, 1, 1, 1: at x = 2 both weights vanish on one side, and the derivative is
  // the left slope 0 there; x = 3 has slopes 1 on both sides and derivative 1.
  const std::vector<double> z = {0, 0, 0, 1, 2, 3};
  const double mid = akima_multiple_data_sets(6, 1, x, z, 2.5)[0];
  // Cubic on [2, 3] with y 0 -> 1, derivatives 0 -> 1: 2 h^2 - h^3 at h = 0.5 (the mean
  // slope 1/2 at x = 2 would give 0.3125).
  EXPECT_NEAR(mid, 0.375, 1e-14);
}

TEST(ReconvelAkima, ErrorFallsAtThirdOrderInTheSnapshotSpacing) {
  const double tau = M_PI;  // one period spanned from the first to the last snapshot
  std::vector<double> err;
  for (int nt : {9, 17, 33, 65})
    err.push_back(worst_error(loaded(2, 5, nt, tau, stokes), 5, 0.0, tau, stokes));
  for (int i = 0; i + 1 < 4; ++i)
    EXPECT_GT(std::log2(err[i] / err[i + 1]), 2.7) << err[i] << " " << err[i + 1];
}

TEST(ReconvelPolynomial, ConvergesExponentiallyAndExactForPolynomials) {
  // All snapshots enter one polynomial: the error falls faster than any power.
  const double e9 = worst_error(loaded(1, 5, 9, M_PI, stokes), 5, 0.0, M_PI, stokes);
  const double e17 = worst_error(loaded(1, 5, 17, M_PI, stokes), 5, 0.0, M_PI, stokes);
  EXPECT_LT(e9, 1e-3);
  EXPECT_LT(e17, 1e-8);
  EXPECT_LT(e17, 1e-5 * e9);
  auto cubic = [](int j, double t) { return j + t - 2 * t * t * t; };
  EXPECT_LT(worst_error(loaded(1, 3, 4, 2.0, cubic), 3, -1.0, 3.0, cubic), 1e-12);
}

TEST(ReconvelInterp, UnknownSchemeLeavesTheTarget) {
  ReconLoaded r = loaded(1, 2, 3, 1.0, stokes);
  r.scheme = 3;
  std::vector<double> out = {4.0, 5.0};
  recon_interp(r, kReconU, 0.3, out);
  EXPECT_EQ(out, (std::vector<double>{4.0, 5.0}));
}

}  // namespace
}  // namespace dorun
