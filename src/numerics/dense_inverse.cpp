// SPDX-License-Identifier: GPL-2.0-or-later
// Dense inversion with fatal reports.
#include "numerics/dense_inverse.hpp"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/console.hpp"
#include "core/fatal.hpp"
#include "numerics/blas_threads.hpp"

namespace dorun {

namespace {

[[noreturn]] void report(std::string_view err_msg, const std::string& detail) {
  std::string head(err_msg);
  head.erase(head.find_last_not_of(' ') == std::string::npos ? 0 : head.find_last_not_of(' ') + 1);
  // One write, so that reports from concurrent set-ups never interleave mid-line.
  write_lines(head + detail +
              "\n ***** Program terminating - please report this bug to the developer. *****\n\n");
  throw Fatal(head + detail);
}

}  // namespace

void error_dgetrf(int info, std::string_view err_msg) {
  report(err_msg, info < 0 ? "\"dgetrf\" parameter " + std::to_string(-info) + " has illegal value."
                           : "factorization singular at row " + std::to_string(info) + ".");
}

void error_dgetri(int info, std::string_view err_msg) {
  report(err_msg, info < 0 ? "\"dgetri\" parameter " + std::to_string(-info) + " has illegal value."
                           : "inversion singular at row " + std::to_string(info) + ".");
}

void error_dgetrs(int info, std::string_view err_msg) {
  report(err_msg, "\"dgetrs\" parameter " + std::to_string(-info) + " has illegal value.");
}

void lapack_matrix_invert(int n, std::span<double> a, std::string_view err_msg) {
  if (n < 1) return;
  const BlasThreads serial(1);
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
  std::vector<double> work(std::size_t(64) * std::size_t(n));
  const lapack_int nn = n, lwork = lapack_int(work.size());
  lapack_int info = 0;
  LAPACK_dgetrf(&nn, &nn, a.data(), &nn, ipiv.data(), &info);
  if (info != 0) error_dgetrf(int(info), err_msg);
  LAPACK_dgetri(&nn, a.data(), &nn, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) error_dgetri(int(info), err_msg);
}

bool lapack_matrix_invert_if_conditioned(int n, std::span<double> a, double min_rcond) {
  if (n < 1) return true;
  const std::size_t m = std::size_t(n);
  double anorm = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    double col = 0.0;
    for (std::size_t i = 0; i < m; ++i) col += std::fabs(a[j * m + i]);
    anorm = std::isnan(col) ? col : std::max(anorm, col);
    if (std::isnan(anorm)) return false;
  }
  if (!std::isfinite(anorm)) return false;
  const BlasThreads serial(1);
  std::vector<lapack_int> ipiv(m), iwork(m);
  std::vector<double> work(std::size_t(64) * m);  // dgecon takes 4 n
  const lapack_int nn = n, lwork = lapack_int(work.size());
  lapack_int info = 0;
  LAPACK_dgetrf(&nn, &nn, a.data(), &nn, ipiv.data(), &info);
  if (info != 0) return false;
  double rcond = 0.0;
  const char norm = '1';
  LAPACK_dgecon(&norm, &nn, a.data(), &nn, &anorm, &rcond, work.data(), iwork.data(), &info);
  if (info != 0 || !(rcond >= min_rcond)) return false;
  LAPACK_dgetri(&nn, a.data(), &nn, ipiv.data(), work.data(), &lwork, &info);
  return info == 0;
}

}  // namespace dorun
