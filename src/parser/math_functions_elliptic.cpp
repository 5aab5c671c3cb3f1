// SPDX-License-Identifier: GPL-2.0-or-later
// Complete and incomplete elliptic integrals of the first and second kind, in the
// modulus k. The complete integrals are evaluated by arb in ball arithmetic at the
// parameter m = k^2 formed exactly, the precision raised until the ball is narrower than a
// double's rounding, so that they are correctly rounded but for rare ties and stay
// accurate as |k| nears 1, where m rounded to a double would lose the digits of 1 - m;
// the incomplete ones use the arithmetic-geometric mean with descending Landen
// transformations of the amplitude.
#include <cmath>
#include <limits>

#include "core/arb_library.hpp"
#include "parser/math_functions.hpp"

namespace dorun {

namespace {

constexpr double kPi = 3.141592653589793;

struct LandenResult {
  double f;  // F(k, phi)
  double e;  // E(k, phi)
};

// Both incomplete integrals for k != 0 and phi != 0.
LandenResult landen(double k, double phi) {
  // (1 - k)(1 + k) keeps the complementary modulus accurate as |k| nears 1, where
  // 1 - k*k would cancel the rounding of k*k into it.
  const double ka = std::fabs(k);
  double a0 = 1.0, b0 = std::sqrt((1.0 - ka) * (1.0 + ka)), d0 = phi, r = k * k, fac = 1.0, g = 0.0;
  double a = a0, d = d0;
  for (int n = 1; n <= 40; ++n) {
    a = (a0 + b0) / 2.0;
    const double b = std::sqrt(a0 * b0);
    const double c = (a0 - b0) / 2.0;
    fac = 2.0 * fac;
    r = r + fac * c * c;
    d = d0 + std::atan((b0 / a0) * std::tan(d0));
    g = g + c * std::sin(d);
    d0 = d + kPi * std::floor(d / kPi + 0.5);
    a0 = a;
    b0 = b;
    if (!(c >= 1e-7)) break;  // also ends the loop on a NaN
  }
  const double f = d / (fac * a);
  const double ce = kPi * (2.0 - r) / (4.0 * a);
  const double ck = kPi / (2.0 * a);
  return {f, f * ce / ck + g};
}

// K(k) (second_kind false) or E(k) for |k| < 1; NaN for any other k.
double complete_elliptic(double k, bool second_kind) {
  if (!(std::fabs(k) < 1.0)) return std::numeric_limits<double>::quiet_NaN();
  // A double squared is exact in 106 bits.
  constexpr slong kExactSquare = 128, kFirstPrecision = 64, kLastPrecision = 1024;
  const ArbLibrary& arb = arb_library();
  acb_t m, res;
  acb_init(m);
  acb_init(res);
  arb.arb_set_d(acb_realref(m), k);
  arb.arb_zero(acb_imagref(m));
  arb.acb_mul(m, m, m, kExactSquare);
  double value = std::numeric_limits<double>::quiet_NaN();
  for (slong prec = kFirstPrecision; prec <= kLastPrecision; prec *= 2) {
    if (second_kind)
      arb.acb_elliptic_e(res, m, prec);
    else
      arb.acb_elliptic_k(res, m, prec);
    value = arb.arf_get_d(arb_midref(acb_realref(res)), ARF_RND_NEAR);
    if (-arb.acb_rel_error_bits(res) >= 60) break;  // the accuracy in bits
  }
  arb.acb_clear(m);
  arb.acb_clear(res);
  return value;
}

}  // namespace

double f_ellk(double k) {
  return complete_elliptic(k, false);
}

double f_elle(double k) {
  return complete_elliptic(k, true);
}

double f_iellf(double k, double phi) {
  if (phi == 0.0) return 0.0;
  if (k == 0.0) return phi;
  return landen(k, phi).f;
}

double f_ielle(double k, double phi) {
  if (phi == 0.0) return 0.0;
  if (k == 0.0) return phi;
  return landen(k, phi).e;
}

}  // namespace dorun
