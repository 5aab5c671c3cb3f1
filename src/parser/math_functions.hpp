// SPDX-License-Identifier: GPL-2.0-or-later
// Special functions callable from user expressions (Bessel, error, gamma, exponential,
// sine and cosine integrals, Fresnel and elliptic integrals, cube root), and the domain
// checks the expression evaluator makes before it calls them.
//
// Every routine is a pure function of its arguments (no state, thread-safe). Arguments
// outside a function's natural domain never trap or loop: they give a defined value
// (a limit, an infinity or NaN); the evaluator reports the domain errors that the
// check_* functions below describe.
#pragma once

#include <span>
#include <string_view>

namespace dorun {

// ---------------------------------------------------------------- Bessel functions
/// J0(x) and J1(x) for any real x; 0 at +-inf, NaN for NaN.
double f_besj0(double x);
double f_besj1(double x);
/// Y0(x), Y1(x) for x > 0; -inf at x = 0, NaN for x < 0 or NaN, 0 at +inf.
double f_besy0(double x);
double f_besy1(double x);
/// I0(x), I1(x) for any real x (+-inf beyond |x| ~ 709.78).
double f_besi0(double x);
double f_besi1(double x);
/// K0(x), K1(x) for x > 0; +inf at x = 0, NaN for x < 0 or NaN, 0 at +inf.
double f_besk0(double x);
double f_besk1(double x);

/// Largest order |n| the integer-order Bessel functions accept (cost grows with n).
inline constexpr double kMaxBesselOrder = 100000.0;

/// Integer-order Bessel functions Jn, Yn, In, Kn at x; the order n is rounded to the
/// nearest integer (halves away from zero). Negative orders follow J-n = (-1)^n Jn,
/// Y-n = (-1)^n Yn, I-n = In, K-n = Kn. NaN for a NaN order or |n| > kMaxBesselOrder.
double f_besjn(double n, double x);
double f_besyn(double n, double x);
double f_besin(double n, double x);
double f_beskn(double n, double x);

// ---------------------------------------------------------------- error function
/// erf(x); +-1 at +-inf, NaN for NaN.
double f_erf(double x);
/// erfc(x) = 1 - erf(x); from x = 0.5 on with relative error below 1e-15 all the way
/// into the tail (0 from 27.3, where erfc lies below every double).
double f_erfc(double x);
/// The y with erfc(y) = x, for 0 < x < 2; +-1.7976931348623157e308 at x = 0 and 2,
/// NaN outside [0, 2].
double f_ierfc(double x);
/// The y with erf(y) = x, for -1 < x < 1; +-1.7976931348623157e308 at +-1, NaN beyond.
double f_ierf(double x);

// ---------------------------------------------------------------- gamma function
/// Gamma(x) for any real x: +-inf at the poles and on overflow, signed zero where the
/// value underflows, NaN for NaN and -inf.
double f_gamma(double x);
/// ln Gamma(x) for x > 0; for x < 0 ln|Gamma(x)|, +inf at the poles, NaN for NaN.
double f_lgamma(double x);

// ---------------------------------------------------------------- integrals
/// Exponential integral Ei(x) (principal value for x > 0); -1.7976931348623157e308 at 0.
double f_expi(double x);
/// Logarithmic integral li(x) = Ei(ln x) for x > 0.
double f_logi(double x);
/// Sine integral Si(x), odd, +-pi/2 at +-inf.
double f_sini(double x);
/// Cosine integral Ci(x) for x > 0; -1.7976931348623157e308 at 0, NaN for x < 0.
double f_cosi(double x);
/// Fresnel integrals C(x) and S(x), odd, +-0.5 at +-inf.
double f_fresc(double x);
double f_fress(double x);
/// Complete elliptic integrals K(k) and E(k) of the modulus k, |k| < 1, to within about
/// half an ulp; NaN for any other k.
double f_ellk(double k);
double f_elle(double k);
/// Incomplete elliptic integrals F(k, phi) and E(k, phi), |k| < 1, |phi| < pi/2.
double f_iellf(double k, double phi);
double f_ielle(double k, double phi);

// ---------------------------------------------------------------- cube root
/// Real cube root, negative for negative x; +-inf and NaN are returned unchanged.
double f_cbrt(double x);

// ---------------------------------------------------------------- domain checks
// Each returns the message the evaluator reports when the arguments are outside the
// function's domain, or an empty view when the routine may be called. Two-argument
// checks take the arguments in expression order (n, x) or (k, phi).
std::string_view check_besjn(double n, double x);
std::string_view check_besyn(double n, double x);
std::string_view check_besin(double n, double x);
std::string_view check_beskn(double n, double x);
std::string_view check_lgamma(double x);
std::string_view check_ierfc(double x);
std::string_view check_ierf(double x);
std::string_view check_logi(double x);
std::string_view check_ellk(double k);
std::string_view check_elle(double k);
std::string_view check_iellf(double k, double phi);
std::string_view check_ielle(double k, double phi);

/// One special function as the expression language names it. Exactly one of eval1
/// (one argument) and eval2 (two arguments, in expression order) is set; check is the
/// evaluator's domain test (unused second argument for one-argument functions), or
/// nullptr when the function takes every argument.
struct SpecialFunction {
  std::string_view name;
  int nargs;
  double (*eval1)(double);
  double (*eval2)(double, double);
  std::string_view (*check)(double a, double b);
};

/// All special functions of the expression language, in a fixed order.
std::span<const SpecialFunction> math_function_table();
/// The entry for an expression function name ("besjn", "erfc", ...), or nullptr.
const SpecialFunction* find_math_function(std::string_view name);
/// Checks the arguments and, when they pass, evaluates the function. Returns the
/// domain message (empty on success); result is left unchanged on a domain error.
std::string_view eval_math_function(const SpecialFunction& f, double a, double b, double& result);

}  // namespace dorun
