// The one place where the expression language reaches the special functions (Bessel,
// error, gamma, Fresnel, exponential, sine and cosine integrals, elliptic integrals, cube
// root). Each entry is called after the evaluator's own domain test has passed, with the
// arguments in the order of the expression (order or modulus first).
//
// An entry whose routine is not part of this build sets not_available and leaves its last
// argument as the value; wiring a routine in means replacing that entry's body by the call.
#pragma once

#include "parser/math_parser.hpp"

namespace dorun::special {

namespace detail {
inline double unavailable(double last_arg, EvalError& e) {
  e = EvalError::not_available;
  return last_arg;
}
}  // namespace detail

inline double besj0(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besj1(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besjn(double n, double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besy0(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besy1(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besyn(double n, double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besi0(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besi1(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besin(double n, double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besk0(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double besk1(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double beskn(double n, double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double erf(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double ierfc(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double ierf(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double gamma(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double lgamma(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double cbrt(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double fresc(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double fress(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double expi(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double sini(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double cosi(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double logi(double x, EvalError& e) {
  return detail::unavailable(x, e);
}
inline double elle(double k, EvalError& e) {
  return detail::unavailable(k, e);
}
inline double ellk(double k, EvalError& e) {
  return detail::unavailable(k, e);
}
inline double ielle(double k, double phi, EvalError& e) {
  return detail::unavailable(phi, e);
}
inline double iellf(double k, double phi, EvalError& e) {
  return detail::unavailable(phi, e);
}

}  // namespace dorun::special
