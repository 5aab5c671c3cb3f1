// SPDX-License-Identifier: GPL-2.0-or-later
// Exponential, logarithmic, sine and cosine integrals and the Fresnel integrals.
//
// Ei: a continued fraction below -1, the power series up to 40 and the asymptotic
// series beyond. Si and Ci: the power series up to 6, an expansion in Bessel functions
// of x/2 (Miller's backward recurrence) up to 32, asymptotic series beyond; Si is odd.
// Fresnel C and S: the power series below 1.5, a normalised backward recurrence of
// spherical Bessel functions up to 4.5 and the asymptotic expansion beyond, with the
// phase pi x^2 / 2 reduced by whole turns.
#include <array>
#include <cmath>
#include <limits>

#include "parser/math_functions.hpp"
#include "parser/math_functions_detail.hpp"

namespace dorun {

namespace {

using math_detail::kHuge;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;
constexpr double kPi2 = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;

// The power series of Si and Ci cancel ever more digits as x grows (1e-13 at 16); the
// Bessel expansion keeps about 1e-15 from 6 to 32, so it takes over from 6.
constexpr double kSiCiSeriesEnd = 6.0;

// The auxiliary sums f and g of Si and Ci: for 16 < x <= 32 from Bessel functions of
// x/2, for x > 32 from their asymptotic series.
struct SiCiSums {
  double xf;
  double xg;
};

SiCiSums sici_bessel_sums(double x) {
  // The constants 0.82 and 47.2 are single-precision literals, widened on purpose.
  const int m = static_cast<int>(static_cast<double>(0.82f) * x + static_cast<double>(47.2f));
  std::array<double, 102> bj{};  // 1-based: bj[k] ~ J_{k-1}(x/2)
  double xa1 = 0.0, xa0 = 1e-100;
  for (int k = m; k >= 1; --k) {
    const double xa = 4.0 * k * xa0 / x - xa1;
    bj[k] = xa;
    xa1 = xa0;
    xa0 = xa;
  }
  double odd = 0.0;
  for (int k = 3; k <= m; k += 2) odd += bj[k];
  const double xs = bj[1] + 2.0 * odd;
  for (int k = 1; k <= m; ++k) bj[k] /= xs;
  double xr = 1.0, xf = bj[1];
  for (int k = 2; k <= m; ++k) {
    const double a = 2.0 * k - 3.0, b = 2.0 * k - 1.0;
    xr = xr * 0.25 * (a * a) / ((k - 1.0) * (b * b)) * x;
    xf = xf + bj[k] * xr;
  }
  xr = 1.0;
  double xg = bj[1];
  for (int k = 2; k <= m; ++k) {
    const double a = 2.0 * k - 5.0, b = 2.0 * k - 3.0;
    xr = xr * 0.25 * (a * a) / ((k - 1.0) * (b * b)) * x;
    xg = xg + bj[k] * xr;
  }
  return {xf, xg};
}

// Terms of the asymptotic sums: 16 and 15 reach the smallest term of the divergent
// series at x = 32 (9 and 8 would leave errors near 1e-13 there).
constexpr int kAsymptoticTermsF = 16;
constexpr int kAsymptoticTermsG = 15;

SiCiSums sici_asymptotic_sums(double x) {
  const double x2 = x * x;
  double xr = 1.0, xf = 1.0;
  for (int k = 1; k <= kAsymptoticTermsF; ++k) {
    xr = -2.0 * xr * k * (2.0 * k - 1.0) / x2;
    xf = xf + xr;
  }
  xr = 1.0 / x;
  double xg = xr;
  for (int k = 1; k <= kAsymptoticTermsG; ++k) {
    xr = -2.0 * xr * (2.0 * k + 1.0) * k / x2;
    xg = xg + xr;
  }
  return {xf, xg};
}

// Si(x) for x > 0.
double sini_positive(double x) {
  if (std::isinf(x)) return kPi2;
  if (x <= kSiCiSeriesEnd) {
    const double x2 = x * x;
    double xr = x, s = x;
    for (int k = 1; k <= 40; ++k) {
      const double b = 2.0 * k + 1.0;
      xr = -0.5 * xr * (2.0 * k - 1.0) / k / (b * b) * x2;
      s = s + xr;
      if (std::fabs(xr) < std::fabs(s) * 1e-16) break;
    }
    return s;
  }
  if (x <= 32.0) {
    const SiCiSums q = sici_bessel_sums(x);
    return x * std::cos(x / 2.0) * q.xf + 2.0 * std::sin(x / 2.0) * q.xg - std::sin(x);
  }
  const SiCiSums q = sici_asymptotic_sums(x);
  return kPi2 - q.xf * std::cos(x) / x - q.xg * std::sin(x) / x;
}

// The power series loses digits to cancellation beyond about 1.5 (1e-13 at 2.5); the
// recurrence is accurate from there on.
constexpr double kFresnelSeriesEnd = 1.5;

// C(x) and S(x) for 1.5 <= xa < 4.5: normalised backward recurrence.
double fresnel_recurrence(double xa, double t, bool cosine) {
  const int m = static_cast<int>(1.75 * t + 42.0);
  double su = 0.0, sum = 0.0, a1 = 0.0, a0 = 1e-100;
  for (int k = m; k >= 0; --k) {
    const double a = (2.0 * k + 3.0) * a0 / t - a1;
    if ((k % 2 == 0) == cosine) sum = sum + a;
    su = su + (2.0 * k + 1.0) * a * a;
    a1 = a0;
    a0 = a;
  }
  return sum * xa / std::sqrt(su);
}

// The phase pi xa^2 / 2 less whole turns, in [0, 2 pi).
double fresnel_phase(double xa, double t) {
  if (t / kTwoPi < 2147483647.0) return t - std::trunc(t / kTwoPi) * 2.0 * kPi;
  // Beyond, t has lost the phase; reduce xa^2/4 (turns) exactly instead: xa^2 = hi + lo
  // exactly, hi/4 and its fractional part are exact.
  const double hi = xa * xa;
  const double lo = std::fma(xa, xa, -hi);
  double turns = std::fmod(hi * 0.25, 1.0) + lo * 0.25;
  turns -= std::floor(turns);
  return turns * kTwoPi;
}

double fresnel(double x, bool cosine) {
  if (std::isnan(x)) return x;
  const double xa = std::fabs(x);
  if (xa == 0.0) return 0.0;
  double r;
  if (xa > 1e16) {
    r = 0.5;  // the oscillation, about 1/(pi x), is below half a unit of 0.5
  } else {
    const double px = kPi * xa;
    const double t = 0.5 * px * xa;
    const double t2 = t * t;
    if (xa < kFresnelSeriesEnd) {
      double term = cosine ? xa : xa * t / 3.0;
      double sum = term;
      for (int k = 1; k <= 50; ++k) {
        term = cosine ? -0.5 * term * (4.0 * k - 3.0) / k / (2.0 * k - 1.0) / (4.0 * k + 1.0) * t2
                      : -0.5 * term * (4.0 * k - 1.0) / k / (2.0 * k + 1.0) / (4.0 * k + 3.0) * t2;
        sum = sum + term;
        if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
      }
      r = sum;
    } else if (xa < 4.5) {
      r = fresnel_recurrence(xa, t, cosine);
    } else {
      double term = 1.0, f = 1.0;
      for (int k = 1; k <= 20; ++k) {
        term = -0.25 * term * (4.0 * k - 1.0) * (4.0 * k - 3.0) / t2;
        f = f + term;
      }
      term = 1.0 / (px * xa);
      double g = term;
      for (int k = 1; k <= 12; ++k) {
        term = -0.25 * term * (4.0 * k + 1.0) * (4.0 * k - 1.0) / t2;
        g = g + term;
      }
      const double t0 = fresnel_phase(xa, t);
      r = cosine ? 0.5 + (f * std::sin(t0) - g * std::cos(t0)) / px
                 : 0.5 - (f * std::cos(t0) + g * std::sin(t0)) / px;
    }
  }
  return x < 0.0 ? -r : r;
}

}  // namespace

double f_expi(double x) {
  constexpr double kEuler = 0.5772156649015328;
  if (std::isnan(x)) return x;
  if (x < -1.0) {
    const int m = 20 - static_cast<int>(80.0 / x);
    double r = 0.0;
    for (int k = m; k >= 1; --k) r = k / (k / (r - x) + 1.0);
    return -std::exp(x) / (r - x);
  }
  if (x < 0.0) {
    double s = 1.0, t = 1.0;
    for (int k = 1; k <= 25; ++k) {
      t = t * k * x / ((k + 1.0) * (k + 1.0));
      s = s + t;
      if (std::fabs(t) <= std::fabs(s) * 1e-16) break;
    }
    return std::log(-x) + kEuler + x * s;
  }
  if (x == 0.0) return -kHuge;
  if (x <= 40.0) {
    double s = 1.0, t = 1.0;
    for (int k = 1; k <= 100; ++k) {
      t = t * k * x / ((k + 1.0) * (k + 1.0));
      s = s + t;
      if (std::fabs(t / s) <= 1e-16) break;
    }
    return std::log(x) + kEuler + x * s;
  }
  if (std::isinf(x)) return kInf;
  double s = 1.0, t = 1.0;
  for (int k = 1; k <= 20; ++k) {
    t = t * k / x;
    s = s + t;
  }
  return std::exp(x) / x * s;
}

double f_logi(double x) {
  if (std::isnan(x) || x < 0.0) return kNaN;
  if (x == 1.0) return -kHuge;
  if (x == 1.451369234883381) return 0.0;  // the root of li
  if (x == 2.0) return 1.045163780117493;
  return f_expi(std::log(x));
}

double f_sini(double x) {
  if (std::isnan(x)) return x;
  if (x == 0.0) return 0.0;
  // Si is odd; the power series would lose everything to cancellation below -16.
  return x < 0.0 ? -sini_positive(-x) : sini_positive(x);
}

double f_cosi(double x) {
  constexpr double kEuler = 0.5772156649015329;
  if (std::isnan(x) || x < 0.0) return kNaN;
  if (x == 0.0) return -kHuge;
  if (std::isinf(x)) return 0.0;
  if (x <= kSiCiSeriesEnd) {
    const double x2 = x * x;
    double xr = -x2 / 4.0;
    double s = std::log(x) + kEuler + xr;
    for (int k = 2; k <= 40; ++k) {
      xr = -0.5 * xr * (k - 1.0) / ((2.0 * k - 1.0) * (static_cast<double>(k) * k)) * x2;
      s = s + xr;
      if (std::fabs(xr) < std::fabs(s) * 1e-16) break;
    }
    return s;
  }
  if (x <= 32.0) {
    const SiCiSums q = sici_bessel_sums(x);
    const double c = std::cos(x / 2.0);
    return std::log(x) + kEuler - x * std::sin(x / 2.0) * q.xf + 2.0 * c * q.xg - 2.0 * c * c;
  }
  const SiCiSums q = sici_asymptotic_sums(x);
  return q.xf * std::sin(x) / x - q.xg * std::cos(x) / x;
}

double f_fresc(double x) {
  return fresnel(x, true);
}

double f_fress(double x) {
  return fresnel(x, false);
}

}  // namespace dorun
