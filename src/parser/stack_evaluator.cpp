// SPDX-License-Identifier: GPL-2.0-or-later
// Stack evaluator: runs the postfix code of one compiled function for one set of variable
// values, and the error-propagating evaluation built on it.
//
// The work stack is a local of each call (on the C++ stack for ordinary codes), so calls
// from several threads never share anything. Level 0 holds the starting zero and a guard
// level below it holds zero too: faulty code that pops more than it pushed reads zeros and
// never leaves the stack.
#include <algorithm>
#include <cmath>
#include <vector>

#include "parser/expression_functions.hpp"
#include "parser/parser_internal.hpp"

namespace dorun {

namespace {

using namespace expr;

constexpr int local_levels = 64;

// errvals, when given: per variable a multiplier on entry and the applied shift on return.
template <bool with_errvals>
double evaluate(const CachedFunc& func, std::span<const double> varvals, EvalError& e,
                std::span<double> errvals) {
  double local[local_levels + 1];
  std::vector<double> heap;
  double* base = local;
  if (func.stack_depth > local_levels) {
    heap.assign(func.stack_depth + 1, 0.0);
    base = heap.data();
  }
  base[0] = 0.0;  // guard level
  double* const L = base + 1;
  L[0] = 0.0;
  int sn = 0;
  std::vector<double> tmperrvals;
  if constexpr (with_errvals) tmperrvals.assign(errvals.begin(), errvals.end());
  const std::int32_t* commands = func.commands.data();
  const double* numbers = func.numbers.data();
  for (std::size_t k = 0;; ++k) {
    const std::int32_t code = commands[k];
    if (code == code_end) break;
    if (code == code_number) {
      L[++sn] = numbers[k];
      continue;
    }
    if (code >= first_variable) {
      if (code > last_variable) continue;
      const std::size_t i = static_cast<std::size_t>(code - first_variable - 1);
      double v = i < varvals.size() ? varvals[i] : 0.0;
      if (with_errvals && i < tmperrvals.size()) {
        tmperrvals[i] = errvals[i] * numbers[k];
        v += tmperrvals[i];
      }
      L[++sn] = v;
      continue;
    }
    switch (code) {
#define DORUN_CASE_BINARY(C)          \
  case C: {                           \
    const double b = L[sn];           \
    const double a = L[sn - 1];       \
    sn = std::max(sn - 1, 0);         \
    L[sn] = apply_binary<C>(a, b, e); \
    break;                            \
  }
      DORUN_EXPR_BINARY(DORUN_CASE_BINARY)
#undef DORUN_CASE_BINARY
#define DORUN_CASE_FN1(C)                 \
  case C:                                 \
    L[sn] = apply_function1<C>(L[sn], e); \
    break;
      DORUN_EXPR_FUNCTIONS1(DORUN_CASE_FN1)
#undef DORUN_CASE_FN1

      case fn_if: {
        const double c = L[sn];
        const double b = L[std::max(sn - 1, -1)];
        const double a = L[std::max(sn - 2, -1)];
        sn = std::max(sn - 2, 0);
        L[sn] = apply_if(a, b, c);
        break;
      }
      default:
        break;
    }
  }
  if (sn > 1) detail::note(e, EvalError::stack_not_empty);
  if constexpr (with_errvals) std::copy(tmperrvals.begin(), tmperrvals.end(), errvals.begin());
  return L[sn];
}

}  // namespace

double s_evaluate_real(const CachedFunc& func, std::span<const double> varvals, EvalError& err) {
  err = EvalError::ok;
  return evaluate<false>(func, varvals, err, {});
}

bool s_may_vary_with(const CachedFunc& func, int var) {
  for (const std::int32_t code : func.commands) {
    if (code == code_end) break;
    if (code == fn_rand || code == first_variable + 1 + var) return true;
  }
  return false;
}

double s_evaluatefn_real(const FunctionStore& store, int handle, std::span<const double> varvals,
                         EvalError& err) {
  const CachedFunc* func = store.find(handle);
  if (!func) {
    err = EvalError::function_does_not_exist;
    return 0.0;
  }
  return s_evaluate_real(*func, varvals, err);
}

double s_evaluatefn_real(const FunctionStore& store, int handle, std::span<const double> varvals,
                         std::string* error_text) {
  EvalError err = EvalError::ok;
  const double value = s_evaluatefn_real(store, handle, varvals, err);
  if (error_text) *error_text = eval_error_text(err);
  return value;
}

bool s_isconstant(const CachedFunc& func) {
  for (const std::int32_t code : func.commands) {
    if (code == code_end) break;
    if (is_variable(code) || code == fn_rand) return false;
  }
  return true;
}

bool s_drawsrandom(const CachedFunc& func) {
  for (const std::int32_t code : func.commands) {
    if (code == code_end) break;
    if (code == fn_rand) return true;
  }
  return false;
}

bool s_uses_variable(const CachedFunc& func, std::size_t index) {
  for (const std::int32_t code : func.commands) {
    if (code == code_end) break;
    if (is_variable(code) && std::size_t(code - first_variable - 1) == index) return true;
  }
  return false;
}

double s_errprecision(double x) {
  if (x == 0.0) return x;
  const int k = static_cast<int>(std::floor(std::log10(x)));
  double tmp1 = powi(10.0, k);
  double tmp2 = std::round(x / tmp1);
  if (tmp2 > 1.0) return tmp2 * tmp1;
  tmp1 = powi(10.0, k - 1);
  tmp2 = std::round(x / tmp1);
  return tmp2 * tmp1;
}

namespace {

// Contribution of variable i: half the change of the function across shifts of -+factor
// times its error value, sign reversed.
double s_variableerr(const CachedFunc& func, std::span<const double> values, double factor,
                     std::size_t i, EvalError& err) {
  if (err != EvalError::ok || values.empty()) return 0.0;
  std::vector<double> errvals(values.size(), 0.0);
  errvals[i] = factor;
  const double numplus = evaluate<true>(func, values, err, errvals);
  const double rangeplus = errvals[i];
  errvals[i] = 0.0 - factor;
  const double numminus = evaluate<true>(func, values, err, errvals);
  const double rangeminus = errvals[i];
  if (rangeplus != 0.0 && rangeminus != 0.0) {
    return 0.5 * (numplus * rangeminus * rangeminus - numminus * rangeplus * rangeplus) /
           rangeplus / rangeminus;
  }
  return 0.0;
}

}  // namespace

double s_evaluateerr(const FunctionStore& store, int handle, std::span<const double> varvals,
                     EvalError& err) {
  err = EvalError::ok;
  const CachedFunc* func = store.find(handle);
  if (!func) {
    err = EvalError::function_does_not_exist;
    return 0.0;
  }
  std::vector<double> errvals(varvals.size(), 0.0);
  evaluate<true>(*func, varvals, err,
                 errvals);  // a domain error at the point itself stops the estimate
  double estimate = 0.0;
  double halfnumber = 0.0;
  for (std::size_t i = 0; i < varvals.size(); ++i) {
    estimate += std::fabs(s_variableerr(*func, varvals, 1.0, i, err));
    halfnumber += std::fabs(s_variableerr(*func, varvals, 0.5, i, err));
  }
  halfnumber += halfnumber;
  estimate = s_errprecision(estimate);
  halfnumber = s_errprecision(halfnumber);
  if (!(estimate == halfnumber)) detail::note(err, EvalError::error_not_stable);
  return estimate;
}

}  // namespace dorun
