// The Arnoldi solver on a random nonsymmetric operator of order 2000 (the solver's own cost:
// every request is answered by a dense product), checked against LAPACK's dense eigensolver
// in the reported counters; and the fixed-order vector kernels over a flow-sized basis.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <complex>
#include <random>
#include <sstream>
#include <vector>

#include "stability/arnoldi_solver.hpp"
#include "stability/vector_kernels.hpp"

namespace {

using dorun::stability::ArnoldiRun;

std::vector<double> random_operator(int n) {
  std::mt19937 gen(7);
  std::normal_distribution<double> g;
  std::vector<double> a(std::size_t(n) * n);
  for (double& x : a) x = g(gen) / std::sqrt(double(n));
  return a;
}

void BM_ArnoldiRandomDense(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), nev = 6, ncv = 30;
  const auto a = random_operator(n);
  // One library thread for the operator: on a shared machine the threaded product of a
  // matrix this size mostly waits.
  openblas_set_num_threads(1);
  std::vector<double> dr(ncv), di(ncv);
  int requests = 0, nconv = 0;
  for (auto _ : state) {
    ArnoldiRun run;
    run.begin(n, nev, ncv, "LM", 1e-10, 1000, std::vector<double>(n, 1.0));
    std::ostringstream out;
    requests = 0;
    while (true) {
      run.step(out);
      if (run.finished()) break;
      ++requests;
      cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, a.data(), n, run.x().data(), 1, 0.0,
                  run.y().data(), 1);
    }
    std::vector<dorun::stability::Logical> select(ncv);
    std::vector<double> workev(3 * ncv);
    int nev_out = nev;
    dorun::stability::dneupd(true, 'A', select, dr, di, run.v.data(), n, 0, 0, workev, 'I', n, "LM",
                             nev_out, run.tol, run.resid, ncv, run.v.data(), n, run.iparam,
                             run.ipntr, run.workd, run.workl);
    nconv = run.iparam[4];
  }
  // Largest deviation of the converged values from the dense eigenvalues of largest
  // magnitude.
  std::vector<double> copy = a, wr(n), wi(n);
  double dummy = 0;
  LAPACKE_dgeev(LAPACK_COL_MAJOR, 'N', 'N', n, copy.data(), n, wr.data(), wi.data(), &dummy, 1,
                &dummy, 1);
  double worst = 0;
  for (int j = 0; j < nconv; ++j) {
    double best = 1e300;
    for (int i = 0; i < n; ++i)
      best = std::min(best, std::abs(std::complex(dr[j], di[j]) - std::complex(wr[i], wi[i])));
    worst = std::max(worst, best);
  }
  state.counters["requests"] = requests;
  state.counters["nconv"] = nconv;
  state.counters["max_dev_from_dgeev"] = worst;
}
BENCHMARK(BM_ArnoldiRandomDense)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GramSchmidtPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), j = 20;
  std::vector<double> v(std::size_t(n) * j), x(n), h(j), r(n);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double& e : v) e = u(gen);
  for (double& e : x) e = u(gen);
  for (auto _ : state) {
    r = x;
    dorun::stability::kern::gemv_t(n, j, 1.0, v.data(), n, x.data(), 0.0, h.data());
    dorun::stability::kern::gemv_n(n, j, -1.0, v.data(), n, h.data(), 1.0, r.data());
    benchmark::DoNotOptimize(r.data());
  }
  state.SetBytesProcessed(state.iterations() * 2 * std::int64_t(n) * j * 8);
}
BENCHMARK(BM_GramSchmidtPass)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
