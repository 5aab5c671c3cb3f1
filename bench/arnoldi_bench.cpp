// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi solver on a random nonsymmetric operator of order 2000 (every request is
// answered by a dense product), checked against LAPACK's dense eigensolver in the reported
// counters; the solver's own cost, real and complex, on a block-bidiagonal operator whose
// product is cheap beside the iteration; and the fixed-order vector kernels over a
// flow-sized basis.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <sstream>
#include <type_traits>
#include <vector>

#include "stability/arnoldi_complex.hpp"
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

// An operator of order n with known eigenvalues whose product costs a pass over x: upper
// block-bidiagonal, the diagonal blocks [a -b; b a] (real) or the diagonal entries a + ib
// (complex) with a + ib = 0.997^k e^{0.7ik} for block k, and 0.1 coupling each block to the
// next. The real operator has the eigenvalues as conjugate pairs.
std::complex<double> bidiagonal_eigenvalue(int k) {
  return std::polar(std::pow(0.997, k), 0.7 * k);
}

template <class T>
struct Bidiagonal {
  static constexpr int b = std::is_same_v<T, double> ? 2 : 1;  // block order
  int n;
  std::vector<std::complex<double>> lambda;
  explicit Bidiagonal(int n_) : n(n_) {
    for (int k = 0; k < n / b; ++k) lambda.push_back(bidiagonal_eigenvalue(k));
  }
  void apply(const T* x, T* y) const {
    for (int k = 0; k < n / b; ++k) {
      const int i = k * b;
      if constexpr (b == 2) {
        y[i] = lambda[k].real() * x[i] - lambda[k].imag() * x[i + 1];
        y[i + 1] = lambda[k].imag() * x[i] + lambda[k].real() * x[i + 1];
      } else {
        y[i] = lambda[k] * x[i];
      }
      if (i + b < n)
        for (int c = 0; c < b; ++c) y[i + c] += 0.1 * x[i + b + c];
    }
  }
};

// Largest distance of the converged values from the eigenvalues of largest modulus.
double bidiagonal_deviation(const std::vector<std::complex<double>>& values) {
  double worst = 0;
  for (const auto& z : values) {
    double best = 1e300;
    for (int k = 0; k < 2 * int(values.size()); ++k) {
      const std::complex<double> l = bidiagonal_eigenvalue(k);
      best = std::min({best, std::abs(z - l), std::abs(z - std::conj(l))});
    }
    worst = std::max(worst, best);
  }
  return worst;
}

void BM_ArnoldiBidiagonalReal(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), nev = 6, ncv = 30;
  const Bidiagonal<double> op(n);
  std::vector<double> dr(ncv), di(ncv), workev(3 * ncv);
  std::vector<dorun::stability::Logical> select(ncv);
  int requests = 0, nconv = 0;
  for (auto _ : state) {
    ArnoldiRun run;
    run.begin(n, nev, ncv, "LM", 1e-10, 3000, std::vector<double>(n, 1.0));
    std::ostringstream out;
    for (requests = 0;; ++requests) {
      run.step(out);
      if (run.finished()) break;
      op.apply(run.x().data(), run.y().data());
    }
    int nev_out = nev;
    dorun::stability::dneupd(true, 'A', select, dr, di, run.v.data(), n, 0, 0, workev, 'I', n, "LM",
                             nev_out, run.tol, run.resid, ncv, run.v.data(), n, run.iparam,
                             run.ipntr, run.workd, run.workl);
    nconv = run.iparam[4];
  }
  std::vector<std::complex<double>> values;
  for (int j = 0; j < nconv; ++j) values.emplace_back(dr[j], di[j]);
  state.counters["requests"] = requests;
  state.counters["nconv"] = nconv;
  state.counters["max_dev"] = bidiagonal_deviation(values);
}
BENCHMARK(BM_ArnoldiBidiagonalReal)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ArnoldiBidiagonalComplex(benchmark::State& state) {
  using Complex = dorun::stability::Complex;
  const int n = static_cast<int>(state.range(0)), nev = 6, ncv = 30;
  const Bidiagonal<Complex> op(n);
  std::vector<Complex> resid, v, workd, workl, d(ncv), workev(2 * ncv);
  std::vector<double> rwork(ncv);
  std::vector<dorun::stability::Logical> select(ncv);
  std::array<std::int32_t, 11> iparam{};
  std::array<std::int32_t, 14> ipntr{};
  double tol = 1e-10;
  int requests = 0, nconv = 0;
  for (auto _ : state) {
    dorun::stability::ArpackState s;
    resid.assign(n, 1.0);
    v.assign(std::size_t(n) * ncv, 0.0);
    workd.assign(3 * std::size_t(n), 0.0);
    workl.assign(3 * ncv * ncv + 5 * ncv, 0.0);
    iparam = {};
    iparam[0] = 1, iparam[2] = 3000, iparam[6] = 1;
    int ido = 0, info = 1;
    for (requests = 0;; ++requests) {
      dorun::stability::znaupd(s, ido, 'I', n, "LM", nev, tol, resid, ncv, v, n, iparam, ipntr,
                               workd, workl, rwork, info);
      if (ido != 1) break;
      op.apply(&workd[ipntr[0] - 1], &workd[ipntr[1] - 1]);
    }
    dorun::stability::zneupd(true, 'A', select, d, v.data(), n, 0.0, workev, 'I', n, "LM", nev, tol,
                             resid, ncv, v.data(), n, iparam, ipntr, workd, workl, rwork);
    nconv = iparam[4];
  }
  state.counters["requests"] = requests;
  state.counters["nconv"] = nconv;
  state.counters["max_dev"] =
      bidiagonal_deviation(std::vector<std::complex<double>>(d.begin(), d.begin() + nconv));
}
BENCHMARK(BM_ArnoldiBidiagonalComplex)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
