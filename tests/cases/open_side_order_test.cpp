// SPDX-License-Identifier: GPL-2.0-or-later
// The order in the time step at which answers converge with an open side (held pressure,
// given normal gradient), whose two conditions the splitting's substeps take one at a time:
// the run's order for flows that meet both, about one half for base flows that meet only
// the traction -p n + nu du/dn the two give together (a wake at a finite distance); the
// perturbation step holds that traction at its new level, and its multipliers move by a
// hundredth of what they did, as `help lsa` states.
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
// the outlet of tests/cases/channel_outlet (Re 10) the open side's conditions, taken one in
// each substep, left a layer about sqrt(nu dt) thick at the side: 0.09985555, 0.10117358,
// 0.10205196, 0.10269052 at dt 0.01 ... 0.00125 (steps 1.3e-3, 8.8e-4, 6.4e-4, order 0.5),
// at second order 0.09934832 ... 0.10252148 alike. With the traction held at the new level
// (pert_stage_open.cpp) 0.10401421, 0.10402603, 0.10403718, 0.10404776 (steps 1.18e-5,
// 1.11e-5, 1.06e-5; at second order 2.2e-5, 1.1e-5, 1.0e-5): a hundred times smaller, but
// still falling slowly (1.0e-5 at 0.000625 and 0.0003125 too), so not yet at the run's
// order; over two intervals the square of one interval's multiplier to 7e-6.
TEST(OpenSideOrder, MultiplierConvergesAtTheRunsOrderOnlyWithoutAnOpenSide) {
  const double closed = observed_order("stokes_channel", 0.02);
  EXPECT_GT(closed, 2.5);
  for (const char* order : {"", "order -v 2\n"}) {
    const double open = largest_step("channel_outlet", 0.01, order);
    EXPECT_LT(open, 3e-5) << order;
  }
}

// The exact flows of the cases below: (u, v, p) at (t, x, y).
using Exact = std::function<std::array<double, 3>(double, double, double)>;

std::array<double, 3> taylor_green(double t, double x, double y) {
  const double k = M_PI, f = std::exp(-2.0 * k * k * t / 10.0), X = x + 0.3, Y = y + 0.2;
  return {-std::cos(k * X) * std::sin(k * Y) * f, std::sin(k * X) * std::cos(k * Y) * f,
          -(std::cos(2 * k * X) + std::cos(2 * k * Y)) * f * f / 4};
}

// The strip's flow, with the Navier-Stokes pressure (or, for a perturbation about rest,
// the Stokes pressure 0).
Exact strip(bool stokes) {
  return [stokes](double t, double x, double y) -> std::array<double, 3> {
    const double f = std::exp(-t);
    return {-std::sin(y) * f, -std::cos(x) * f, stokes ? 0.0 : -std::sin(x) * std::cos(y) * f * f};
  };
}

struct Point {
  double x, y;
  bool on_side;
};

// How a case is run: as a perturbation about rest (its field scaled by its value at the
// last point at t = 0 against the exact one there), with other open-side lines, and with
// the pressure's error counted or not.
struct RunSetup {
  bool pert = false;
  std::vector<std::pair<std::string, std::string>> side_lines;  ///< (key, line) replaced
  bool with_p = true;
};

// The largest error of u, v (and p) at the open-side points and at the interior points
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
  std::string console = pert ? "pert 0\nfreeze\ninit\nload -k 1 -f start.dat\n" : "init\n";
  const Point& ref = pts.back();
  if (pert)
    console +=
        "sample -k 1 -f s0.dat -x " + std::to_string(ref.x) + " " + std::to_string(ref.y) + "\n";
  console += "step " + std::to_string(std::lround(T / dt)) + "\n";
  for (const Point& q : pts)
    console +=
        "sample " + k + "-f s.dat -x " + std::to_string(q.x) + " " + std::to_string(q.y) + "\n";
  const std::string out = r.run(console);
  EXPECT_EQ(r.status(), 0) << out;
  double scale = 1.0;
  if (pert) {
    const auto s0 = r.rows("s0.dat");
    if (s0.empty()) return {NAN, NAN};
    scale = s0[0][3] / exact(0.0, s0[0][1], s0[0][2])[0];
  }
  const auto rows = r.rows("s.dat");
  EXPECT_EQ(rows.size(), pts.size()) << out;
  std::array<double, 2> e{0.0, 0.0};
  for (std::size_t i = 0; i < rows.size() && i < pts.size(); ++i) {
    const std::vector<double>& row = rows[i];
    const auto ex = exact(row[0], row[1], row[2]);
    const double got[3] = {row[3] / scale, row[4] / scale, row.back() / scale};
    for (int c = 0; c < (how.with_p ? 3 : 2); ++c)
      e[pts[i].on_side ? 0 : 1] = std::max(e[pts[i].on_side ? 0 : 1], std::abs(got[c] - ex[c]));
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

// The cause of the order one half: the same vortex with the held pressure raised by
// delta = 0.02 F cos(pi y) and the normal gradient of u by delta / nu, which leaves the
// traction -p + nu du/dn the flow's (the vortex is still the exact solution of the traction
// condition) but meets neither condition alone. The run converges to the vortex all the
// same, at order one half, through a layer of width sqrt(nu dt) at the side, where the held
// pressure stays delta away from the flow's (1.24e-2 at y 0.13): the largest error of u, v
// 1.9e-3 / 1.6e-4 at dt 0.01 ... 4.8e-4 / 2.6e-5 at 0.000625, orders 0.49-0.50 at the side
// and 0.61-0.71 inside.
TEST(OpenSideOrder, FlowMeetingOnlyTheTractionConvergesAtOrderOneHalf) {
  RunSetup how;
  how.side_lines = {{"btag 2 vel",
                     "btag 2 vel 2 'kk*sin(kk*(x+0.3))*sin(kk*(y+0.2))*ff+0.2*ff*cos(kk*y)' "
                     "'kk*cos(kk*(x+0.3))*cos(kk*(y+0.2))*ff'"},
                    {"btag 2 p", "btag 2 p 1 'pe+0.02*ff*cos(kk*y)'"}};
  how.with_p = false;  // the held pressure stays delta away from the vortex's at the side
  const auto o =
      least_orders("taylor_green_open", kTaylorGreenPoints, taylor_green, 0.2, 0.01, how);
  EXPECT_GT(o[0], 0.3);
  EXPECT_LT(o[0], 0.8);
  EXPECT_GT(o[1], 0.3);
  EXPECT_LT(o[1], 0.9);
}

}  // namespace
