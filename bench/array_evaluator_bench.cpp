// SPDX-License-Identifier: GPL-2.0-or-later
// Array evaluation of a typical time-dependent boundary function over 10^5 nodes, beside
// the same formula written in C++.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "parser/math_parser.hpp"

namespace {

constexpr std::size_t n_points = 100000;
constexpr const char* boundary_text = "sin(x)*cos(y)*exp(-t)+0.5*x*y-2*t";

struct Points {
  std::vector<double> values;  // t, x, y stored one array per variable
  Points() : values(3 * n_points) {
    for (std::size_t p = 0; p < n_points; ++p) {
      values[p] = 0.25;
      values[n_points + p] = 0.001 * static_cast<double>(p);
      values[2 * n_points + p] = std::sin(0.37 * static_cast<double>(p));
    }
  }
};

void BM_ArrayEvaluator(benchmark::State& state) {
  const Points pts;
  dorun::FunctionStore store;
  const int h = dorun::s_createfn(store, boundary_text, "t x y");
  std::vector<double> result(n_points);
  for (auto _ : state) {
    dorun::EvalError err = dorun::EvalError::ok;
    dorun::s_evaluatefn_array(store, h, dorun::PointValues{pts.values.data(), n_points, 1}, result,
                              err);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * n_points);
}
BENCHMARK(BM_ArrayEvaluator)->Unit(benchmark::kMillisecond);

void BM_StackEvaluatorPerPoint(benchmark::State& state) {
  const Points pts;
  dorun::FunctionStore store;
  const int h = dorun::s_createfn(store, boundary_text, "t x y");
  std::vector<double> result(n_points);
  for (auto _ : state) {
    for (std::size_t p = 0; p < n_points; ++p) {
      const double v[3] = {pts.values[p], pts.values[n_points + p], pts.values[2 * n_points + p]};
      dorun::EvalError err = dorun::EvalError::ok;
      result[p] = dorun::s_evaluatefn_real(store, h, v, err);
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * n_points);
}
BENCHMARK(BM_StackEvaluatorPerPoint)->Unit(benchmark::kMillisecond);

void BM_NativeFormula(benchmark::State& state) {
  const Points pts;
  std::vector<double> result(n_points);
  for (auto _ : state) {
    const double* t = pts.values.data();
    const double* x = t + n_points;
    const double* y = x + n_points;
    for (std::size_t p = 0; p < n_points; ++p) {
      result[p] =
          std::sin(x[p]) * std::cos(y[p]) * std::exp(0.0 - t[p]) + 0.5 * x[p] * y[p] - 2 * t[p];
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.SetItemsProcessed(state.iterations() * n_points);
}
BENCHMARK(BM_NativeFormula)->Unit(benchmark::kMillisecond);

}  // namespace
