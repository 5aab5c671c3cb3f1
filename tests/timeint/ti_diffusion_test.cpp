// SPDX-License-Identifier: GPL-2.0-or-later
// Viscous and scalar diffusion substeps on small meshes against exact solutions. With the
// intermediate field s^ = gamma0 s - (dt / rkv) lap s the Helmholtz problem of the step
// has the solution s; for polynomials of degree <= N the discrete problem reproduces it
// exactly, for smooth fields with spectral accuracy.
#include "timeint/ti_diffusion.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "case_name.hpp"
#include "substep_problem.hpp"
#include "timeint/ti_coeffs.hpp"

namespace {

using substep_test::code;
using substep_test::Options;
using substep_test::Problem;

struct Field {
  std::function<double(double, double)> f, fx, fy, lap;
  const char* fx_text;  // df/dx and df/dy as function texts (Neumann values)
  const char* fy_text;
};

Field polynomial() {
  return {[](double x, double y) { return x * x * y - 0.5 * y * y * y + x * x * x * x + 1.0; },
          [](double x, double y) { return 2 * x * y + 4 * x * x * x; },
          [](double x, double y) { return x * x - 1.5 * y * y; },
          [](double x, double y) { return 2 * y - 3 * y + 12 * x * x; },
          "2*x*y+4*x^3",
          "x^2-1.5*y^2"};
}

Field smooth() {
  return {[](double x, double y) { return std::sin(2 * x) * std::exp(y); },
          [](double x, double y) { return 2 * std::cos(2 * x) * std::exp(y); },
          [](double x, double y) { return std::sin(2 * x) * std::exp(y); },
          [](double x, double y) { return -3 * std::sin(2 * x) * std::exp(y); },
          "2*cos(2*x)*exp(y)",
          "sin(2*x)*exp(y)"};
}

// Solves one u-velocity step for field fl on the unit square (n nodes per side, 2 x 2
// elements) with velocity codes ucodes (bottom, top, left, right) and returns the new level;
// exact receives the field itself. The prescribed Neumann values are fl's outward normal
// derivatives, or zero where flux_free is set.
std::vector<double> velocity_step(int n, const Field& fl, const std::array<int, 4>& ucodes,
                                  bool parallel, std::vector<double>& exact,
                                  const std::array<bool, 4>& flux_free = {}) {
  Problem pb;
  Options o;
  o.n = n;
  o.map = [](double a, double b) -> std::array<double, 2> { return {a, b}; };
  for (int k = 0; k < 4; ++k) o.codes[k] = code(1, ucodes[k], 1, 1, 0);
  substep_test::build(pb, o);
  const std::string fx = fl.fx_text, fy = fl.fy_text;
  // Outward normal derivatives on bottom, top, left, right.
  std::array<std::string, 4> g = {"-(" + fy + ")", fy, "-(" + fx + ")", fx};
  for (int k = 0; k < 4; ++k)
    if (flux_free[k]) g[k] = "0.0";
  const std::vector<int> h = pb.functions(g);
  dorun::DiffusionSubstep ds = pb.diffusion(dorun::kVarU, h);
  ds.elem_loop_parallel = parallel;
  const double g0 = dorun::kTigamma0[o.ti_order];
  const std::vector<double> hat = pb.sample(dorun::kVarU, [&](double x, double y) {
    return g0 * fl.f(x, y) - (o.dt / o.rkv) * fl.lap(x, y);
  });
  // The whole field on entry (Dirichlet values and all): an outlet must not read it.
  std::vector<double> next = pb.sample(dorun::kVarU, fl.f);
  exact = next;
  dorun::DiffusionWork work;
  dorun::diffusion_stat_cond_vel(ds, hat, next, work);
  return next;
}

double velocity_step_error(int n, const Field& fl, const std::array<int, 4>& ucodes,
                           bool parallel = false) {
  std::vector<double> exact;
  const std::vector<double> next = velocity_step(n, fl, ucodes, parallel, exact);
  double err = 0.0;
  for (std::size_t i = 0; i < next.size(); ++i) err = std::max(err, std::fabs(next[i] - exact[i]));
  return err;
}

struct VelCase {
  const char* name;
  std::array<int, 4> ucodes;
};

class HelmholtzExact : public ::testing::TestWithParam<VelCase> {};

TEST_P(HelmholtzExact, PolynomialReproducedExactly) {
  EXPECT_LT(velocity_step_error(5, polynomial(), GetParam().ucodes), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, HelmholtzExact,
                         ::testing::Values(VelCase{"dirichlet", {1, 1, 1, 1}},
                                           VelCase{"neumann_top_right", {1, 2, 1, 2}},
                                           VelCase{"neumann_three_sides", {2, 2, 1, 2}}),
                         dorun::CaseName());

// An outlet side is a side of zero normal gradient: the step equals the one with a Neumann
// side of value 0 there, although the field held on entry (which the outlet must not feed
// back) has a normal gradient of 4 to 6 on it; and it differs from the exact field.
TEST(HelmholtzOutlet, OutletSideHasZeroNormalGradient) {
  struct Case {
    std::array<int, 4> outlet, neumann;
    std::array<bool, 4> flux_free;
  };
  const Case cases[] = {{{1, 1, 1, 3}, {1, 1, 1, 2}, {false, false, false, true}},
                        {{2, 1, 1, 3}, {2, 1, 1, 2}, {false, false, false, true}}};
  for (const Case& c : cases) {
    std::vector<double> exact, exact2;
    const std::vector<double> a = velocity_step(5, polynomial(), c.outlet, false, exact);
    const std::vector<double> b =
        velocity_step(5, polynomial(), c.neumann, false, exact2, c.flux_free);
    double diff = 0.0, off = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      diff = std::max(diff, std::fabs(a[i] - b[i]));
      off = std::max(off, std::fabs(a[i] - exact[i]));
    }
    EXPECT_LT(diff, 1e-12);
    EXPECT_GT(off, 1e-3);
  }
}

TEST(HelmholtzSmooth, SpectralConvergence) {
  double prev = 1.0;
  for (int n : {4, 6, 8, 10}) {
    const double err = velocity_step_error(n, smooth(), {1, 2, 1, 2});
    EXPECT_LT(err, prev * 0.05) << n;
    prev = err;
  }
  EXPECT_LT(prev, 1e-8);
}

TEST(HelmholtzSmooth, ParallelElementLoopsAgree) {
  EXPECT_NEAR(velocity_step_error(6, smooth(), {1, 2, 1, 2}, true),
              velocity_step_error(6, smooth(), {1, 2, 1, 2}, false), 1e-13);
}

}  // namespace

namespace {

// Steady conduction between r = r1 and r = r2 with the flux g into the domain through the
// inner wall (ds/dn = g with n pointing towards the axis) and s = 0 on the outer wall:
// s(r) = -g r1 ln(r / r2), planar (a quarter annulus) or axisymmetric (a cylindrical
// shell, meridional strip r1 <= y <= r2). With s^ = gamma0 s (times r in axisymmetric
// runs, as the scalar step hands it over) one substep must return s.
double annulus_error(int n, bool axisymmetric) {
  const double g = 0.7;
  const double r1 = axisymmetric ? 0.5 : 1.0, r2 = axisymmetric ? 1.5 : 2.0;
  Problem pb;
  Options o;
  o.n = n;
  o.scalar = true;
  o.axisymmetric = axisymmetric;
  o.scalar_diff = 0.3;
  o.curved = !axisymmetric;
  o.map = axisymmetric ? optest::Map2([](double a, double b) -> std::array<double, 2> {
    return {a, 0.5 + b};
  })
                       : optest::annulus_map();
  // Bottom: inner wall (Neumann), top: outer wall (Dirichlet), sides: no condition.
  o.codes = {code(2, 1, 1, 1, 2), code(2, 1, 1, 1, 1), code(2, 1, 1, 1, 0), code(2, 1, 1, 1, 0)};
  substep_test::build(pb, o);
  const std::vector<int> h = pb.functions({"0.7", "0.0", "", ""});
  dorun::DiffusionSubstep ds = pb.diffusion(dorun::kVarS, h);
  auto radius = [](double x, double y) { return std::sqrt(x * x + y * y); };
  auto s_ex = [&](double x, double y) {
    const double r = axisymmetric ? y : radius(x, y);
    return -g * r1 * std::log(r / r2);
  };
  const double g0 = dorun::kTigamma0[o.ti_order];
  const std::vector<double> hat = pb.sample(
      dorun::kVarS, [&](double x, double y) { return (axisymmetric ? y : 1.0) * g0 * s_ex(x, y); });
  const std::vector<double> exact = pb.sample(dorun::kVarS, s_ex);
  std::vector<double> next = exact;  // Dirichlet values (0 on the outer wall)
  for (int j = 0; j < ds.nhomog; ++j) next[j] = 0.0;
  for (std::size_t j = pb.m.var_bmaps.s.nbndry; j < next.size(); ++j) next[j] = 0.0;
  dorun::DiffusionWork work;
  dorun::diffusion_stat_cond_s(ds, hat, next, work);
  double err = 0.0;
  for (std::size_t i = 0; i < next.size(); ++i) err = std::max(err, std::fabs(next[i] - exact[i]));
  return err;
}

TEST(ScalarAnnulus, PlanarMatchesLogarithmicProfile) {
  const double coarse = annulus_error(5, false), fine = annulus_error(9, false);
  EXPECT_LT(fine, 1e-6);
  EXPECT_LT(fine, 1e-2 * coarse);
}

// The flux enters the r-weighted weak form as r g: without the radius the inner wall
// would see g / r1 (here twice the flux) and the profile would be off by a factor 2.
TEST(ScalarAnnulus, AxisymmetricShellMatchesLogarithmicProfile) {
  const double coarse = annulus_error(5, true), fine = annulus_error(9, true);
  EXPECT_LT(fine, 1e-6);
  EXPECT_LT(fine, 1e-2 * coarse);
}

}  // namespace

namespace {

// Second-order backward-difference stepping of s_t = kappa lap s with the scalar substep:
// s = exp(-kappa k^2 t) cos(k x + 0.3) on the unit square, its time-dependent value given
// on the right side, its time-dependent outward flux on the left side, no flux through
// top and bottom. As the drivers do, t is advanced to the new level before the substep.
// The error at t = 0.4 must fall by about 4 when dt halves: with the fluxes taken one
// step later (t + dt) it fell by 2 (0.00412 to 0.00210), first order.
double bdf2_error(double dt) {
  const double kappa = 0.5, k = 1.2, t_end = 0.4;
  Problem pb;
  Options o;
  o.n = 9;
  o.nx = 2;
  o.ny = 1;
  o.scalar = true;
  o.scalar_diff = kappa;
  o.dt = dt;
  o.ti_order = 2;
  o.codes = {code(2, 1, 1, 1, 0), code(2, 1, 1, 1, 0), code(2, 1, 1, 1, 2), code(2, 1, 1, 1, 1)};
  substep_test::build(pb, o);
  const std::vector<int> h = pb.functions({"", "", "1.2*exp(-0.5*1.44*t)*sin(1.2*x+0.3)", ""});
  dorun::DiffusionSubstep ds = pb.diffusion(dorun::kVarS, h);
  auto exact_at = [&](double t) {
    return pb.sample(dorun::kVarS, [&](double x, double) {
      return std::exp(-kappa * k * k * t) * std::cos(k * x + 0.3);
    });
  };
  std::vector<double> s_old = exact_at(-dt), s_now = exact_at(0.0), s_new;
  dorun::DiffusionWork work;
  const int nsteps = int(std::lround(t_end / dt));
  for (int step = 1; step <= nsteps; ++step) {
    ds.t = step * dt;
    std::vector<double> hat(s_now.size());
    for (std::size_t i = 0; i < hat.size(); ++i)
      hat[i] = dorun::kTialpha0[2] * s_now[i] + dorun::kTialpha1[2] * s_old[i];
    s_new = exact_at(ds.t);  // Dirichlet values of the new level
    dorun::diffusion_stat_cond_s(ds, hat, s_new, work);
    s_old = std::move(s_now);
    s_now = s_new;
  }
  const std::vector<double> exact = exact_at(nsteps * dt);
  double err = 0.0;
  for (std::size_t i = 0; i < exact.size(); ++i)
    err = std::max(err, std::fabs(s_now[i] - exact[i]));
  return err;
}

TEST(ScalarStepping, TimeDependentFluxKeepsSecondOrder) {
  const double e1 = bdf2_error(0.04), e2 = bdf2_error(0.02);
  EXPECT_GT(e1 / e2, 3.5) << e1 << " " << e2;
}

}  // namespace

namespace {

// Axisymmetric base flow with the axis as a boundary: the radial velocity's axis
// unknowns are held at zero by its operator (whatever the intermediate field and the
// boundary terms say there), the axial velocity's are solved for; prescribed values stay.
TEST(AxisymmetricDiffusion, RadialVelocityZeroOnTheAxis) {
  Problem pb;
  Options o;
  o.n = 5;
  o.axisymmetric = true;
  o.codes = {code(2, 2, 2, 1, 0), code(2, 1, 1, 1, 0), code(2, 1, 1, 1, 0), code(2, 1, 1, 1, 0)};
  substep_test::build(pb, o);
  const std::vector<int> h = pb.functions({"1.0", "", "", ""});
  for (int var : {dorun::kVarU, dorun::kVarV}) {
    dorun::DiffusionSubstep ds = pb.diffusion(var, h);
    const dorun::VarNumbering& num = pb.numbering(var);
    ASSERT_LT(num.nhomog_axis, num.nhomog);  // the bottom side lies on the axis
    const std::vector<double> hat =
        pb.sample(var, [](double x, double y) { return y * (1.0 + x * y); });
    std::vector<double> next = pb.sample(var, [](double x, double y) { return 2.0 + x - y; });
    const std::vector<double> given = next;
    dorun::DiffusionWork work;
    dorun::diffusion_stat_cond_vel(ds, hat, next, work);
    for (int g = num.nhomog_axis; g < num.nhomog; ++g) {
      if (var == dorun::kVarV)
        EXPECT_EQ(next[g], 0.0);
      else
        EXPECT_NE(next[g], 0.0);
    }
    for (int g = num.nhomog; g < num.nbndry; ++g) EXPECT_EQ(next[g], given[g]);
    for (double x : next) EXPECT_TRUE(std::isfinite(x));
  }
}

}  // namespace
