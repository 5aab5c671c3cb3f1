// SPDX-License-Identifier: GPL-2.0-or-later
// Advection terms against the analytic -(u.grad)u of linear and quadratic velocity fields,
// which collocation differentiates exactly on affine elements of high enough order:
// every form, planar, axisymmetric with and without swirl (axis nodes included), 3D, and
// the scalar term; assembled at every global unknown, serially and in parallel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "advect_fixture.hpp"
#include "case_name.hpp"

namespace {

using advtest::AdvMesh;
using advtest::Quad;
using dorun::AdvectionKernelData;

constexpr double kAxisTol = double(1e-11f);

enum class Geo { planar, axisym, three_d };

struct Case {
  const char* name;
  Geo geo;
  bool swirl;
  int form;
  bool quadratic;
};

// Velocity components: linear or quadratic, not divergence-free (so the skew-symmetric
// form differs from the others by -u div(u) / 2).
std::array<Quad, 3> velocity(bool quadratic) {
  std::array<Quad, 3> q;
  q[0].c = {0.7, 1.1, -0.4, 0.3, 0, 0, 0, 0, 0, 0};
  q[1].c = {-0.2, 0.5, 0.9, -0.6, 0, 0, 0, 0, 0, 0};
  q[2].c = {0.4, -0.8, 0.35, 0.25, 0, 0, 0, 0, 0, 0};
  if (quadratic) {
    const std::array<double, 6> a = {0.3, -0.5, 0.2, 0.15, -0.25, 0.1};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 6; ++k) q[c].c[4 + k] = a[(k + 2 * c) % 6] * (c == 1 ? -1.0 : 1.0);
  }
  return q;
}

// -(u.grad)u in the requested form at point p (cylindrical terms where r > the tolerance
// in axisymmetric runs), components u, v, w.
std::array<double, 3> expected(const Case& c, const std::array<Quad, 3>& q,
                               const std::array<double, 3>& p) {
  const int nd = c.geo == Geo::three_d ? 3 : 2;
  std::array<double, 3> vel = {q[0](p), q[1](p), (c.swirl || nd == 3) ? q[2](p) : 0.0};
  std::array<double, 3> conv{}, out{};
  double div = 0.0;
  for (int k = 0; k < 3; ++k) {
    const auto g = q[k].grad(p);
    for (int d = 0; d < nd; ++d) conv[k] += vel[d] * g[d];
    if (k < nd) div += g[k];
  }
  if (!c.swirl && nd == 2) conv[2] = 0.0;
  const double r = p[1];
  if (c.geo == Geo::axisym && r > kAxisTol) {
    conv[1] -= vel[2] * vel[2] / r;
    conv[2] += vel[1] * vel[2] / r;
    div += vel[1] / r;
  }
  int form = c.form;
  if (c.geo == Geo::axisym && form == 2) form = 1;
  for (int k = 0; k < 3; ++k)
    out[k] = (form == 1 || form == 2) ? -conv[k] : -conv[k] - 0.5 * vel[k] * div;
  return out;
}

void build(AdvMesh& s, Geo geo) {
  if (geo == Geo::three_d) {
    advtest::make_3d(s, 5, 2, 1.5, 0.8, 1.2);
  } else if (geo == Geo::axisym) {
    // Rectangles from the axis (y = 0) up to r = 1.5.
    advtest::make_2d(s, 6, 2, 2, [](double a, double b) -> std::array<double, 2> {
      return {0.3 + 2.0 * a, 1.5 * b};
    });
  } else {
    advtest::make_2d(s, 6, 2, 2, optest::affine_map());
  }
}

class AdvectionForms : public ::testing::TestWithParam<Case> {};

TEST_P(AdvectionForms, AssembledTermEqualsAnalyticAtEveryUnknown) {
  const Case c = GetParam();
  AdvMesh s;
  build(s, c.geo);
  const dorun::MeshData& m = s.mesh;
  const auto q = velocity(c.quadratic);
  const std::size_t ng = std::size_t(m.nglobal_x), ne = std::size_t(m.nelemental);

  // Global fields and the analytic result at every unknown, from element-local positions.
  std::array<std::vector<double>, 3> vel, want;
  for (int k = 0; k < 3; ++k) {
    vel[k].assign(ng, 0.0);
    want[k].assign(ng, 0.0);
  }
  std::array<std::vector<double>, 6> deriv;  // dudx dudy dvdx dvdy dwdx dwdy
  for (auto& d : deriv) d.assign(ne, 0.0);
  for (std::size_t k = 0; k < ne; ++k) {
    const auto p = s.at(k);
    const int g = m.global_number[k];
    const auto ex = expected(c, q, p);
    for (int comp = 0; comp < 3; ++comp) {
      vel[comp][g] = q[comp](p);
      want[comp][g] = ex[comp];
      const auto gr = q[comp].grad(p);
      deriv[2 * comp][k] = gr[0];
      deriv[2 * comp + 1][k] = gr[1];
    }
  }
  AdvectionKernelData kd;
  kd.sd = &s.sd;
  kd.advection_form = c.form;
  kd.axisymmetric = c.geo == Geo::axisym;
  kd.local_y = m.geom.local_y;
  kd.dudx_el3 = deriv[0];
  kd.dudy_el3 = deriv[1];
  kd.dvdx_el3 = deriv[2];
  kd.dvdy_el3 = deriv[3];
  kd.dwdx_el3 = deriv[4];
  kd.dwdy_el3 = deriv[5];

  for (bool parallel : {false, true}) {
    std::array<std::vector<double>, 3> got;
    for (auto& g : got) g.assign(ng, 123.0);  // stale contents must not matter
    const auto as = s.assembly(parallel);
    if (c.geo == Geo::three_d)
      dorun::advection_rhs_3d(kd, as, vel[0], vel[1], vel[2], got[0], got[1], got[2]);
    else if (c.swirl)
      dorun::advection_rhs_2d_w(kd, as, vel[0], vel[1], vel[2], got[0], got[1], got[2]);
    else
      dorun::advection_rhs_2d(kd, as, vel[0], vel[1], got[0], got[1]);
    const int ncomp = (c.geo == Geo::three_d || c.swirl) ? 3 : 2;
    for (int comp = 0; comp < ncomp; ++comp)
      for (std::size_t g = 0; g < ng; ++g)
        ASSERT_NEAR(got[comp][g], want[comp][g], 1e-10 * (1.0 + std::fabs(want[comp][g])))
            << c.name << " parallel=" << parallel << " component " << comp << " unknown " << g;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllForms, AdvectionForms,
    ::testing::Values(Case{"planar_conv_lin", Geo::planar, false, 1, false},
                      Case{"planar_conv_quad", Geo::planar, false, 1, true},
                      Case{"planar_rot_quad", Geo::planar, false, 2, true},
                      Case{"planar_skew_lin", Geo::planar, false, 3, false},
                      Case{"planar_skew_quad", Geo::planar, false, 3, true},
                      Case{"planar_swirl_conv_quad", Geo::planar, true, 1, true},
                      Case{"planar_swirl_rot_quad", Geo::planar, true, 2, true},
                      Case{"planar_swirl_skew_quad", Geo::planar, true, 3, true},
                      Case{"axi_conv_quad", Geo::axisym, false, 1, true},
                      Case{"axi_rot_is_conv_quad", Geo::axisym, false, 2, true},
                      Case{"axi_skew_lin", Geo::axisym, false, 3, false},
                      Case{"axi_skew_quad", Geo::axisym, false, 3, true},
                      Case{"axi_swirl_conv_quad", Geo::axisym, true, 1, true},
                      Case{"axi_swirl_rot_is_conv_quad", Geo::axisym, true, 2, true},
                      Case{"axi_swirl_skew_quad", Geo::axisym, true, 3, true},
                      Case{"box_conv_lin", Geo::three_d, false, 1, false},
                      Case{"box_conv_quad", Geo::three_d, false, 1, true},
                      Case{"box_rot_quad", Geo::three_d, false, 2, true},
                      Case{"box_skew_quad", Geo::three_d, false, 3, true},
                      Case{"box_form0_is_skew", Geo::three_d, false, 0, true},
                      Case{"box_form4_is_skew", Geo::three_d, false, 4, true}),
    dorun::CaseName());

// Solid-body swirl w = Omega r: both forms give exactly the centripetal Omega^2 r in v.
TEST(AdvectionKernels, SolidBodySwirlGivesTheSameCentripetalTermInBothForms) {
  AdvMesh s;
  build(s, Geo::axisym);
  const dorun::MeshData& m = s.mesh;
  const int np = m.nperel;
  const double omega = 1.7;
  std::vector<double> zero(std::size_t(m.nelemental), 0.0), wy(std::size_t(m.nelemental), omega);
  AdvectionKernelData kd;
  kd.sd = &s.sd;
  kd.axisymmetric = true;
  kd.local_y = m.geom.local_y;
  kd.dudx_el3 = kd.dudy_el3 = kd.dvdx_el3 = kd.dvdy_el3 = kd.dwdx_el3 = zero;
  kd.dwdy_el3 = wy;
  dorun::AdvectWork work(np);
  std::vector<double> u(np, 0.0), v(np, 0.0), w(np);
  std::array<std::vector<double>, 3> conv, skew;
  for (int e = 0; e < m.nelem; ++e) {
    for (int i = 0; i < np; ++i) w[i] = omega * m.geom.local_y[std::size_t(e) * np + i];
    for (auto* res : {&conv, &skew}) {
      for (auto& r : *res) r.assign(np, -9.0);
      kd.advection_form = res == &conv ? 1 : 3;
      dorun::make_local_accel_vect_2d_w(kd, e, u, v, w, (*res)[0], (*res)[1], (*res)[2], work);
    }
    for (int i = 0; i < np; ++i) {
      const double r = m.geom.local_y[std::size_t(e) * np + i];
      const double want = r > kAxisTol ? w[i] * w[i] / r : 0.0;
      EXPECT_EQ(conv[0][i], 0.0);
      EXPECT_EQ(conv[1][i], want);
      EXPECT_EQ(conv[2][i], 0.0);
      EXPECT_EQ(skew[1][i], conv[1][i]);
      EXPECT_NEAR(skew[0][i], 0.0, 1e-13);
      EXPECT_NEAR(skew[2][i], 0.0, 1e-13);
    }
  }
}

// The scalar term -(u.grad)s of a quadratic scalar, 2D and 3D, at every unknown.
TEST(ScalarAdvection, AssembledTermEqualsAnalytic) {
  for (Geo geo : {Geo::planar, Geo::three_d}) {
    AdvMesh s;
    build(s, geo);
    const dorun::MeshData& m = s.mesh;
    const auto q = velocity(true);
    Quad sc;
    sc.c = {1.0, 0.2, -0.3, 0.4, 0.5, -0.6, 0.7, 0.1, -0.2, 0.3};
    const std::size_t ng = std::size_t(m.nglobal_x);
    std::array<std::vector<double>, 3> vel;
    for (auto& v : vel) v.assign(ng, 0.0);
    std::vector<double> sg(ng), want(ng), got(ng, 5.0);
    const int nd = geo == Geo::three_d ? 3 : 2;
    for (std::size_t k = 0; k < std::size_t(m.nelemental); ++k) {
      const auto p = s.at(k);
      const int g = m.global_number[k];
      for (int c = 0; c < 3; ++c) vel[c][g] = q[c](p);
      sg[g] = sc(p);
      const auto gr = sc.grad(p);
      double sum = 0.0;
      for (int d = 0; d < nd; ++d) sum += vel[d][g] * gr[d];
      want[g] = -sum;
    }
    const std::span<const double> w =
        nd == 3 ? std::span<const double>(vel[2]) : std::span<const double>();
    dorun::advection_rhs_s(s.sd, s.assembly(false), vel[0], vel[1], w, sg, got);
    for (std::size_t g = 0; g < ng; ++g)
      ASSERT_NEAR(got[g], want[g], 1e-10 * (1.0 + std::fabs(want[g]))) << "unknown " << g;
  }
}

// An element that carries one unknown at two of its nodes (periodic across one element):
// both nodes add their weighted values, and with the inverse mass assembled the same way
// the result is their weighted mean.
TEST(ScalarAdvection, RepeatedUnknownWithinOneElementIsTheWeightedMean) {
  AdvMesh s;
  advtest::make_2d(s, 4, 1, 1, optest::affine_map());
  dorun::MeshData& m = s.mesh;
  const int np = m.nperel;
  // Local node 1 (a vertex) shares the number of local node 0.
  const int g0 = m.global_number_s[0], g1 = m.global_number_s[1];
  for (int& g : m.global_number_s)
    if (g == g1) g = g0;
  s.inv_mg = advtest::inv_mass(m.global_number_s, m.nglobal_s, s.we);
  std::vector<double> u(m.nglobal_x), v(m.nglobal_x), sg(m.nglobal_s), got(m.nglobal_s);
  for (int k = 0; k < np; ++k) {
    u[m.global_number[k]] = 1.0 + m.geom.local_x[k];
    v[m.global_number[k]] = 0.5 - m.geom.local_y[k];
    sg[m.global_number_s[k]] = m.geom.local_x[k] * m.geom.local_x[k] + 3.0 * m.geom.local_y[k];
  }
  dorun::advection_rhs_s(s.sd, s.assembly(false), u, v, {}, sg, got);
  // The element term on the gathered values, by the kernel itself.
  std::vector<double> ul(np), vl(np), sl(np), fs(np);
  for (int k = 0; k < np; ++k) {
    ul[k] = u[m.global_number_u[k]];
    vl[k] = v[m.global_number_v[k]];
    sl[k] = sg[m.global_number_s[k]];
  }
  dorun::AdvectWork work(np);
  dorun::make_loc_accel_vect_s(s.sd, 0, ul, vl, {}, sl, fs, work);
  const double mean = (s.we[0] * fs[0] + s.we[1] * fs[1]) / (s.we[0] + s.we[1]);
  EXPECT_NEAR(got[g0], mean, 1e-13 * (1.0 + std::fabs(mean)));
  EXPECT_NE(fs[0], fs[1]);  // the two contributions differ, so a lost one would show
}

}  // namespace
