// SPDX-License-Identifier: GPL-2.0-or-later
// The incomplete Cholesky factor against matrices whose factor is known: a tridiagonal
// matrix (no fill: the incomplete factor is the complete one), a five-point Laplacian
// (fill dropped: a symmetric positive solve, not the inverse) and a singular Laplacian
// (its last pivot zero unless shifted).
#include "numerics/incomplete_cholesky.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace dorun {
namespace {

using V = std::vector<double>;

// The upper triangle of the five-point Laplacian of an nx x ny grid (Dirichlet sides),
// or of the three-point one (ny 1); `neumann` takes the 1D chain's ends as free.
CsrMatrix laplacian_upper(int nx, int ny, bool neumann = false) {
  CsrMatrix a;
  const int n = nx * ny;
  a.rowindex.assign(std::size_t(n) + 1, 0);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int r = i + nx * j;
      const bool end = neumann && (i == 0 || i == nx - 1);
      a.col.push_back(r);
      a.val.push_back(ny == 1 ? (end ? 1.0 : 2.0) : 4.0);
      if (i + 1 < nx) {
        a.col.push_back(r + 1);
        a.val.push_back(-1.0);
      }
      if (j + 1 < ny) {
        a.col.push_back(r + nx);
        a.val.push_back(-1.0);
      }
      a.rowindex[std::size_t(r) + 1] = int(a.col.size());
    }
  a.settled = n;
  return a;
}

V product(const CsrMatrix& upper, const V& x) {
  V y(x.size(), 0.0);
  for (int r = 0; r < upper.nrows(); ++r)
    for (int k = upper.rowindex[std::size_t(r)]; k < upper.rowindex[std::size_t(r) + 1]; ++k) {
      const int c = upper.col[std::size_t(k)];
      y[std::size_t(r)] += upper.val[std::size_t(k)] * x[std::size_t(c)];
      if (c != r) y[std::size_t(c)] += upper.val[std::size_t(k)] * x[std::size_t(r)];
    }
  return y;
}

V random_vector(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  V x(n);
  for (double& v : x) v = u(gen);
  return x;
}

double dot(const V& a, const V& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

TEST(IncompleteCholesky, IsTheInverseWhereThePatternTakesNoFill) {
  const CsrMatrix a = laplacian_upper(50, 1);
  IncompleteCholesky ic;
  ASSERT_TRUE(ic.factorise(a, 0.0));
  EXPECT_EQ(ic.shift(), 0.0);
  EXPECT_EQ(ic.entries(), a.nnz());
  const V x = random_vector(50, 1);
  V z(50);
  ic.solve(product(a, x), z);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(z[i], x[i], 1e-11);
}

// Dropping the fill leaves a solve that is symmetric and positive, near the inverse on the
// smooth vectors: what conjugate gradients need of a preconditioner.
TEST(IncompleteCholesky, DroppedFillLeavesASymmetricPositiveSolve) {
  const CsrMatrix a = laplacian_upper(12, 9);
  IncompleteCholesky ic;
  ASSERT_TRUE(ic.factorise(a, 0.0));
  EXPECT_EQ(ic.entries(), a.nnz());
  const V x = random_vector(108, 2), y = random_vector(108, 3);
  V cx(108), cy(108);
  ic.solve(x, cx);
  ic.solve(y, cy);
  EXPECT_NEAR(dot(cx, y), dot(x, cy), 1e-13 * std::sqrt(dot(cx, cx) * dot(y, y)));
  EXPECT_GT(dot(cx, x), 0.0);
  V z(108);
  ic.solve(product(a, x), z);
  double err = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) err = std::max(err, std::fabs(z[i] - x[i]));
  EXPECT_GT(err, 1e-3);  // not the inverse
}

// A singular matrix (the constant in its null space) is factorised with its diagonal raised
// by the shift, doubled where a pivot is not positive: on a chain the factor is then the
// complete one of the raised matrix. A matrix no shift makes positive is refused.
TEST(IncompleteCholesky, ASingularMatrixIsFactorisedWithItsDiagonalRaised) {
  const CsrMatrix a = laplacian_upper(20, 1, true);
  IncompleteCholesky ic;
  ASSERT_TRUE(ic.factorise(a, 1e-6));
  const double s = ic.shift();
  EXPECT_GE(s, 1e-6);
  const V x = random_vector(20, 4);
  V z(20);
  ic.solve(x, z);
  V raised = product(a, z);
  for (int r = 0; r < 20; ++r)
    raised[std::size_t(r)] +=
        s * a.val[std::size_t(a.rowindex[std::size_t(r)])] * z[std::size_t(r)];
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(raised[i], x[i], 1e-6);
  CsrMatrix negative = a;
  negative.val[0] = -1.0;
  IncompleteCholesky none;
  EXPECT_FALSE(none.factorise(negative, 1e-4, 3));
  EXPECT_EQ(none.n(), 0);
}

}  // namespace
}  // namespace dorun
