// SPDX-License-Identifier: GPL-2.0-or-later
// Small dense complex kernels of the transient-growth analysis over LAPACK, with every
// status the library returns turned into a report and a stop.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "core/fatal.hpp"
#include "stability/lapack_f77.hpp"
#include "stability/transient_svd.hpp"

namespace dorun {
namespace {

using cd = std::complex<double>;

// The line has been printed; the stop itself adds no text of its own.
[[noreturn]] void stop(const std::string& why) {
  throw Fatal(why);
}

void check_illegal(int info, const char* routine_text, std::ostream& out) {
  if (info >= 0) return;
  out << "     Error! Parameter " << -info << " supplied to " << routine_text
      << " has an illegal value. Dorun terminating.\n";
  stop(routine_text);
}

void check_getrf(int info, std::ostream& out) {
  check_illegal(info, "ZGETRF routine", out);
  if (info > 0) {
    out << "     Error! The ZGETRF routine failed: diagonal element " << info
        << " of factor U is zero (matrix is singular).\n";
    stop("ZGETRF");
  }
}

// The library's first complaint for a negative order, checked here so that its own error
// handler (which may print or stop) is never reached: the order is argument `pos`.
int order_status(int n, int pos) {
  return n < 0 ? -pos : 0;
}

std::vector<int> lu_in_place(int n, CMatrix& a, std::ostream& out) {
  std::vector<int> ipiv(std::size_t(std::max(n, 0)), 0);
  int info = order_status(n, 1);
  const int lda = std::max(n, 1);
  if (info == 0) zgetrf_(&n, &n, a.data(), &lda, ipiv.data(), &info);
  check_getrf(info, out);
  return ipiv;
}

}  // namespace

CMatrix factor_f_from_m(int n, std::span<const cd> m, std::ostream& out) {
  CMatrix r(m.begin(), m.end());
  int info = order_status(n, 2);
  const int lda = std::max(n, 1);
  if (info == 0) zpotrf_("U", &n, r.data(), &lda, &info, 1);
  check_illegal(info, "ZPOTRF routine in SVD solver", out);
  if (info > 0) {
    out << "     Error! The ZPOTRF routine failed: the leading minor order of " << info
        << " is not positive-definite.\n"
        << "            This is likely a problem with forming the input matrix.\n";
    stop("ZPOTRF");
  }
  for (int j = 0; j + 1 < n; ++j)
    for (int i = j + 1; i < n; ++i) r[std::size_t(j) * n + i] = 0.0;
  return r;
}

CMatrix inv(int n, std::span<const cd> f, std::ostream& out) {
  CMatrix r(f.begin(), f.end());
  const std::vector<int> ipiv = lu_in_place(n, r, out);
  std::vector<cd> work(std::size_t(std::max(n, 1)), 0.0);
  int info = 0;
  const int lda = std::max(n, 1), lwork = std::max(n, 1);
  zgetri_(&n, r.data(), &lda, ipiv.data(), work.data(), &lwork, &info);
  check_illegal(info, "ZGETRI routine", out);
  if (info > 0) {
    out << "     Error! The ZGETRI routine failed: diagonal element " << info
        << " of factor U is zero (matrix is singular).\n";
    stop("ZGETRI");
  }
  return r;
}

CMatrix make_b_from_invf(int n, std::span<const cd> f, std::span<const cd> invf,
                         std::span<const cd> lambda) {
  const std::size_t nn = std::size_t(n) * std::size_t(n);
  CMatrix work(nn), r(nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      work[std::size_t(j) * n + i] = lambda[i] * invf[std::size_t(j) * n + i];
  if (n == 0) return r;
  const cd one(1.0, 0.0), zero(0.0, 0.0);
  zgemm_("N", "N", &n, &n, &n, &one, f.data(), &n, work.data(), &n, &zero, r.data(), &n, 1, 1);
  return r;
}

double get_reciprocal_condition_number(const std::string& which, int n, std::span<const cd> a,
                                       std::ostream& out) {
  CMatrix facta(a.begin(), a.end());
  lu_in_place(n, facta, out);
  const char letter = which.empty() ? ' ' : which[0];
  // The library reads the norm letter without regard to case: sum the same way.
  const bool one_norm = letter == 'O' || letter == 'o' || letter == '1';
  const bool inf_norm = letter == 'I' || letter == 'i';
  std::vector<double> sums(std::size_t(std::max(n, 0)), 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) sums[one_norm ? j : i] += std::abs(a[std::size_t(j) * n + i]);
  double anorm = -std::numeric_limits<double>::infinity();
  for (double s : sums)
    if (s > anorm) anorm = s;
  std::vector<cd> work(2 * std::size_t(std::max(n, 1)), 0.0);
  std::vector<double> rwork(2 * std::size_t(std::max(n, 1)), 0.0);
  double rcond = 0.0;
  int info = (one_norm || inf_norm) ? order_status(n, 2) : -1;
  const int lda = std::max(n, 1);
  const char norm = one_norm ? 'O' : 'I';
  if (info == 0)
    zgecon_(&norm, &n, facta.data(), &lda, &anorm, &rcond, work.data(), rwork.data(), &info, 1);
  check_illegal(info, "ZGECON routine", out);
  return rcond;
}

SvdResult svd_of(int n, CMatrix& b, std::ostream& out) {
  const std::size_t nn = std::size_t(n) * std::size_t(n);
  SvdResult r{std::vector<double>(std::size_t(n), 0.0), CMatrix(nn, 0.0), CMatrix(nn, 0.0)};
  CMatrix vt(nn, 0.0);
  std::vector<cd> work(3 * std::size_t(std::max(n, 1)), 0.0);
  std::vector<double> rwork(5 * std::size_t(std::max(n, 1)), 0.0);
  int info = order_status(n, 3);
  const int ld = std::max(n, 1), lwork = std::max(3 * n, 1);
  if (info == 0)
    zgesvd_("A", "A", &n, &n, b.data(), &ld, r.s.data(), r.u.data(), &ld, vt.data(), &ld,
            work.data(), &lwork, rwork.data(), &info, 1, 1);
  check_illegal(info, "ZGESVD routine in SVD solver", out);
  if (info > 0) {
    out << "     Error! The ZGESVD routine failed: " << info
        << " superdiagonals of the intermediate bidiagonal did not converge.\n";
    stop("ZGESVD");
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r.v[std::size_t(j) * n + i] = std::conj(vt[std::size_t(i) * n + j]);
  return r;
}

}  // namespace dorun
