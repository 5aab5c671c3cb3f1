// SPDX-License-Identifier: GPL-2.0-or-later
// Tree-parallel supernodal triangular solves: the same bits on 1, 2, 4 and 8
// threads and inside a parallel region, and CHOLMOD's own solve to round-off,
// on 2D and 3D grid Laplacians (the latter with separators split into tasks, and
// a wide root solved in panels), two dense blocks joined by a few unknowns, a
// condensed spectral-element system, a diagonal and a tridiagonal matrix, for
// one and for several right-hand sides (each column with the bits it has alone).
#include "numerics/supernodal_solve.hpp"

#include <cholmod.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "condensation_problem.hpp"
#include "numerics/blas_threads.hpp"
#include "numerics/csr_matrix.hpp"

namespace dorun {
namespace {

using testing_problem::random_vector;
using V = std::vector<double>;

// A CHOLMOD supernodal factorisation (nested dissection where available) of the
// symmetric matrix whose upper triangle `upper` holds, kept for the test's
// length.
class Factor {
 public:
  explicit Factor(const CsrMatrix& upper) : a_(upper) {
    const BlasThreads one(1);  // a serial factorisation, as the solver preparation makes
    settle_csr(a_);
    cholmod_start(&cc_);
    cc_.print = 0;
    cc_.supernodal = CHOLMOD_SUPERNODAL;
    cc_.nmethods = 1;
    cc_.method[0].ordering = CHOLMOD_METIS;
    cholmod_sparse view = sparse();
    l_ = cholmod_analyze(&view, &cc_);
    if (l_ == nullptr) {
      cc_.nmethods = 0;
      cc_.status = CHOLMOD_OK;
      l_ = cholmod_analyze(&view, &cc_);
    }
    cholmod_factorize(&view, l_, &cc_);
  }
  ~Factor() {
    cholmod_free_factor(&l_, &cc_);
    cholmod_finish(&cc_);
  }
  Factor(const Factor&) = delete;
  Factor& operator=(const Factor&) = delete;

  bool supernodal() const { return l_ != nullptr && l_->is_super && l_->is_ll; }
  int n() const { return int(l_->n); }

  SupernodalFactorView view() const {
    SupernodalFactorView v;
    v.n = int(l_->n);
    v.nsuper = int(l_->nsuper);
    v.super = static_cast<const int*>(l_->super);
    v.pi = static_cast<const int*>(l_->pi);
    v.px = static_cast<const int*>(l_->px);
    v.s_rows = static_cast<const int*>(l_->s);
    v.x = static_cast<const double*>(l_->x);
    v.perm = static_cast<const int*>(l_->Perm);
    return v;
  }

  // CHOLMOD's own solve of ncols right-hand sides.
  V reference(const V& b, int ncols) {
    cholmod_dense bd{};
    bd.nrow = bd.d = std::size_t(n());
    bd.ncol = std::size_t(ncols);
    bd.nzmax = b.size();
    bd.x = const_cast<double*>(b.data());
    bd.xtype = CHOLMOD_REAL;
    bd.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, l_, &bd, &cc_);
    const double* xv = static_cast<const double*>(x->x);
    V out(xv, xv + b.size());
    cholmod_free_dense(&x, &cc_);
    return out;
  }

 private:
  cholmod_sparse sparse() {
    // The upper triangle by rows is the lower triangle by columns.
    cholmod_sparse s{};
    s.nrow = s.ncol = std::size_t(a_.nrows());
    s.nzmax = std::size_t(a_.nnz());
    s.p = a_.rowindex.data();
    s.i = a_.col.data();
    s.x = a_.val.data();
    s.stype = -1;
    s.itype = CHOLMOD_INT;
    s.xtype = CHOLMOD_REAL;
    s.dtype = CHOLMOD_DOUBLE;
    s.sorted = 1;
    s.packed = 1;
    return s;
  }

  CsrMatrix a_;
  cholmod_common cc_{};
  cholmod_factor* l_ = nullptr;
};

// Upper triangle of a banded symmetric matrix of order n: diagonal d, and `off`
// on the diagonals at the given distances (column-sorted rows).
CsrMatrix banded(int n, double d, double off, const std::vector<int>& distances) {
  CsrMatrix a;
  init_csr(a, n);
  for (int r = 0; r < n; ++r) {
    std::vector<int> c{r};
    V v{d};
    for (int k : distances)
      if (r + k < n) c.push_back(r + k), v.push_back(off);
    set_row_csr(a, r, c, v);
  }
  trim_csr(a);
  return a;
}

// 5-point Laplacian on an m x m grid (Dirichlet outside).
CsrMatrix grid_laplacian(int m) {
  CsrMatrix a;
  init_csr(a, m * m);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      const int r = i * m + j;
      std::vector<int> c{r};
      V v{4.0};
      if (j + 1 < m) c.push_back(r + 1), v.push_back(-1.0);
      if (i + 1 < m) c.push_back(r + m), v.push_back(-1.0);
      set_row_csr(a, r, c, v);
    }
  }
  trim_csr(a);
  return a;
}

// 7-point Laplacian on an m x m x m grid (Dirichlet outside): separators of m^2
// unknowns, whose dense products the solve splits into tasks.
CsrMatrix grid_laplacian_3d(int m) {
  CsrMatrix a;
  init_csr(a, m * m * m);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      for (int k = 0; k < m; ++k) {
        const int r = (i * m + j) * m + k;
        std::vector<int> c{r};
        V v{6.0};
        if (k + 1 < m) c.push_back(r + 1), v.push_back(-1.0);
        if (j + 1 < m) c.push_back(r + m), v.push_back(-1.0);
        if (i + 1 < m) c.push_back(r + m * m), v.push_back(-1.0);
        set_row_csr(a, r, c, v);
      }
    }
  }
  trim_csr(a);
  return a;
}

// Two dense blocks of `block` unknowns that meet only through `joint` unknowns coupled
// to all of them: below the joint, each block's supernode has a wide diagonal block and
// a few off-diagonal rows.
CsrMatrix two_dense_blocks(int block, int joint) {
  const int n = 2 * block + joint;
  CsrMatrix a;
  init_csr(a, n);
  for (int r = 0; r < n; ++r) {
    std::vector<int> c;
    V v;
    const bool in_joint = r >= 2 * block;
    const int block_end = r < block ? block : 2 * block;
    for (int k = r; k < n; ++k) {
      const bool coupled = in_joint || k < block_end || k >= 2 * block;
      if (!coupled) continue;
      c.push_back(k);
      v.push_back(k == r ? double(n) : -0.5 / (1.0 + std::abs(k - r)));
    }
    set_row_csr(a, r, c, v);
  }
  trim_csr(a);
  return a;
}

struct Case {
  std::string name;
  std::function<CsrMatrix()> matrix;
  int min_subtrees;  // the cut must give the threads this many subtrees to share
  bool splits;       // some supernodes near the root are split into tasks
  bool panels;       // some wide diagonal blocks are solved in panels
};

std::vector<Case> cases() {
  return {
      {"GridLaplacian", [] { return grid_laplacian(90); }, 8, false, false},
      // The supernode at the root, wider than the 22 x 22 separator, is solved in panels.
      {"GridLaplacian3d", [] { return grid_laplacian_3d(22); }, 8, true, true},
      {"TwoDenseBlocks", [] { return two_dense_blocks(600, 20); }, 0, true, true},
      {"CondensedHelmholtz",
       [] { return testing_problem::make_problem(24, 20, 9, 10.0, true).ahh; }, 8, false, false},
      {"CondensedLaplacian", [] { return testing_problem::make_problem(12, 12, 5, 0.0, true).ahh; },
       2, false, false},
      {"Diagonal", [] { return banded(500, 2.0, 0.0, {}); }, 1, false, false},
      {"Tridiagonal", [] { return banded(3000, 2.5, -1.0, {1}); }, 1, false, false},
      {"OneUnknown", [] { return banded(1, 3.0, 0.0, {}); }, 0, false, false},
  };
}

class SupernodalSolveCases : public ::testing::TestWithParam<Case> {};

double max_abs(const V& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

TEST_P(SupernodalSolveCases, SameBitsOnAnyTeamAndCholmodToRoundOff) {
  const CsrMatrix a = GetParam().matrix();
  Factor f(a);
  ASSERT_TRUE(f.supernodal());
  SupernodalSolve solver(f.view());
  EXPECT_GE(solver.subtrees(), GetParam().min_subtrees);
  EXPECT_EQ(solver.split_supernodes() > 0, GetParam().splits);
  EXPECT_EQ(solver.panel_supernodes() > 0, GetParam().panels);
  Factor small(banded(7, 3.0, -1.0, {1}));
  ASSERT_TRUE(small.supernodal());
  SupernodalSolve small_solver(small.view());
  const int saved = omp_get_max_threads();
  for (int ncols : {1, 3}) {
    const V b = random_vector(f.n() * ncols, 7u + unsigned(ncols));
    const V ref = f.reference(b, ncols);
    V first;
    for (int threads : {1, 2, 4, 8}) {
      omp_set_num_threads(threads);
      V x(b.size(), -1.0);
      solver.solve(b.data(), x.data(), ncols);
      if (first.empty()) {
        first = x;
        for (int c = 0; c < ncols; ++c) {
          V xc(x.begin() + c * f.n(), x.begin() + (c + 1) * f.n());
          V rc(ref.begin() + c * f.n(), ref.begin() + (c + 1) * f.n());
          double diff = 0;
          for (std::size_t i = 0; i < xc.size(); ++i)
            diff = std::max(diff, std::abs(xc[i] - rc[i]));
          EXPECT_LE(diff, 1e-12 * max_abs(rc)) << "column " << c;
          // A column solved alone has the bits it has among others.
          if (ncols > 1) {
            const V bc(b.begin() + c * f.n(), b.begin() + (c + 1) * f.n());
            V alone(bc.size(), -1.0);
            solver.solve(bc.data(), alone.data(), 1);
            EXPECT_EQ(0, std::memcmp(alone.data(), xc.data(), xc.size() * sizeof(double)))
                << "column " << c << " alone";
          }
        }
      } else {
        EXPECT_EQ(0, std::memcmp(first.data(), x.data(), x.size() * sizeof(double)))
            << threads << " threads, " << ncols << " columns";
      }
    }
    // Inside a parallel region each thread's solver runs alone and gives the
    // same bits.
    omp_set_num_threads(4);
    std::vector<SupernodalSolve> solvers(4, solver);
    std::vector<V> xs(4, V(b.size(), -1.0));
#pragma omp parallel num_threads(4)
    {
      const int t = omp_get_thread_num();
      solvers[std::size_t(t)].solve(b.data(), xs[std::size_t(t)].data(), ncols);
    }
    for (const V& x : xs)
      EXPECT_EQ(0, std::memcmp(first.data(), x.data(), x.size() * sizeof(double)))
          << "in a parallel region, " << ncols << " columns";
    // One solver serves four threads at once, each in work storage of its own, which a
    // solver of another order used first (as a thread's solves of several fields do).
    const V b_small = random_vector(small.n(), 3u);
    V x_small(b_small.size());
    std::vector<SupernodalSolve::Work> works(4);
    for (auto& w : works) small_solver.solve(b_small.data(), x_small.data(), 1, w);
    for (V& x : xs) std::fill(x.begin(), x.end(), -1.0);
#pragma omp parallel num_threads(4)
    {
      const std::size_t t = std::size_t(omp_get_thread_num());
      for (int round = 0; round < 3; ++round)
        std::as_const(solver).solve(b.data(), xs[t].data(), ncols, works[t]);
    }
    for (const V& x : xs)
      EXPECT_EQ(0, std::memcmp(first.data(), x.data(), x.size() * sizeof(double)))
          << "one solver on four threads, " << ncols << " columns";
  }
  omp_set_num_threads(saved);
}

INSTANTIATE_TEST_SUITE_P(Matrices, SupernodalSolveCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SupernodalSolve, CondensedSystemLeavesShortChainOfWork) {
  // The heaviest chain of units up the tree runs one unit after another,
  // whatever the team: on the condensed system of 32 x 32 elements of order 8
  // it must stay short enough for eight threads to give more than four times
  // the speed of one.
  Factor f(testing_problem::make_problem(32, 32, 9, 0.0, true).ahh);
  SupernodalSolve solver(f.view());
  EXPECT_GT(solver.phases(), 2);
  EXPECT_LT(solver.critical_share(), 0.25);
}

}  // namespace
}  // namespace dorun
