// SPDX-License-Identifier: GPL-2.0-or-later
// Open sides (held pressure, given normal gradient) of SE/Fourier runs, measured on exact
// unsteady flows as the time step is halved: the vortex through the open side of its
// planar case (the mean mode alone), and a Stokes mode cos z of the same cell (the mode of
// wavenumber 1, its w included), through the side meeting both conditions or only the
// traction -p n + nu du/dn they give together.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// The exact flows: (u, v, w, p) at (t, x, y, z).
using Exact = std::function<std::array<double, 4>(double, double, double, double)>;

// The Taylor-Green vortex of tests/cases/taylor_green_open, shifted by sx in x.
Exact vortex(double sx) {
  return [sx](double t, double x, double y, double) -> std::array<double, 4> {
    const double k = M_PI, f = std::exp(-2.0 * k * k * t / 10.0), X = x + sx, Y = y + 0.2;
    return {-std::cos(k * X) * std::sin(k * Y) * f, std::sin(k * X) * std::cos(k * Y) * f, 0.0,
            -(std::cos(2 * k * X) + std::cos(2 * k * Y)) * f * f / 4};
  };
}

// The Stokes mode of tests/cases/mode_open, shifted by sx in x.
Exact mode(double sx) {
  return [sx](double t, double x, double y, double z) -> std::array<double, 4> {
    const double k = M_PI, g = std::exp(-(2.0 * k * k + 1.0) * t / 10.0), X = x + sx, Y = y + 0.2;
    return {-std::cos(k * X) * std::sin(k * Y) * std::cos(z) * g, 0.0,
            -k * std::sin(k * X) * std::sin(k * Y) * std::sin(z) * g, 0.0};
  };
}

struct Point {
  double x, y, z;
  bool on_side;
};

const std::vector<Point> kPoints = {
    {1.0, 0.5, 0.7, true}, {1.0, 0.13, 0.7, true}, {0.5, 0.5, 0.7, false}};

struct Case {
  const char* name;
  const char* dir;
  std::vector<std::pair<std::string, std::string>> lines;  ///< (key, line) replaced
  const char* setup;                                       ///< commands before init
  Exact exact;
  bool with_p = true;  ///< the pressure's error counted
};

// The largest error of u, v, w (and p) at the open-side points and inside after T = 0.2.
std::array<double, 2> errors(const Case& c, double dt) {
  FlowRun r(c.dir);
  for (const auto& [key, line] : c.lines) r.set_cfg(key, line);
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  std::string console =
      std::string(c.setup) + "init\nstep " + std::to_string(std::lround(0.2 / dt)) + "\n";
  for (const Point& q : kPoints)
    console += "sample -f s.dat -x " + std::to_string(q.x) + " " + std::to_string(q.y) + " " +
               std::to_string(q.z) + "\n";
  const std::string out = r.run(console);
  EXPECT_EQ(r.status(), 0) << out;
  const auto rows = r.rows("s.dat");
  EXPECT_EQ(rows.size(), kPoints.size()) << out;
  std::array<double, 2> e{0.0, 0.0};
  for (std::size_t i = 0; i < rows.size() && i < kPoints.size(); ++i) {
    const std::vector<double>& row = rows[i];
    const auto ex = c.exact(row[0], row[1], row[2], row[3]);
    const double got[4] = {row[4], row[5], row[6], row.back()};
    double& worst = e[kPoints[i].on_side ? 0 : 1];
    for (int q = 0; q < (c.with_p ? 4 : 3); ++q) worst = std::max(worst, std::abs(got[q] - ex[q]));
  }
  return e;
}

// The observed orders, side and inside, over four halvings of dt 0.01 (the smallest of the
// four successive ratios of each).
std::array<double, 2> least_orders(const Case& c) {
  std::array<double, 2> least{INFINITY, INFINITY}, last{};
  for (int j = 0; j <= 4; ++j) {
    const auto e = errors(c, 0.01 / std::pow(2.0, j));
    for (int w = 0; w < 2 && j > 0; ++w) least[w] = std::min(least[w], std::log2(last[w] / e[w]));
    last = e;
  }
  return least;
}

constexpr const char* kFourier = "fourier -k 3\n";
constexpr const char* kStokesFourier = "fourier -k 3\nadvect off\n";

// Measured (four halvings of dt 0.01, the largest error of u, v, w, p at the side /
// inside): the vortex 2.0e-6 / 1.3e-6 ... 4.0e-9 / 2.6e-9, the mode 3.4e-7 / 1.9e-7 ...
// 4.5e-10 / 3.4e-10, every order 2.9-3.0. Before the viscous substep took the given
// gradient (of every mode, w's among them), the modes left the side with zero gradient,
// whatever the gradient given: the vortex's u 0.396 at (1, 0.5) where the flow's is
// 0.320, at every dt.
TEST(SefOpenSide, FlowsMeetingBothConditionsConvergeAtTheRunsOrder) {
  const Case cases[] = {
      {"vortex",
       "taylor_green_open",
       {{"btag 1 vel", "btag 1 vel 1 'ue' 've' 0.0"},
        {"btag 3 vel", "btag 3 vel 1 'ue' 've' 0.0"},
        {"btag 4 vel", "btag 4 vel 1 'ue' 've' 0.0"}},
       kFourier,
       vortex(0.3)},
      {"mode", "mode_open", {}, kStokesFourier, mode(0.3)},
  };
  for (const Case& c : cases) {
    const auto o = least_orders(c);
    EXPECT_GT(o[0], 2.7) << c.name;
    EXPECT_GT(o[1], 2.7) << c.name;
  }
}

// The same flows shifted to sx = 0.5, where v and w have no normal gradient at the side
// x = 1 but u has, through an outlet (no gradient given) that holds the pressure at
// P = p - nu du/dx: the flows meet the traction, not the two conditions. Measured, the
// largest error of u, v, w (the held pressure stays nu du/dx away from the flow's at the
// side): the vortex 3.6e-2 / 1.5e-4 at dt 0.01 ... (order 0.5 at the side), the mode ...
TEST(SefOpenSide, FlowsMeetingOnlyTheTractionConvergeAtOrderOneHalf) {
  const Case cases[] = {
      {"vortex",
       "taylor_green_open",
       {{"gvar_usrvar ue", "gvar_usrvar ue '-cos(kk*(x+0.5))*sin(kk*(y+0.2))*ff'"},
        {"gvar_usrvar ve", "gvar_usrvar ve 'sin(kk*(x+0.5))*cos(kk*(y+0.2))*ff'"},
        {"gvar_usrvar pe", "gvar_usrvar pe '-(cos(2*kk*(x+0.5))+cos(2*kk*(y+0.2)))*ff*ff/4'"},
        {"btag 1 vel", "btag 1 vel 1 'ue' 've' 0.0"},
        {"btag 3 vel", "btag 3 vel 1 'ue' 've' 0.0"},
        {"btag 4 vel", "btag 4 vel 1 'ue' 've' 0.0"},
        {"btag 2 vel", "btag 2 vel 3"},
        {"btag 2 p", "btag 2 p 1 'pe+kk*sin(kk*(y+0.2))*ff/rkv'"}},
       kFourier,
       vortex(0.5),
       false},
      {"mode",
       "mode_open",
       {{"gvar_usrvar sx", "gvar_usrvar sx 0.5"},
        {"btag 2 vel", "btag 2 vel 3"},
        {"btag 2 p", "btag 2 p 1 'kk*sin(kk*(y+0.2))*cos(z)*gg/rkv'"}},
       kStokesFourier,
       mode(0.5),
       false},
  };
  for (const Case& c : cases) {
    const auto o = least_orders(c);
    RecordProperty(std::string(c.name) + "_orders",
                   std::to_string(o[0]) + " " + std::to_string(o[1]));
    EXPECT_GT(o[0], 0.3) << c.name;
    EXPECT_LT(o[0], 0.8) << c.name;
    EXPECT_LT(o[1], 1.0) << c.name;
  }
}

}  // namespace
