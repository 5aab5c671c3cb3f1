// SPDX-License-Identifier: GPL-2.0-or-later
// Dense inversion with fatal reports.
#include "numerics/dense_inverse.hpp"

#include <lapack.h>

#include <string>
#include <vector>

#include "core/console.hpp"
#include "core/fatal.hpp"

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
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
  std::vector<double> work(std::size_t(64) * std::size_t(n));
  const lapack_int nn = n, lwork = lapack_int(work.size());
  lapack_int info = 0;
  LAPACK_dgetrf(&nn, &nn, a.data(), &nn, ipiv.data(), &info);
  if (info != 0) error_dgetrf(int(info), err_msg);
  LAPACK_dgetri(&nn, a.data(), &nn, ipiv.data(), work.data(), &lwork, &info);
  if (info != 0) error_dgetri(int(info), err_msg);
}

}  // namespace dorun
