// SPDX-License-Identifier: GPL-2.0-or-later
// The cube root, the evaluator's domain checks of the special functions and the table
// that names every special function of the expression language.
#include "parser/math_functions.hpp"

#include <array>
#include <cmath>

#include "parser/math_functions_detail.hpp"

namespace dorun {

namespace {

using math_detail::horner;

// Cube root on [1, 2), [2, 4) and [4, 8]: three degree-7 polynomials, W^7 down to W^0.
constexpr double kCbrtPoly[24] = {
    0.0015319394088521,  -0.018843445653409,   0.10170534986,       -0.31702448761286,
    0.63520892642253,    -0.88106985991189,    1.051750376454,      0.4267412323558,
    1.507908365919e-05,  -0.00037095709111375, 0.0040043972242353,  -0.024964114079723,
    0.10003913718511,    -0.27751961573273,    0.66256121926465,    0.53766026150315,
    1.4842542902609e-07, -7.3027601203435e-06, 0.00015766326109233, -0.0019658008013138,
    0.015755176844105,   -0.0874132014051,     0.41738741349777,    0.6774094811598};

constexpr double kHalfPi = 1.5707963267948966;

bool whole(double n) {
  return n == std::trunc(n);
}  // false for NaN, true for +-inf

std::string_view order_check(double n, std::string_view not_whole, std::string_view too_large) {
  if (!whole(n)) return not_whole;
  if (std::fabs(n) > kMaxBesselOrder) return too_large;
  return {};
}

std::string_view modulus_check(double k, std::string_view msg) {
  return std::fabs(k) < 1.0 ? std::string_view{} : msg;
}

std::string_view amplitude_check(double k, double phi, std::string_view msg) {
  return std::fabs(k) < 1.0 && std::fabs(phi) < kHalfPi ? std::string_view{} : msg;
}

// Adapters from the one-argument checks to the table's two-argument signature.
template <std::string_view (*Check)(double)>
std::string_view check_one(double a, double) {
  return Check(a);
}

SpecialFunction one(std::string_view name, double (*f)(double),
                    std::string_view (*check)(double, double) = nullptr) {
  return {name, 1, f, nullptr, check};
}

SpecialFunction two(std::string_view name, double (*f)(double, double),
                    std::string_view (*check)(double, double)) {
  return {name, 2, nullptr, f, check};
}

const std::array<SpecialFunction, 29> kTable = {
    one("besj0", f_besj0),
    one("besj1", f_besj1),
    two("besjn", f_besjn, check_besjn),
    one("besy0", f_besy0),
    one("besy1", f_besy1),
    two("besyn", f_besyn, check_besyn),
    one("besi0", f_besi0),
    one("besi1", f_besi1),
    two("besin", f_besin, check_besin),
    one("besk0", f_besk0),
    one("besk1", f_besk1),
    two("beskn", f_beskn, check_beskn),
    one("erf", f_erf),
    one("erfc", f_erfc),
    one("ierfc", f_ierfc, check_one<check_ierfc>),
    one("ierf", f_ierf, check_one<check_ierf>),
    one("gamma", f_gamma),
    one("lgamma", f_lgamma, check_one<check_lgamma>),
    one("expi", f_expi),
    one("logi", f_logi, check_one<check_logi>),
    one("sini", f_sini),
    one("cosi", f_cosi),
    one("fresc", f_fresc),
    one("fress", f_fress),
    one("ellk", f_ellk, check_one<check_ellk>),
    one("elle", f_elle, check_one<check_elle>),
    two("iellf", f_iellf, check_iellf),
    two("ielle", f_ielle, check_ielle),
    one("cbrt", f_cbrt),
};

}  // namespace

double f_cbrt(double x) {
  if (x == 0.0 || !std::isfinite(x)) return x;  // 0, +-inf and NaN are their own roots
  double w = std::fabs(x);
  double y = x < 0.0 ? -0.5 : 0.5;  // sign and scale; the final step undoes the 0.5
  if (w > 8.0) {
    while (w > 0x1p48) {
      w *= 0x1p-48;
      y *= 65536.0;
    }
    while (w > 8.0) {
      w *= 0.125;
      y *= 2.0;
    }
  } else if (w < 1.0) {
    while (w < 0x1p-48) {
      w *= 0x1p48;
      y *= 0x1p-16;
    }
    while (w < 1.0) {
      w *= 8.0;
      y *= 0.5;
    }
  }
  const int k = w < 2.0 ? 0 : (w < 4.0 ? 8 : 16);
  const double u = horner(kCbrtPoly + k, 8, w);
  // One Halley step, u (u^3 + 2w) / (2u^3 + w), times 2y.
  return y * (3.0 * u * w / (2.0 * u * u * u + w) + u);
}

std::string_view check_besjn(double n, double) {
  return order_check(n, "besjn(n, x), n not integer", "besjn(n, x), |n| > 100000");
}

std::string_view check_besyn(double n, double x) {
  if (!whole(n) || !(x > 0.0)) return "besyn(n, x), n not integer or x/>0";
  return order_check(n, {}, "besyn(n, x), |n| > 100000");
}

std::string_view check_besin(double n, double) {
  return order_check(n, "besin(n, x), n not integer", "besin(n, x), |n| > 100000");
}

std::string_view check_beskn(double n, double) {
  return order_check(n, "besjk(n, x), n not integer", "besjk(n, x), |n| > 100000");
}

std::string_view check_lgamma(double x) {
  return x > 0.0 ? std::string_view{} : "lgamma(x), x<=0";
}

std::string_view check_ierfc(double x) {
  return std::fabs(x - 1.0) < 1.0 ? std::string_view{} : "ierfc(x), 0 < x < 2";
}

std::string_view check_ierf(double x) {
  return std::fabs(x) < 1.0 ? std::string_view{} : "ierf(x), -1 < x < 1";
}

std::string_view check_logi(double x) {
  return x > 0.0 ? std::string_view{} : "logi(x), x > 0";
}

std::string_view check_ellk(double k) {
  return modulus_check(k, "ellk(x), -1 < x < 1");
}

std::string_view check_elle(double k) {
  return modulus_check(k, "elle(x), -1 < x < 1");
}

std::string_view check_iellf(double k, double phi) {
  return amplitude_check(k, phi, "iellf(x, phi), -1 < x < 1, -pi/2 < phi < pi/2");
}

std::string_view check_ielle(double k, double phi) {
  return amplitude_check(k, phi, "ielle(x, phi), -1 < x < 1, -pi/2 < phi < pi/2");
}

std::span<const SpecialFunction> math_function_table() {
  return kTable;
}

const SpecialFunction* find_math_function(std::string_view name) {
  for (const SpecialFunction& f : math_function_table()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string_view eval_math_function(const SpecialFunction& f, double a, double b, double& result) {
  if (f.check != nullptr) {
    const std::string_view msg = f.check(a, b);
    if (!msg.empty()) return msg;
  }
  result = f.nargs == 1 ? f.eval1(a) : f.eval2(a, b);
  return {};
}

}  // namespace dorun
