// SPDX-License-Identifier: GPL-2.0-or-later
// Symmetry correction in two dimensions: after it the velocity has no normal component
// and the element's discrete vorticity vanishes at the nodes of a symmetry side;
// prescribed values stay; corners between two symmetry sides are at rest; a mesh without
// symmetry sides is left as it was.
#include "timeint/ti_symmetry.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>

#include "core/fatal.hpp"
#include "mesh/nml_vect.hpp"
#include "numerics/ordered_assembly.hpp"
#include "substep_problem.hpp"

namespace {

using substep_test::code;
using substep_test::Options;
using substep_test::Problem;

double uf(double x, double y) {
  return std::sin(x + 0.3 * y) + x * y;
}
double vf(double x, double y) {
  return std::cos(x) + y * y;
}

struct Sym {
  Problem pb;
  dorun::SymmetryData sy;
  std::vector<double> u, v;
};

// A parallelogram of nx x ny elements (inclined bottom side) with velocity codes (u and v
// digit) per side.
void prepare(Sym& s, int nx, int ny, const std::array<int, 4>& vcodes) {
  Options o;
  o.n = 6;
  o.nx = nx;
  o.ny = ny;
  o.map = [](double a, double b) -> std::array<double, 2> { return {a + 0.3 * b, b - 0.2 * a}; };
  for (int k = 0; k < 4; ++k) o.codes[k] = code(2, vcodes[k], vcodes[k], 1, 0);
  substep_test::build(s.pb, o);
  s.sy.mesh = &s.pb.m;
  s.sy.sd = &s.pb.sd;
  s.sy.we = s.pb.we;
  s.sy.inv_mg_u = s.pb.inv_mg_u;
  s.sy.inv_mg_v = s.pb.inv_mg_v;
  s.sy.normals = s.pb.nv;
  s.u = s.pb.sample(dorun::kVarU, uf);
  s.v = s.pb.sample(dorun::kVarV, vf);
}

// Normal velocity and vorticity of element e at the nodes of side side.
void check_side(const Sym& s, int e, int side, bool skip_vertices, double tol) {
  const dorun::MeshData& m = s.pb.m;
  const int np = m.nperel, n = m.nqdpts;
  std::vector<double> ue(np), ve(np), dvdx(np), dudy(np);
  for (int i = 0; i < np; ++i) {
    ue[i] = s.u[m.global_number_u[std::size_t(e) * np + i]];
    ve[i] = s.v[m.global_number_v[std::size_t(e) * np + i]];
  }
  dorun::ddx_real(s.pb.sd, e, ve, dvdx);
  dorun::ddy_real(s.pb.sd, e, ue, dudy);
  for (int k = 0; k < n; ++k) {
    if (skip_vertices && (k == 0 || k == n - 1)) continue;
    const int l = dorun::side_node(m.elem_num_map, side, k);
    const std::size_t at = s.pb.nv.at_2d(k, side, e);
    EXPECT_NEAR(s.pb.nv.nx_2d[at] * ue[l] + s.pb.nv.ny_2d[at] * ve[l], 0.0, tol) << k;
    EXPECT_NEAR(dvdx[l] - dudy[l], 0.0, 1e3 * tol) << k;
  }
}

// On a mesh whose boundary terms fill several threads the correction sums every
// unknown's element copies in the serial order: one thread and three give the same bits.
TEST(Symmetry2d, SameBitsOnOneAndThreeThreads) {
  Sym s;
  prepare(s, 60, 40, {5, 1, 2, 2});
  s.sy.elem_loop_parallel = true;
  const int saved = omp_get_max_threads();
  auto corrected = [&](int threads) {
    omp_set_num_threads(threads);
    std::vector<double> u = s.u, v = s.v;
    dorun::SymmetryWork work;
    dorun::symmetry_bndry_correction_2d(s.sy, u, v, &work);
    u.insert(u.end(), v.begin(), v.end());
    return u;
  };
  const std::vector<double> one = corrected(1);
  omp_set_num_threads(3);
  const dorun::MeshData& m = s.pb.m;
  ASSERT_EQ(dorun::entry_blocks(std::size_t(m.nelem) * m.nbperel, true), 3);
  const std::vector<double> three = corrected(3);
  omp_set_num_threads(saved);
  ASSERT_EQ(one.size(), three.size());
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], three[i]) << i;
  EXPECT_NE(one, [&] {
    std::vector<double> u = s.u;
    u.insert(u.end(), s.v.begin(), s.v.end());
    return u;
  }());
}

TEST(Symmetry2d, NoNormalFlowAndNoVorticityOnTheSide) {
  Sym s;
  prepare(s, 1, 2, {5, 1, 2, 2});  // symmetry bottom, wall top, free left and right
  const std::vector<double> u0 = s.u;
  dorun::symmetry_bndry_correction_2d(s.sy, s.u, s.v);
  check_side(s, 0, 0, false, 1e-12);
  // Interior unknowns are never touched.
  for (std::size_t i = s.pb.m.var_bmaps.u.nbndry; i < s.u.size(); ++i) EXPECT_EQ(s.u[i], u0[i]);
}

TEST(Symmetry2d, PrescribedValuesStay) {
  Sym s;
  prepare(s, 1, 2, {5, 1, 1, 2});  // the left wall meets the symmetry side
  const std::vector<double> u0 = s.u, v0 = s.v;
  dorun::symmetry_bndry_correction_2d(s.sy, s.u, s.v);
  const auto& vu = s.pb.m.var_bmaps.u;
  for (int g = vu.nhomog; g < vu.nbndry; ++g) EXPECT_EQ(s.u[g], u0[g]);
  for (int g = s.pb.m.var_bmaps.v.nhomog; g < s.pb.m.var_bmaps.v.nbndry; ++g)
    EXPECT_EQ(s.v[g], v0[g]);
  // Off the prescribed corner the side still has no normal flow.
  const dorun::MeshData& m = s.pb.m;
  for (int k = 1; k < m.nqdpts; ++k) {
    const int l = dorun::side_node(m.elem_num_map, 0, k);
    const std::size_t at = s.pb.nv.at_2d(k, 0, 0);
    EXPECT_NEAR(s.pb.nv.nx_2d[at] * s.u[m.global_number_u[l]] +
                    s.pb.nv.ny_2d[at] * s.v[m.global_number_v[l]],
                0.0, 1e-12);
  }
}

TEST(Symmetry2d, CornerOfTwoSymmetrySidesAtRest) {
  Sym s;
  prepare(s, 1, 1, {5, 1, 5, 2});  // symmetry bottom and left
  dorun::symmetry_bndry_correction_2d(s.sy, s.u, s.v);
  const dorun::MeshData& m = s.pb.m;
  const int corner = m.elem_num_map(0, 0);
  EXPECT_EQ(s.u[m.global_number_u[corner]], 0.0);
  EXPECT_EQ(s.v[m.global_number_v[corner]], 0.0);
  // Both sides keep no normal flow along their whole length, but for the end on the
  // top wall, whose prescribed value stands.
  for (int side : {0, 3})
    for (int k = 0; k < m.nqdpts; ++k) {
      const int l = dorun::side_node(m.elem_num_map, side, k);
      if (m.global_number_u[l] >= m.var_bmaps.u.nhomog) continue;
      const std::size_t at = s.pb.nv.at_2d(k, side, 0);
      EXPECT_NEAR(s.pb.nv.nx_2d[at] * s.u[m.global_number_u[l]] +
                      s.pb.nv.ny_2d[at] * s.v[m.global_number_v[l]],
                  0.0, 1e-12);
    }
}

// A flow that has diverged into one element of a symmetry side: its side system is not
// solved (LAPACK refuses NaN) and the side's values come back as NaN, for the step's
// divergence check; the element above keeps its values.
TEST(Symmetry2d, DivergedElementLeavesItsSideNotANumber) {
  Sym s;
  prepare(s, 1, 2, {5, 1, 2, 2});  // element 0 holds the symmetry side
  const dorun::MeshData& m = s.pb.m;
  const std::size_t first_interior = std::size_t(m.var_bmaps.u.nbndry);  // element 0's
  s.u[first_interior] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> u0 = s.u;
  dorun::symmetry_bndry_correction_2d(s.sy, s.u, s.v);
  for (int k = 0; k < m.nqdpts; ++k) {
    const int l = dorun::side_node(m.elem_num_map, 0, k);
    EXPECT_TRUE(std::isnan(s.u[m.global_number_u[l]])) << k;
    EXPECT_TRUE(std::isnan(s.v[m.global_number_v[l]])) << k;
  }
  for (int l = 0; l < m.nperel; ++l) {  // element 1, above, has no node on the side
    const std::size_t g = m.global_number_u[std::size_t(m.nperel) + l];
    EXPECT_NEAR(s.u[g], u0[g], 1e-14) << l;
  }
}

TEST(Symmetry2d, WithoutSymmetrySidesNothingChanges) {
  Sym s;
  prepare(s, 2, 2, {1, 1, 2, 3});
  const std::vector<double> u0 = s.u, v0 = s.v;
  dorun::symmetry_bndry_correction_2d(s.sy, s.u, s.v);
  for (std::size_t i = 0; i < s.u.size(); ++i) EXPECT_NEAR(s.u[i], u0[i], 1e-14);
  for (std::size_t i = 0; i < s.v.size(); ++i) EXPECT_NEAR(s.v[i], v0[i], 1e-14);
}

}  // namespace

namespace {

// A side system without normals is singular: the run stops instead of writing Inf/NaN.
TEST(Symmetry2d, SingularSideSystemStops) {
  Sym s;
  prepare(s, 1, 1, {5, 1, 2, 2});
  const std::vector<double> zeros(s.pb.nv.nx_2d.size(), 0.0);
  s.sy.normals.nx_2d = zeros;
  s.sy.normals.ny_2d = zeros;
  const std::vector<double> u0 = s.u;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(dorun::symmetry_bndry_correction_2d(s.sy, s.u, s.v), dorun::Fatal);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.u, u0);
}

}  // namespace
