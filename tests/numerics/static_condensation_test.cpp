// SPDX-License-Identifier: GPL-2.0-or-later
// Static condensation against a direct solve of the whole assembled system.
#include "numerics/static_condensation.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <vector>

#include "case_name.hpp"
#include "condensation_problem.hpp"
#include "core/fatal.hpp"

namespace dorun {
namespace {

using testing_problem::CondensationProblem;
using testing_problem::make_problem;
using testing_problem::random_vector;
using V = std::vector<double>;

// Whole-system solve: assemble every element matrix, fix the Dirichlet unknowns, solve
// for the rest densely.
V full_solve(const CondensationProblem& p, const V& f, const V& dirichlet_soln) {
  const StatCondSizes& s = p.sizes;
  const int n = s.nglbl;
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  for (int e = 0; e < s.nelem; ++e) {
    for (int c = 0; c < p.nperel; ++c) {
      for (int r = 0; r < p.nperel; ++r) {
        a(p.glbl[std::size_t(e) * p.nperel + r], p.glbl[std::size_t(e) * p.nperel + c]) +=
            p.elem[std::size_t(c) * p.nperel + r];
      }
    }
  }
  std::vector<int> freeu;
  for (int i = 0; i < n; ++i) {
    if (i < s.nmh || i >= s.nbndry_glbl) freeu.push_back(i);
  }
  const int nf = int(freeu.size());
  Eigen::MatrixXd aff(nf, nf);
  Eigen::VectorXd rhs(nf);
  for (int r = 0; r < nf; ++r) {
    rhs(r) = f[freeu[r]];
    for (int j = s.nmh; j < s.nbndry_glbl; ++j) rhs(r) -= a(freeu[r], j) * dirichlet_soln[j];
    for (int c = 0; c < nf; ++c) aff(r, c) = a(freeu[r], freeu[c]);
  }
  const Eigen::VectorXd x = aff.lu().solve(rhs);
  V u = dirichlet_soln;
  for (int r = 0; r < nf; ++r) u[freeu[r]] = x(r);
  return u;
}

struct Case {
  const char* name;
  int mx, my, q;
  double lambda;
  bool dirichlet;
};

// A problem posed: its boundary system factorised, a right-hand side and Dirichlet values
// drawn from seeds seed and seed + 1 (u0 holds the values, 0 elsewhere), and the
// whole-system solution.
struct Posed {
  DirectSolver h;
  V f, dvals, u0, want;
};

// The problem's boundary system factorised into h, its report left out.
void factorise(DirectSolver& h, const CondensationProblem& p) {
  testing::internal::CaptureStdout();
  prep_lud_csr(h, p.ahh, true, 1);
  testing::internal::GetCapturedStdout();
}

void pose(const CondensationProblem& p, unsigned seed, Posed& q) {
  const StatCondSizes& s = p.sizes;
  factorise(q.h, p);
  q.f = random_vector(s.nglbl, seed);
  q.u0.assign(std::size_t(s.nglbl), 0.0);
  q.dvals = random_vector(s.nmd, seed + 1);
  for (int j = 0; j < s.nmd; ++j) q.u0[std::size_t(s.nmh + j)] = q.dvals[std::size_t(j)];
  q.want = full_solve(p, q.f, q.u0);
}

class StatCond : public ::testing::TestWithParam<Case> {};

TEST_P(StatCond, EqualsDirectSolveOfTheWholeSystem) {
  const Case c = GetParam();
  CondensationProblem p = make_problem(c.mx, c.my, c.q, c.lambda, c.dirichlet);
  const StatCondSizes& s = p.sizes;
  Posed q;
  pose(p, 1, q);
  DirectSolver& h = q.h;
  const V& f = q.f;
  const V& dvals = q.dvals;
  const V& want = q.want;
  for (bool parallel : {false, true}) {
    V u(s.nglbl, std::nan(""));
    for (int j = 0; j < s.nmd; ++j) u[s.nmh + j] = dvals[j];
    double t = 0;
    StatCondWork work;
    V f2 = f;
    // Dirichlet entries of the right-hand side have no effect.
    for (int j = s.nmh; j < s.nbndry_glbl; ++j) f2[j] = 1e6;
    stat_cond_real(f2, u, s, h, p.ahd, p.blocks, p.loc_bmap, t, parallel, work);
    EXPECT_GE(t, 0.0);
    double scale = 0;
    for (double w : want) scale = std::max(scale, std::abs(w));
    for (int i = 0; i < s.nglbl; ++i) EXPECT_NEAR(u[i], want[i], 1e-11 * scale) << i;
    for (int j = 0; j < s.nmd; ++j) EXPECT_EQ(u[s.nmh + j], dvals[j]);
    // A second call with the same work storage gives the same answer.
    V u2 = u;
    stat_cond_real(f2, u2, s, h, p.ahd, p.blocks, p.loc_bmap, t, parallel, work);
    for (int i = 0; i < s.nglbl; ++i) EXPECT_NEAR(u2[i], u[i], 1e-13 * scale);
  }
}

// Three right-hand sides solved together (the velocity components of one operator): each
// column is the whole-system solve of its own right-hand side and Dirichlet values, on one
// thread and in parallel, and repeats bit for bit.
TEST_P(StatCond, SeveralRightHandSidesTogether) {
  const Case c = GetParam();
  CondensationProblem p = make_problem(c.mx, c.my, c.q, c.lambda, c.dirichlet);
  const StatCondSizes& s = p.sizes;
  DirectSolver h;
  factorise(h, p);
  std::array<V, 3> f, u0, want;
  for (int k = 0; k < 3; ++k) {
    f[k] = random_vector(s.nglbl, 10 + k);
    u0[k].assign(s.nglbl, std::nan(""));
    const V dvals = random_vector(s.nmd, 20 + k);
    for (int j = 0; j < s.nmd; ++j) u0[k][s.nmh + j] = dvals[j];
    V fixed = u0[k];
    for (double& x : fixed)
      if (std::isnan(x)) x = 0.0;
    want[k] = full_solve(p, f[k], fixed);
  }
  std::array<V, 3> first;
  for (bool parallel : {false, true}) {
    std::array<V, 3> u = u0;
    const std::array<std::span<const double>, 3> rhs = {f[0], f[1], f[2]};
    const std::array<std::span<double>, 3> soln = {u[0], u[1], u[2]};
    double t = 0;
    StatCondWork work;
    stat_cond_real_columns(rhs, soln, s, h, p.ahd, p.blocks, p.loc_bmap, t, parallel, work);
    for (int k = 0; k < 3; ++k) {
      double scale = 0;
      for (double w : want[k]) scale = std::max(scale, std::abs(w));
      for (int i = 0; i < s.nglbl; ++i) EXPECT_NEAR(u[k][i], want[k][i], 1e-11 * scale) << k;
    }
    if (!parallel) {
      first = u;
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(u[k], first[k]) << k;
    }
  }
  // Solved in place (each right-hand side in its solution's storage, the Dirichlet values
  // over its Dirichlet entries, which have no effect): the interiors are read before the
  // recovery overwrites them, so the same bits.
  std::array<V, 3> x = f;
  for (int k = 0; k < 3; ++k)
    for (int j = s.nmh; j < s.nbndry_glbl; ++j) x[k][j] = u0[k][j];
  const std::array<std::span<const double>, 3> rhs = {x[0], x[1], x[2]};
  const std::array<std::span<double>, 3> soln = {x[0], x[1], x[2]};
  double t = 0;
  StatCondWork work;
  stat_cond_real_columns(rhs, soln, s, h, p.ahd, p.blocks, p.loc_bmap, t, false, work);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(x[k], first[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(Meshes, StatCond,
                         ::testing::Values(Case{"poisson_dirichlet", 3, 2, 4, 0.0, true},
                                           Case{"helmholtz", 2, 2, 6, 3.0, true},
                                           Case{"no_dirichlet_unknowns", 2, 3, 5, 2.0, false},
                                           Case{"no_interior_nodes", 4, 3, 2, 1.0, true},
                                           Case{"one_element", 1, 1, 3, 0.0, true}),
                         CaseName());

TEST(StatCondComplex, IsTheRealSolveOfEachPart) {
  CondensationProblem p = make_problem(3, 2, 5, 1.5, true);
  const StatCondSizes& s = p.sizes;
  DirectSolver h;
  factorise(h, p);
  const V fr = random_vector(s.nglbl, 3), fi = random_vector(s.nglbl, 4);
  const V dr = random_vector(s.nmd, 5), di = random_vector(s.nmd, 6);
  std::vector<std::complex<double>> f(s.nglbl), u(s.nglbl, {std::nan(""), std::nan("")});
  V ur(s.nglbl, 0.0), ui(s.nglbl, 0.0);
  for (int i = 0; i < s.nglbl; ++i) f[i] = {fr[i], fi[i]};
  for (int j = 0; j < s.nmd; ++j) {
    u[s.nmh + j] = {dr[j], di[j]};
    ur[s.nmh + j] = dr[j];
    ui[s.nmh + j] = di[j];
  }
  double t = 0;
  StatCondWork w1, w2;
  stat_cond_complex(f, u, s, h, p.ahd, p.blocks, p.loc_bmap, t, w1);
  stat_cond_real(fr, ur, s, h, p.ahd, p.blocks, p.loc_bmap, t, false, w2);
  stat_cond_real(fi, ui, s, h, p.ahd, p.blocks, p.loc_bmap, t, false, w2);
  for (int i = 0; i < s.nglbl; ++i) {
    EXPECT_EQ(u[i].real(), ur[i]);
    EXPECT_EQ(u[i].imag(), ui[i]);
  }
}

// Elements sharing another element's blocks read that element's blocks in both the
// condensation and the recovery: element 2's own storage holds NaN, yet with the sharing
// (every element reading element 0's, which are alike here) the solve is the whole-system
// one on one thread and on several. A sharing that points at a later element or does not
// cover the elements is refused.
TEST(StatCond, ElementsSharingBlocksReadTheSharedElementsOnly) {
  CondensationProblem p = make_problem(3, 2, 5, 2.0, true);
  const StatCondSizes& s = p.sizes;
  Posed q;
  pose(p, 3, q);
  DirectSolver& h = q.h;
  const V &f = q.f, &u0 = q.u0, &want = q.want;
  double scale = 0;
  for (double w : want) scale = std::max(scale, std::abs(w));
  const std::size_t tri = packed_size(s.niperel), lc = std::size_t(s.nbperel) * s.niperel;
  std::fill_n(p.blocks.invle_i.begin() + 2 * tri, tri, std::nan(""));
  std::fill_n(p.blocks.lc_invli.begin() + 2 * lc, lc, std::nan(""));
  const std::vector<int> shared(std::size_t(s.nelem), 0);
  for (bool parallel : {false, true}) {
    V u = u0;
    double t = 0;
    StatCondWork work;
    stat_cond_real(f, u, s, h, p.ahd,
                   ElementBlocksView(p.blocks.invle_i, p.blocks.lc_invli, shared), p.loc_bmap, t,
                   parallel, work);
    for (int i = 0; i < s.nglbl; ++i) ASSERT_NEAR(u[i], want[i], 1e-11 * scale) << i;
  }
  std::vector<int> ahead = shared;
  ahead[1] = 2;
  std::vector<int> short_of(std::size_t(s.nelem) - 1, 0);
  for (std::vector<int>* bad : {&ahead, &short_of}) {
    V u = u0;
    double t = 0;
    StatCondWork work;
    testing::internal::CaptureStdout();
    EXPECT_THROW(stat_cond_real(f, u, s, h, p.ahd,
                                ElementBlocksView(p.blocks.invle_i, p.blocks.lc_invli, *bad),
                                p.loc_bmap, t, false, work),
                 Fatal);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Static condensation solve: inconsistent element block sharing"),
              std::string::npos);
  }
}

struct Lattice {
  const char* name;
  int mx, my, q;
};

class SharedBlocks : public ::testing::TestWithParam<Lattice> {};

// Elements that share blocks are recovered together, their columns side by side in one
// call (in runs longer than one call takes, and in runs of elements far apart): every
// column keeps the bits it has when each element reads its own blocks (all alike here),
// for one to three right-hand sides, on one thread and on three, with interiors of a whole
// number of the kernel's blocks of four rows, one row more, and the fixed-size instance;
// and so do solves in place, each right-hand side in the storage of its own solution or of
// the next column's (its Dirichlet entries, which have no effect, holding that solution's),
// without a copy of the interiors.
TEST_P(SharedBlocks, RecoverTheBitsOfEachElementsOwn) {
  const Lattice c = GetParam();
  CondensationProblem p = make_problem(c.mx, c.my, c.q, 1.0, true);
  const StatCondSizes& s = p.sizes;
  DirectSolver h;
  factorise(h, p);
  const std::size_t ne = std::size_t(s.nelem);
  std::vector<std::vector<int>> sharings(3, std::vector<int>(ne));
  for (std::size_t e = 0; e < ne; ++e) {
    sharings[0][e] = 0;               // one run of every element
    sharings[1][e] = int(e - e % 3);  // runs of three neighbours
    sharings[2][e] = int(e % 5);      // five blocks, each read by every fifth element
  }
  const int threads = omp_get_max_threads();
  for (int nc = 1; nc <= 3; ++nc) {
    std::vector<V> f(static_cast<std::size_t>(nc)), u0(static_cast<std::size_t>(nc));
    for (int k = 0; k < nc; ++k) {
      f[k] = random_vector(s.nglbl, 30 + k);
      u0[k] = random_vector(s.nglbl, 40 + k);
    }
    // Solution k in u[k] apart from the right-hand sides (place < 0), or solved in place
    // over right-hand side (k + place) mod nc.
    const auto solve = [&](std::span<const int> block_of, bool parallel, int place) {
      std::vector<V> u = u0, x = f;
      std::vector<std::span<const double>> rhs;
      std::vector<std::span<double>> soln;
      const auto over = [&](int k) -> V& { return x[std::size_t((k + place) % nc)]; };
      for (int k = 0; k < nc; ++k) {
        if (place >= 0)
          for (int j = s.nmh; j < s.nbndry_glbl; ++j) over(k)[j] = u0[k][j];
        rhs.emplace_back(place >= 0 ? x[k] : f[k]);
        soln.emplace_back(place >= 0 ? over(k) : u[k]);
      }
      double t = 0;
      StatCondWork work;
      stat_cond_real_columns(rhs, soln, s, h, p.ahd,
                             ElementBlocksView(p.blocks.invle_i, p.blocks.lc_invli, block_of),
                             p.loc_bmap, t, parallel, work);
      if (place >= 0) {
        // Each element's interiors are copied as it is recovered, not all at once.
        EXPECT_EQ(work.rhs_inner.capacity(), 0u);
        for (int k = 0; k < nc; ++k) u[k] = over(k);
      }
      return u;
    };
    const std::vector<V> own = solve({}, false, -1);
    omp_set_num_threads(3);
    for (int place : {-1, 0, 1})
      for (const std::vector<int>& shared : sharings)
        for (bool parallel : {false, true}) {
          const std::vector<V> u = solve(shared, parallel, place);
          for (int k = 0; k < nc; ++k)
            EXPECT_EQ(u[k], own[k]) << nc << " columns, " << k << ", place " << place;
        }
    omp_set_num_threads(threads);
  }
}

INSTANTIATE_TEST_SUITE_P(Interiors, SharedBlocks,
                         ::testing::Values(Lattice{"rows_in_fours", 16, 16, 8},
                                           Lattice{"one_row_over", 16, 16, 9},
                                           Lattice{"fixed_size", 24, 24, 6}),
                         CaseName());

TEST(StatCondFailure, UnpreparedHandleStopsWithoutTouchingTheField) {
  CondensationProblem p = make_problem(2, 2, 3, 0.0, true);
  const StatCondSizes& s = p.sizes;
  DirectSolver fresh;
  V f(s.nglbl, 1.0), u(s.nglbl, 7.0);
  double t = 0;
  StatCondWork work;
  testing::internal::CaptureStdout();
  EXPECT_THROW(stat_cond_real(f, u, s, fresh, p.ahd, p.blocks, p.loc_bmap, t, false, work), Fatal);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find(
          "\n     ***** ERROR! Static condensation solve: the boundary system is not factorised "
          "for this field *****\n"),
      std::string::npos);
  for (double x : u) EXPECT_EQ(x, 7.0);
}

TEST(StatCondEmpty, AllBoundaryNodesPrescribed) {
  // One element with every side Dirichlet: no free boundary unknowns; only interiors.
  CondensationProblem p = make_problem(1, 1, 4, 0.0, true);
  ASSERT_EQ(p.sizes.nmh, 0);
  DirectSolver h;
  testing::internal::CaptureStdout();
  prep_lud_csr(h, p.ahh, true, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "         CHOLMOD - Symmetric positive-definite factorisation.\n"
            "         LU factors have 0 non-zeroes (0.0% filled); 0.0 cells per row.\n");
  const V f = random_vector(p.sizes.nglbl, 8);
  V u0(p.sizes.nglbl, 0.0);
  for (int j = 0; j < p.sizes.nmd; ++j) u0[j] = 0.5 * j;
  const V want = full_solve(p, f, u0);
  V u = u0;
  double t = 0;
  StatCondWork work;
  stat_cond_real(f, u, p.sizes, h, p.ahd, p.blocks, p.loc_bmap, t, true, work);
  for (int i = 0; i < p.sizes.nglbl; ++i) EXPECT_NEAR(u[i], want[i], 1e-12);
}

}  // namespace
}  // namespace dorun
