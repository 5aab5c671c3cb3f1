// SPDX-License-Identifier: GPL-2.0-or-later
// Meaning of every operator and built-in function of the expression language, shared by
// the stack evaluator, the array evaluator and the simplifier, so that a value is the
// same whichever of them forms it.
//
// A failed domain test records the function's error in e (unless e already holds an
// earlier one) and returns the last argument,
// which later codes then compute on; it never traps (floating-point traps are off).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "parser/expression_tables.hpp"
#include "parser/math_dispatch.hpp"
#include "parser/math_parser.hpp"

namespace dorun::expr {

// Largest argument bound of ielle and iellf (pi/2 as an 8-byte real), tested strictly.
inline constexpr double half_pi = 1.5707963267948966;

namespace detail {
// Keeps the first failure of an evaluation.
inline void note(EvalError& e, EvalError why) {
  if (e == EvalError::ok) e = why;
}

inline double fail(double keep, EvalError& e, EvalError why) {
  note(e, why);
  return keep;
}
}  // namespace detail

// A number is whole when it equals its truncation toward zero, with no tolerance.
inline bool is_whole(double x) {
  return x == std::trunc(x);
}

// a^n by repeated squaring; a negative n gives 1 / a^-n.
inline double powi(double a, std::int64_t n) {
  const bool negative = n < 0;
  std::uint64_t m = negative ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
  double result = 1.0;
  double base = a;
  while (m != 0) {
    if (m & 1u) result *= base;
    base *= base;
    m >>= 1;
  }
  return negative ? 1.0 / result : result;
}

// Power rule of "^" and "**": real power for a positive base, integer power for a negative
// base with a whole exponent, 0 for a zero base (0^0 is an error).
inline double power(double a, double b, EvalError& e) {
  if (a > 0.0) return std::pow(a, b);
  if (a < 0.0) {
    if (is_whole(b)) {
      // Exponents beyond 32 bits have no integer conversion; the real power of a whole
      // exponent gives the same value there.
      if (std::fabs(b) < 2147483648.0) return powi(a, static_cast<std::int64_t>(std::lround(b)));
      return std::pow(a, b);
    }
    detail::note(e, EvalError::power_negative_base);
    return b;
  }
  if (b == 0.0) {
    detail::note(e, EvalError::power_zero_zero);
    return b;
  }
  return 0.0;
}

// One uniform number in [0, 1) from the calling thread's own engine, so concurrent
// evaluations never share generator state. Seeded from the clock and the thread.
inline double uniform01() {
  thread_local std::mt19937_64 engine = [] {
    std::seed_seq seq{
        static_cast<std::uint64_t>(std::random_device{}()),
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seq);
  }();
  return static_cast<double>(engine() >> 11) * 0x1p-53;
}

// Binary operator: a is the left operand, b the right one.
template <std::int32_t C>
inline double apply_operator(double a, double b, EvalError& e) {
  if constexpr (C == op_ne)
    return (a != b) ? 1.0 : 0.0;
  else if constexpr (C == op_eq2 || C == op_eq)
    return (a == b) ? 1.0 : 0.0;
  else if constexpr (C == op_ge || C == op_ge2)
    return (a >= b) ? 1.0 : 0.0;
  else if constexpr (C == op_le || C == op_le2)
    return (a <= b) ? 1.0 : 0.0;
  else if constexpr (C == op_gt)
    return (a > b) ? 1.0 : 0.0;
  else if constexpr (C == op_lt)
    return (a < b) ? 1.0 : 0.0;
  else if constexpr (C == op_pow2 || C == op_pow)
    return power(a, b, e);
  else if constexpr (C == op_mul)
    return a * b;
  else if constexpr (C == op_div) {
    if (b == 0.0) {
      detail::note(e, EvalError::division_by_zero);
      return b;
    }
    return a / b;
  } else if constexpr (C == op_add)
    return a + b;
  else {
    static_assert(C == op_sub);
    return a - b;
  }
}

// One-argument function.
template <std::int32_t C>
inline double apply_function1(double x, EvalError& e) {
  using detail::fail;
  if constexpr (C == fn_anint)
    return std::round(x);
  else if constexpr (C == fn_log10)
    return x > 0.0 ? std::log10(x) : fail(x, e, EvalError::log10);
  else if constexpr (C == fn_sqrt)
    return x >= 0.0 ? std::sqrt(x) : fail(x, e, EvalError::sqrt);
  else if constexpr (C == fn_acos)
    return std::fabs(x) <= 1.0 ? std::acos(x) : fail(x, e, EvalError::acos);
  else if constexpr (C == fn_asin)
    return std::fabs(x) <= 1.0 ? std::asin(x) : fail(x, e, EvalError::asin);
  else if constexpr (C == fn_atan)
    return std::atan(x);
  else if constexpr (C == fn_cosh)
    return std::cosh(x);
  else if constexpr (C == fn_sinh)
    return std::sinh(x);
  else if constexpr (C == fn_tanh)
    return std::tanh(x);
  else if constexpr (C == fn_aint)
    return std::trunc(x);
  else if constexpr (C == fn_cos)
    return std::cos(x);
  else if constexpr (C == fn_sin)
    return std::sin(x);
  else if constexpr (C == fn_tan)
    return std::tan(x);
  else if constexpr (C == fn_exp)
    return std::exp(x);
  else if constexpr (C == fn_log)
    return x > 0.0 ? std::log(x) : fail(x, e, EvalError::log);
  else if constexpr (C == fn_abs)
    return std::fabs(x);
  else if constexpr (C == fn_delta)
    return x == 0.0 ? 1.0 : 0.0;
  else if constexpr (C == fn_step)
    return x < 0.0 ? 0.0 : 1.0;
  else if constexpr (C == fn_hat)
    return (x >= -0.5 && x <= 0.5) ? 1.0 : 0.0;
  else if constexpr (C == fn_besj0)
    return special::besj0(x, e);
  else if constexpr (C == fn_besj1)
    return special::besj1(x, e);
  else if constexpr (C == fn_besy0)
    return special::besy0(x, e);
  else if constexpr (C == fn_besy1)
    return special::besy1(x, e);
  else if constexpr (C == fn_erf)
    return special::erf(x, e);
  else if constexpr (C == fn_erfc)
    return special::erfc(x, e);
  else if constexpr (C == fn_lgamma)
    return x > 0.0 ? special::lgamma(x, e) : fail(x, e, EvalError::lgamma);
  else if constexpr (C == fn_gamma)
    return special::gamma(x, e);
  else if constexpr (C == fn_csch) {
    const double s = std::sinh(x);
    return s != 0.0 ? 1.0 / s : fail(s, e, EvalError::csch);
  } else if constexpr (C == fn_sech)
    return 1.0 / std::cosh(x);
  else if constexpr (C == fn_coth) {
    const double t = std::tanh(x);
    return t != 0.0 ? 1.0 / t : fail(t, e, EvalError::coth);
  } else if constexpr (C == fn_gauss)
    return std::exp(0.0 - x * x);
  else if constexpr (C == fn_sinc)
    return x == 0.0 ? 1.0 : std::sin(x) / x;
  else if constexpr (C == fn_besi0)
    return special::besi0(x, e);
  else if constexpr (C == fn_besi1)
    return special::besi1(x, e);
  else if constexpr (C == fn_besk0)
    return special::besk0(x, e);
  else if constexpr (C == fn_besk1)
    return special::besk1(x, e);
  else if constexpr (C == fn_ierfc)
    return std::fabs(x - 1.0) < 1.0 ? special::ierfc(x, e) : fail(x, e, EvalError::ierfc);
  else if constexpr (C == fn_cbrt)
    return special::cbrt(x, e);
  else if constexpr (C == fn_fresc)
    return special::fresc(x, e);
  else if constexpr (C == fn_fress)
    return special::fress(x, e);
  else if constexpr (C == fn_expi)
    return special::expi(x, e);
  else if constexpr (C == fn_sini)
    return special::sini(x, e);
  else if constexpr (C == fn_cosi)
    return special::cosi(x, e);
  else if constexpr (C == fn_logi)
    return x > 0.0 ? special::logi(x, e) : fail(x, e, EvalError::logi);
  else if constexpr (C == fn_ierf)
    return std::fabs(x) < 1.0 ? special::ierf(x, e) : fail(x, e, EvalError::ierf);
  else if constexpr (C == fn_elle)
    return std::fabs(x) < 1.0 ? special::elle(x, e) : fail(x, e, EvalError::elle);
  else if constexpr (C == fn_ellk)
    return std::fabs(x) < 1.0 ? special::ellk(x, e) : fail(x, e, EvalError::ellk);
  else {
    static_assert(C == fn_rand);
    return x * uniform01();
  }
}

// Two-argument function f(a, b).
template <std::int32_t C>
inline double apply_function2(double a, double b, EvalError& e) {
  using detail::fail;
  if constexpr (C == fn_max)
    return b > a ? b : a;
  else if constexpr (C == fn_min)
    return b < a ? b : a;
  else if constexpr (C == fn_besjn)
    return is_whole(a) ? special::besjn(a, b, e) : fail(b, e, EvalError::besjn);
  else if constexpr (C == fn_besyn)
    return (is_whole(a) && b > 0.0) ? special::besyn(a, b, e) : fail(b, e, EvalError::besyn);
  else if constexpr (C == fn_logn)
    return (b > 0.0 && a > 0.0) ? std::log(b) / std::log(a) : fail(b, e, EvalError::logn);
  else if constexpr (C == fn_besin)
    return is_whole(a) ? special::besin(a, b, e) : fail(b, e, EvalError::besin);
  else if constexpr (C == fn_beskn)
    return is_whole(a) ? special::beskn(a, b, e) : fail(b, e, EvalError::beskn);
  else if constexpr (C == fn_ielle)
    return (std::fabs(a) < 1.0 && std::fabs(b) < half_pi) ? special::ielle(a, b, e)
                                                          : fail(b, e, EvalError::ielle);
  else {
    static_assert(C == fn_iellf);
    return (std::fabs(a) < 1.0 && std::fabs(b) < half_pi) ? special::iellf(a, b, e)
                                                          : fail(b, e, EvalError::iellf);
  }
}

// Any two-operand code: an operator or a two-argument function.
template <std::int32_t C>
inline double apply_binary(double a, double b, EvalError& e) {
  if constexpr (is_operator(C))
    return apply_operator<C>(a, b, e);
  else
    return apply_function2<C>(a, b, e);
}

// if(a, b, c): b where a is not 0 (a not-a-number condition counts as true), else c.
inline double apply_if(double a, double b, double c) {
  return a != 0.0 ? b : c;
}

}  // namespace dorun::expr

// Lists of the codes by argument count, to generate the evaluators' dispatch.
// clang-format off
#define DORUN_EXPR_OPERATORS(X) \
  X(op_ne) X(op_eq2) X(op_ge) X(op_ge2) X(op_le) X(op_le2) X(op_eq) X(op_gt) \
  X(op_lt) X(op_pow2) X(op_pow) X(op_mul) X(op_div) X(op_add) X(op_sub)
#define DORUN_EXPR_FUNCTIONS1(X) \
  X(fn_anint) X(fn_log10) X(fn_sqrt) X(fn_acos) X(fn_asin) X(fn_atan) X(fn_cosh) X(fn_sinh) \
  X(fn_tanh) X(fn_aint) X(fn_cos) X(fn_sin) X(fn_tan) X(fn_exp) X(fn_log) X(fn_abs) \
  X(fn_delta) X(fn_step) X(fn_hat) X(fn_besj0) X(fn_besj1) X(fn_besy0) X(fn_besy1) X(fn_erf) \
  X(fn_erfc) X(fn_lgamma) X(fn_gamma) X(fn_csch) X(fn_sech) X(fn_coth) X(fn_gauss) X(fn_sinc) \
  X(fn_besi0) X(fn_besi1) X(fn_besk0) X(fn_besk1) X(fn_ierfc) X(fn_cbrt) X(fn_fresc) X(fn_fress) \
  X(fn_expi) X(fn_sini) X(fn_cosi) X(fn_logi) X(fn_ierf) X(fn_elle) X(fn_ellk) X(fn_rand)
#define DORUN_EXPR_BINARY(X) DORUN_EXPR_OPERATORS(X) DORUN_EXPR_FUNCTIONS2(X)
#define DORUN_EXPR_FUNCTIONS2(X) \
  X(fn_max) X(fn_min) X(fn_besjn) X(fn_besyn) X(fn_logn) X(fn_besin) X(fn_beskn) X(fn_ielle) \
  X(fn_iellf)
// clang-format on
