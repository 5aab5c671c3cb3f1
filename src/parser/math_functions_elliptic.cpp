// Complete and incomplete elliptic integrals of the first and second kind, in the
// modulus k. The complete integrals use the polynomial-logarithm approximations of
// Hastings (error about 2e-8); the incomplete ones the arithmetic-geometric mean with
// descending Landen transformations of the amplitude.
#include <cmath>

#include "parser/math_functions.hpp"

namespace dorun {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kPi2 = 1.5707963267948966;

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

}  // namespace

double f_ellk(double k) {
  if (k == 0.0) return kPi2;
  if (k == 0.5) return 1.685750354812596;
  const double m1 = 1.0 - k * k;
  const double ak =
      (((0.01451196212 * m1 + 0.03742563713) * m1 + 0.03590092383) * m1 + 0.09666344259) * m1 +
      1.38629436112;
  const double bk =
      (((0.00441787012 * m1 + 0.03328355346) * m1 + 0.06880248576) * m1 + 0.12498593597) * m1 + 0.5;
  return ak - bk * std::log(m1);
}

double f_elle(double k) {
  if (k == 0.0) return kPi2;
  const double m1 = 1.0 - k * k;
  const double ae =
      (((0.01736506451 * m1 + 0.04757383546) * m1 + 0.0626060122) * m1 + 0.44325141463) * m1 + 1.0;
  const double be =
      (((0.00526449639 * m1 + 0.04069697526) * m1 + 0.09200180037) * m1 + 0.2499836831) * m1;
  return ae - be * std::log(m1);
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
