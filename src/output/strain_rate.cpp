// SPDX-License-Identifier: GPL-2.0-or-later
// Principal strain rate by the LAPACK symmetric eigen-solver (dsyev: Householder
// tridiagonalisation, then implicit QL/QR; eigenvalues ascending, eigenvectors
// orthonormal).
#include "output/strain_rate.hpp"

#include <lapack.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "numerics/blas_threads.hpp"

namespace dorun {

namespace {

// The zero tolerance is a single-precision literal; its double value differs from 1e-11.
constexpr double zero_tol = double(1e-11f);

// Work sizes for the orders met in practice (2 and 3) stay on the stack, so concurrent
// callers in parallel loops neither allocate nor share.
constexpr int max_stack_order = 3;

void report_failure(int info, std::ostream& out) {
  std::string line = "     STRAIN EIGENVECTOR ERROR: ";
  if (info < 0)
    line += "Parameter " + std::to_string(-info) + " has an illegal value\n";
  else
    line += std::to_string(info) + " intermediate tridiagonal elements failed to converge\n";
  out << line << std::flush;
}

// dsyev on a copy of the matrix; returns its status. The workspace length is a fixed
// 18 n, well above the 3 n - 1 dsyev needs.
lapack_int symmetric_eigen(char jobz, int n, std::span<const double> a, double* eigvects,
                           double* eigvals, double* work) {
  const std::size_t nn = std::size_t(n) * std::size_t(n);
  for (std::size_t k = 0; k < nn; ++k) eigvects[k] = a[k];
  const char uplo = 'U';
  const lapack_int order = n, lda = n, lwork = 18 * lapack_int(n);
  lapack_int info = 0;
  // OpenBLAS splits its kernels by the thread count, which changes the last bits of the
  // eigenvalues: one thread, whatever the run's count, so results never depend on it.
  const BlasThreads serial(1);
  LAPACK_dsyev(&jobz, &uplo, &order, eigvects, &lda, eigvals, work, &lwork, &info);
  return info;
}

}  // namespace

double get_strain_rate(char jobz, int n, std::span<const double> strain_matrix,
                       std::span<double> strain_dir, std::ostream& out) {
  std::array<double, max_stack_order * max_stack_order> eigvects_stack;
  std::array<double, max_stack_order> eigvals_stack;
  std::array<double, 18 * max_stack_order> work_stack;
  std::vector<double> heap;
  double* eigvects = eigvects_stack.data();
  double* eigvals = eigvals_stack.data();
  double* work = work_stack.data();
  if (n > max_stack_order) {
    const std::size_t un = std::size_t(n);
    heap.resize(un * un + un + 18 * un);
    eigvects = heap.data();
    eigvals = eigvects + un * un;
    work = eigvals + un;
  }

  const lapack_int info = symmetric_eigen(jobz, n, strain_matrix, eigvects, eigvals, work);
  if (info != 0) {
    report_failure(int(info), out);
    for (int i = 0; i < n && std::size_t(i) < strain_dir.size(); ++i) strain_dir[i] = 0.0;
    return 0.0;
  }
  const double strain_rate = eigvals[n - 1];
  if (jobz == 'V') {
    // The eigenvector of the largest eigenvalue is the last column; dsyev's sign is kept.
    const double* col = eigvects + std::size_t(n - 1) * std::size_t(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += col[i] * col[i];
    const double length = std::sqrt(sum);
    for (int i = 0; i < n; ++i) strain_dir[i] = length > zero_tol ? col[i] / length : 0.0;
  }
  return strain_rate;
}

void make_strain_matrix(int n, std::span<const double> grad_u, std::span<double> strain_matrix) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      strain_matrix[i + n * j] =
          i == j ? grad_u[i + n * j] : 0.5 * (grad_u[i + n * j] + grad_u[j + n * i]);
}

double principal_strain_rate(const std::array<std::array<double, 3>, 3>& grad, int n,
                             std::ostream& out) {
  std::array<double, 9> g{}, sm{};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) g[i + n * j] = grad[i][j];
  const std::size_t nn = std::size_t(n) * n;
  make_strain_matrix(n, std::span<const double>(g.data(), nn), std::span<double>(sm.data(), nn));
  return get_strain_rate('N', n, std::span<const double>(sm.data(), nn), {}, out);
}

std::array<std::array<double, 3>, 3> physical_gradient(const StrainPoint& p, bool axisymmetric) {
  std::array<std::array<double, 3>, 3> g = p.grad;
  if (!axisymmetric) return g;
  if (p.r > kStrainAxisTol) {
    const double rho = 1.0 / p.r;
    g[0][2] = p.grad[0][2] * rho;
    g[1][2] = (p.grad[1][2] - p.w) * rho;
    g[2][2] = (p.grad[2][2] + p.v) * rho;
  } else {
    // v and w vanish on the axis with the azimuthal derivatives of a regular field, so
    // each quotient tends to the radial derivative of its numerator.
    g[0][2] = p.axis_dr[0];
    g[1][2] = p.axis_dr[1] - p.grad[2][1];
    g[2][2] = p.axis_dr[2] + p.grad[1][1];
  }
  return g;
}

int flow_strain_matrix(const StrainPoint& p, bool axisymmetric, int order,
                       std::span<double> strain_matrix) {
  if (axisymmetric) order = 3;
  const std::array<std::array<double, 3>, 3> g = physical_gradient(p, axisymmetric);
  std::array<double, 9> gm{};
  for (int i = 0; i < order; ++i)
    for (int j = 0; j < order; ++j) gm[i + order * j] = g[i][j];
  const std::size_t nn = std::size_t(order) * std::size_t(order);
  make_strain_matrix(order, std::span<const double>(gm.data(), nn), strain_matrix.first(nn));
  return order;
}

double flow_strain_rate(const StrainPoint& p, bool axisymmetric, int order, std::ostream& out) {
  std::array<double, 9> sm{};
  const int n = flow_strain_matrix(p, axisymmetric, order, sm);
  return get_strain_rate('N', n, std::span<const double>(sm.data(), std::size_t(n) * n), {}, out);
}

}  // namespace dorun
