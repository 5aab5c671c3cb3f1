// SPDX-License-Identifier: GPL-2.0-or-later
// The one place where the expression language reaches the special functions (Bessel,
// error, gamma, Fresnel, exponential, sine and cosine integrals, elliptic integrals, cube
// root). Each entry is called after the evaluator's own domain test has passed, with the
// arguments in the order of the expression (order or modulus first), and returns the
// routine's value; the routines never report, so e is left as it is.
#pragma once

#include "parser/math_functions.hpp"
#include "parser/math_parser.hpp"

namespace dorun::special {

inline double besj0(double x, EvalError&) {
  return f_besj0(x);
}
inline double besj1(double x, EvalError&) {
  return f_besj1(x);
}
inline double besy0(double x, EvalError&) {
  return f_besy0(x);
}
inline double besy1(double x, EvalError&) {
  return f_besy1(x);
}
inline double besi0(double x, EvalError&) {
  return f_besi0(x);
}
inline double besi1(double x, EvalError&) {
  return f_besi1(x);
}
inline double besk0(double x, EvalError&) {
  return f_besk0(x);
}
inline double besk1(double x, EvalError&) {
  return f_besk1(x);
}
inline double erf(double x, EvalError&) {
  return f_erf(x);
}
inline double erfc(double x, EvalError&) {
  return f_erfc(x);
}
inline double ierfc(double x, EvalError&) {
  return f_ierfc(x);
}
inline double ierf(double x, EvalError&) {
  return f_ierf(x);
}
inline double gamma(double x, EvalError&) {
  return f_gamma(x);
}
inline double lgamma(double x, EvalError&) {
  return f_lgamma(x);
}
inline double cbrt(double x, EvalError&) {
  return f_cbrt(x);
}
inline double fresc(double x, EvalError&) {
  return f_fresc(x);
}
inline double fress(double x, EvalError&) {
  return f_fress(x);
}
inline double expi(double x, EvalError&) {
  return f_expi(x);
}
inline double sini(double x, EvalError&) {
  return f_sini(x);
}
inline double cosi(double x, EvalError&) {
  return f_cosi(x);
}
inline double logi(double x, EvalError&) {
  return f_logi(x);
}
inline double elle(double k, EvalError&) {
  return f_elle(k);
}
inline double ellk(double k, EvalError&) {
  return f_ellk(k);
}
inline double besjn(double n, double x, EvalError&) {
  return f_besjn(n, x);
}
inline double besyn(double n, double x, EvalError&) {
  return f_besyn(n, x);
}
inline double besin(double n, double x, EvalError&) {
  return f_besin(n, x);
}
inline double beskn(double n, double x, EvalError&) {
  return f_beskn(n, x);
}
inline double ielle(double k, double phi, EvalError&) {
  return f_ielle(k, phi);
}
inline double iellf(double k, double phi, EvalError&) {
  return f_iellf(k, phi);
}

}  // namespace dorun::special
