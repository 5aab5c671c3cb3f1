// SPDX-License-Identifier: GPL-2.0-or-later
// The order in the time step at which answers converge with an open side (held pressure,
// given normal gradient): the run's order for flows that meet both conditions, and for
// base flows that meet only the traction -p n + nu du/dn the two give together (a wake at a
// finite distance), which the base flow's step holds at its new level; the perturbation
// step holds that traction too, and its multipliers converge, slowly, as `help lsa` states.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// |mu| over tau = 1 of wavenumber 1 about the frozen channel flow 4 y (1 - y) at dt.
double multiplier(const std::string& name, double dt, const std::string& order = "") {
  FlowRun r(name);
  const int steps = int(std::lround(1.0 / dt));
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  if (name == "stokes_channel")
    r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field '4*y*(1-y)' 0.0");
  const std::string out =
      r.run(order + "pert 1\ninit\nfreeze\nlsa -nev 1 -ncv 8 -tol -11 -Nsteps " +
            std::to_string(steps) + "\n");
  EXPECT_EQ(r.status(), 0) << out;
  const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  EXPECT_FALSE(ev.empty()) << out;
  return ev.empty() ? 0.0 : std::abs(ev[0]);
}

// The observed order of the multipliers at dt, dt/2 and dt/4.
double observed_order(const std::string& name, double dt, const std::string& order = "") {
  const double a = multiplier(name, dt, order), b = multiplier(name, dt / 2, order),
               c = multiplier(name, dt / 4, order);
  return std::log2(std::abs(a - b) / std::abs(b - c));
}

// The largest change of the multiplier over two halvings of dt (dt to dt/2, dt/2 to dt/4).
double largest_step(const std::string& name, double dt, const std::string& order = "") {
  const double a = multiplier(name, dt, order), b = multiplier(name, dt / 2, order),
               c = multiplier(name, dt / 4, order);
  return std::max(std::abs(a - b), std::abs(b - c));
}

// Measured: between walls with periodic ends (tests/cases/stokes_channel), 0.3372402018,
// 0.3372400280, 0.3372400025, 0.3372399991 at dt 0.02 ... 0.0025, order 2.7 and 2.9. With
// the outlet of tests/cases/channel_outlet (Re 10), whose perturbation holds the traction
// at the new level (pert_stage_open.cpp), 0.1040145259, 0.1040260746, 0.1040371854,
// 0.1040477587 at dt 0.01 ... 0.00125 (steps 1.15e-5, 1.11e-5, 1.06e-5; at second order
// 3.6e-6, 9.3e-6, 1.0e-5): small, but still falling slowly, so not yet at the run's order.
TEST(OpenSideOrder, MultiplierConvergesAtTheRunsOrderOnlyWithoutAnOpenSide) {
  const double closed = observed_order("stokes_channel", 0.02);
  EXPECT_GT(closed, 2.5);
  for (const char* order : {"", "order -v 2\n"}) {
    const double open = largest_step("channel_outlet", 0.01, order);
    EXPECT_LT(open, 3e-5) << order;
  }
}

// The exact flows of the cases below: (u, v, p), or (u, v, w, p) on hexahedral meshes, at t
// and the point (x, y, z).
using Exact = std::function<std::vector<double>(double, const std::array<double, 3>&)>;

std::vector<double> taylor_green(double t, const std::array<double, 3>& at) {
  const double x = at[0], y = at[1];
  const double k = M_PI, f = std::exp(-2.0 * k * k * t / 10.0), X = x + 0.3, Y = y + 0.2;
  return {-std::cos(k * X) * std::sin(k * Y) * f, std::sin(k * X) * std::cos(k * Y) * f,
          -(std::cos(2 * k * X) + std::cos(2 * k * Y)) * f * f / 4};
}

// The strip's flow, with the Navier-Stokes pressure (or, for a perturbation about rest,
// the Stokes pressure 0).
Exact strip(bool stokes) {
  return [stokes](double t, const std::array<double, 3>& at) -> std::vector<double> {
    const double x = at[0], y = at[1];
    const double f = std::exp(-t);
    return {-std::sin(y) * f, -std::cos(x) * f, stokes ? 0.0 : -std::sin(x) * std::cos(y) * f * f};
  };
}

struct Point {
  double x, y;
  bool on_side;
  double z = NAN;  ///< on hexahedral meshes
};

// " x y" or " x y z" for a sample command.
std::string coordinates(const Point& q) {
  std::string s = " " + std::to_string(q.x) + " " + std::to_string(q.y);
  return std::isnan(q.z) ? s : s + " " + std::to_string(q.z);
}

// How a case is run: as a perturbation about rest (its field scaled by its value at the
// last point at t = 0 against the exact one there), with other open-side lines, and with
// commands before `init`.
struct RunSetup {
  bool pert = false;
  std::vector<std::pair<std::string, std::string>> side_lines;  ///< (key, line) replaced
  std::string before;                                           ///< commands before `init`
};

// The largest error of the velocity (and p) at the open-side points and at the interior points
// after time T, with dt.
std::array<double, 2> errors(const std::string& name, const std::vector<Point>& pts,
                             const Exact& exact, double T, double dt, const RunSetup& how) {
  const bool pert = how.pert;
  const auto& side_lines = how.side_lines;
  FlowRun r(name);
  for (const auto& [key, line] : side_lines) r.set_cfg(key, line);
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  if (pert) {
    // The exact field at t = 0 as the perturbation's start, the base flow at rest.
    r.run("init\nsave -f start.dat\n");
    r.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0 0.0 0.0");
  }
  const std::string k = pert ? "-k 1 " : "";
  std::string console =
      how.before + (pert ? "pert 0\nfreeze\ninit\nload -k 1 -f start.dat\n" : "init\n");
  const Point& ref = pts.back();
  if (pert) console += "sample -k 1 -f s0.dat -x" + coordinates(ref) + "\n";
  console += "step " + std::to_string(std::lround(T / dt)) + "\n";
  for (const Point& q : pts) console += "sample " + k + "-f s.dat -x" + coordinates(q) + "\n";
  const std::string out = r.run(console);
  EXPECT_EQ(r.status(), 0) << out;
  // A row: t, the point's coordinates, the velocity, ..., p.
  const std::size_t ncoord = std::isnan(ref.z) ? 2 : 3;
  const auto point = [&](const std::vector<double>& row) {
    return std::array<double, 3>{row[1], row[2], ncoord == 3 ? row[3] : 0.0};
  };
  double scale = 1.0;
  if (pert) {
    const auto s0 = r.rows("s0.dat");
    if (s0.empty()) return {NAN, NAN};
    scale = s0[0][1 + ncoord] / exact(0.0, point(s0[0]))[0];
  }
  const auto rows = r.rows("s.dat");
  EXPECT_EQ(rows.size(), pts.size()) << out;
  std::array<double, 2> e{0.0, 0.0};
  for (std::size_t i = 0; i < rows.size() && i < pts.size(); ++i) {
    const std::vector<double>& row = rows[i];
    const std::vector<double> ex = exact(row[0], point(row));
    const std::size_t nvel = ex.size() - 1;
    double& at = e[pts[i].on_side ? 0 : 1];
    for (std::size_t c = 0; c < nvel; ++c)
      at = std::max(at, std::abs(row[1 + ncoord + c] / scale - ex[c]));
    at = std::max(at, std::abs(row.back() / scale - ex[nvel]));
  }
  return e;
}

// The observed orders, side and interior, over four halvings of dt0 (the smallest of the
// four successive ratios of each).
std::array<double, 2> least_orders(const std::string& name, const std::vector<Point>& pts,
                                   const Exact& exact, double T, double dt0,
                                   const RunSetup& how = {}) {
  std::array<double, 2> least{INFINITY, INFINITY}, last{};
  for (int j = 0; j <= 4; ++j) {
    const auto e = errors(name, pts, exact, T, dt0 / std::pow(2.0, j), how);
    for (int w = 0; w < 2 && j > 0; ++w) least[w] = std::min(least[w], std::log2(last[w] / e[w]));
    last = e;
  }
  return least;
}

const std::vector<Point> kTaylorGreenPoints = {
    {1.0, 0.5, true}, {1.0, 0.13, true}, {0.5, 0.5, false}};
const std::vector<Point> kStripPoints = {
    {0.7, M_PI / 2, true}, {2.1, -M_PI / 2, true}, {0.7, 0.3, false}};

// Measured (four halvings, the largest error of u, v, p at the side / inside): the
// Taylor-Green vortex through an open side with its exact held pressure and normal gradient,
// dt 0.01 ... 0.000625 to T 0.2: 2.0e-6 / 1.4e-6 ... 4.7e-10 / 3.3e-10, every order 3.0;
// the strip's flow through two outlets, dt 0.05 ... 0.003125 to T 1: 1.2e-5 / 2.8e-5 ...
// 2.8e-9 / 6.4e-9, orders 3.0; its perturbation about rest (the Stokes flow, p = 0)
// 1.2e-5 / 9.1e-6 ... 2.9e-9 / 2.2e-9, orders 3.0-3.1.
TEST(OpenSideOrder, FlowsMeetingBothConditionsConvergeAtTheRunsOrder) {
  const auto tg = least_orders("taylor_green_open", kTaylorGreenPoints, taylor_green, 0.2, 0.01);
  const auto base = least_orders("strip_open", kStripPoints, strip(false), 1.0, 0.05);
  const auto pert = least_orders("strip_open", kStripPoints, strip(true), 1.0, 0.05, {true});
  for (const auto& o : {tg, base, pert}) {
    EXPECT_GT(o[0], 2.7);
    EXPECT_GT(o[1], 2.7);
  }
}

// The same vortex with the held pressure raised by delta = 0.02 F cos(pi y) and the normal
// gradient of u by delta / nu, which leaves the traction -p + nu du/dn the flow's (the
// vortex is still the exact solution of the traction condition) but meets neither
// condition alone: taken one condition per substep, the two would meet in a layer of width
// sqrt(nu dt) at the side and converge at order one half. Held as the traction, the
// pressure at the side is the flow's, and u, v, p converge at the run's order: the step
// depends on the traction alone, and gives the errors of the flow given both conditions
// above to the last digit, orders 3.0.
TEST(OpenSideOrder, FlowMeetingOnlyTheTractionConvergesAtTheRunsOrder) {
  RunSetup how;
  how.side_lines = {{"btag 2 vel",
                     "btag 2 vel 2 'kk*sin(kk*(x+0.3))*sin(kk*(y+0.2))*ff+0.2*ff*cos(kk*y)' "
                     "'kk*cos(kk*(x+0.3))*cos(kk*(y+0.2))*ff'"},
                    {"btag 2 p", "btag 2 p 1 'pe+0.02*ff*cos(kk*y)'"}};
  const auto o =
      least_orders("taylor_green_open", kTaylorGreenPoints, taylor_green, 0.2, 0.01, how);
  EXPECT_GT(o[0], 2.7);
  EXPECT_GT(o[1], 2.7);
}

// The axisymmetric Stokes flow of tests/cases/axi_open (x axial, y = r, p = 0).
std::vector<double> axisymmetric_stokes(double t, const std::array<double, 3>& at) {
  const double x = at[0], r = at[1];
  const double a = 2.0, b = M_PI, f = std::exp(-(a * a + b * b) * t / 10.0), X = x + 0.3;
  return {a * std::cyl_bessel_j(0.0, a * r) * std::cos(b * X) * f,
          b * std::cyl_bessel_j(1.0, a * r) * std::sin(b * X) * f, 0.0};
}

// The same in an axisymmetric run, with and without swirl, where the divergence takes v / r
// and the side's flux the radius: the held pressure raised by delta = 0.02 F cos(pi r) and
// the normal gradient of u by delta / nu, every other figure the flow's. Measured (the
// largest error of u, v, p at the side / inside, dt 0.01 ... 0.000625 to T 0.2, with swirl
// the same): 1.2e-6 / 9.9e-7 ... 2.8e-10 / 2.4e-10, every order 3.0; taken one condition
// per substep the held pressure stayed delta away (1.4e-2) and the interior converged at
// order 0.2-0.6 (2.9e-5 ... 8.8e-6); without v / r in the divergence, 1.9e-1 at the side.
TEST(OpenSideOrder, AxisymmetricFlowMeetingOnlyTheTractionConvergesAtTheRunsOrder) {
  const std::vector<Point> points = {
      {1.0, 0.5, true}, {1.0, 0.13, true}, {1.0, 0.9, true}, {0.5, 0.5, false}};
  for (const char* swirl : {"", "wvel\n"}) {
    SCOPED_TRACE(swirl);
    RunSetup how;
    how.before = std::string("axi\nadvect off\n") + swirl;
    how.side_lines = {{"btag 2 vel",
                       "btag 2 vel 2 '-aa*bb*besj0(aa*y)*sin(bb*(x+0.3))*ff+0.2*ff*cos(bb*y)' "
                       "'bb*bb*besj1(aa*y)*cos(bb*(x+0.3))*ff' "
                       "'-bb*besj1(aa*y)*sin(bb*(x+0.3))*ff'"},
                      {"btag 2 p", "btag 2 p 1 '0.02*ff*cos(bb*y)'"}};
    const auto o = least_orders("axi_open", points, axisymmetric_stokes, 0.2, 0.01, how);
    EXPECT_GT(o[0], 2.7);
    EXPECT_GT(o[1], 2.7);
  }
}

// Ethier and Steinman's Beltrami flow of tests/cases/beltrami_open (rkv 1).
std::vector<double> beltrami(double t, const std::array<double, 3>& at) {
  const double a = M_PI / 4, d = M_PI / 2, f = std::exp(-d * d * t);
  const double x = at[0], y = at[1], z = at[2];
  const double ex = std::exp(a * x), ey = std::exp(a * y), ez = std::exp(a * z);
  const double sx = std::sin(a * x + d * y), sy = std::sin(a * y + d * z),
               sz = std::sin(a * z + d * x);
  const double cx = std::cos(a * x + d * y), cy = std::cos(a * y + d * z),
               cz = std::cos(a * z + d * x);
  return {-a * (ex * sy + ez * cx) * f, -a * (ey * sz + ex * cy) * f, -a * (ez * sx + ey * cz) * f,
          -a * a / 2 *
              (ex * ex + ey * ey + ez * ez + 2 * sx * cz * ey * ez + 2 * sy * cx * ez * ex +
               2 * sz * cy * ex * ey) *
              f * f};
}

// The same on a hexahedral mesh: the Beltrami flow through its open face x = 1, the held
// pressure raised by delta = 0.05 F cos(pi y / 2) and the normal gradient of u by delta / nu.
// Measured (dt 0.01 ... 0.000625 to T 0.1 at 10 nodes per side): 1.4e-5 / 4.6e-5 ... 3.5e-9 /
// 6.9e-9, orders 2.96-3.6; taken one condition per substep, 3.5e-2 at the side and 1.3e-3
// ... 1.9e-3 inside, no convergence at all.
TEST(OpenSideOrder, ThreeDimensionalFlowMeetingOnlyTheTractionConvergesAtTheRunsOrder) {
  const std::vector<Point> points = {
      {1.0, 0.3, true, 0.2}, {1.0, -0.5, true, 0.6}, {0.0, 0.1, false, -0.2}};
  RunSetup how;
  how.side_lines = {{"btag 3 vel", "btag 3 vel 2 'ux+0.05*ff*cos(dd*y)' 'vx' 'wx'"},
                    {"btag 3 p", "btag 3 p 1 'pb+0.05*ff*cos(dd*y)'"}};
  const auto o = least_orders("beltrami_open", points, beltrami, 0.1, 0.01, how);
  EXPECT_GT(o[0], 2.7);
  EXPECT_GT(o[1], 2.7);
}

// The held pressure and the normal gradient follow the velocity's gradient at the side,
// which at large nu dt can feed an instability back through the two substeps (taken from
// the estimate alone, or without the divergence, it grew within a few hundred steps at
// nu 1, N 14). The vortex at nu 1 through its open side decays over T 20 at every dt as it
// does with its velocity held on all sides: to about 1e-25 at dt 0.05, 1e-171 at 0.002.
// Through two open sides meeting at the corner (1, 1) it grew without bound (the corner's
// velocity along the diagonal, past 1e150 by t 1-8) at dt 0.05, 0.01 and 0.002 when the
// sides held the traction up to the corner, and at 0.05, 0.01 and 0.005 when they held it
// all but at the corner's nodes; the element sides at the corner keep the plain
// conditions, and it decays (to 1e-25 at dt 0.05, 1e-63 at 0.002; on an 8 x 8 mesh, N 10,
// alike).
TEST(OpenSideOrder, FlowThroughAnOpenSideDecaysAtLargeViscousSteps) {
  const struct {
    const char* sides;
    const char* top;  // the lines of the side y = 1 (boundary 3)
  } cases[] = {
      {"x = 1", "btag 3 vel 1 'ue' 've'"},
      {"x = 1 and y = 1",
       "btag 3 vel 2 '-kk*cos(kk*(x+0.3))*cos(kk*(y+0.2))*ff' "
       "'-kk*sin(kk*(x+0.3))*sin(kk*(y+0.2))*ff'\nbtag 3 p 1 'pe'"},
  };
  for (const auto& sides : cases)
    for (const double dt : {0.05, 0.02, 0.01, 0.005, 0.002}) {
      SCOPED_TRACE(std::string(sides.sides) + " open, dt " + std::to_string(dt));
      FlowRun r("taylor_green_open");
      r.set_cfg("gvar_n", "gvar_n 14");
      r.set_cfg("gvar_rkv", "gvar_rkv 1");
      r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
      r.set_cfg("btag 3 vel", sides.top);
      const std::string out =
          r.run("monitor m.dat 1 0.5\nmonitor c.dat 0.5 0.5\nmonitor k.dat 1 1\ninit\nstep " +
                std::to_string(std::lround(20.0 / dt)) + "\n");
      ASSERT_EQ(r.status(), 0) << out;
      for (const char* file : {"m.dat", "c.dat", "k.dat"}) {
        const std::vector<double> row = r.last_row(file);
        ASSERT_EQ(row.size(), 4u) << out;
        EXPECT_NEAR(row[0], 20.0, 1e-9);
        for (int c = 1; c < 4; ++c) EXPECT_LT(std::abs(row[std::size_t(c)]), 1e-20) << file;
      }
    }
}

// An outlet (`vel 3`, `p 3`) that stagnation-point flow u = x, v = -y leaves through at
// x = 1 (tests/cases/stagnation_outlet) meets only the traction, zero there: the steady
// flow it settles to is no longer the stagnation flow, but it is the same at every step.
// Measured at (1, 0.5) after T 5 (settled: T 10 and 20 give the same digits), dt 0.01,
// 0.005, 0.0025: u 1.00088713, 1.00088616, 1.00088538, v -0.59068877, -0.59068309,
// -0.59067853, p 0.10275517, 0.10275417, 0.10275288, changes of at most 5.7e-6 (at dt
// 0.00125 ... 0.00015625 they stay below 1.4e-6, at 12 nodes below 1e-7); taken one
// condition per substep the outlet held p at 0 and the flow moved with the step at order
// one half, u 0.97468, 0.98258, 0.98807, v -0.60442, -0.60052, -0.59769 (changes of 7.9e-3
// and 5.5e-3, 3.9e-3 and 2.8e-3).
TEST(OpenSideOrder, AnOutletsSteadyFlowIsTheSameAtEveryStep) {
  std::vector<std::vector<double>> settled;
  for (const double dt : {0.01, 0.005, 0.0025}) {
    SCOPED_TRACE(dt);
    FlowRun r("stagnation_outlet");
    r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
    const std::string out =
        r.run("monitor m.dat 1 0.5\ninit\nstep " + std::to_string(std::lround(5.0 / dt)) + "\n");
    ASSERT_EQ(r.status(), 0) << out;
    settled.push_back(r.last_row("m.dat"));
    ASSERT_EQ(settled.back().size(), 4u) << out;
    EXPECT_NEAR(settled.back()[0], 5.0, 1e-9);
  }
  // The outlet's own pressure, not the reference level it holds without the traction.
  EXPECT_GT(settled[0][3], 0.1);
  for (std::size_t j = 1; j < settled.size(); ++j)
    for (std::size_t c = 1; c < 4; ++c)
      EXPECT_LT(std::abs(settled[j][c] - settled[j - 1][c]), 1e-5) << j << " " << c;
}

}  // namespace
