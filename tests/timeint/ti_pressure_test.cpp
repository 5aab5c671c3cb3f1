// SPDX-License-Identifier: GPL-2.0-or-later
// Pressure substep on small meshes against exact pressures: with the intermediate
// velocity u* = dt grad p + v0 (v0 polynomial and divergence free), the pressure Poisson
// problem has the solution p whatever boundary flux terms are used, provided each gives
// dp/dn; the correction then returns v0.
#include "timeint/ti_pressure.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "case_name.hpp"
#include "numerics/ordered_assembly.hpp"
#include "substep_problem.hpp"

namespace {

using substep_test::code;
using substep_test::Options;
using substep_test::Problem;

// Exact pressure (degree 3) and its gradient; a divergence-free v0 = curl of psi.
double p_ex(double x, double y) {
  return x * x * x - 3 * x * y * y + 0.3 * x * x * y + y + 2.0;
}
double px(double x, double y) {
  return 3 * x * x - 3 * y * y + 0.6 * x * y;
}
double py(double x, double y) {
  return -6 * x * y + 0.3 * x * x + 1.0;
}
// psi = x^2 y^2 + x y^3 / 3: v0 = (psi_y, -psi_x).
double v0x(double x, double y) {
  return 2 * x * x * y + x * y * y;
}
double v0y(double x, double y) {
  return -(2 * x * y * y + y * y * y / 3.0);
}

struct PressureSetup {
  Problem pb;
  dorun::PressureSubstep ps;
  std::vector<int> p_handles;
  std::vector<double> zero_u, zero_v, adv_u, adv_v;
};

// Pressure boundary functions: the outward normal derivative of p_ex on each side of the
// (possibly shifted) unit square.
void prepare(PressureSetup& s, const Options& o, bool high_order) {
  substep_test::build(s.pb, o);
  Problem& pb = s.pb;
  // n . grad p with the unit outward normal of each side (unit-square sides in the
  // axisymmetric strip, the parallelogram's sides otherwise).
  const double a = 1.0 / std::sqrt(1.04), b = 1.0 / std::sqrt(1.09);
  const std::array<std::array<double, 2>, 4> n =
      o.axisymmetric ? std::array<std::array<double, 2>, 4>{{{0, -1}, {0, 1}, {-1, 0}, {1, 0}}}
                     : std::array<std::array<double, 2>, 4>{
                           {{-0.2 * a, -a}, {0.2 * a, a}, {-b, 0.3 * b}, {b, -0.3 * b}}};
  std::array<std::string, 4> texts;
  for (int k = 0; k < 4; ++k) {
    std::ostringstream t;
    t.precision(17);
    t << "(" << n[k][0] << ")*(3*x^2-3*y^2+0.6*x*y)+(" << n[k][1] << ")*(-6*x*y+0.3*x^2+1)";
    texts[k] = t.str();
  }
  s.p_handles = pb.functions(texts);
  dorun::PressureSubstep& ps = s.ps;
  ps.mesh = &pb.m;
  ps.sd = &pb.sd;
  ps.we = pb.we;
  ps.local_x = pb.m.geom.local_x;
  ps.local_y = pb.m.geom.local_y;
  ps.inv_mg_u = pb.inv_mg_u;
  ps.inv_mg_v = pb.inv_mg_v;
  ps.radius_u = pb.ra.radius_u;
  ps.radius_v = pb.ra.radius_v;
  ps.lhh = pb.system(dorun::kVarP);
  ps.pbc = pb.bl.pbc();
  ps.pnbc_sides = {dorun::BcField::p, pb.nv.n_mag_2d, pb.m.global_number_p,
                   pb.m.var_bmaps.p.nhomog};
  ps.poutletbc = pb.bl.poutletbc();
  ps.p_fns = {&pb.fns, s.p_handles};
  s.zero_u.assign(pb.m.nglobal_u, 0.0);
  s.zero_v.assign(pb.m.nglobal_v, 0.0);
  // The high-order condition at order 1 reduces to n . A: A = grad p gives dp/dn.
  s.adv_u = pb.sample(dorun::kVarU, px);
  s.adv_v = pb.sample(dorun::kVarV, py);
  ps.u_lev = {s.zero_u, s.zero_u, s.zero_u};
  ps.v_lev = {s.zero_v, s.zero_v, s.zero_v};
  ps.adv_u_rhs = s.adv_u;
  ps.adv_v_rhs = s.adv_v;
  ps.t = 0.0;
  ps.dt = o.dt;
  ps.rkv = o.rkv;
  ps.ti_order = 1;
  ps.high_order_pbc = high_order;
  ps.axisymmetric = o.axisymmetric;
}

struct Case {
  const char* name;
  std::array<int, 4> pcodes;  // pressure digit of bottom, top, left, right
  bool high_order;
  bool axisymmetric;
  bool parallel;
};

class PressureExact : public ::testing::TestWithParam<Case> {};

TEST_P(PressureExact, RecoversPressureAndDivergenceFreeVelocity) {
  const Case& c = GetParam();
  PressureSetup s;
  Options o;
  o.n = 5;
  o.nx = 2;
  o.ny = 3;
  // Off the axis in axisymmetric runs; a parallelogram otherwise (non-trivial normals).
  if (c.axisymmetric)
    o.map = [](double a, double b) -> std::array<double, 2> { return {a, 0.5 + b}; };
  else
    o.map = [](double a, double b) -> std::array<double, 2> { return {a + 0.3 * b, b - 0.2 * a}; };
  for (int k = 0; k < 4; ++k) o.codes[k] = code(c.pcodes[k], 1, 1, 1, 0);
  o.axisymmetric = c.axisymmetric;
  prepare(s, o, c.high_order);
  s.ps.elem_loop_parallel = c.parallel;
  Problem& pb = s.pb;
  const double dt = o.dt;
  auto r_of = [&](double y) { return c.axisymmetric ? y : 1.0; };
  std::vector<double> u = pb.sample(dorun::kVarU, [&](double x, double y) {
    return r_of(y) * (dt * px(x, y) + (c.axisymmetric ? 0.0 : v0x(x, y)));
  });
  std::vector<double> v = pb.sample(dorun::kVarV, [&](double x, double y) {
    return r_of(y) * (dt * py(x, y) + (c.axisymmetric ? 0.0 : v0y(x, y)));
  });
  std::vector<double> p = pb.sample(dorun::kVarP, p_ex);  // Dirichlet and outlet values
  const std::vector<double> exact = p;
  dorun::PressureWork work;
  dorun::pressure_from_poisson_2d(s.ps, u, v, p, work);
  // Pure Neumann: the solution is fixed only up to a constant.
  const bool bordered = pb.m.var_bmaps.p.ndirichlet == 0;
  const double shift = bordered ? exact[0] - p[0] : 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i] + shift, exact[i], 1e-9) << i;
  // The correction leaves v0 (times r), which is divergence free.
  const std::vector<double> ux =
      pb.sample(dorun::kVarU, [&](double x, double y) { return c.axisymmetric ? 0.0 : v0x(x, y); });
  const std::vector<double> vy =
      pb.sample(dorun::kVarV, [&](double x, double y) { return c.axisymmetric ? 0.0 : v0y(x, y); });
  for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(u[i], ux[i], 1e-9) << i;
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], vy[i], 1e-9) << i;
  std::vector<double> div(pb.m.nglobal_p, 0.0);
  dorun::pressure_divergence_rhs(s.ps, u, v, {}, div);
  for (double d : div) EXPECT_NEAR(d, 0.0, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, PressureExact,
    ::testing::Values(Case{"dirichlet", {1, 1, 1, 1}, false, false, false},
                      Case{"dirichlet_parallel", {1, 1, 1, 1}, false, false, true},
                      Case{"neumann_bottom_top", {2, 2, 1, 1}, false, false, false},
                      Case{"pure_neumann", {2, 2, 2, 2}, false, false, false},
                      Case{"outlet_right", {1, 2, 1, 3}, false, false, false},
                      Case{"high_order_top", {1, 0, 2, 1}, true, false, false},
                      Case{"high_order_all", {0, 0, 0, 0}, true, false, false},
                      Case{"axi_neumann", {2, 2, 1, 1}, false, true, false},
                      Case{"axi_outlet", {2, 1, 1, 3}, false, true, false},
                      Case{"axi_high_order", {0, 1, 2, 0}, true, true, false}),
    dorun::CaseName());

}  // namespace

namespace {

// The viscous part of the high-order condition, -nu curl(omega~), for levels u = 0,
// v = x^2 (omega = 2x): planar (0, 2 nu); axisymmetric r (-(1/r) d(r omega)/dr, d omega/dx)
// = (-2x nu, 2 r nu) on every element with a side on the condition's boundary (the top
// row of two), zero elsewhere. Equal levels give no time-derivative term, so each listed
// node receives nml . (A + lsol). At every order: a first-order run takes the term from the
// newest level (without it, its steady state would miss the viscous flux nu curl omega).
TEST(PressureHighOrder, CurlOfVorticityAndNodeTerms) {
  for (int c = 0; c < 6; ++c) {
    const int order = 1 + c / 2;
    const bool axi = c % 2 == 1;
    PressureSetup s;
    Options o;
    o.n = 4;
    o.nx = 2;
    o.ny = 3;
    o.map = [](double a, double b) -> std::array<double, 2> { return {a, 0.5 + b}; };
    o.codes = {code(1, 1, 1, 1, 0), code(0, 1, 1, 1, 0), code(1, 1, 1, 1, 0), code(1, 1, 1, 1, 0)};
    o.axisymmetric = axi;
    prepare(s, o, true);
    Problem& pb = s.pb;
    const std::vector<double> vx2 = pb.sample(dorun::kVarV, [](double x, double) { return x * x; });
    s.ps.v_lev = {vx2, vx2, vx2};
    s.ps.ti_order = order;
    s.ps.step_order = order;
    std::vector<double> rhs(pb.m.nglobal_p, 0.0);
    dorun::PressureWork work;
    dorun::pressure_high_order_terms(s.ps, rhs, work);
    const double nu = 1.0 / o.rkv;
    const auto& pbc_elems = pb.bl.pbc().side_elems;
    ASSERT_EQ(pbc_elems.size(), 2u);
    for (int e = 0; e < pb.m.nelem; ++e) {
      const bool listed = std::find(pbc_elems.begin(), pbc_elems.end(), e) != pbc_elems.end();
      for (int k = 0; k < pb.m.nperel; ++k) {
        const std::size_t i = std::size_t(e) * pb.m.nperel + k;
        const double x = pb.m.geom.local_x[i], r = pb.m.geom.local_y[i];
        const double ex = !listed ? 0.0 : axi ? -2 * x * nu : 0.0;
        const double ey = !listed ? 0.0 : axi ? 2 * r * nu : 2 * nu;
        EXPECT_NEAR(work.lsol_x[i], ex, 1e-11) << order;
        EXPECT_NEAR(work.lsol_y[i], ey, 1e-11) << order;
      }
    }
    const dorun::BcList& l = pb.bl.pbc();
    ASSERT_GT(l.n, 0);
    for (int i = 0; i < l.n; ++i) {
      const int el = l.indx_el[i];
      const double x = pb.m.geom.local_x[el], y = pb.m.geom.local_y[el];
      const double r = axi ? y : 1.0;
      const double want = l.nml_x[i] * (r * px(x, y) + work.lsol_x[el]) +
                          l.nml_y[i] * (r * py(x, y) + work.lsol_y[el]);
      EXPECT_NEAR(rhs[pb.m.global_number_p[el]], want, 1e-11);
    }
  }
}

}  // namespace

namespace {

// The whole substep on a mesh large enough for its element loops to be split over
// threads gives the same bits on one thread and on three: the divergence, the curl of
// the vorticity on the listed elements, the node terms, the condensed solve and the
// r-weighted gradient correction of an axisymmetric run with high-order, outlet and
// Neumann sides.
TEST(PressureThreads, AxisymmetricSubstepIsTheSameOnOneAndThreeThreads) {
  PressureSetup s;
  Options o;
  o.n = 9;
  o.nx = 25;
  o.ny = 25;
  o.map = [](double a, double b) -> std::array<double, 2> { return {a, 0.5 + b}; };
  for (int k = 0; k < 4; ++k) o.codes[k] = code(std::array<int, 4>{0, 3, 2, 0}[k], 1, 1, 1, 0);
  o.axisymmetric = true;
  prepare(s, o, true);
  Problem& pb = s.pb;
  s.ps.elem_loop_parallel = true;
  s.ps.ti_order = 2;
  const auto f = [](double x, double y) { return std::sin(3 * x) * y * y + x; };
  const auto g = [](double x, double y) { return std::cos(2 * y) * x - y * y; };
  const std::vector<double> u1 = pb.sample(dorun::kVarU, f), v1 = pb.sample(dorun::kVarV, g);
  const std::vector<double> u0 = pb.sample(dorun::kVarU, g), v0 = pb.sample(dorun::kVarV, f);
  s.ps.u_lev = {u1, u0, u1};
  s.ps.v_lev = {v1, v0, v0};
  const int saved = omp_get_max_threads();
  auto substep = [&](int threads) {
    omp_set_num_threads(threads);
    std::vector<double> u = u1, v = v0, p = pb.sample(dorun::kVarP, p_ex);
    dorun::PressureWork work;
    dorun::pressure_from_poisson_2d(s.ps, u, v, p, work);
    u.insert(u.end(), v.begin(), v.end());
    u.insert(u.end(), p.begin(), p.end());
    return u;
  };
  const std::vector<double> one = substep(1);
  omp_set_num_threads(3);
  ASSERT_EQ(dorun::element_team(std::int64_t(pb.m.nelem) * pb.m.nperel), 3);
  const std::vector<double> three = substep(3);
  omp_set_num_threads(saved);
  ASSERT_EQ(one.size(), three.size());
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], three[i]) << i;
}

}  // namespace
