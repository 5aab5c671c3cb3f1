// SPDX-License-Identifier: GPL-2.0-or-later
// Error function, complementary error function and their inverses.
//
// erf: below 2.2 a polynomial for erf(x)/x in x^2; from 2.2 to 6.9 a polynomial for the
// sixteenth root of erfc, raised to the sixteenth power by squaring (no exponential);
// beyond, +-1. erfc from 0.5 on uses the scaled function exp(y^2) erfc(y) of the
// inverse below, so that its tail keeps its relative accuracy.
// ierfc: a closed-form first approximation (two logarithms and a square root) refined by
// one third-order correction step, in which exp(y^2) erfc(y) is one polynomial in the
// rational map a/(y + a). ierf goes through ierfc, with one Newton step on erf for small
// arguments, whose information 1 - x would round away.
#include <cmath>
#include <limits>

#include "parser/math_function_tables.hpp"
#include "parser/math_functions.hpp"
#include "parser/math_functions_detail.hpp"

namespace dorun {

namespace {

using math_detail::horner;
using math_detail::kHuge;
namespace tab = special_tables;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Polynomial in u = a/(y + a) - 1/2 of (sqrt(pi)/2) exp(y^2) erfc(y) / (a/(y + a)),
// u^22 down to u^0, with a = kMapA.
constexpr double kMapA = 3.97886080735226;
constexpr double kScaledErfc[23] = {
    0.0011264809618897792, 0.00010573929962342305, -0.003512871461291,    -0.000771708358954121,
    0.006856494260745586,  0.0033972191036777586,  -0.011274916933250487, -0.01185981170477711,
    0.014296198869789802,  0.03464942077890999,    0.002209959270121791,  -0.07434243572417848,
    -0.1058721779415955,   0.014729793833148512,   0.3168476385201359,    0.7136576358687303,
    1.0537502497084714,    1.2144873077999523,     1.1637458193156083,    0.956464974744799,
    0.6862659482740978,    0.4343974923314301,     0.24404451059319093};
// ln(2/sqrt(pi)): exp(y^2 - this) = (sqrt(pi)/2) exp(y^2).
constexpr double kLogTwoOverSqrtPi = 0.12078223763524522;
constexpr double kTwoOverSqrtPi = 1.1283791670955126;

// (sqrt(pi)/2) exp(y^2) erfc(y) for y >= 0, with relative error below 7e-16 up to 27.5.
double scaled_erfc(double y) {
  const double t = kMapA / (y + kMapA);
  const double u = t - 0.5;
  return t * horner(kScaledErfc, 23, u);
}

// erfc(w)^(1/16) for 2.2 <= w < 6.9.
double erfc_root16(double w) {
  const int k = static_cast<int>(w);
  const double t = w - k;
  return horner(tab::erf_b + 13 * (k - 2), 13, t);
}

}  // namespace

double f_erf(double x) {
  if (std::isnan(x)) return x;
  const double w = std::fabs(x);
  double y;
  if (w < 2.2) {
    double t = w * w;
    const int k = static_cast<int>(t);
    t = t - k;
    y = horner(tab::erf_a + 13 * k, 13, t) * w;
  } else if (w < 6.9) {
    y = erfc_root16(w);
    y = y * y;
    y = y * y;
    y = y * y;
    y = 1.0 - y * y;
  } else {
    y = 1.0;
  }
  return x >= 0.0 ? std::fabs(y) : -std::fabs(y);
}

double f_erfc(double x) {
  if (std::isnan(x)) return x;
  if (x < 0.5) return 1.0 - f_erf(x);
  if (x > 27.3) return 0.0;  // erfc(27.3) ~ 1e-325 lies below every double
  // erfc = (2/sqrt(pi)) exp(-x^2) times the scaled function; x^2 = hi + lo exactly, so
  // the exponential carries no rounding error of the square.
  const double hi = x * x;
  const double lo = std::fma(x, x, -hi);
  return scaled_erfc(x) * kTwoOverSqrtPi * (std::exp(0.0 - hi) * (1.0 - lo));
}

double f_ierfc(double x) {
  if (std::isnan(x) || x < 0.0 || x > 2.0) return kNaN;
  if (x == 0.0) return kHuge;
  // Mirror of x = 0: the exact inverse is -inf; 2 - x would take the log of zero.
  if (x == 2.0) return -kHuge;
  if (x == 1.0) return 0.0;
  const double z = x > 1.0 ? 2.0 - x : x;

  // First approximation, within 5e-7 (absolute below 0.5, relative above).
  double w = 0.916461398268964 - std::log(z);
  double u = std::sqrt(w);
  double s = (std::log(u) + 0.488826640273108) / w;
  double t = 1.0 / (u + 0.231729200323405);
  const double r = (((-0.0728846765585675 * t + 0.269999308670029) * t + 0.150689047360223) * t +
                    0.116065025341614) *
                       t +
                   0.499999303439796;
  double y = u * (1.0 - s * (s * 0.124610454613712 + 0.5)) - r * t;

  // One third-order correction with the scaled erfc at y.
  const double p_t = scaled_erfc(y);
  // z E with E = (sqrt(pi)/2) exp(y^2); for subnormal z, E alone would overflow.
  const double z_e = z < std::numeric_limits<double>::min()
                         ? std::exp(y * y - kLogTwoOverSqrtPi + std::log(z))
                         : z * std::exp(y * y - kLogTwoOverSqrtPi);
  s = p_t - z_e;
  y = y + s * (y * s + 1.0);
  return x > 1.0 ? 0.0 - y : y;
}

double f_ierf(double x) {
  if (std::isnan(x) || std::fabs(x) > 1.0) return kNaN;
  if (x == 0.0) return 0.0;
  if (x == 1.0) return kHuge;
  if (x == -1.0) return -kHuge;
  // Odd by construction: 1 - a is exact for a >= 0.5, where ierfc alone is accurate.
  const double a = std::fabs(x);
  double y = f_ierfc(1.0 - a);
  if (a < 0.5) {
    // 1 - a has lost the low bits of a (all of them below 1.1e-16): one Newton step on
    // erf restores the relative accuracy.
    y = y - (f_erf(y) - a) / (kTwoOverSqrtPi * std::exp(0.0 - y * y));
  }
  return x < 0.0 ? 0.0 - y : y;
}

}  // namespace dorun
