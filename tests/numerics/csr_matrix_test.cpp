// SPDX-License-Identifier: GPL-2.0-or-later
// CSR storage, products and sums against dense arithmetic; dense inversion and its
// reports.
#include "numerics/csr_matrix.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

#include "core/fatal.hpp"
#include "numerics/dense_inverse.hpp"

namespace dorun {
namespace {

using V = std::vector<double>;
using I = std::vector<int>;

// Random sparse matrix with its dense twin (row-major nr x nc), columns in random order.
struct Sparse {
  CsrMatrix a;
  V dense;
};

Sparse random_sparse(int nr, int nc, double fill, std::mt19937& gen, bool ascending_rows) {
  std::uniform_real_distribution<double> u(-1, 1);
  Sparse s;
  s.dense.assign(std::size_t(nr) * nc, 0.0);
  init_csr(s.a, nr, 3);
  std::vector<int> order(nr);
  for (int r = 0; r < nr; ++r) order[r] = ascending_rows ? r : nr - 1 - r;
  for (int r : order) {
    I cols;
    V vals;
    for (int c = nc - 1; c >= 0; --c) {
      if ((u(gen) + 1) / 2 < fill) {
        cols.push_back(c);
        vals.push_back(u(gen));
        s.dense[std::size_t(r) * nc + c] = vals.back();
      }
    }
    set_row_csr(s.a, r, cols, vals);
  }
  trim_csr(s.a);
  return s;
}

V dense_of(const CsrMatrix& a, int nr, int nc) {
  V b(std::size_t(nr) * nc);  // column-major
  mat_conv_csr_to_real_matrix(a, b, nr, nr);
  return b;
}

TEST(Csr, RowOrderDoesNotMatterAndRowsCanBeReplaced) {
  // The same rows set in ascending, descending and scattered order (with a row set
  // twice) give identical arrays.
  std::mt19937 gen(1);
  std::uniform_int_distribution<int> len(0, 6), colu(0, 29);
  std::vector<I> rc(40);
  std::vector<V> rv(40);
  for (int r = 0; r < 40; ++r) {
    for (int k = len(gen); k > 0; --k) {
      rc[r].push_back(colu(gen));
      rv[r].push_back(r + 0.01 * k);
    }
  }
  CsrMatrix m[3];
  for (CsrMatrix& x : m) init_csr(x, 40);
  for (int r = 0; r < 40; ++r) set_row_csr(m[0], r, rc[r], rv[r]);
  for (int r = 39; r >= 0; --r) set_row_csr(m[1], r, rc[r], rv[r]);
  for (int r = 0; r < 40; ++r) set_row_csr(m[2], (r * 7) % 40, I{1, 2, 3}, V{1, 2, 3});
  for (int r = 0; r < 40; ++r)
    set_row_csr(m[2], (r * 13) % 40, rc[(r * 13) % 40], rv[(r * 13) % 40]);
  for (CsrMatrix& x : m) trim_csr(x);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(m[i].rowindex, m[0].rowindex);
    EXPECT_EQ(m[i].col, m[0].col);
    EXPECT_EQ(m[i].val, m[0].val);
  }
  CsrMatrix a;
  init_csr(a, 3);
  set_row_csr(a, 2, I{0, 2}, V{5, 6});
  set_row_csr(a, 0, I{1}, V{1});
  set_row_csr(a, 1, I{2, 0, 2}, V{2, 3, 4});  // repeated column kept, in order
  EXPECT_EQ(a.rowindex, (I{0, 1, 4, 6}));
  EXPECT_EQ(a.col, (I{1, 2, 0, 2, 0, 2}));
  EXPECT_EQ(a.val, (V{1, 2, 3, 4, 5, 6}));
  CsrMatrix b;
  init_csr(b, 3);
  set_row_csr(b, 0, I{1}, V{1});
  set_row_csr(b, 1, I{2, 0, 2}, V{2, 3, 4});
  set_row_csr(b, 2, I{0, 2}, V{5, 6});
  trim_csr(b);
  EXPECT_EQ(b.rowindex, a.rowindex);
  EXPECT_EQ(b.col, a.col);
  EXPECT_EQ(b.val, a.val);
  EXPECT_EQ(b.capacity(), 6u);
  // Shorter, then empty, then longer replacement of a middle row.
  set_row_csr(a, 1, I{1}, V{9});
  EXPECT_EQ(a.rowindex, (I{0, 1, 2, 4}));
  EXPECT_EQ(a.val, (V{1, 9, 5, 6}));
  set_row_csr(a, 1, I{}, V{});
  EXPECT_EQ(a.rowindex, (I{0, 1, 1, 3}));
  set_row_csr(a, 1, I{0, 1, 2}, V{7, 8, 9});
  EXPECT_EQ(a.rowindex, (I{0, 1, 4, 6}));
  EXPECT_EQ(a.col, (I{1, 0, 1, 2, 0, 2}));
  EXPECT_EQ(a.val, (V{1, 7, 8, 9, 5, 6}));
}

TEST(Csr, AppendingSkipsRowsAndGrowsStorage) {
  CsrMatrix a;
  init_csr(a, 6);
  EXPECT_EQ(a.capacity(), 1023u);
  I cols(1500);
  V vals(1500);
  for (int k = 0; k < 1500; ++k) {
    cols[k] = k;
    vals[k] = k;
  }
  set_row_csr(a, 1, cols, vals);
  set_row_csr(a, 4, I{3}, V{-1});
  EXPECT_GE(a.capacity(), 1501u);
  // Rows 0, 2, 3 and 5 are empty; the products see it even before settling.
  V x(1500, 1.0);
  const V y = matmul_csr_vect(a, x, 6);
  EXPECT_EQ(y, (V{0, 1500.0 * 1499 / 2, 0, 0, -1, 0}));
  trim_csr(a);
  EXPECT_EQ(a.rowindex, (I{0, 0, 1500, 1500, 1500, 1501, 1501}));
  EXPECT_EQ(a.capacity(), 1501u);
  flush_csr(a);
  EXPECT_FALSE(a.allocated());
  flush_csr(a);
  init_csr(a, 0);
  trim_csr(a);
  EXPECT_EQ(a.rowindex, (I{0}));
  EXPECT_EQ(a.capacity(), 0u);
}

TEST(Csr, ProductAndDenseExpansionMatchDenseArithmetic) {
  std::mt19937 gen(3);
  const int nr = 25, nc = 17;
  const Sparse s = random_sparse(nr, nc, 0.3, gen, true);
  V x(nc);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double& v : x) v = u(gen);
  const V y = matmul_csr_vect(s.a, x, nr - 5);  // rows beyond n ignored
  ASSERT_EQ(y.size(), std::size_t(nr - 5));
  for (int r = 0; r < nr - 5; ++r) {
    double ref = 0;
    for (int c = 0; c < nc; ++c) ref += s.dense[std::size_t(r) * nc + c] * x[c];
    EXPECT_NEAR(y[r], ref, 1e-14);
  }
  V b(std::size_t(nr + 2) * (nc + 1), 7.0);
  mat_conv_csr_to_real_matrix(s.a, b, nr, nr + 2);
  for (int r = 0; r < nr + 2; ++r) {
    for (int c = 0; c <= nc; ++c) {
      const double want = (r < nr && c < nc) ? s.dense[std::size_t(r) * nc + c] : 0.0;
      EXPECT_EQ(b[r + std::size_t(c) * (nr + 2)], want);
    }
  }
  EXPECT_TRUE(matmul_csr_vect(s.a, x, 0).empty());
}

TEST(Csr, DiagonalScalingKeepsPattern) {
  CsrMatrix b;
  init_csr(b, 3);
  set_row_csr(b, 0, I{2, 0}, V{1, 2});
  set_row_csr(b, 2, I{1}, V{3});
  const CsrMatrix r = matmul_diag_csr(V{2, 5, 0}, b, 3);
  EXPECT_EQ(r.rowindex, (I{0, 2, 2, 3}));
  EXPECT_EQ(r.col, (I{2, 0, 1}));
  EXPECT_EQ(r.val, (V{2, 4, 0}));
  EXPECT_EQ(r.capacity(), 3u);
  const CsrMatrix e = matmul_diag_csr(V{}, b, 0);
  EXPECT_EQ(e.rowindex, (I{0}));
  EXPECT_EQ(e.nnz(), 0);
}

TEST(Csr, SumsUnionColumnsInOrderAndMatchDense) {
  CsrMatrix a, b, c, s2, s3;
  init_csr(a, 2);
  init_csr(b, 2);
  init_csr(c, 2);
  set_row_csr(a, 0, I{4, 1}, V{1.5, 2});
  set_row_csr(b, 0, I{2, 4}, V{7, -1.5});
  set_row_csr(a, 1, I{0}, V{1e16});
  set_row_csr(b, 1, I{0}, V{-1e16});
  set_row_csr(c, 1, I{0, 3}, V{1.0, 0.0});
  csr_plus_csr(a, b, s2, 2, 5);
  EXPECT_EQ(s2.rowindex, (I{0, 3, 4}));
  EXPECT_EQ(s2.col, (I{1, 2, 4, 0}));
  EXPECT_EQ(s2.val, (V{2, 7, 0.0, 0.0}));  // 1.5 - 1.5 stays a stored entry
  csr_plus_csr_plus_csr(a, b, c, s3, 2, 5, 40);
  EXPECT_EQ(s3.capacity(), 1023u);
  EXPECT_EQ(s3.col, (I{1, 2, 4, 0, 3}));
  EXPECT_EQ(s3.val, (V{2, 7, 0.0, 1.0, 0.0}));  // (1e16 - 1e16) + 1: order a, b, c
  // Random sums against dense sums.
  std::mt19937 gen(5);
  const Sparse x = random_sparse(30, 30, 0.2, gen, true);
  const Sparse y = random_sparse(30, 30, 0.2, gen, false);
  const Sparse z = random_sparse(30, 30, 0.2, gen, true);
  CsrMatrix sum;
  csr_plus_csr_plus_csr(x.a, y.a, z.a, sum, 30, 30);
  const V d = dense_of(sum, 30, 30);
  for (int r = 0; r < 30; ++r) {
    for (int cc = 0; cc < 30; ++cc) {
      const std::size_t k = std::size_t(r) * 30 + cc;
      EXPECT_DOUBLE_EQ(d[r + 30 * cc], x.dense[k] + y.dense[k] + z.dense[k]);
    }
    for (int k = sum.rowindex[r] + 1; k < sum.rowindex[r + 1]; ++k) {
      EXPECT_LT(sum.col[k - 1], sum.col[k]);
    }
  }
}

TEST(DenseInverse, InvertsAndReportsSingularity) {
  V one{2.0};
  lapack_matrix_invert(1, one, "x");
  EXPECT_EQ(one[0], 0.5);
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 12;
  V a(n * n), inv;
  for (int i = 0; i < n * n; ++i) a[i] = u(gen) + (i % (n + 1) == 0 ? 4.0 : 0.0);
  inv = a;
  lapack_matrix_invert(n, inv, "x");
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += a[i + k * n] * inv[k + j * n];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
    }
  }
  V sing{1, 2, 0, 0};  // zero second column
  testing::internal::CaptureStdout();
  EXPECT_THROW(lapack_matrix_invert(
                   2, sing, "       Error! Failure in pressure Laplace matrix inversion...   "),
               Fatal);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "       Error! Failure in pressure Laplace matrix inversion...factorization singular "
            "at row 2.\n ***** Program terminating - please report this bug to the developer. "
            "*****\n\n");
  testing::internal::CaptureStdout();
  EXPECT_THROW(error_dgetri(-3, "   "), Fatal);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\"dgetri\" parameter 3 has illegal value.\n ***** Program terminating - please "
            "report this bug to the developer. *****\n\n");
  testing::internal::CaptureStdout();
  EXPECT_THROW(error_dgetrs(-8, "x: "), Fatal);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "x:\"dgetrs\" parameter 8 has illegal value.\n ***** Program terminating - please "
            "report this bug to the developer. *****\n\n");
}

// Called outside a parallel region by a caller whose team is larger (a step building an open
// side's I - W), the inversions give the bits they give on one thread: the BLAS library's
// threaded factorisation and inversion sum in another order. Orders of an open side's and
// a larger block's.
TEST(DenseInverse, InvertsWithTheSameBitsWhateverTheCallersTeam) {
  const int before = omp_get_max_threads();
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const int n : {80, 300}) {
    V a(std::size_t(n) * n);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = u(gen) + (i % (n + 1) == 0 ? 8.0 : 0.0);
    const auto inverted = [&](int threads, bool conditioned) {
      omp_set_num_threads(threads);
      V x = a;
      if (conditioned)
        EXPECT_TRUE(lapack_matrix_invert_if_conditioned(n, x, 1e-10));
      else
        lapack_matrix_invert(n, x, "x");
      return x;
    };
    for (const bool conditioned : {false, true}) {
      const V serial = inverted(1, conditioned);
      EXPECT_TRUE(inverted(4, conditioned) == serial) << n << (conditioned ? " conditioned" : "");
    }
  }
  omp_set_num_threads(before);
}

}  // namespace
}  // namespace dorun

namespace {

// A matrix with exact row starts is read in place; one whose later starts are still
// deferred (rows appended, not yet settled) is read through a settled copy, and the
// matrix itself is left as it was.
TEST(Csr, SettledViewCopiesOnlyWhenStartsAreDeferred) {
  dorun::CsrMatrix a;
  dorun::init_csr(a, 4);
  const std::vector<int> c0{0, 2}, c1{1};
  const std::vector<double> v0{1.0, 2.0}, v1{3.0};
  dorun::set_row_csr(a, 0, c0, v0);
  dorun::set_row_csr(a, 1, c1, v1);
  ASSERT_LT(a.settled, a.nrows());
  std::optional<dorun::CsrMatrix> copy;
  const dorun::CsrMatrix& s = dorun::settled_csr(a, copy);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(&s, &*copy);
  EXPECT_EQ(s.rowindex, (std::vector<int>{0, 2, 3, 3, 3}));
  EXPECT_EQ(s.col, a.col);
  EXPECT_LT(a.settled, a.nrows());

  dorun::trim_csr(a);
  std::optional<dorun::CsrMatrix> none;
  EXPECT_EQ(&dorun::settled_csr(a, none), &a);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(a.rowindex, s.rowindex);
}

}  // namespace

namespace {

// Rows handed over back to back become the matrix as set_row_csr builds it, in the very
// storage they came in; no rows at all give an allocated matrix of none.
TEST(Csr, AdoptedRowsKeepTheirStorage) {
  const std::vector<std::int64_t> start{0, 2, 2, 5};
  std::vector<int> col{0, 3, 1, 2, 3};
  std::vector<double> val{1.0, -2.0, 3.5, 4.0, 0.25};
  const int* col_data = col.data();
  const double* val_data = val.data();
  dorun::CsrMatrix a;
  dorun::adopt_rows_csr(a, start, std::move(col), std::move(val));
  EXPECT_EQ(a.col.data(), col_data);
  EXPECT_EQ(a.val.data(), val_data);
  EXPECT_EQ(a.settled, 3);

  dorun::CsrMatrix b;
  dorun::init_csr(b, 3);
  dorun::set_row_csr(b, 0, std::vector<int>{0, 3}, std::vector<double>{1.0, -2.0});
  dorun::set_row_csr(b, 2, std::vector<int>{1, 2, 3}, std::vector<double>{3.5, 4.0, 0.25});
  dorun::trim_csr(b);
  EXPECT_EQ(a.rowindex, b.rowindex);
  EXPECT_EQ(a.col, b.col);
  EXPECT_EQ(a.val, b.val);

  dorun::CsrMatrix none;
  dorun::adopt_rows_csr(none, std::vector<std::int64_t>{0}, {}, {});
  EXPECT_TRUE(none.allocated());
  EXPECT_EQ(none.nrows(), 0);
}

}  // namespace
