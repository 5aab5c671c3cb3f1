// SPDX-License-Identifier: GPL-2.0-or-later
// Gamma function and its logarithm.
//
// gamma: shift x by whole steps to 2 + w, |w| <= 1/2, evaluate one polynomial for
// 1/Gamma(2 + w) and apply Gamma(x + 1) = x Gamma(x) as a product of linear factors
// (numerator for x >= 2.5, denominator for x <= 1.5). Arguments whose result is an
// overflow, an underflow or a pole far out are answered before the product, so the cost
// stays below about 175 factors and no integer conversion leaves its range.
// lgamma: minus the log of a polynomial for 1/Gamma below 0.5; polynomials in a rational
// map of W on [0.5, 3.5) and about half-integer centres on [3.5, 8) (no logarithm there);
// Stirling's series with fitted coefficients from 8 on; the reflection formula for x < 0.
#include <cmath>
#include <limits>

#include "parser/math_function_tables.hpp"
#include "parser/math_functions.hpp"
#include "parser/math_functions_detail.hpp"

namespace dorun {

namespace {

using math_detail::horner;
namespace tab = special_tables;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

// 1/Gamma(2 + w) on |w| <= 1/2, w^13 down to w^0.
constexpr double kRecipGamma[14] = {-1.99542863674e-07,    1.337767384067e-06,
                                    -2.591225267689e-06,   -1.7545539395205e-05,
                                    0.000145596568617526,  -0.000360837876648255,
                                    -0.000804329819255744, 0.008023273027855346,
                                    -0.017645244547851414, -0.02455249000564128,
                                    0.1910911013876384,    -0.23309373642178288,
                                    -0.4227843350984668,   1.0};

// W/Gamma(1 + W) = 1/Gamma(W): two blocks of 11 (0 <= W < 0.25, 0.25 <= W < 0.5).
constexpr double kLgammaA[22] = {9.967270908702825e-05,
                                 -0.00019831672170162227,
                                 -0.0011708531534962581,
                                 0.007220128109483195,
                                 -0.00962213009367803,
                                 -0.04219772092994235,
                                 0.1665386106524361,
                                 -0.04200263501129018,
                                 -0.6558780715206193,
                                 0.5772156649015352,
                                 1.0,
                                 4.67209725901142e-05,
                                 -6.812300803992063e-05,
                                 -0.0013253115907661008,
                                 0.007335211781072028,
                                 -0.00968095666383936,
                                 -0.042176428118735405,
                                 0.16653313644244427,
                                 -0.04200165481709275,
                                 -0.6558781879278274,
                                 0.5772156731520919,
                                 0.9999999997356523};

// Odd-power corrections of Stirling's series in V = 1/W: V^11, V^9, ..., V^1.
constexpr double kStirling[6] = {-0.0016331235920050082, 0.0008364453370338596,
                                 -0.0005951894757572819, 0.0007936505750541542,
                                 -0.0027777777773546303, 0.08333333333333309};
constexpr double kHalfLogTwoPi = 0.9189385332046728;

// Gamma is negative on (-m-1, -m) for even m, that is where floor(x) is odd.
bool gamma_negative_left_of_zero(double x) {
  return std::fmod(std::floor(x), 2.0) != 0.0;
}

// ln Gamma(w) for w >= 0 (finite).
double lgamma_nonneg(double w) {
  if (w < 0.5) {
    const int k = w >= 0.25 ? 11 : 0;
    const double q = horner(kLgammaA + k, 11, w) * w;
    return 0.0 - std::log(q);
  }
  if (w < 3.5) {
    double t = w - 4.5 / (w + 0.5);
    const int k = static_cast<int>(t + 4.0);
    t = t - (k - 3.5);
    return horner(tab::lgamma_b + 14 * k, 14, t);
  }
  if (w < 8.0) {
    const int k = static_cast<int>(w) - 3;
    const double t = w - (k + 3.5);
    return horner(tab::lgamma_c + 13 * k, 13, t);
  }
  const double v = 1.0 / w;
  const double t = v * v;
  const double s = horner(kStirling, 6, t) * v + kHalfLogTwoPi;
  return s + ((w - 0.5) * std::log(w) - w);
}

}  // namespace

double f_gamma(double x) {
  if (std::isnan(x) || x == -kInf) return kNaN;
  // Gamma overflows from 171.6243769563027; the product overflows already from
  // 171.6025447784897, which is where the short cut starts to agree with it.
  if (x > 171.7) return kInf;
  if (x <= -171.0) {
    if (x == std::floor(x)) {
      // A pole: the infinity with the sign Gamma has just to its right.
      return gamma_negative_left_of_zero(x) ? -kInf : kInf;
    }
    // |Gamma| is below the smallest normal double (the denominator overflows first).
    return gamma_negative_left_of_zero(x) ? -0.0 : 0.0;
  }
  const int n = static_cast<int>(std::round(x - 2.0));
  double w = x - static_cast<double>(n + 2);
  double y = horner(kRecipGamma, 14, w);
  if (n > 0) {
    w = x - 1.0;
    for (int k = 2; k <= n; ++k) w = w * (x - static_cast<double>(k));
  } else {
    w = 1.0;
    for (int k = 0; k <= -n - 1; ++k) y = y * (x + static_cast<double>(k));
  }
  return w / y;
}

double f_lgamma(double x) {
  if (std::isnan(x) || x == -kInf) return kNaN;
  if (x == kInf) return kInf;
  if (x >= 0.0) return lgamma_nonneg(x);
  // Poles (every double beyond 2^52 in magnitude is a whole number).
  if (x == std::floor(x)) return kInf;
  const double y = lgamma_nonneg(1.0 - x);
  // Reflection Gamma(x) Gamma(1 - x) = pi / sin(pi x), in absolute value: ln|Gamma(x)|.
  return std::log(kPi / std::fabs(std::sin(x * kPi))) - y;
}

}  // namespace dorun
