// SPDX-License-Identifier: GPL-2.0-or-later
// Element mass weights, radius arrays and the element Laplacian and Helmholtz blocks:
// quadrature exactness (weights sum to the area), symmetry, the constants as the
// Laplacian's null space, positive definiteness of the Helmholtz operators, mode and axis
// terms, counts per field, and storage reuse across builds.
#include "operators/element.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <memory>
#include <numeric>
#include <sstream>

#include "alloc_failure.hpp"
#include "core/fatal.hpp"
#include "op_test_mesh.hpp"
#include "operators/spatial_derivs.hpp"
#include "solver_test_mesh.hpp"

namespace {

using Mat = Eigen::MatrixXd;

// The full per-field element matrix of element e reassembled from the blocks.
Mat full_matrix(const dorun::BlockArray& b, const dorun::BlockArray& i,
                const dorun::ElementOps& ops, const dorun::MeshData& m, int e, int field) {
  const int nb = m.nbperel, ni = m.niperel, k = field - ops.fields_startindex;
  Mat a(m.nperel, m.nperel);
  a.topLeftCorner(nb, nb) = Eigen::Map<const Mat>(b.block(e, k), nb, nb);
  if (ni > 0) {
    a.bottomRightCorner(ni, ni) = Eigen::Map<const Mat>(i.block(e, k), ni, ni);
    a.topRightCorner(nb, ni) = Eigen::Map<const Mat>(ops.le_c_fields.block(e, k), nb, ni);
    a.bottomLeftCorner(ni, nb) = Eigen::Map<const Mat>(ops.le_ct_fields.block(e, k), ni, nb);
  }
  return a;
}

struct Built {
  dorun::MeshData m;
  dorun::SpatialDerivs sd;
  optest::ParamCsr pc;
  std::vector<double> we;
  dorun::ElementOps ops;
  std::string text;
};

void build(Built& b, const dorun::LeInput& in) {
  optest::build_derivs(b.sd, b.m, b.pc);
  std::ostringstream out;
  dorun::make_we(b.we, b.m, b.m.geom.jacobians, out);
  dorun::make_le(b.ops, b.m, b.sd, b.we, in, out);
  b.text = out.str();
}

// The operators of a 3 x 2 channel with boundary codes `codes` (in the axisymmetric form
// one unit off the axis), built with the options of `in` besides.
std::unique_ptr<Built> built_channel(std::array<int, 4> codes, bool axisymmetric,
                                     dorun::LeInput in) {
  auto b = std::make_unique<Built>();
  b->m = sptest::channel(3, 2, 5, codes);
  if (axisymmetric)
    for (double& y : b->m.geom.local_y) y += 1.0;
  in.counts = dorun::boundary_counts_of(b->m);
  in.axisymmetric = axisymmetric;
  build(*b, in);
  return b;
}

TEST(MakeWe, WeightsSumToTheArea) {
  struct Case {
    optest::Map2 f;
    bool curved;
    int n;
    double area, tol;
  } cases[] = {
      {optest::affine_map(), false, 3, 2.8, 1e-13},
      {optest::affine_map(), false, 6, 2.8, 1e-13},
      {optest::annulus_map(), true, 10, 0.75 * M_PI, 1e-11},
  };
  for (const Case& c : cases) {
    const dorun::MeshData m = optest::grid_mesh(c.n, 3, 2, c.f, c.curved);
    std::vector<double> we;
    std::ostringstream out;
    dorun::make_we(we, m, m.geom.jacobians, out);
    EXPECT_EQ(out.str(), "     Elemental mass matrices built.\n");
    EXPECT_NEAR(std::accumulate(we.begin(), we.end(), 0.0), c.area, c.tol);
  }
}

// Every allocation of the build may fail: it fails with std::bad_alloc and no other end.
// The threads' work storage was taken inside the element loop's region, where an
// exception ends the program (a 3D init under an address-space limit aborted so).
TEST(MakeLe, EveryFailedAllocationFailsTheBuildWithoutEndingTheProgram) {
  Built b;
  b.m = optest::grid_mesh(3, 2, 1, optest::affine_map(), false);
  build(b, dorun::LeInput{});
  int failed = 0;
  for (std::int64_t nth = 0;; ++nth) {
    dorun::ElementOps ops;
    std::ostringstream out;
    bool reached = false;
    {
      dorun::testing::AllocationFailure fail(nth);
      try {
        dorun::make_le(ops, b.m, b.sd, b.we, dorun::LeInput{}, out);
      } catch (const std::bad_alloc&) {
        ++failed;
      }
      reached = dorun::testing::allocation_failed();
    }
    if (!reached) break;
  }
  EXPECT_GT(failed, 10);
}

TEST(MakeLe, LaplacianSymmetricWithConstantsAsNullSpaceAndHelmholtzDefinite) {
  Built b;
  b.m = optest::grid_mesh(5, 2, 2, optest::annulus_map(), true);
  dorun::LeInput in;
  in.dt = 0.01;
  in.rkv = 50;
  build(b, in);
  const dorun::ElementOps& ops = b.ops;
  EXPECT_FALSE(ops.isneedwvel);
  EXPECT_TRUE(ops.he_b_fields_w.a.empty());
  EXPECT_DOUBLE_EQ(ops.lambda, (11.0 / 6.0) * 50 / 0.01);
  for (int e = 0; e < b.m.nelem; ++e) {
    const Mat l = full_matrix(ops.le_b_fields_p, ops.le_i_fields_p, ops, b.m, e, 0);
    EXPECT_LT((l - l.transpose()).cwiseAbs().maxCoeff(), 1e-12 * l.cwiseAbs().maxCoeff());
    EXPECT_LT((l * Eigen::VectorXd::Ones(b.m.nperel)).cwiseAbs().maxCoeff(), 1e-11);
    Eigen::SelfAdjointEigenSolver<Mat> es(0.5 * (l + l.transpose()));
    const Eigen::VectorXd ev = es.eigenvalues();
    EXPECT_NEAR(ev(0), 0.0, 1e-10);
    EXPECT_GT(ev(1), 1e-3);  // one zero eigenvalue only: the constants
    const Mat h = full_matrix(ops.he_b_fields_u, ops.he_i_fields_u, ops, b.m, e, 0);
    Eigen::SelfAdjointEigenSolver<Mat> hs(0.5 * (h + h.transpose()));
    EXPECT_GT(hs.eigenvalues()(0), 0.0);
    // u differs from p by lambda * WE on the diagonal only; v copies u bit for bit.
    const Mat d = h - l;
    for (int i = 0; i < b.m.nperel; ++i)
      EXPECT_NEAR(d(i, i), ops.lambda * b.we[e * b.m.nperel + i], 1e-9 * ops.lambda);
    EXPECT_EQ((d - Mat(d.diagonal().asDiagonal())).cwiseAbs().maxCoeff(), 0.0);
    EXPECT_EQ(full_matrix(ops.he_b_fields_v, ops.he_i_fields_v, ops, b.m, e, 0), h);
  }
  // Progress lines, one per element, then the closing line.
  EXPECT_NE(b.text.find("\n+         25.00% complete     \n+         50.00% complete     \n"),
            std::string::npos);
  EXPECT_NE(b.text.find("+        100.00% complete     \n       Static condensation matrices "
                        "built.\n"),
            std::string::npos);
}

TEST(MakeLe, ModeTermsPerFieldAndCounts) {
  Built b;
  b.m = optest::grid_mesh(4, 2, 1, optest::affine_map(), false);
  dorun::LeInput in;
  in.floq_active = true;
  in.floq_modes = {0.5, 2.0};
  in.counts[dorun::kVarP] = {10, 2, 8, 4};
  in.counts[dorun::kVarW] = {11, 3, 9, 5};
  in.axisymmetric = false;
  build(b, in);
  const dorun::ElementOps& ops = b.ops;
  ASSERT_EQ(ops.nfields(), 3);
  EXPECT_TRUE(ops.isneedwvel);
  EXPECT_FALSE(ops.he_b_fields_w.a.empty());
  for (int k = 1; k <= 2; ++k) {
    const double m2 = in.floq_modes[k - 1] * in.floq_modes[k - 1];
    for (int e = 0; e < b.m.nelem; ++e) {
      const Mat l0 = full_matrix(ops.le_b_fields_p, ops.le_i_fields_p, ops, b.m, e, 0);
      const Mat lk = full_matrix(ops.le_b_fields_p, ops.le_i_fields_p, ops, b.m, e, k);
      for (int i = 0; i < b.m.nperel; ++i)
        EXPECT_NEAR(lk(i, i) - l0(i, i), m2 * b.we[e * b.m.nperel + i], 1e-12);
      Eigen::SelfAdjointEigenSolver<Mat> es(0.5 * (lk + lk.transpose()));
      EXPECT_GT(es.eigenvalues()(0), 0.0);  // a nonzero wavenumber removes the null space
    }
  }
  // Not axisymmetric: plain counts everywhere.
  EXPECT_EQ(ops.nmh_fields[dorun::kVarP], (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(ops.nmd_fields[dorun::kVarW], (std::vector<int>{3, 3, 3}));
}

TEST(MakeLe, AxisymmetricCountsFollowTheWavenumberRules) {
  Built b;
  auto rect = [](double s, double t) -> std::array<double, 2> { return {2 * s, 1 + t}; };
  b.m = optest::grid_mesh(3, 1, 1, rect, false);
  dorun::LeInput in;
  in.axisymmetric = true;
  in.floq_active = true;
  in.floq_modes = {1.0, 2.0, 1e-12};
  for (int v = 0; v < 5; ++v) in.counts[v] = {10 + v, 1, 5 + v, 6};
  build(b, in);
  const auto& h = b.ops.nmh_fields;
  // fields 0..3 with m = 0, 1, 2, 1e-12.
  EXPECT_EQ(h[dorun::kVarP], (std::vector<int>{10, 5, 5, 10}));
  EXPECT_EQ(h[dorun::kVarU], (std::vector<int>{11, 6, 6, 11}));
  EXPECT_EQ(h[dorun::kVarV], (std::vector<int>{7, 7, 7, 7}));
  EXPECT_EQ(h[dorun::kVarW], (std::vector<int>{8, 13, 8, 8}));
  EXPECT_TRUE(h[dorun::kVarS].empty());
}

TEST(MakeLe, AxisymmetricAxisNodesAndRadialTerms) {
  Built b;
  auto rect = [](double s, double t) -> std::array<double, 2> { return {2 * s, t}; };
  b.m = optest::grid_mesh(4, 1, 1, rect, false);
  dorun::LeInput in;
  in.axisymmetric = true;
  in.wvel_active = true;
  build(b, in);
  const dorun::ElementOps& ops = b.ops;
  const Mat l = full_matrix(ops.le_b_fields_p, ops.le_i_fields_p, ops, b.m, 0, 0);
  const Mat u = full_matrix(ops.he_b_fields_u, ops.he_i_fields_u, ops, b.m, 0, 0);
  const Mat v = full_matrix(ops.he_b_fields_v, ops.he_i_fields_v, ops, b.m, 0, 0);
  const Mat w = full_matrix(ops.he_b_fields_w, ops.he_i_fields_w, ops, b.m, 0, 0);
  EXPECT_LT((l - l.transpose()).cwiseAbs().maxCoeff(), 1e-12);
  for (int i = 0; i < b.m.nperel; ++i) {
    const double r = b.m.geom.local_y[i], we = b.we[i];
    if (r == 0.0) {
      EXPECT_EQ(v(i, i), l(i, i));
      EXPECT_EQ(u(i, i), l(i, i));
    } else {
      EXPECT_NEAR(u(i, i) - l(i, i), ops.lambda * r * we, 1e-9 * ops.lambda);
      EXPECT_NEAR(v(i, i) - l(i, i), (1.0 / r + r * ops.lambda) * we, 1e-9 * ops.lambda);
    }
  }
  EXPECT_EQ(v, w);  // the base flow: m = 0 gives v and w the same terms
}

TEST(MakeLe, RebuildKeepsStorageOfTheSameShapeAndReplacesAnother) {
  Built b;
  b.m = optest::grid_mesh(4, 2, 1, optest::affine_map(), false);
  dorun::LeInput in;
  build(b, in);
  // The solver preparation takes the interior storage over for its inverses; a rebuild
  // of the same fields takes it back.
  const double* before = b.ops.he_i_fields_u.a.data();
  b.ops.invhe_i_fields_u = std::move(b.ops.he_i_fields_u);
  std::ostringstream out;
  dorun::make_le(b.ops, b.m, b.sd, b.we, in, out);
  EXPECT_EQ(b.ops.he_i_fields_u.a.data(), before);
  EXPECT_TRUE(b.ops.invhe_i_fields_u.a.empty());
  // A build with more fields must not write into the old, smaller storage.
  b.ops.invle_i_fields_p = std::move(b.ops.le_i_fields_p);
  in.isfourier3d = true;
  in.nfourier_planes = 4;
  in.sef_span = 2 * M_PI;
  dorun::make_le(b.ops, b.m, b.sd, b.we, in, out);
  EXPECT_EQ(b.ops.nfields(), 3);
  EXPECT_EQ(b.ops.fields_startindex, 1);
  EXPECT_EQ(b.ops.le_i_fields_p.a.size(), std::size_t(b.m.niperel) * b.m.niperel * 2 * 3);
  EXPECT_EQ(b.ops.he_b_fields_w.nfields, 3);
  EXPECT_EQ(b.ops.sef_z_omegas, (std::vector<double>{0.0, 1.0, 2.0}));
  // Mode k has wavenumber k - 1: its pressure diagonal exceeds mode 1's by (k-1)^2 WE.
  const Mat l1 = full_matrix(b.ops.le_b_fields_p, b.ops.le_i_fields_p, b.ops, b.m, 0, 1);
  const Mat l3 = full_matrix(b.ops.le_b_fields_p, b.ops.le_i_fields_p, b.ops, b.m, 0, 3);
  for (int i = 0; i < b.m.nperel; ++i) EXPECT_NEAR(l3(i, i) - l1(i, i), 4 * b.we[i], 1e-12);
}

TEST(MakeLe, RefusesNonPositiveTimeStepOrDiffusivity) {
  dorun::LeInput in;
  std::ostringstream out;
  EXPECT_TRUE(dorun::le_input_ok(in, out));
  in.dt = 0.0;
  EXPECT_FALSE(dorun::le_input_ok(in, out));
  in.dt = 0.01;
  in.scalar_active = true;
  in.scalar_diff = 0.0;
  EXPECT_FALSE(dorun::le_input_ok(in, out));
  Built b;
  b.m = optest::grid_mesh(3, 1, 1, optest::affine_map(), false);
  EXPECT_THROW(build(b, in), dorun::Fatal);
}

TEST(RadialArrays, AxisRuleAndPlanarDefaults) {
  auto rect = [](double s, double t) -> std::array<double, 2> { return {s, 2 * t}; };
  dorun::MeshData m = optest::grid_mesh(3, 1, 1, rect, false);
  m.nglobal_u = m.nglobal_v = m.nglobal_w = m.nglobal_x;
  m.global_number_u = m.global_number_v = m.global_number_w = m.global_number;
  // Two nodes moved next to the axis threshold.
  const int a = m.elem_num_map(0, 1), c = m.elem_num_map(1, 1);
  m.geom.local_y[a] = 5e-12;
  m.geom.local_y[c] = 1e-11;
  dorun::RadialArrays ra;
  dorun::make_radial_coordinate_matrices(ra, m, true, false);
  for (int p = 0; p < m.nperel; ++p) {
    const int g = m.global_number[p];
    const double y = m.geom.local_y[p];
    EXPECT_EQ(ra.radius_u[g], y);
    if (y <= double(1e-11f)) {
      EXPECT_TRUE(ra.radial_mask_x[g]);
      EXPECT_EQ(ra.one_on_r_and_zero_axis_v[g], 1.0);
    } else {
      EXPECT_FALSE(ra.radial_mask_w[g]);
      EXPECT_EQ(ra.one_on_r_and_zero_axis_x[g], 1.0 / y);
    }
  }
  EXPECT_FALSE(ra.radial_mask_x[m.global_number[c]]);  // 1e-11 lies above the threshold
  EXPECT_TRUE(ra.radius_s.empty());
  dorun::make_radial_coordinate_matrices(ra, m, false, false);
  for (double v : ra.one_on_r_and_zero_axis_u) EXPECT_EQ(v, 1.0);
  for (char k : ra.radial_mask_x) EXPECT_FALSE(k);
}

}  // namespace

namespace {

// The blocks of make_le agree with the element matrices formed densely from the metrics
// (the solver preparation's own test construction), u Helmholtz and all couplings, and
// the counts come from the channel's per-field numbering.
TEST(MakeLe, BlocksMatchTheDenseElementMatricesOfAChannel) {
  Built b;
  b.m = sptest::channel(3, 2, 5, {1111, 1111, 3333, 2222});
  dorun::LeInput in;
  in.dt = 0.02;
  in.rkv = 1.0;
  in.ti_order = 2;
  in.counts = dorun::boundary_counts_of(b.m);
  build(b, in);
  const double shift = 1.5 / 0.02;
  EXPECT_DOUBLE_EQ(b.ops.lambda, shift);
  const sptest::SplitBlocks want = sptest::split_operator(b.m, shift);
  auto near = [](const dorun::BlockArray& got, const std::vector<double>& ref) {
    ASSERT_EQ(got.a.size(), ref.size());
    double scale = 0, diff = 0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
      scale = std::max(scale, std::fabs(ref[k]));
      diff = std::max(diff, std::fabs(got.a[k] - ref[k]));
    }
    EXPECT_LT(diff, 1e-12 * scale);
  };
  near(b.ops.he_b_fields_u, want.bb);
  near(b.ops.he_i_fields_u, want.ii);
  near(b.ops.le_c_fields, want.bi);
  near(b.ops.le_ct_fields, want.ib);
  EXPECT_EQ(b.ops.nmh_fields[dorun::kVarU][0], b.m.var_bmaps.u.nhomog);
  EXPECT_EQ(b.ops.nmd_fields[dorun::kVarP][0], b.m.var_bmaps.p.ndirichlet);
}

}  // namespace

namespace {

// Elements that are translates of one another build one element's operators: in a
// uniform channel every element takes copies of the first one's boundary blocks and reads
// its interior and coupling blocks (stored_of), to the bit, and they are each element's
// own to their rounding; in the axisymmetric form only the elements at the same radii (one
// row) share, and an element whose weights differ by more than the rounding keeps its own.
TEST(MakeLe, TranslatedElementsTakeCopiesOfTheFirstOnesBlocks) {
  auto built = [](bool share, bool axisymmetric) {
    dorun::LeInput in;
    in.share_elements = share;
    return built_channel({1111, 1111, 3333, 2222}, axisymmetric, in);
  };
  for (bool axisymmetric : {false, true}) {
    const auto own = built(false, axisymmetric), shared = built(true, axisymmetric);
    const dorun::MeshData& m = own->m;
    const std::vector<int> from =
        dorun::same_elements(own->sd, own->we, m.geom.local_y, axisymmetric);
    EXPECT_EQ(from, axisymmetric ? (std::vector<int>{0, 0, 0, 3, 3, 3})
                                 : (std::vector<int>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(shared->ops.stored_of, from);
    EXPECT_TRUE(own->ops.stored_of.empty());
    const dorun::ElementOps& so = shared->ops;
    const dorun::ElementOps& oo = own->ops;
    struct Pair {
      const dorun::BlockArray *got, *mine;
      bool stored;  // read at stored_of[e]
    };
    for (const Pair& p : {Pair{&so.le_b_fields_p, &oo.le_b_fields_p, false},
                          {&so.le_i_fields_p, &oo.le_i_fields_p, true},
                          {&so.he_b_fields_u, &oo.he_b_fields_u, false},
                          {&so.he_i_fields_u, &oo.he_i_fields_u, true},
                          {&so.he_b_fields_v, &oo.he_b_fields_v, false},
                          {&so.le_c_fields, &oo.le_c_fields, true},
                          {&so.le_ct_fields, &oo.le_ct_fields, true}}) {
      double scale = 0.0;
      for (double x : p.mine->a) scale = std::max(scale, std::fabs(x));
      for (int e = 0; e < m.nelem; ++e) {
        const double* got = p.got->block(p.stored ? so.stored_of[std::size_t(e)] : e, 0);
        for (std::size_t k = 0; k < p.got->block_size(); ++k) {
          EXPECT_EQ(got[k], p.got->block(from[e], 0)[k]) << e << " " << k;
          EXPECT_NEAR(got[k], p.mine->block(e, 0)[k], 1e-12 * scale) << e << " " << k;
        }
      }
    }
    // Element 4's weights off by a part in 10^9: its own operators.
    std::vector<double> we = own->we;
    for (int i = 0; i < m.nperel; ++i) we[std::size_t(4 * m.nperel + i)] *= 1.0 + 1e-9;
    std::vector<int> want = from;
    want[4] = 4;
    EXPECT_EQ(dorun::same_elements(own->sd, we, m.geom.local_y, axisymmetric), want);
  }
}

// With skip_shared_blocks, an operator that is u's (v numbered as u off the axis form) gets
// no blocks of its own, and what is built is what a full build gives, bit for bit; v with
// a numbering of its own, or on the axis form, is built all the same.
TEST(MakeLe, SkippedSharedBlocksLeaveTheOthersAsTheFullBuild) {
  auto built = [](std::array<int, 4> codes, bool skip, bool axisymmetric) {
    dorun::LeInput in;
    in.skip_shared_blocks = skip;
    return built_channel(codes, axisymmetric, in);
  };
  const auto full = built({112, 112, 112, 112}, false, false);
  const auto skipped = built({112, 112, 112, 112}, true, false);
  EXPECT_EQ(full->ops.system_of[dorun::kVarV], dorun::kVarU);
  EXPECT_EQ(skipped->ops.system_of[dorun::kVarV], dorun::kVarU);
  EXPECT_FALSE(full->ops.he_b_fields_v.a.empty());
  EXPECT_TRUE(skipped->ops.he_b_fields_v.a.empty());
  EXPECT_TRUE(skipped->ops.he_i_fields_v.a.empty());
  EXPECT_EQ(skipped->ops.he_b_fields_u.a, full->ops.he_b_fields_u.a);
  EXPECT_EQ(skipped->ops.he_i_fields_u.a, full->ops.he_i_fields_u.a);
  EXPECT_EQ(skipped->ops.le_i_fields_p.a, full->ops.le_i_fields_p.a);
  EXPECT_EQ(skipped->ops.le_ct_fields.a, full->ops.le_ct_fields.a);

  for (const auto& own :
       {built({112, 112, 112, 212}, true, false), built({112, 112, 112, 112}, true, true)}) {
    EXPECT_EQ(own->ops.system_of[dorun::kVarV], dorun::kVarV);
    ASSERT_FALSE(own->ops.he_b_fields_v.a.empty());
    EXPECT_FALSE(own->ops.he_i_fields_v.a.empty());
  }
  // Off the axis form v's own blocks are u's copied.
  const auto& own = built({112, 112, 112, 212}, true, false);
  EXPECT_EQ(own->ops.he_b_fields_v.a, own->ops.he_b_fields_u.a);
}

}  // namespace
