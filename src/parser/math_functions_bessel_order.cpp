// SPDX-License-Identifier: GPL-2.0-or-later
// Bessel functions of integer order n: Jn, Yn, In, Kn.
//
// Yn and Kn come from the forward recurrence C(n+1) = (2n/x) C(n) -+ C(n-1), stable for
// the dominant solutions. Jn uses forward recurrence where |x| > n and otherwise Miller's
// backward recurrence normalised by J0 + 2(J2 + J4 + ...) = 1; In always uses the
// backward recurrence normalised by I0(x). Backward recurrences are rescaled by 2^-512
// (exact) whenever their values grow large.
//
// The recurrences run in 64-bit integers with the order bounded by kMaxBesselOrder, and
// the start indices depend on the argument as well as on the order, so that low orders
// and large arguments keep full accuracy. Negative orders use J-n = (-1)^n Jn,
// Y-n = (-1)^n Yn, I-n = In and K-n = Kn.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "parser/math_functions.hpp"
#include "parser/math_functions_detail.hpp"

namespace dorun {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// x^2 at or below this (2^-1019) gives 0 for orders >= 2.
constexpr double kTinySquare = 0x1p-1019;
// A backward recurrence is rescaled once its binary exponent exceeds this. The step
// factor 2j/|x| can reach 2^530 for the smallest |x| the recurrences see, so values are
// kept below 2^256 to leave room for one step.
constexpr int kRescaleExponent = 256;
constexpr double kRescale = 0x1p-512;
// ln 2 split so that k ln2_hi is exact for k < 2^21 (|x| < 1.4e6).
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;

bool needs_rescale(double v) {
  int e = 0;
  std::frexp(v, &e);
  return e > kRescaleExponent;
}

// Whole order, halves away from zero; callers have bounded |n| by kMaxBesselOrder.
std::int64_t round_order(double n) {
  return static_cast<std::int64_t>(std::round(n));
}

bool order_out_of_range(double n) {
  return std::isnan(n) || std::fabs(n) > kMaxBesselOrder;
}

double negate_if(bool flip, double v) {
  return flip ? 0.0 - v : v;
}

// Jn(|x|) for n >= 2 and finite |x| > 0 not tiny.
double besjn_abs(std::int64_t n, double ax) {
  const double tox = 2.0 / ax;
  if (ax > static_cast<double>(n)) {
    double bjm = f_besj0(ax);
    double bj = f_besj1(ax);
    for (std::int64_t j = 1; j < n; ++j) {
      const double bjp = (static_cast<double>(j) * tox) * bj - bjm;
      bjm = bj;
      bj = bjp;
    }
    return bj;
  }
  // Miller's start index: the order plus a margin of sqrt(50 n), and 20 more orders so
  // that low orders reach full precision at |x| = n as well; rounded down to even.
  const std::int64_t s = static_cast<std::int64_t>(std::sqrt(50.0 * static_cast<double>(n)));
  const std::int64_t m = 2 * ((n + s + 20) / 2);
  double f = 0.0, summ = 0.0, bjp = 0.0, bj = 1.0;
  bool jsum = false;
  for (std::int64_t j = m; j >= 1; --j) {
    const double bjm = (static_cast<double>(j) * tox) * bj - bjp;
    bjp = bj;
    bj = bjm;
    if (needs_rescale(bj)) {
      bj *= kRescale;
      bjp *= kRescale;
      f *= kRescale;
      summ *= kRescale;
    }
    if (jsum) summ = summ + bj;
    jsum = !jsum;
    if (j == n) f = bjp;
  }
  summ = (summ + summ) - bj;
  return f / summ;
}

// In(|x|) for n >= 2 and finite |x| > 0 not tiny.
double besin_abs(std::int64_t n, double ax) {
  // Beyond this In overflows for every order up to kMaxBesselOrder: ln In(x) is about
  // x - n^2/(2x) - ln(2 pi x)/2.
  if (ax > 1.4e6) return kInf;
  const double tox = 2.0 / ax;
  // The start index must pass n and also sqrt(78 x) (where I_m/I_0 ~ exp(-m^2/2x)
  // falls below 1e-17); both margins are generous.
  const double nd = static_cast<double>(n);
  const std::int64_t m_order = 2 * (n + static_cast<std::int64_t>(std::sqrt(40.0 * nd)));
  const std::int64_t m_arg = n + static_cast<std::int64_t>(std::ceil(std::sqrt(100.0 * ax))) + 20;
  const std::int64_t m = std::max(m_order, m_arg);
  double f = 0.0, bip = 0.0, bi = 1.0;
  std::int64_t f_rescales = 0;  // rescalings applied after f was taken
  for (std::int64_t j = m; j >= 1; --j) {
    const double bim = bip + (static_cast<double>(j) * tox) * bi;
    bip = bi;
    bi = bim;
    if (needs_rescale(bi)) {
      bi *= kRescale;
      bip *= kRescale;
      if (j < n) ++f_rescales;
    }
    if (j == n) f = bip;
  }
  if (ax < 700.0) {
    // The ratio In/I0 first: f alone may lie near 2^256, and f I0(x) would overflow.
    const double ratio =
        std::ldexp(f / bi, static_cast<int>(std::max<std::int64_t>(-512 * f_rescales, -2000)));
    return ratio * f_besi0(ax);
  }
  // exp(ax) alone would overflow: carry the binary exponents of the ratio In/I0 and of
  // exp(ax) = 2^k exp(r) as integers and apply them once at the end.
  int ef = 0, eb = 0;
  const double mf = std::frexp(f, &ef);
  const double mb = std::frexp(bi, &eb);
  const double k = std::floor(ax / kLn2Hi);
  const double r = (ax - k * kLn2Hi) - k * kLn2Lo;
  const double mant = (mf / mb) * math_detail::besi0_scaled(ax) * std::exp(r);
  const std::int64_t e2 = static_cast<std::int64_t>(k) + ef - eb - 512 * f_rescales;
  return std::ldexp(mant, static_cast<int>(std::clamp<std::int64_t>(e2, -4000, 4000)));
}

}  // namespace

double f_besjn(double n, double x) {
  if (order_out_of_range(n) || std::isnan(x)) return kNaN;
  const std::int64_t nn = round_order(n);
  const std::int64_t na = nn < 0 ? -nn : nn;
  const bool flip_order = nn < 0 && (na % 2 == 1);
  if (na == 0) return f_besj0(x);
  if (na == 1) return negate_if(flip_order, f_besj1(x));
  const double ax = std::fabs(x);
  if (ax * ax <= kTinySquare || std::isinf(ax)) return 0.0;
  const double f = besjn_abs(na, ax);
  return negate_if(flip_order, negate_if(x < 0.0 && na % 2 == 1, f));
}

double f_besin(double n, double x) {
  if (order_out_of_range(n) || std::isnan(x)) return kNaN;
  const std::int64_t nn = round_order(n);
  const std::int64_t na = nn < 0 ? -nn : nn;
  if (na == 0) return f_besi0(x);
  if (na == 1) return f_besi1(x);
  if (x * x <= kTinySquare) return 0.0;
  const double ax = std::fabs(x);
  const double f = std::isinf(ax) ? kInf : besin_abs(na, ax);
  return negate_if(x < 0.0 && na % 2 == 1, f);
}

double f_besyn(double n, double x) {
  if (order_out_of_range(n) || std::isnan(x) || x < 0.0) return kNaN;
  const std::int64_t nn = round_order(n);
  const std::int64_t na = nn < 0 ? -nn : nn;
  const bool flip_order = nn < 0 && (na % 2 == 1);
  if (na == 0) return f_besy0(x);
  if (na == 1) return negate_if(flip_order, f_besy1(x));
  if (x == 0.0) return negate_if(flip_order, -kInf);
  const double tox = 2.0 / x;
  double by = f_besy1(x);
  double bym = f_besy0(x);
  // Once Yn leaves the range of doubles the next step would subtract infinities; the
  // value stays at its limit, -inf.
  for (std::int64_t j = 1; j < na && std::isfinite(by); ++j) {
    const double byp = (static_cast<double>(j) * tox) * by - bym;
    bym = by;
    by = byp;
  }
  return negate_if(flip_order, by);
}

double f_beskn(double n, double x) {
  if (order_out_of_range(n) || std::isnan(x) || x < 0.0) return kNaN;
  const std::int64_t nn = round_order(n);
  const std::int64_t na = nn < 0 ? -nn : nn;
  if (na == 0) return f_besk0(x);
  if (na == 1) return f_besk1(x);
  if (x == 0.0) return kInf;
  const double tox = 2.0 / x;
  double bkm = f_besk0(x);
  double bk = f_besk1(x);
  for (std::int64_t j = 1; j < na && std::isfinite(bk); ++j) {
    const double bkp = bkm + (static_cast<double>(j) * tox) * bk;
    bkm = bk;
    bk = bkp;
  }
  return bk;
}

}  // namespace dorun
