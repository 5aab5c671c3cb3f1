// SPDX-License-Identifier: GPL-2.0-or-later
// The Womersley profile against the classical solution: the Kelvin-function values of the
// tables, the equation of motion it solves, no slip at the wall, the area-mean velocity of
// the velocity form, and Womersley numbers far beyond where unscaled values overflow.
#include "inflow/womersley.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "inflow/bessel.hpp"

namespace dorun {
namespace {

using cd = std::complex<double>;

// Profile data for a pipe of diameter d with coefficients c at w_k = (k - 1) omega.
WomersleyData profile(std::vector<cd> c, double d, double omega, double rkv, bool velocity) {
  WomersleyData w;
  w.nmodes = static_cast<int>(c.size());
  w.fourier_coeffs = std::move(c);
  for (int k = 0; k < w.nmodes; ++k) w.omegas.push_back(k * omega);
  w.diameter = d;
  w.velocity_mode = velocity;
  womersley_set_rkv(w, rkv);
  return w;
}

TEST(Bessel, ScaledValuesMatchTables) {
  EXPECT_NEAR(bessel_i_scaled(0, 1.0).real(), std::exp(-1.0) * 1.2660658777520082, 1e-15);
  EXPECT_NEAR(bessel_i_scaled(1, 1.0).real(), std::exp(-1.0) * 0.5651591039924851, 1e-15);
  // ber 4 + i bei 4 = J0(i^{3/2} 4) = I0(e^{i pi/4} 4) (Abramowitz and Stegun, table 9.12).
  const cd z = std::polar(4.0, M_PI / 4);
  const cd kelvin = std::exp(z) * bessel_i_scaled(0, z);
  EXPECT_NEAR(kelvin.real(), -2.563416557, 1e-8);
  EXPECT_NEAR(kelvin.imag(), 2.292690323, 1e-8);
  // Far beyond the overflow of the unscaled value: e^{-z} I0(z) ~ (1 + 1/(8z)) / sqrt(2 pi z).
  const cd big = std::polar(3000.0, M_PI / 4);
  const cd expect = (1.0 + 1.0 / (8.0 * big)) / std::sqrt(2.0 * M_PI * big);
  EXPECT_LT(std::abs(bessel_i_scaled(0, big) - expect), 1e-8 * std::abs(expect));
}

TEST(Womersley, AxisValueAtAlphaFourIsTheClassicalOne) {
  // D = 2 and rkv = 16 give alpha = 4 for omega = 1; a unit pressure-gradient harmonic.
  const WomersleyData w = profile({0.0, 1.0}, 2.0, 1.0, 16.0, false);
  ASSERT_NEAR(w.alphas[1], 4.0, 1e-15);
  const cd j0(-2.563416557, 2.292690323);  // ber 4 + i bei 4
  const cd amp = (1.0 - 1.0 / j0) / cd(0.0, 1.0);
  EXPECT_NEAR(std::abs(amp), 1.2321, 1e-4);
  EXPECT_NEAR(std::arg(amp) * 180 / M_PI, -80.95, 0.01);  // the axis lags the gradient
  for (double t : {0.0, 0.7, 2.0, 4.1})
    EXPECT_NEAR(calc_womersley(w, 0.0, t, 16.0), (amp * std::exp(cd(0.0, t))).real(), 1e-8) << t;
}

TEST(Womersley, SolvesTheEquationOfMotionWithNoSlip) {
  // du/dt = G(t) + nu (u_rr + u_r / r), G = Re sum c_k exp(i w_k t), at interior radii.
  const double rkv = 9.0, nu = 1.0 / rkv, omega = 2.5;
  const std::vector<cd> c = {0.8, {1.0, -0.5}, {0.0, 0.3}, {-0.2, 0.1}};
  const WomersleyData w = profile(c, 2.0, omega, rkv, false);
  auto u = [&](double r, double t) { return calc_womersley(w, r, t, rkv); };
  const double h = 1e-3;
  for (double t : {0.3, 1.9}) {
    double g = 0;
    for (int k = 0; k < 4; ++k) g += (c[k] * std::exp(cd(0.0, k * omega * t))).real();
    for (double r : {0.15, 0.5, 0.85}) {
      const double dudt = (u(r, t + h) - u(r, t - h)) / (2 * h);
      const double urr = (u(r + h, t) - 2 * u(r, t) + u(r - h, t)) / (h * h);
      const double ur = (u(r + h, t) - u(r - h, t)) / (2 * h);
      EXPECT_NEAR(dudt, g + nu * (urr + ur / r), 1e-5) << r << " " << t;
    }
    EXPECT_NEAR(u(1.0, t), 0.0, 1e-13);
    EXPECT_EQ(u(-0.4, t), u(0.4, t));
  }
}

TEST(Womersley, VelocityCoefficientsAreTheAreaMeanVelocity) {
  const std::vector<cd> c = {1.5, {0.6, 0.4}, {-0.3, 0.2}};
  for (double rkv : {4.0, 400.0}) {
    const WomersleyData w = profile(c, 3.0, 1.3, rkv, true);
    const double radius = 1.5;
    for (double t : {0.0, 1.1, 3.7}) {
      // Simpson's rule of (2 / R^2) int_0^R u r dr.
      const int n = 2000;
      double s = 0;
      for (int i = 0; i <= n; ++i) {
        const double r = radius * i / n;
        const double f = calc_womersley(w, r, t, rkv) * r;
        s += (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2)) * f;
      }
      const double mean = 2.0 / (radius * radius) * s * (radius / n) / 3.0;
      double expect = c[0].real();
      for (int k = 1; k < 3; ++k) expect += (c[k] * std::exp(cd(0.0, k * 1.3 * t))).real();
      EXPECT_NEAR(mean, expect, 1e-9) << rkv << " " << t;
    }
  }
}

TEST(Womersley, LargeWomersleyNumbersGivePlugFlowWithThinLayers) {
  // alpha = 3000: unscaled Bessel values would overflow; the core moves as a plug with
  // amplitude c / (i w), and the wall still does not slip.
  const WomersleyData w = profile({0.0, 1.0}, 2.0, 1.0, 9e6, false);
  ASSERT_NEAR(w.alphas[1], 3000.0, 1e-9);
  for (double t : {0.0, 1.0}) {
    const double core = calc_womersley(w, 0.5, t, 9e6);
    EXPECT_TRUE(std::isfinite(core));
    EXPECT_NEAR(core, std::sin(t), 1e-12);
    EXPECT_NEAR(calc_womersley(w, 1.0, t, 9e6), 0.0, 1e-12);
  }
}

}  // namespace
}  // namespace dorun
