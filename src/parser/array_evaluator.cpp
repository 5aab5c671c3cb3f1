// SPDX-License-Identifier: GPL-2.0-or-later
// Array evaluator: runs the postfix code of one compiled function for many points at once.
// Points are taken in blocks; within a block every stack level is a vector of values, and
// each code is dispatched once and applied to the whole block, so interpretation costs
// little beside the arithmetic. Each point gets exactly the value the stack evaluator
// gives for it (the same operator and function routines serve both).
//
// The block stack is a local of each call: calls from several threads share nothing.
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "parser/expression_functions.hpp"
#include "parser/parser_internal.hpp"

namespace dorun {

namespace {

using namespace expr;

constexpr std::size_t block = 128;
constexpr std::size_t local_doubles = 4096;

template <std::int32_t C>
void apply_binary_block(const double* a, const double* b, double* out, std::size_t m,
                        EvalError& e) {
  for (std::size_t p = 0; p < m; ++p) out[p] = apply_binary<C>(a[p], b[p], e);
}

template <std::int32_t C>
void apply_function1_block(double* x, std::size_t m, EvalError& e) {
  for (std::size_t p = 0; p < m; ++p) x[p] = apply_function1<C>(x[p], e);
}

// Runs the code over points [start, start + m). L(level) is the block of a stack level,
// level -1 being the zero guard. Failures are kept with the code position where they
// arose, so the reported one is the first in code order, as for a single point.
void evaluate_block(const CachedFunc& func, const PointValues& values, std::size_t start,
                    std::size_t m, double* levels, double* result, EvalError& err,
                    std::size_t& err_position) {
  auto L = [&](int level) { return levels + static_cast<std::ptrdiff_t>(level + 1) * block; };
  std::fill_n(L(0), m, 0.0);
  int sn = 0;
  const std::int32_t* commands = func.commands.data();
  const double* numbers = func.numbers.data();
  for (std::size_t k = 0;; ++k) {
    const std::int32_t code = commands[k];
    if (code == code_end) break;
    EvalError e = EvalError::ok;
    if (code == code_number) {
      std::fill_n(L(++sn), m, numbers[k]);
      continue;
    }
    if (code >= first_variable) {
      if (code > last_variable) continue;
      const std::size_t var = static_cast<std::size_t>(code - first_variable - 1);
      double* out = L(++sn);
      if (m == 0) continue;
      const double* src = values.data + var * values.var_stride + start * values.point_stride;
      const std::size_t stride = values.point_stride;
      if (stride == 1) {
        std::copy_n(src, m, out);
      } else {
        for (std::size_t p = 0; p < m; ++p) out[p] = src[p * stride];
      }
      continue;
    }
    switch (code) {
#define DORUN_CASE_BINARY(C)                  \
  case C: {                                   \
    const double* b = L(sn);                  \
    const double* a = L(sn - 1);              \
    sn = std::max(sn - 1, 0);                 \
    apply_binary_block<C>(a, b, L(sn), m, e); \
    break;                                    \
  }
      DORUN_EXPR_BINARY(DORUN_CASE_BINARY)
#undef DORUN_CASE_BINARY
#define DORUN_CASE_FN1(C)                  \
  case C:                                  \
    apply_function1_block<C>(L(sn), m, e); \
    break;
      DORUN_EXPR_FUNCTIONS1(DORUN_CASE_FN1)
#undef DORUN_CASE_FN1

      case fn_if: {
        const double* c = L(sn);
        const double* b = L(std::max(sn - 1, -1));
        const double* a = L(std::max(sn - 2, -1));
        sn = std::max(sn - 2, 0);
        double* out = L(sn);
        for (std::size_t p = 0; p < m; ++p) out[p] = apply_if(a[p], b[p], c[p]);
        break;
      }
      default:
        break;
    }
    if (e != EvalError::ok && k < err_position) {
      err = e;
      err_position = k;
    }
  }
  if (sn > 1 && err_position == std::numeric_limits<std::size_t>::max()) {
    err = EvalError::stack_not_empty;
    err_position = std::numeric_limits<std::size_t>::max() - 1;
  }
  std::copy_n(L(sn), m, result + start);
}

}  // namespace

void s_evaluate_array(const CachedFunc& func, PointValues values, std::span<double> result,
                      EvalError& err) {
  err = EvalError::ok;
  std::size_t err_position = std::numeric_limits<std::size_t>::max();
  const std::size_t n_levels = static_cast<std::size_t>(func.stack_depth) + 1;  // with guard
  std::array<double, local_doubles> local;
  std::vector<double> heap;
  double* levels = local.data();
  if (n_levels * block > local_doubles) {
    heap.resize(n_levels * block);
    levels = heap.data();
  }
  std::fill_n(levels, block, 0.0);  // the guard level stays zero
  const std::size_t n = result.size();
  if (n == 0) {
    // No point can fail a domain test, but faulty code is still reported.
    evaluate_block(func, values, 0, 0, levels, result.data(), err, err_position);
    return;
  }
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t m = std::min(block, n - start);
    evaluate_block(func, values, start, m, levels, result.data(), err, err_position);
  }
}

void s_evaluatefn_array(const FunctionStore& store, int handle, PointValues values,
                        std::span<double> result, EvalError& err) {
  std::fill(result.begin(), result.end(), 0.0);
  const CachedFunc* func = store.find(handle);
  if (!func) {
    err = EvalError::function_does_not_exist;
    return;
  }
  s_evaluate_array(*func, values, result, err);
}

}  // namespace dorun
