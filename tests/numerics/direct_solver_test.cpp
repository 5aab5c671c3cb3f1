// SPDX-License-Identifier: GPL-2.0-or-later
// Sparse direct solver: each matrix type by residual, the fallback chain and its messages,
// failures, empty systems and concurrent solves on independent handles.
#include "numerics/direct_solver.hpp"

#include <SuiteSparse_config.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <vector>

#include "alloc_failure.hpp"
#include "condensation_problem.hpp"
#include "core/fatal.hpp"

namespace dorun {
namespace {

using testing_problem::random_vector;
using V = std::vector<double>;

// Dense reference of a CSR matrix (row-major), mirroring a stored upper triangle.
V dense(const CsrMatrix& a, int n, bool upper) {
  CsrMatrix s = a;
  settle_csr(s);
  V d(std::size_t(n) * n, 0.0);
  for (int r = 0; r < n; ++r) {
    for (int k = s.rowindex[r]; k < s.rowindex[r + 1]; ++k) {
      d[std::size_t(r) * n + s.col[k]] += s.val[k];
      if (upper && s.col[k] != r) d[std::size_t(s.col[k]) * n + r] += s.val[k];
    }
  }
  return d;
}

double residual(const V& d, int n, const V& x, const V& b) {
  double r = 0, bn = 0;
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += d[std::size_t(i) * n + j] * x[j];
    r = std::max(r, std::abs(s - b[i]));
    bn = std::max(bn, std::abs(b[i]));
  }
  return r / bn;
}

// The same for a matrix too large to hold densely.
double sparse_residual(const CsrMatrix& a, bool upper, const V& x, const V& b) {
  CsrMatrix s = a;
  settle_csr(s);
  V ax(x.size(), 0.0);
  for (int r = 0; r < s.nrows(); ++r) {
    for (int k = s.rowindex[r]; k < s.rowindex[r + 1]; ++k) {
      ax[r] += s.val[k] * x[s.col[k]];
      if (upper && s.col[k] != r) ax[s.col[k]] += s.val[k] * x[r];
    }
  }
  double res = 0, bn = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    res = std::max(res, std::abs(ax[i] - b[i]));
    bn = std::max(bn, std::abs(b[i]));
  }
  return res / bn;
}

// 5-point Laplacian (+ shift) on an m x m grid with Dirichlet boundary outside: SPD for
// shift >= 0. Upper triangle, or full storage with an unsymmetric convection term.
CsrMatrix laplacian(int m, double shift, bool upper, double convection = 0.0) {
  const int n = m * m;
  CsrMatrix a;
  init_csr(a, n);
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) {
      const int r = i * m + j;
      std::vector<int> c;
      V v;
      if (!upper && i > 0) c.push_back(r - m), v.push_back(-1.0);
      if (!upper && j > 0) c.push_back(r - 1), v.push_back(-1.0 - convection);
      c.push_back(r), v.push_back(4.0 + shift);
      if (j + 1 < m) c.push_back(r + 1), v.push_back(-1.0 + (upper ? 0.0 : convection));
      if (i + 1 < m) c.push_back(r + m), v.push_back(-1.0);
      set_row_csr(a, r, c, v);
    }
  }
  trim_csr(a);
  return a;
}

// Neumann Laplacian of a path graph, bordered by the constant vector: symmetric
// indefinite (the border row has a zero diagonal). Upper triangle.
CsrMatrix bordered_neumann(int n) {
  CsrMatrix a;
  init_csr(a, n + 1);
  for (int r = 0; r < n; ++r) {
    const double diag = (r == 0 || r == n - 1) ? 1.0 : 2.0;
    std::vector<int> c{r};
    V v{diag};
    if (r + 1 < n) c.push_back(r + 1), v.push_back(-1.0);
    c.push_back(n), v.push_back(1.0);
    set_row_csr(a, r, c, v);
  }
  set_row_csr(a, n, std::vector<int>{n}, V{0.0});
  trim_csr(a);
  return a;
}

// The same matrix with each row's columns given last to first and its first entry split
// into two halves: builders may store a row in any order and repeat a column.
CsrMatrix scrambled(const CsrMatrix& a) {
  CsrMatrix s = a;
  settle_csr(s);
  CsrMatrix out;
  init_csr(out, s.nrows());
  for (int r = 0; r < s.nrows(); ++r) {
    std::vector<int> c(s.col.begin() + s.rowindex[r], s.col.begin() + s.rowindex[r + 1]);
    V v(s.val.begin() + s.rowindex[r], s.val.begin() + s.rowindex[r + 1]);
    if (!c.empty()) {
      v[0] *= 0.5;
      c.push_back(c[0]);
      v.push_back(v[0]);
    }
    std::reverse(c.begin(), c.end());
    std::reverse(v.begin(), v.end());
    set_row_csr(out, r, c, v);
  }
  trim_csr(out);
  return out;
}

struct TypeCase {
  const char* name;
  CsrMatrix a;
  bool symmetric;
  int want_mtype;
  const char* kind_line;
};

TEST(DirectSolver, EachTypeSolvesByResidual) {
  std::vector<TypeCase> cases;
  cases.push_back({"spd", laplacian(20, 0.5, true), true, kMtypeSpd,
                   "         CHOLMOD - Symmetric positive-definite factorisation.\n"});
  cases.push_back({"helmholtz-indefinite", laplacian(12, -3.0, true), true, kMtypeSymIndef,
                   "         UMFPACK - Symmetric indefinite factorisation.\n"});
  cases.push_back({"bordered", bordered_neumann(30), true, kMtypeSymIndef,
                   "         UMFPACK - Symmetric indefinite factorisation.\n"});
  cases.push_back({"bordered-full", bordered_neumann(30), false, kMtypeStructSym,
                   "         UMFPACK - Symmetric structure factorisation.\n"});
  cases.push_back({"unsymmetric", laplacian(15, 0.0, false, 0.7), false, kMtypeStructSym,
                   "         UMFPACK - Symmetric structure factorisation.\n"});
  cases.push_back({"spd-scrambled", scrambled(laplacian(20, 0.5, true)), true, kMtypeSpd,
                   "         CHOLMOD - Symmetric positive-definite factorisation.\n"});
  cases.push_back({"unsymmetric-scrambled", scrambled(laplacian(15, 0.0, false, 0.7)), false,
                   kMtypeStructSym, "         UMFPACK - Symmetric structure factorisation.\n"});
  for (TypeCase& c : cases) {
    // The bordered case stored in full is passed as full storage: mirror it first.
    if (std::string(c.name) == "bordered-full") {
      const int n = c.a.nrows();
      const V d = dense(c.a, n, true);
      CsrMatrix f;
      init_csr(f, n);
      for (int r = 0; r < n; ++r) {
        std::vector<int> cols;
        V vals;
        for (int j = 0; j < n; ++j) {
          if (d[std::size_t(r) * n + j] != 0.0 || j == r)
            cols.push_back(j), vals.push_back(d[std::size_t(r) * n + j]);
        }
        set_row_csr(f, r, cols, vals);
      }
      trim_csr(f);
      c.a = f;
    }
    const int n = c.a.nrows();
    DirectSolver h;
    ::testing::internal::CaptureStdout();
    prep_lud_csr(h, c.a, c.symmetric, 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.mtype(), c.want_mtype) << c.name;
    EXPECT_NE(out.find(c.kind_line), std::string::npos) << c.name << "\n" << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("\n         LU factors have [0-9]+ non-zeroes \\([0-9.]+% filled\\); "
                        "[0-9.]+ cells per row\\.\n$")))
        << out;
    EXPECT_GE(h.factor_nnz(), n);
    const V b = random_vector(n, 11);
    V x(n, std::nan(""));
    ASSERT_EQ(h.solve(b, x), 0) << c.name;
    EXPECT_LT(residual(dense(c.a, n, c.symmetric), n, x, b), 1e-12) << c.name;
  }
}

// The pure-Neumann pressure system as the assembly borders it: the Neumann Laplacian K of
// an m x m grid (K 1 = 0) in full storage, a column of ones and the border row that ties
// the last unknown to the multiplier, [K 1; e^T 1]. `shift` adds shift * I to K, so that
// K no longer annihilates constants.
CsrMatrix pressure_bordered(int m, double shift) {
  const int n = m * m;
  CsrMatrix a;
  init_csr(a, n + 1);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const int r = i * m + j;
      std::vector<int> c;
      V v;
      double diag = shift;
      for (const auto& [di, dj] : {std::pair{-1, 0}, {0, -1}, {0, 1}, {1, 0}}) {
        if (i + di < 0 || i + di >= m || j + dj < 0 || j + dj >= m) continue;
        c.push_back((i + di) * m + j + dj), v.push_back(-1.0);
        diag += 1.0;
      }
      c.push_back(r), v.push_back(diag);
      c.push_back(n), v.push_back(1.0);
      set_row_csr(a, r, c, v);
    }
  std::vector<int> c(n + 1);
  V v(n + 1, 0.0);
  for (int k = 0; k <= n; ++k) c[k] = k;
  v[n - 1] = v[n] = 1.0;
  set_row_csr(a, n, c, v);
  trim_csr(a);
  return a;
}

// The bordered pressure system through the Cholesky factor of its pinned leading block
// agrees with the LU of the whole system, with a smaller factor; a matrix of another form
// falls back to the LU and still solves.
TEST(DirectSolver, BorderedPressureSystemThroughItsLeadingBlock) {
  struct Case {
    const char* name;
    CsrMatrix a;
    bool reduced;  // expected to take the Cholesky path
  };
  const Case cases[] = {{"pure Neumann", pressure_bordered(12, 0.0), true},
                        {"K not singular", pressure_bordered(8, 0.5), false},
                        {"unsymmetric", laplacian(9, 0.0, false, 0.7), false}};
  for (const Case& c : cases) {
    const int n = c.a.nrows();
    V b = random_vector(n, 5);
    b[n - 1] = 0.25;  // the border row's right-hand side need not be zero
    DirectSolver lu, h;
    ::testing::internal::CaptureStdout();
    prep_lud_csr(lu, c.a, false, 1);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    prep_bordered_csr(h, c.a, 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(h.mtype(), kMtypeStructSym) << c.name;
    EXPECT_EQ(h.n(), n) << c.name;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    // The kind line names the library that holds the factor.
    EXPECT_EQ(out.substr(0, out.find('\n')), std::string("         ") +
                                                 (c.reduced ? "CHOLMOD" : "UMFPACK") +
                                                 " - Symmetric structure factorisation.")
        << c.name;
    EXPECT_STREQ(h.library(), c.reduced ? "CHOLMOD" : "UMFPACK") << c.name;
    if (c.reduced) {
      EXPECT_LT(h.factor_nnz(), lu.factor_nnz()) << c.name;
    } else {
      EXPECT_EQ(h.factor_nnz(), lu.factor_nnz()) << c.name;
    }
    V x(n, std::nan("")), y(n, std::nan(""));
    ASSERT_EQ(h.solve(b, x), 0) << c.name;
    ASSERT_EQ(lu.solve(b, y), 0) << c.name;
    EXPECT_LT(residual(dense(c.a, n, false), n, x, b), 1e-11) << c.name;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], y[i], 1e-9) << c.name << " at " << i;
  }
}

// Set-ups that share their analyses (four threads at once) give every system the bits
// of a set-up of its own: the positive-definite systems of one pattern and different
// shifts, another pattern, and bordered pure-Neumann systems of one pattern; each
// pattern is analysed once.
TEST(DirectSolver, SharedAnalysesGiveTheFactorsOfSetUpsOfTheirOwn) {
  std::vector<CsrMatrix> systems;
  std::vector<bool> bordered;
  for (double shift : {0.1, 1.0, 7.5, 30.0}) systems.push_back(laplacian(11, shift, true));
  for (double shift : {0.5, 2.0}) systems.push_back(laplacian(9, shift, true));
  for (int k = 0; k < 3; ++k) systems.push_back(pressure_bordered(10, 0.0));
  for (std::size_t k = 0; k < systems.size(); ++k) bordered.push_back(k >= 6);
  const int nsys = int(systems.size());
  std::vector<DirectSolver> own(systems.size()), shared(systems.size());
  SharedAnalyses analyses;
  ::testing::internal::CaptureStdout();
  for (int k = 0; k < nsys; ++k) {
    if (bordered[k])
      prep_bordered_csr(own[k], systems[k], 1);
    else
      prep_lud_csr(own[k], systems[k], true, 1);
  }
#pragma omp parallel for schedule(static) num_threads(4)
  for (int k = 0; k < nsys; ++k) {
    if (bordered[k])
      prep_bordered_csr(shared[k], systems[k], 1, &analyses);
    else
      prep_lud_csr(shared[k], systems[k], true, 1, &analyses);
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(analyses.patterns(), 3);
  for (int k = 0; k < nsys; ++k) {
    const int n = systems[k].nrows();
    const V b = random_vector(n, 11 + k);
    V x(n, std::nan("")), y(n, std::nan(""));
    EXPECT_EQ(shared[k].factor_nnz(), own[k].factor_nnz()) << k;
    ASSERT_EQ(own[k].solve(b, x), 0) << k;
    ASSERT_EQ(shared[k].solve(b, y), 0) << k;
    for (int i = 0; i < n; ++i) ASSERT_EQ(x[i], y[i]) << k << " at " << i;
    EXPECT_LT(residual(dense(systems[k], n, !bordered[k]), n, y, b), 1e-11) << k;
  }
}

// Solves with a Cholesky factor spread over the threads give the same bits on 1, 2, 4
// and 8 of them, for a condensed Helmholtz system and a bordered pure-Neumann pressure
// system, one column and several at once, and solve the system.
TEST(DirectSolver, CholeskySolvesGiveTheSameBitsOnAnyThreadCount) {
  struct Case {
    const char* name;
    CsrMatrix a;
    bool bordered;
  };
  const Case cases[] = {
      {"condensed Helmholtz", testing_problem::make_problem(24, 20, 9, 10.0, true).ahh, false},
      {"bordered pressure", pressure_bordered(120, 0.0), true}};
  const int saved = omp_get_max_threads();
  for (const Case& c : cases) {
    DirectSolver h;
    ::testing::internal::CaptureStdout();
    if (c.bordered) {
      prep_bordered_csr(h, c.a, 1);
    } else {
      prep_lud_csr(h, c.a, true, 1);
    }
    ::testing::internal::GetCapturedStdout();
    ASSERT_STREQ(h.library(), "CHOLMOD") << c.name;
    const int n = h.n();
    for (int ncols : {1, 3}) {
      const V b = random_vector(n * ncols, 21);
      V first;
      for (int threads : {1, 2, 4, 8}) {
        omp_set_num_threads(threads);
        V x(b.size(), std::nan(""));
        ASSERT_EQ(h.solve(b, x, ncols), 0) << c.name;
        if (first.empty()) {
          first = x;
          const V bc(b.begin() + (ncols - 1) * n, b.end());
          const V xc(x.begin() + (ncols - 1) * n, x.end());
          EXPECT_LT(sparse_residual(c.a, !c.bordered, xc, bc), 1e-10) << c.name;
        } else {
          EXPECT_EQ(x, first) << c.name << ", " << threads << " threads, " << ncols << " columns";
        }
      }
      // The plain positive-definite handle also solves in a caller's work storage, on
      // several threads at once, with the same bits; the bordered one refuses.
      EXPECT_EQ(h.solves_in_outside_work(), !c.bordered) << c.name;
      std::vector<V> xs(4, V(b.size(), std::nan("")));
      std::vector<DirectSolver::SolveWork> works(4);
      std::vector<int> codes(4, 0);
      const DirectSolver& shared = h;
#pragma omp parallel for schedule(static) num_threads(4)
      for (int t = 0; t < 4; ++t) codes[t] = shared.solve(b, xs[t], ncols, works[t]);
      for (int t = 0; t < 4; ++t) {
        if (c.bordered) {
          EXPECT_EQ(codes[t], -1) << c.name;  // input inconsistent
        } else {
          EXPECT_EQ(codes[t], 0) << c.name;
          EXPECT_EQ(xs[t], first) << c.name << ", outside work, " << ncols << " columns";
        }
      }
    }
  }
  omp_set_num_threads(saved);
}

// The regularised saddle point [-e I D; D^T M] (upper triangle) of a divergence D on an
// m x m grid: a pressure at every cell, u and v at every cell, D the differences of u along
// the rows and of v along the columns (weights of random size and sign), M random positive
// masses. The
// unknowns are numbered cell by cell (p, u, v), so that the blocks interleave as a mesh's
// numbering does; with shift e small the matrix is nearly singular, as the projection's is.
CsrMatrix saddle_point(int m, double e, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> size(0.5, 1.5);
  std::bernoulli_distribution flip(0.5);
  const auto w = [&](std::mt19937& g) { return flip(g) ? -size(g) : size(g); };
  const auto mass = [&](std::mt19937& g) { return size(g); };
  const int n = 3 * m * m;
  const auto p = [m](int i, int j) { return 3 * (i * m + j); };
  std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(n));
  const auto add = [&](int a, int b, double v) {
    rows[std::size_t(std::min(a, b))].push_back({std::max(a, b), v});
  };
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      add(p(i, j), p(i, j), -e);
      add(p(i, j) + 1, p(i, j) + 1, mass(gen));
      add(p(i, j) + 2, p(i, j) + 2, mass(gen));
      // Divergence at cell (i, j): u(i, j) - u(i, j - 1) and v(i, j) - v(i - 1, j).
      add(p(i, j), p(i, j) + 1, w(gen));
      if (j > 0) add(p(i, j), p(i, j - 1) + 1, -w(gen));
      add(p(i, j), p(i, j) + 2, w(gen));
      if (i > 0) add(p(i, j), p(i - 1, j) + 2, -w(gen));
    }
  CsrMatrix a;
  init_csr(a, n);
  for (int r = 0; r < n; ++r) {
    std::vector<int> c;
    V v;
    for (const auto& [col, val] : rows[std::size_t(r)]) c.push_back(col), v.push_back(val);
    set_row_csr(a, r, c, v);
  }
  trim_csr(a);
  return a;
}

// The saddle point's factor L J L^T solves it to round-off (with a shift that keeps it well
// conditioned) in the ordering of either size (AMD below 1500 unknowns, METIS above, whose
// separators make supernodes wider than a column block), on any number of threads with the
// same bits; a zero pivot or a factor above the cap leaves the handle fresh.
TEST(DirectSolver, QuasiDefiniteSaddlePointsSolveOnAnyThreadCount) {
  struct Case {
    const char* name;
    int m;
    double shift;
    double tol;
  };
  const Case cases[] = {{"small, AMD", 12, 1e-2, 1e-12},
                        {"large, METIS", 60, 1e-2, 1e-11},
                        {"nearly singular", 60, 1e-10, 1e-5}};
  const int saved = omp_get_max_threads();
  for (const Case& c : cases) {
    const CsrMatrix a = saddle_point(c.m, c.shift, 7);
    DirectSolver h;
    ASSERT_EQ(prep_quasi_definite_quiet(h, a, 1, std::int64_t(1) << 40), 0) << c.name;
    EXPECT_TRUE(h.ready());
    EXPECT_EQ(h.mtype(), kMtypeSymIndef);
    EXPECT_STREQ(h.library(), "CHOLMOD");
    EXPECT_GT(h.factor_nnz(), a.nnz());
    const int n = h.n();
    ASSERT_EQ(n, 3 * c.m * c.m);
    for (int ncols : {1, 3}) {
      const V b = random_vector(n * ncols, 23);
      V first;
      for (int threads : {1, 2, 4, 8}) {
        omp_set_num_threads(threads);
        V x(b.size(), std::nan(""));
        ASSERT_EQ(h.solve(b, x, ncols), 0) << c.name;
        if (first.empty()) {
          first = x;
          for (int col = 0; col < ncols; ++col) {
            const V bc(b.begin() + col * n, b.begin() + (col + 1) * n);
            const V xc(x.begin() + col * n, x.begin() + (col + 1) * n);
            EXPECT_LT(sparse_residual(a, true, xc, bc), c.tol) << c.name << ", column " << col;
          }
        } else {
          EXPECT_EQ(x, first) << c.name << ", " << threads << " threads, " << ncols << " columns";
        }
      }
    }
  }
  omp_set_num_threads(saved);
  // A pressure that no divergence reads and no shift holds: a zero pivot in any ordering.
  CsrMatrix zero = saddle_point(12, 1e-2, 7);
  settle_csr(zero);
  zero.val[std::size_t(zero.rowindex[0])] = 0.0;
  for (int k = zero.rowindex[0] + 1; k < zero.rowindex[1]; ++k) zero.val[std::size_t(k)] = 0.0;
  for (CsrMatrix m : {zero, saddle_point(60, 1e-2, 7)}) {
    DirectSolver h;
    const bool capped = m.nrows() > 1000;
    const int code = prep_quasi_definite_quiet(h, m, 1, capped ? std::int64_t(m.nnz()) : 1 << 30);
    EXPECT_EQ(code, capped ? kDirectSolverTooLarge : -4);
    EXPECT_FALSE(h.ready());
    EXPECT_EQ(h.factor_nnz(), 0);
  }
}

TEST(DirectSolver, PositiveDefiniteFailureTakesLastDitchIndefinite) {
  const CsrMatrix a = bordered_neumann(5);
  DirectSolver h;
  ::testing::internal::CaptureStdout();
  prep_lud_csr(h, a, true, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string head =
      "    CHOLMOD error -4: Zero pivot - numerical factorisation or iterative refinement "
      "problem\n"
      "     Error! Failure in numerical factorization.\n"
      "            Attempting a last-ditch INDEFINITE SYMMETRIC matrix facotrization...\n"
      "         UMFPACK - Symmetric indefinite factorisation.\n"
      "         LU factors have ";
  EXPECT_EQ(out.substr(0, head.size()), head);
}

// METIS, which both libraries ask to order a system of 1500 unknowns or more, failing its
// first allocation (as when memory runs out): CHOLMOD and UMFPACK then order the system by
// AMD and say nothing of it (UMFPACK only in the ordering it reports). The set-up says
// which ordering fell back, by which library, and the factor's entries; it still solves,
// and the next set-up asks METIS again: the entries of a set-up that failed nothing.
TEST(DirectSolver, AnOrderingThatFallsBackIsSaidByEitherLibrary) {
  if (!testing::counts_library_allocations())
    GTEST_SKIP() << "the libraries' allocations are not counted";
  const struct {
    const char* library;
    CsrMatrix a;
    bool symmetric;
  } cases[] = {{"CHOLMOD", laplacian(50, 0.0, true), true},
               {"UMFPACK", laplacian(50, 0.0, false, 0.3), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const int n = c.a.nrows();
    const auto set_up = [&](DirectSolver& h, bool fail_metis) {
      ::testing::internal::CaptureStdout();
      if (fail_metis) testing::fail_library_allocation("libmetis", 0);
      prep_lud_csr(h, c.a, c.symmetric, 1);
      const bool failed = fail_metis && testing::allocation_failed();
      testing::stop_allocation_failures();
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(failed, fail_metis) << "METIS was asked for no ordering";
      return out;
    };
    DirectSolver clean, fell_back, again;
    const std::string clean_out = set_up(clean, false);
    const std::string out = set_up(fell_back, true);
    const std::string again_out = set_up(again, false);
    const std::string note = "Note: METIS's ordering of a system of " + std::to_string(n) +
                             " unknowns failed (for memory, as a rule): " + c.library +
                             " ordered it by AMD instead, leaving " +
                             std::to_string(fell_back.factor_nnz()) + " factor entries;";
    EXPECT_NE(out.find(note), std::string::npos) << out;
    EXPECT_NE(out.find("The next set-up of a system asks for METIS again."), std::string::npos);
    EXPECT_TRUE(fell_back.ordering_fell_back());
    EXPECT_NE(fell_back.factor_nnz(), clean.factor_nnz());
    EXPECT_EQ(clean_out.find("Note:"), std::string::npos) << clean_out;
    EXPECT_EQ(again_out.find("Note:"), std::string::npos) << again_out;
    EXPECT_EQ(again.factor_nnz(), clean.factor_nnz());
    EXPECT_FALSE(again.ordering_fell_back());
    const V b = random_vector(n, 7);
    V x(std::size_t(n), 0.0);
    ASSERT_EQ(fell_back.solve(b, x), 0);
    EXPECT_LT(sparse_residual(c.a, c.symmetric, x, b), 1e-12);
  }
}

// The allocations SuiteSparse's libraries make, by their own allocator's setting: the one
// numbered `fail` (from 0) of its lifetime returns null, as on an exhausted heap (none for
// a negative `fail`); counted() is how many were made.
class SuiteSparseAllocations {
 public:
  explicit SuiteSparseAllocations(std::int64_t fail) : saved_(SuiteSparse_config) {
    made_ = 0;
    fail_ = fail;
    SuiteSparse_config.malloc_func = [](std::size_t n) {
      return chosen() ? nullptr : std::malloc(n);
    };
    SuiteSparse_config.calloc_func = [](std::size_t n, std::size_t size) {
      return chosen() ? nullptr : std::calloc(n, size);
    };
    SuiteSparse_config.realloc_func = [](void* p, std::size_t n) {
      return chosen() ? nullptr : std::realloc(p, n);
    };
  }
  ~SuiteSparseAllocations() { SuiteSparse_config = saved_; }
  SuiteSparseAllocations(const SuiteSparseAllocations&) = delete;
  SuiteSparseAllocations& operator=(const SuiteSparseAllocations&) = delete;
  static std::int64_t counted() { return made_; }

 private:
  static bool chosen() { return made_++ == fail_; }
  static inline std::int64_t made_ = 0;
  static inline std::int64_t fail_ = -1;
  SuiteSparse_config_struct saved_;
};

// Each allocation CHOLMOD makes while a system is set up with shared analyses fails in
// turn: CHOLMOD, left to itself, prints its own line for each ("CHOLMOD error: out of
// memory. file: ../Core/cholmod_memory.c ..."). A failure of the analysis or the factor
// costs the set-up (as memory that runs out costs the command); one in the copy kept for the
// systems of the pattern costs only that copy, said in our words: the set-up solves,
// nothing is kept, and the next set-up keeps its analysis.
TEST(DirectSolver, AnAnalysisThatCannotBeKeptIsSaidInOurWords) {
  const CsrMatrix a = laplacian(20, 0.5, true);
  const int n = a.nrows();
  const auto set_up = [&](DirectSolver& h, SharedAnalyses& shared, std::int64_t fail) {
    ::testing::internal::CaptureStdout();
    bool stopped = false;
    {
      const SuiteSparseAllocations allocations(fail);
      try {
        prep_lud_csr(h, a, true, 1, &shared);
      } catch (const std::bad_alloc&) {
        stopped = true;
      }
    }
    return std::pair{::testing::internal::GetCapturedStdout(), stopped};
  };
  DirectSolver counted;
  SharedAnalyses counting;
  set_up(counted, counting, -1);
  const std::int64_t allocations = SuiteSparseAllocations::counted();
  ASSERT_GT(allocations, 0);
  const std::string note = "Note: the analysis of a system of " + std::to_string(n) +
                           " unknowns could not be kept for the systems of its pattern (no "
                           "memory for the copy): each of them is ordered anew";
  int noted = 0, stopped = 0;
  for (std::int64_t k = 0; k < allocations; ++k) {
    SCOPED_TRACE(k);
    DirectSolver h;
    SharedAnalyses shared;
    const auto [out, stop] = set_up(h, shared, k);
    EXPECT_EQ(out.find("CHOLMOD error"), std::string::npos) << out;
    stopped += stop;
    if (out.find(note) == std::string::npos) continue;
    ++noted;
    EXPECT_FALSE(stop);
    EXPECT_EQ(shared.patterns(), 0);
    const V b = random_vector(n, 5);
    V x(std::size_t(n), 0.0);
    ASSERT_EQ(h.solve(b, x), 0);
    EXPECT_LT(residual(dense(a, n, true), n, x, b), 1e-12);
    DirectSolver next;
    EXPECT_EQ(set_up(next, shared, -1).first.find("Note:"), std::string::npos);
    EXPECT_EQ(shared.patterns(), 1);
  }
  EXPECT_GT(noted, 0) << "no allocation of the copy failed";
  EXPECT_GT(stopped, 0) << "no allocation of the set-up's own failed";
}

TEST(DirectSolver, SingularSystemsStopWithReport) {
  // A zero row: singular in every type.
  CsrMatrix a;
  init_csr(a, 3);
  set_row_csr(a, 0, std::vector<int>{0, 1}, V{1.0, 1.0});
  set_row_csr(a, 1, std::vector<int>{1}, V{1.0});
  set_row_csr(a, 2, std::vector<int>{2}, V{0.0});
  trim_csr(a);
  DirectSolver h;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(prep_lud_csr(h, a, false, 1), Fatal);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "    UMFPACK error -4: Zero pivot - numerical factorisation or iterative "
            "refinement problem\n"
            "     Error! Failure of structurally symmetric matrix solver preparation. "
            "Program terminating.\n");
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(prep_lud_csr(h, a, true, 1), Fatal);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("last-ditch"), std::string::npos);
  EXPECT_NE(out.find("     Error! Failure of INDEFINITE SYMMETRIC numerical factorization. "
                     "Program terminating.\n"),
            std::string::npos);
}

TEST(DirectSolver, BrokenInputFailsTheAnalysisAndTheRetry) {
  // An entry below the diagonal of a stored upper triangle, or a column outside the
  // matrix: the positive-definite analysis fails, the indefinite retry fails too.
  const std::string want =
      "    CHOLMOD error -1: Input inconsistent\n"
      "     Failure in POSITIVE-DEFINITE analysis & symbolic factorization: Attempting "
      "INDEFINITE...\n"
      "    UMFPACK error -1: Input inconsistent\n"
      "     Error! Failure of INDEFINITE SYMMETRIC analysis & symbolic factorization. "
      "Program terminating.\n";
  for (int bad_col : {0, 7}) {
    CsrMatrix a;
    init_csr(a, 2);
    set_row_csr(a, 0, std::vector<int>{0}, V{2.0});
    set_row_csr(a, 1, std::vector<int>{bad_col, 1}, V{1.0, 2.0});
    trim_csr(a);
    DirectSolver h;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(prep_lud_csr(h, a, true, 1), Fatal);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), want) << bad_col;
    EXPECT_FALSE(h.ready());
  }
}

TEST(DirectSolver, EmptySystemIsANoOpWithDefinedStatistics) {
  CsrMatrix a;
  init_csr(a, 0);
  DirectSolver h;
  ::testing::internal::CaptureStdout();
  prep_lud_csr(h, a, true, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "         CHOLMOD - Symmetric positive-definite factorisation.\n"
            "         LU factors have 0 non-zeroes (0.0% filled); 0.0 cells per row.\n");
  EXPECT_TRUE(h.ready());
  V none;
  EXPECT_EQ(h.solve(none, none), 0);
}

// The factorisation's work counted from the factor's structure: a dense system's Cholesky
// factor of order n takes (n^3 - n) / 6 multiply-adds, whatever the team; a fresh handle
// none, and a system factorised with a shared analysis that of its own.
TEST(DirectSolver, FactorWorkOfADenseSystem) {
  for (const int n : {1, 2, 5, 12, 40}) {
    CsrMatrix a;
    init_csr(a, n);
    for (int r = 0; r < n; ++r) {
      std::vector<int> cols;
      V vals;
      for (int c = r; c < n; ++c) {
        cols.push_back(c);
        vals.push_back(c == r ? 2.0 * n : 1.0 / (1.0 + c - r));
      }
      set_row_csr(a, r, cols, vals);
    }
    trim_csr(a);
    SharedAnalyses analyses;
    DirectSolver h, shared;
    ::testing::internal::CaptureStdout();
    prep_lud_csr(h, a, true, 1);
    prep_lud_csr(shared, a, true, 4, &analyses);
    prep_lud_csr(shared, a, true, 4, &analyses);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(h.mtype(), kMtypeSpd);
    EXPECT_EQ(h.factor_work(), (double(n) * n * n - n) / 6.0) << n;
    EXPECT_EQ(shared.factor_work(), h.factor_work()) << n;
  }
  EXPECT_EQ(DirectSolver().factor_work(), 0.0);
}

TEST(DirectSolver, StatisticsOfADiagonalSystemAndReuse) {
  CsrMatrix a;
  init_csr(a, 100);
  for (int r = 0; r < 100; ++r) set_row_csr(a, r, std::vector<int>{r}, V{r + 1.0});
  trim_csr(a);
  DirectSolver h;
  ::testing::internal::CaptureStdout();
  prep_lud_csr(h, a, true, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "         CHOLMOD - Symmetric positive-definite factorisation.\n"
            "         LU factors have 100 non-zeroes (1.00% filled); 1.0 cells per row.\n");
  // Set up again with another system: the old factorisation is replaced.
  ::testing::internal::CaptureStdout();
  prep_lud_csr(h, laplacian(4, 0.0, false, 0.3), false, 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.n(), 16);
  EXPECT_EQ(h.mtype(), kMtypeStructSym);
}

TEST(DirectSolver, ConcurrentSolvesOnIndependentHandlesMatchSerial) {
  constexpr int kHandles = 8;
  std::vector<CsrMatrix> mats;
  std::vector<bool> sym;
  for (int k = 0; k < kHandles; ++k) {
    sym.push_back(k % 2 == 0);
    mats.push_back(sym.back() ? laplacian(18 + k, 0.1 * k, true)
                              : laplacian(14 + k, 0.0, false, 0.2 * k));
  }
  std::vector<DirectSolver> hs(kHandles);
  ::testing::internal::CaptureStdout();
  bool failed = false;
#pragma omp parallel for schedule(static) num_threads(kHandles)
  for (int k = 0; k < kHandles; ++k) {
    try {
      prep_lud_csr(hs[k], mats[k], sym[k], 1);
    } catch (const Fatal&) {
#pragma omp critical
      failed = true;
    }
  }
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  std::vector<V> b(kHandles), serial(kHandles), par(kHandles);
  for (int k = 0; k < kHandles; ++k) {
    const int n = mats[k].nrows();
    b[k] = random_vector(n, 100 + k);
    serial[k].assign(n, 0.0);
    par[k].assign(n, 0.0);
    ASSERT_EQ(hs[k].solve(b[k], serial[k]), 0);
  }
  int errors = 0;
#pragma omp parallel for schedule(static) num_threads(kHandles) reduction(+ : errors)
  for (int k = 0; k < kHandles; ++k) {
    for (int rep = 0; rep < 20; ++rep) errors += hs[k].solve(b[k], par[k]) != 0;
  }
  EXPECT_EQ(errors, 0);
  for (int k = 0; k < kHandles; ++k) EXPECT_EQ(par[k], serial[k]) << k;
}

TEST(DirectSolver, ErrorMessages) {
  ::testing::internal::CaptureStdout();
  pardiso_err_msg(0, true, "never", "CHOLMOD");
  pardiso_err_msg(-2, false, nullptr, "CHOLMOD");
  pardiso_err_msg(-11, false, "    msg", "UMFPACK");
  EXPECT_THROW(pardiso_err_msg(-12, true, "    stop", "UMFPACK"), Fatal);
  EXPECT_THROW(pardiso_err_msg(3, true, nullptr, "UMFPACK"), Fatal);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "    CHOLMOD error -2: Not enough memory\n"
            "    UMFPACK error -11: Read/write problems with the OOC data file\n"
            "     msg\n"
            "     stop\n");
}

}  // namespace
}  // namespace dorun
