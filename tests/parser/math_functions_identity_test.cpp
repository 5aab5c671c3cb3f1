// SPDX-License-Identifier: GPL-2.0-or-later
// Identities that mathematics fixes between the special functions (Wronskians,
// reflection and recurrence formulas, round trips through the inverses, symmetries),
// checked over dense grids with the error bounds of the routines involved, and dense
// comparisons with the C library's erf, erfc, tgamma, lgamma and cbrt.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "parser/math_functions.hpp"

namespace dorun {
namespace {

constexpr double kPi = std::numbers::pi;

// n points spread over [a, b], avoiding the exact ends.
template <typename F>
void for_grid(double a, double b, int n, F f) {
  for (int i = 0; i < n; ++i) f(a + (b - a) * (i + 0.5) / n);
}

TEST(SpecialFunctionsIdentity, BesselWronskians) {
  // J1 Y0 - J0 Y1 = 2/(pi x): each factor is within a few 1e-16 of the modulus M, and
  // M^2 is about 2/(pi x), so the identity holds to a few 1e-15 relative (the phase
  // error of the large-argument form grows like 1.1e-16 x beyond 24).
  for_grid(0.05, 60.0, 4000, [](double x) {
    const double w = f_besj1(x) * f_besy0(x) - f_besj0(x) * f_besy1(x);
    const double exact = 2.0 / (kPi * x);
    EXPECT_NEAR(w, exact, (6e-15 + 4.4e-16 * x) * exact) << x;
  });
  // I0 K1 + I1 K0 = 1/x: no cancellation, every factor within 9e-16 relative.
  for_grid(1e-3, 700.0, 4000, [](double x) {
    const double w = f_besi0(x) * f_besk1(x) + f_besi1(x) * f_besk0(x);
    EXPECT_NEAR(w * x, 1.0, 4e-15) << x;
  });
}

TEST(SpecialFunctionsIdentity, BesselRecurrenceAndSymmetries) {
  for (int n : {2, 3, 7, 20}) {
    for_grid(0.3, 40.0, 400, [n](double x) {
      // J(n-1) + J(n+1) = (2n/x) Jn, to the recurrences' unit (2n + 4) 1e-16 of the
      // size of the terms.
      const double lhs = f_besjn(n - 1, x) + f_besjn(n + 1, x);
      const double rhs = (2.0 * n / x) * f_besjn(n, x);
      const double size = std::fabs(f_besjn(n - 1, x)) + std::fabs(f_besjn(n + 1, x)) + 1e-300;
      EXPECT_NEAR(lhs, rhs, (2.0 * n + 12.0) * 1e-16 * std::max(size, 1.0 / x)) << n << " " << x;
      // I(n-1) - I(n+1) = (2n/x) In.
      const double il = f_besin(n - 1, x) - f_besin(n + 1, x);
      const double ir = (2.0 * n / x) * f_besin(n, x);
      EXPECT_NEAR(il, ir, (2.0 * n + 12.0) * 1e-16 * f_besin(n - 1, x)) << n << " " << x;
      // Negative orders and negative arguments.
      const double sign = n % 2 == 0 ? 1.0 : -1.0;
      EXPECT_EQ(f_besjn(-n, x), sign * f_besjn(n, x));
      EXPECT_EQ(f_besyn(-n, x), sign * f_besyn(n, x));
      EXPECT_EQ(f_besin(-n, x), f_besin(n, x));
      EXPECT_EQ(f_beskn(-n, x), f_beskn(n, x));
      EXPECT_EQ(f_besjn(n, -x), sign * f_besjn(n, x));
      EXPECT_EQ(f_besin(n, -x), sign * f_besin(n, x));
    });
  }
  for_grid(0.0, 800.0, 2000, [](double x) {
    EXPECT_EQ(f_besj0(-x), f_besj0(x));
    EXPECT_EQ(f_besj1(-x), -f_besj1(x));
    EXPECT_EQ(f_besi0(-x), f_besi0(x));
    EXPECT_EQ(f_besi1(-x), -f_besi1(x));
  });
  // Orders 0 and 1 hand over to the order-0 and order-1 routines unchanged.
  for_grid(-20.0, 20.0, 101, [](double x) {
    EXPECT_EQ(f_besjn(0, x), f_besj0(x));
    EXPECT_EQ(f_besjn(1, x), f_besj1(x));
    EXPECT_EQ(f_besin(1, x), f_besi1(x));
  });
}

TEST(SpecialFunctionsIdentity, GammaReflectionRecurrenceAndLogarithm) {
  for_grid(0.0, 1.0, 1000, [](double x) {
    // Gamma(x) Gamma(1 - x) = pi / sin(pi x) = pi / sin(pi (1 - x)); 1 - x is exact
    // for x in [1/2, 1) and keeps the sine's argument small and accurate.
    if (x < 0.5) return;
    const double exact = kPi / std::sin(kPi * (1.0 - x));
    EXPECT_NEAR(f_gamma(x) * f_gamma(1.0 - x), exact, 2.5e-15 * exact) << x;
  });
  for_grid(-30.0, 30.0, 3000, [](double x) {
    // Gamma(x + 1) = x Gamma(x), both within 1.5e-15.
    const double g = f_gamma(x);
    EXPECT_NEAR(f_gamma(x + 1.0), x * g, 3.5e-15 * std::fabs(x * g)) << x;
  });
  for_grid(0.01, 170.0, 3000, [](double x) {
    // ln Gamma against the log of Gamma: lgamma's own bound plus the log of gamma's.
    const double lg = f_lgamma(x);
    EXPECT_NEAR(lg, std::log(f_gamma(x)), 3e-15 + 5e-16 * std::fabs(lg)) << x;
  });
}

TEST(SpecialFunctionsIdentity, ErrorFunctionInversesAndComplement) {
  for_grid(-6.0, 6.0, 3000, [](double x) {
    // erf's relative 2.3e-16, erfc's relative 1e-15 (from 0.5; absolute 3.4e-16 below)
    // and the rounding of the sum.
    const double bound =
        2.3e-16 * std::fabs(f_erf(x)) + (x < 0.5 ? 3.4e-16 : 1e-15 * f_erfc(x)) + 1.2e-16;
    EXPECT_NEAR(f_erf(x) + f_erfc(x), 1.0, bound) << x;
    EXPECT_EQ(f_erf(-x), -f_erf(x));
  });
  // ierfc(erfc(y)) = y: the inverse's relative 1e-15 plus erfc's 1e-15 carried
  // through the slope, which shrinks it by 1/(2y^2).
  for_grid(0.5, 26.0, 2000, [](double y) { EXPECT_NEAR(f_ierfc(f_erfc(y)), y, 2e-15 * y) << y; });
  for_grid(-1.0, 1.0, 2000,
           [](double y) { EXPECT_NEAR(f_ierf(f_erf(y)), y, 2e-15 * std::fabs(y)) << y; });
  // The reflection 2 - x (exact for 1 < x < 2) mirrors the result bit for bit.
  for_grid(1.0, 2.0, 2000, [](double x) { EXPECT_EQ(f_ierfc(x), -f_ierfc(2.0 - x)) << x; });
  // Tiny arguments keep their relative accuracy (1 - x would round to 1).
  for (double x : {1e-300, 1e-100, 1e-20, 3e-17}) {
    EXPECT_NEAR(f_ierf(x), x * std::sqrt(kPi) / 2.0, 4e-16 * x) << x;
    EXPECT_EQ(f_ierf(-x), -f_ierf(x));
  }
}

TEST(SpecialFunctionsIdentity, AgreesWithTheCLibrary) {
  // The C library's functions are within about one unit of the exact values; the bound
  // is each routine's own plus that unit.
  for_grid(-7.0, 7.0, 5000, [](double x) {
    const double w = std::fabs(x);
    const double bound = w < 2.2 ? (2.3e-16 + 1.2e-16) * std::fabs(std::erf(x)) : 5.8e-17 + 1.2e-16;
    EXPECT_NEAR(f_erf(x), std::erf(x), bound) << x;
  });
  for_grid(0.5, 27.0, 5000, [](double x) {
    EXPECT_NEAR(f_erfc(x), std::erfc(x), (1e-15 + 2.3e-16) * std::erfc(x)) << x;
  });
  for_grid(-60.0, 171.5, 5000, [](double x) {
    const double w = std::fabs(x);
    const double rel = (w < 10 ? 8e-16 : (w < 50 ? 1.5e-15 : 3e-15)) + 2.3e-16;
    EXPECT_NEAR(f_gamma(x), std::tgamma(x), rel * std::fabs(std::tgamma(x))) << x;
  });
  for_grid(3.5, 1e6, 5000, [](double x) {
    EXPECT_NEAR(f_lgamma(x), std::lgamma(x), (5e-16 + 2.3e-16) * std::lgamma(x)) << x;
  });
  for_grid(-1e3, 1e3, 5000, [](double x) {
    EXPECT_NEAR(f_cbrt(x), std::cbrt(x), (4.5e-16 + 1.2e-16) * std::fabs(std::cbrt(x))) << x;
  });
}

TEST(SpecialFunctionsIdentity, CubeRootScalesExactlyByPowersOfEight) {
  // The range reduction scales by powers of two only, so it adds no rounding.
  for_grid(1.0, 8.0, 500, [](double x) {
    const double r = f_cbrt(x);
    EXPECT_EQ(f_cbrt(8.0 * x), 2.0 * r) << x;
    EXPECT_EQ(f_cbrt(x * 0x1p-300), r * 0x1p-100) << x;
    EXPECT_EQ(f_cbrt(x * 0x1p+600), r * 0x1p+200) << x;
    EXPECT_EQ(f_cbrt(-x), -r) << x;
  });
}

TEST(SpecialFunctionsIdentity, OddIntegralsAndEllipticRelations) {
  for_grid(0.0, 100.0, 2000, [](double x) {
    EXPECT_EQ(f_sini(-x), -f_sini(x));
    EXPECT_EQ(f_fresc(-x), -f_fresc(x));
    EXPECT_EQ(f_fress(-x), -f_fress(x));
    EXPECT_EQ(f_iellf(0.8, -x / 64.0), -f_iellf(0.8, x / 64.0));
  });
  // Legendre's relation E K' + E' K - K K' = pi/2 holds to rounding (the complementary
  // modulus itself is rounded).
  for_grid(0.05, 0.95, 200, [](double k) {
    const double kc = std::sqrt(1.0 - k * k);
    const double lhs = f_elle(k) * f_ellk(kc) + f_elle(kc) * f_ellk(k) - f_ellk(k) * f_ellk(kc);
    EXPECT_NEAR(lhs, kPi / 2.0, 1e-14) << k;
  });
  // The incomplete integrals reach the complete ones as phi nears pi/2.
  for_grid(0.0, 0.9, 100, [](double k) {
    EXPECT_NEAR(f_iellf(k, 1.5707963267948963), f_ellk(k), 1e-14) << k;
    EXPECT_NEAR(f_ielle(k, 1.5707963267948963), f_elle(k), 1e-14) << k;
  });
}

}  // namespace
}  // namespace dorun
