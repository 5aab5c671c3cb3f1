// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of one special-function call over its main ranges, as the evaluator pays it per
// point and time step.
#include <benchmark/benchmark.h>

#include <vector>

#include "parser/math_functions.hpp"

namespace {

std::vector<double> arguments(double a, double b, int n) {
  std::vector<double> xs(n);
  for (int i = 0; i < n; ++i) xs[i] = a + (b - a) * (i + 0.5) / n;
  return xs;
}

template <double (*F)(double)>
void bm_one(benchmark::State& state, double a, double b) {
  const std::vector<double> xs = arguments(a, b, 1024);
  for (auto _ : state) {
    double s = 0.0;
    for (double x : xs) s += F(x);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(xs.size()));
}

template <double (*F)(double, double)>
void bm_order(benchmark::State& state) {
  const std::vector<double> xs = arguments(0.1, 30.0, 256);
  const double n = static_cast<double>(state.range(0));
  for (auto _ : state) {
    double s = 0.0;
    for (double x : xs) s += F(n, x);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(xs.size()));
}

// One benchmark per function over the range given.
#define DORUN_BENCH_ONE(name, a, b)         \
  void bm_##name(benchmark::State& state) { \
    bm_one<dorun::f_##name>(state, a, b);   \
  }                                         \
  BENCHMARK(bm_##name)

DORUN_BENCH_ONE(besj0, 0.0, 50.0);
DORUN_BENCH_ONE(besy1, 0.1, 50.0);
DORUN_BENCH_ONE(besi0, 0.0, 50.0);
DORUN_BENCH_ONE(besk1, 0.1, 50.0);
DORUN_BENCH_ONE(erf, -5.0, 5.0);
DORUN_BENCH_ONE(ierfc, 0.01, 1.99);
DORUN_BENCH_ONE(gamma, -20.0, 20.0);
DORUN_BENCH_ONE(lgamma, 0.1, 50.0);
DORUN_BENCH_ONE(sini, 0.0, 50.0);
DORUN_BENCH_ONE(fresc, 0.0, 10.0);
DORUN_BENCH_ONE(cbrt, -1000000.0, 1000000.0);

void bm_besjn(benchmark::State& state) {
  bm_order<dorun::f_besjn>(state);
}
void bm_besin(benchmark::State& state) {
  bm_order<dorun::f_besin>(state);
}
BENCHMARK(bm_besjn)->Arg(2)->Arg(20)->Arg(200);
BENCHMARK(bm_besin)->Arg(2)->Arg(20)->Arg(200);

}  // namespace
