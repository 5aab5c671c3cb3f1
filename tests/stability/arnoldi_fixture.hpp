// SPDX-License-Identifier: GPL-2.0-or-later
// Dense test operators and a driver loop for the Arnoldi solver: runs the reverse
// communication to the end with y = A x and extracts the eigenpairs.
#pragma once

#include <cblas.h>

#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stability/arnoldi_solver.hpp"

namespace dorun::stability::testing {

/// Column-major dense n x n matrix.
struct Dense {
  int n = 0;
  std::vector<double> a;
  double& operator()(int i, int j) { return a[i + std::size_t(j) * n]; }
  // A plain loop: the threaded library product only slows such small operators down.
  void apply(std::span<const double> x, std::span<double> y) const {
    for (int i = 0; i < n; ++i) y[i] = 0.0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) y[i] += a[i + std::size_t(j) * n] * x[j];
  }
};

struct Eigenpairs {
  int info = 0, nconv = 0, iters = 0, nopx = 0, eupd_info = 0;
  std::vector<std::complex<double>> values;
  std::vector<std::vector<std::complex<double>>> vectors;
  std::string console;
};

/// Answers the run's OP requests with `a` until it finishes.
inline void drive(ArnoldiRun& run, const Dense& a, std::ostream& out) {
  while (true) {
    run.step(out);
    if (run.finished()) return;
    a.apply(run.x(), run.y());
  }
}

/// Extracts the converged eigenpairs of a finished run (Ritz vectors into v).
inline Eigenpairs extract(ArnoldiRun& run, std::string console) {
  Eigenpairs e;
  e.info = run.info;
  e.iters = run.iparam[2];
  e.nconv = run.iparam[4];
  e.nopx = run.iparam[8];
  e.console = std::move(console);
  if (run.info != 0) return e;
  std::vector<double> dr(run.ncv), di(run.ncv), workev(3 * run.ncv);
  std::vector<Logical> select(run.ncv);
  int nev = run.nev;
  e.eupd_info = dneupd(true, 'A', select, dr, di, run.v.data(), run.n, 0.0, 0.0, workev, run.bmat,
                       run.n, run.which.data(), nev, run.tol, run.resid, run.ncv, run.v.data(),
                       run.n, run.iparam, run.ipntr, run.workd, run.workl);
  if (e.eupd_info != 0) return e;
  // A pair whose first member closes the count brings its partner along.
  int count = e.nconv, open = 0;
  for (int j = 0; j < count; ++j)
    if (di[j] != 0.0) open = 1 - open;
  if (open == 1 && count < run.ncv) ++count;
  for (int j = 0; j < count; ++j) {
    e.values.emplace_back(dr[j], di[j]);
    std::vector<std::complex<double>> x(run.n);
    const double* re = run.v.data() + std::size_t(j) * run.n;
    if (di[j] == 0.0) {
      for (int i = 0; i < run.n; ++i) x[i] = re[i];
    } else {
      const bool first = di[j] > 0.0;
      const double* re0 = first ? re : re - run.n;
      const double* im0 = re0 + run.n;
      for (int i = 0; i < run.n; ++i) x[i] = {re0[i], first ? im0[i] : -im0[i]};
    }
    e.vectors.push_back(std::move(x));
  }
  return e;
}

inline Eigenpairs solve(const Dense& a, int nev, int ncv, const char* which, double tol,
                        int maxiter) {
  ArnoldiRun run;
  std::vector<double> start(a.n);
  for (int i = 0; i < a.n; ++i) start[i] = 1.0 + 0.1 * std::sin(1.0 + i);
  run.begin(a.n, nev, ncv, which, tol, maxiter, start);
  std::ostringstream out;
  drive(run, a, out);
  return extract(run, out.str());
}

/// Q T Q^T with Q orthogonal from the QR factors of a random matrix (Gram-Schmidt twice).
inline Dense similar_to(const Dense& t, unsigned seed) {
  const int n = t.n;
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  Dense q{n, std::vector<double>(std::size_t(n) * n)};
  for (double& x : q.a) x = g(gen);
  for (int j = 0; j < n; ++j)
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < j; ++k) {
        double d = 0;
        for (int i = 0; i < n; ++i) d += q(i, k) * q(i, j);
        for (int i = 0; i < n; ++i) q(i, j) -= d * q(i, k);
      }
      double nr = 0;
      for (int i = 0; i < n; ++i) nr += q(i, j) * q(i, j);
      nr = std::sqrt(nr);
      for (int i = 0; i < n; ++i) q(i, j) /= nr;
    }
  Dense qt{n, std::vector<double>(std::size_t(n) * n)},
      out{n, std::vector<double>(std::size_t(n) * n)};
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, q.a.data(), n, t.a.data(), n,
              0.0, qt.a.data(), n);
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0, qt.a.data(), n, q.a.data(), n,
              0.0, out.a.data(), n);
  return out;
}

}  // namespace dorun::stability::testing
