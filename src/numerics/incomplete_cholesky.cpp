// SPDX-License-Identifier: GPL-2.0-or-later
#include "numerics/incomplete_cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dorun {

namespace {

// Row by row: the pivot's square root, the row scaled by it, then the row's outer product
// taken from the later rows, at the entries their pattern holds. False at a pivot that is
// not positive.
bool factorise_in_place(CsrMatrix& u) {
  const int n = u.nrows();
  for (int k = 0; k < n; ++k) {
    const int b = u.rowindex[std::size_t(k)], e = u.rowindex[std::size_t(k) + 1];
    if (b == e || u.col[std::size_t(b)] != k) return false;
    const double pivot = u.val[std::size_t(b)];
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
    const double d = std::sqrt(pivot);
    u.val[std::size_t(b)] = d;
    for (int q = b + 1; q < e; ++q) u.val[std::size_t(q)] /= d;
    for (int q = b + 1; q < e; ++q) {
      const int j = u.col[std::size_t(q)];
      const double uj = u.val[std::size_t(q)];
      const auto first = u.col.begin() + u.rowindex[std::size_t(j)];
      const auto last = u.col.begin() + u.rowindex[std::size_t(j) + 1];
      auto at = first;
      for (int q2 = q; q2 < e; ++q2) {
        const int l = u.col[std::size_t(q2)];
        at = std::lower_bound(at, last, l);
        if (at == last) break;
        if (*at == l) u.val[std::size_t(at - u.col.begin())] -= uj * u.val[std::size_t(q2)];
      }
    }
  }
  return true;
}

}  // namespace

bool IncompleteCholesky::factorise(CsrMatrix upper, double shift, int tries) {
  u_ = CsrMatrix();
  const int n = upper.nrows();
  std::vector<double> diag(std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i)
    diag[std::size_t(i)] = upper.val[std::size_t(upper.rowindex[std::size_t(i)])];
  std::vector<double> original = upper.val;
  double s = shift;
  for (int t = 0; t < std::max(tries, 1) && (t == 0 || s > 0.0); ++t, s *= 2.0) {
    if (t > 0) upper.val = original;
    for (int i = 0; i < n; ++i) {
      const int b = upper.rowindex[std::size_t(i)];
      if (b < upper.rowindex[std::size_t(i) + 1] && upper.col[std::size_t(b)] == i)
        upper.val[std::size_t(b)] = diag[std::size_t(i)] * (1.0 + s);
    }
    if (factorise_in_place(upper)) {
      u_ = std::move(upper);
      shift_ = s;
      return true;
    }
  }
  return false;
}

void IncompleteCholesky::solve(std::span<const double> r, std::span<double> z) const {
  const int n = u_.nrows();
  std::copy(r.begin(), r.begin() + n, z.begin());
  // U^T y = r by columns of U^T (the rows of U), then U z = y.
  for (int i = 0; i < n; ++i) {
    const int b = u_.rowindex[std::size_t(i)], e = u_.rowindex[std::size_t(i) + 1];
    const double yi = z[std::size_t(i)] / u_.val[std::size_t(b)];
    z[std::size_t(i)] = yi;
    for (int q = b + 1; q < e; ++q)
      z[std::size_t(u_.col[std::size_t(q)])] -= u_.val[std::size_t(q)] * yi;
  }
  for (int i = n - 1; i >= 0; --i) {
    const int b = u_.rowindex[std::size_t(i)], e = u_.rowindex[std::size_t(i) + 1];
    double x = z[std::size_t(i)];
    for (int q = b + 1; q < e; ++q)
      x -= u_.val[std::size_t(q)] * z[std::size_t(u_.col[std::size_t(q)])];
    z[std::size_t(i)] = x / u_.val[std::size_t(b)];
  }
}

}  // namespace dorun
