// SPDX-License-Identifier: GPL-2.0-or-later
// Dense kernels of the supernodal solves: triangular solves with a diagonal block and
// products with an off-diagonal block against plain sums and residuals, on sizes that
// leave every remainder of the four-row blocks and the eight partial sums, with one to
// five columns; the AVX2 variant held to the baseline's bits.
#include "numerics/supernode_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "condensation_problem.hpp"
#include "numerics/element_kernels.hpp"

namespace {

using V = std::vector<double>;

V random_values(std::size_t n, unsigned seed) {
  return dorun::testing_problem::random_vector(int(n), seed);
}

struct KernelCase {
  int n;   // columns of the supernode (order of its diagonal block)
  int m;   // off-diagonal rows
  int nc;  // right-hand sides
};

class SupernodeKernels : public ::testing::TestWithParam<KernelCase> {
 protected:
  // A supernode's block as the factor stores it: (n + m) x n column-major with leading
  // dimension n + m + 3, a well-conditioned lower triangle on top.
  void SetUp() override {
    const auto [n, m, nc] = GetParam();
    ld = std::size_t(n + m + 3);
    l = random_values(ld * std::size_t(n), 11);
    for (int j = 0; j < n; ++j) l[std::size_t(j) * ld + j] = 2.0 + 0.5 * std::abs(l[j * ld + j]);
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n; ++i) l[std::size_t(j) * ld + i] *= 0.3;
    rdiag.resize(std::size_t(n));
    for (int j = 0; j < n; ++j) rdiag[std::size_t(j)] = 1.0 / l[std::size_t(j) * ld + j];
    ldy = std::size_t(n + 2);
    y = random_values(ldy * std::size_t(nc), 12);
  }
  // L^-1 and L^-T of the nc columns of `from` (leading dimension ldy).
  void solve_both(const V& from, int nc, V& fwd, V& bwd) const {
    const int n = GetParam().n;
    fwd = bwd = from;
    dorun::supernode_lower_solve(n, l.data(), ld, rdiag.data(), fwd.data(), ldy, nc);
    dorun::supernode_lower_transpose_solve(n, l.data(), ld, rdiag.data(), bwd.data(), ldy, nc);
  }
  std::size_t ld = 0, ldy = 0;
  V l, rdiag, y;
};

INSTANTIATE_TEST_SUITE_P(Sizes, SupernodeKernels,
                         ::testing::Values(KernelCase{1, 0, 1}, KernelCase{3, 5, 2},
                                           KernelCase{4, 8, 1}, KernelCase{7, 13, 3},
                                           KernelCase{16, 31, 2}, KernelCase{33, 70, 5},
                                           KernelCase{130, 9, 4}));

TEST_P(SupernodeKernels, TriangularSolvesLeaveRoundOffResiduals) {
  const auto [n, m, nc] = GetParam();
  V fwd, bwd;
  solve_both(y, nc, fwd, bwd);
  for (int c = 0; c < nc; ++c) {
    for (int i = 0; i < n; ++i) {
      long double lx = 0.0L, ltx = 0.0L;
      for (int j = 0; j <= i; ++j) lx += (long double)l[j * ld + i] * fwd[c * ldy + j];
      for (int j = i; j < n; ++j) ltx += (long double)l[i * ld + j] * bwd[c * ldy + j];
      EXPECT_NEAR(double(lx), y[c * ldy + i], 1e-13) << "L, row " << i << " column " << c;
      EXPECT_NEAR(double(ltx), y[c * ldy + i], 1e-13) << "L^T, row " << i << " column " << c;
    }
    // The padding between columns is left alone.
    for (std::size_t i = std::size_t(n); i < ldy; ++i) {
      EXPECT_EQ(fwd[c * ldy + i], y[c * ldy + i]);
      EXPECT_EQ(bwd[c * ldy + i], y[c * ldy + i]);
    }
  }
}

TEST_P(SupernodeKernels, ProductsAreTheOffDiagonalBlockTimesTheColumns) {
  const auto [n, m, nc] = GetParam();
  const double* off = l.data() + n;  // the off-diagonal rows below the triangle
  const std::size_t ldt = std::size_t(m + 1);
  V t(ldt * nc, 99.0);
  dorun::supernode_product(m, n, off, ld, y.data(), ldy, nc, t.data(), ldt);
  const V zt = random_values(ldt * nc, 13);
  V sub = y;
  dorun::supernode_transpose_product_subtract(m, n, off, ld, zt.data(), ldt, nc, sub.data(), ldy);
  for (int c = 0; c < nc; ++c) {
    for (int r = 0; r < m; ++r) {
      double s = 0.0;  // summed in ascending column order, as the kernel must
      for (int j = 0; j < n; ++j) s += off[j * ld + r] * y[c * ldy + j];
      EXPECT_EQ(t[c * ldt + r], s) << r << " " << c;
    }
    EXPECT_EQ(t[c * ldt + m], 99.0);
    for (int j = 0; j < n; ++j) {
      long double d = 0.0L;
      for (int r = 0; r < m; ++r) d += (long double)off[j * ld + r] * zt[c * ldt + r];
      EXPECT_NEAR(sub[c * ldy + j], double(y[c * ldy + j] - d), 1e-14 * (1 + m)) << j << " " << c;
    }
    // Columns taken together keep the bits each gets alone.
    V alone(y.begin() + c * ldy, y.begin() + (c + 1) * ldy);
    dorun::supernode_transpose_product_subtract(m, n, off, ld, zt.data() + c * ldt, ldt, 1,
                                                alone.data(), ldy);
    EXPECT_EQ(alone, V(sub.begin() + c * ldy, sub.begin() + (c + 1) * ldy)) << "column " << c;
  }
}

// Columns are solved two at a time side by side: every column keeps the bits it gets when
// solved alone, whatever the number of columns and its place among them.
TEST_P(SupernodeKernels, EachColumnGetsTheBitsOfItsSolveAlone) {
  const int nc = GetParam().nc;
  V fwd, bwd, f1, b1;
  solve_both(y, nc, fwd, bwd);
  for (int c = 0; c < nc; ++c) {
    solve_both(V(y.begin() + c * ldy, y.begin() + (c + 1) * ldy), 1, f1, b1);
    EXPECT_EQ(f1, V(fwd.begin() + c * ldy, fwd.begin() + (c + 1) * ldy)) << "column " << c;
    EXPECT_EQ(b1, V(bwd.begin() + c * ldy, bwd.begin() + (c + 1) * ldy)) << "column " << c;
  }
}

// The gathered rows are the listed ones of each column, in list order (here descending and
// repeated, as no caller's are), and nothing past the m of each column is written.
TEST_P(SupernodeKernels, GatherTakesTheListedRowsOfEveryColumn) {
  const auto [n, m, nc] = GetParam();
  std::vector<int> rows(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) rows[std::size_t(i)] = (n - 1 - i % n + n) % n;
  const std::size_t ldt = std::size_t(m + 1);
  V t(ldt * nc, 99.0);
  dorun::supernode_gather_rows(m, rows.data(), y.data(), ldy, nc, t.data(), ldt);
  for (int c = 0; c < nc; ++c) {
    for (int i = 0; i < m; ++i) EXPECT_EQ(t[c * ldt + i], y[c * ldy + rows[i]]) << i << " " << c;
    EXPECT_EQ(t[c * ldt + m], 99.0);
  }
  if (dorun::element_kernels_avx2_usable()) {
    V tb(t.size(), 99.0);
    dorun::supernode_kernels_base::gather_rows(m, rows.data(), y.data(), ldy, nc, tb.data(), ldt);
    EXPECT_EQ(t, tb);
  }
}

TEST_P(SupernodeKernels, Avx2VariantGivesTheBaselineBits) {
  if (!dorun::element_kernels_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  const auto [n, m, nc] = GetParam();
  namespace base = dorun::supernode_kernels_base;
  namespace avx2 = dorun::supernode_kernels_avx2;
  V a = y, b = y;
  base::lower_solve(n, l.data(), ld, rdiag.data(), a.data(), ldy, nc);
  avx2::lower_solve(n, l.data(), ld, rdiag.data(), b.data(), ldy, nc);
  EXPECT_EQ(a, b);
  base::lower_transpose_solve(n, l.data(), ld, rdiag.data(), a.data(), ldy, nc);
  avx2::lower_transpose_solve(n, l.data(), ld, rdiag.data(), b.data(), ldy, nc);
  EXPECT_EQ(a, b);
  const std::size_t ldt = std::size_t(m + 1);
  V ta(ldt * nc, 0.0), tb(ldt * nc, 0.0);
  base::product(m, n, l.data() + n, ld, y.data(), ldy, nc, ta.data(), ldt);
  avx2::product(m, n, l.data() + n, ld, y.data(), ldy, nc, tb.data(), ldt);
  EXPECT_EQ(ta, tb);
  base::transpose_product_subtract(m, n, l.data() + n, ld, ta.data(), ldt, nc, a.data(), ldy);
  avx2::transpose_product_subtract(m, n, l.data() + n, ld, ta.data(), ldt, nc, b.data(), ldy);
  EXPECT_EQ(a, b);
}

}  // namespace
