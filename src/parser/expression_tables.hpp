// SPDX-License-Identifier: GPL-2.0-or-later
// Vocabulary of the expression language: the 58 built-in functions and 15 operators, with
// the code numbers of the compiled postfix form (a function's code is 100 + its index,
// an operator's 500 + its index), argument counts and precedences.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dorun::expr {

// Atom and instruction codes of the compiled form.
inline constexpr std::int32_t code_number = 10;
inline constexpr std::int32_t code_bracket = 11;
inline constexpr std::int32_t code_none = 12;
inline constexpr std::int32_t code_comma = 13;
inline constexpr std::int32_t code_end = 14;
inline constexpr std::int32_t first_function = 100;
inline constexpr std::int32_t last_function = 157;
inline constexpr std::int32_t first_operator = 500;
inline constexpr std::int32_t last_operator = 514;
inline constexpr std::int32_t first_variable = 1000;
inline constexpr std::int32_t last_variable = 9999;
inline constexpr std::int32_t no_precedence = 2147483647;

// Function names with their "(": a function is only recognised with its opening bracket.
inline constexpr std::array<std::string_view, 58> expressions = {
    "anint(", "log10(", "sqrt(",  "acos(",   "asin(",  "atan(",  "cosh(",  "sinh(",  "tanh(",
    "aint(",  "cos(",   "sin(",   "tan(",    "exp(",   "log(",   "abs(",   "delta(", "step(",
    "hat(",   "max(",   "min(",   "besj0(",  "besj1(", "besjn(", "besy0(", "besy1(", "besyn(",
    "logn(",  "erf(",   "erfc(",  "lgamma(", "gamma(", "csch(",  "sech(",  "coth(",  "if(",
    "gauss(", "sinc(",  "besi0(", "besi1(",  "besk0(", "besk1(", "ierfc(", "besin(", "beskn(",
    "cbrt(",  "fresc(", "fress(", "expi(",   "sini(",  "cosi(",  "logi(",  "ierf(",  "elle(",
    "ellk(",  "ielle(", "iellf(", "rand("};

// Named codes of the functions (100 + index in expressions).
enum FunctionCode : std::int32_t {
  fn_anint = 100,
  fn_log10,
  fn_sqrt,
  fn_acos,
  fn_asin,
  fn_atan,
  fn_cosh,
  fn_sinh,
  fn_tanh,
  fn_aint,
  fn_cos,
  fn_sin,
  fn_tan,
  fn_exp,
  fn_log,
  fn_abs,
  fn_delta,
  fn_step,
  fn_hat,
  fn_max,
  fn_min,
  fn_besj0,
  fn_besj1,
  fn_besjn,
  fn_besy0,
  fn_besy1,
  fn_besyn,
  fn_logn,
  fn_erf,
  fn_erfc,
  fn_lgamma,
  fn_gamma,
  fn_csch,
  fn_sech,
  fn_coth,
  fn_if,
  fn_gauss,
  fn_sinc,
  fn_besi0,
  fn_besi1,
  fn_besk0,
  fn_besk1,
  fn_ierfc,
  fn_besin,
  fn_beskn,
  fn_cbrt,
  fn_fresc,
  fn_fress,
  fn_expi,
  fn_sini,
  fn_cosi,
  fn_logi,
  fn_ierf,
  fn_elle,
  fn_ellk,
  fn_ielle,
  fn_iellf,
  fn_rand
};

// Number of arguments of each function.
constexpr int commandcomps(std::int32_t code) {
  switch (code) {
    case fn_max:
    case fn_min:
    case fn_besjn:
    case fn_besyn:
    case fn_logn:
    case fn_besin:
    case fn_beskn:
    case fn_ielle:
    case fn_iellf:
      return 2;
    case fn_if:
      return 3;
    default:
      return 1;
  }
}

// Operators; the two-character forms are matched before their one-character beginnings
// by the longest-match rule.
inline constexpr std::array<std::string_view, 15> operators = {
    "!=", "==", ">=", "=>", "<=", "=<", "=", ">", "<", "**", "^", "*", "/", "+", "-"};

enum OperatorCode : std::int32_t {
  op_ne = 500,
  op_eq2,
  op_ge,
  op_ge2,
  op_le,
  op_le2,
  op_eq,
  op_gt,
  op_lt,
  op_pow2,
  op_pow,
  op_mul,
  op_div,
  op_add,
  op_sub
};

// Binding strength: comparisons 10, sum and difference 100, product and quotient 1000,
// powers 10000; larger binds more tightly.
constexpr int operatorsorder(std::int32_t code) {
  if (code <= op_lt) return 10;
  if (code <= op_pow) return 10000;
  if (code <= op_div) return 1000;
  return 100;
}

constexpr bool is_function(std::int32_t code) {
  return code >= first_function && code <= last_function;
}
constexpr bool is_operator(std::int32_t code) {
  return code >= first_operator && code <= last_operator;
}
constexpr bool is_comparison(std::int32_t code) {
  return code >= op_ne && code <= op_lt;
}
constexpr bool is_arithmetic(std::int32_t code) {
  return code >= op_pow2 && code <= op_sub;
}
constexpr bool is_variable(std::int32_t code) {
  return code >= first_variable && code <= last_variable;
}

}  // namespace dorun::expr
