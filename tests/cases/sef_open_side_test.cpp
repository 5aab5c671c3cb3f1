// SPDX-License-Identifier: GPL-2.0-or-later
// Open sides (held pressure, given normal gradient) of SE/Fourier runs, measured on exact
// unsteady flows as the time step is halved: the vortex through the open side of its
// planar case (the mean mode alone), a Stokes mode cos z of the same cell (the mode of
// wavenumber 1, its w included) and axisymmetric Stokes flows in a pipe of azimuthal number
// 0 and 1 (the latter's v and w solved as a coupled pair), through the side meeting both
// conditions or only the traction -p n + nu du/dn they give together.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/traction_cases.hpp"

namespace {

using dorun::testing::FlowRun;

// The exact flows: (u, v, w, p) at (t, x, y, z).
using Exact = std::function<std::array<double, 4>(double, double, double, double)>;

// The Taylor-Green vortex of tests/cases/taylor_green_open, shifted by sx in x, of
// viscosity nu.
Exact vortex(double sx, double nu = 0.1) {
  return [sx, nu](double t, double x, double y, double) -> std::array<double, 4> {
    const double k = M_PI, f = std::exp(-2.0 * k * k * t * nu), X = x + sx, Y = y + 0.2;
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

// The axisymmetric Stokes flow of tests/cases/pipe_mode_open of azimuthal number m, shifted
// by sx in x.
Exact pipe(double sx, int m) {
  return [sx, m](double t, double x, double r, double z) -> std::array<double, 4> {
    const auto J = [](int n, double y) {
      return n < 0 ? (n % 2 ? -1.0 : 1.0) * std::cyl_bessel_j(double(-n), y)
                   : std::cyl_bessel_j(double(n), y);
    };
    const double b = M_PI / 2, g = std::exp(-(1.0 + b * b) * t / 10.0), X = x + sx;
    const double jd = (J(m - 1, r) - J(m + 1, r)) / 2, js = (J(m - 1, r) + J(m + 1, r)) / 2;
    return {J(m, r) * std::cos(m * z) * std::cos(b * X) * g,
            -b * jd * std::cos(m * z) * std::sin(b * X) * g,
            b * js * std::sin(m * z) * std::sin(b * X) * g, 0.0};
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

// The largest error of u, v, w (and p) at the open-side points and inside after T.
std::array<double, 2> errors(const Case& c, double dt, double T = 0.2) {
  FlowRun r(c.dir);
  for (const auto& [key, line] : c.lines) r.set_cfg(key, line);
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  std::string console =
      std::string(c.setup) + "init\nstep " + std::to_string(std::lround(T / dt)) + "\n";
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
// four successive ratios of each), at T.
std::array<double, 2> least_orders(const Case& c, double T = 0.2) {
  std::array<double, 2> least{INFINITY, INFINITY}, last{};
  for (int j = 0; j <= 4; ++j) {
    const auto e = errors(c, 0.01 / std::pow(2.0, j), T);
    for (int w = 0; w < 2 && j > 0; ++w) least[w] = std::min(least[w], std::log2(last[w] / e[w]));
    last = e;
  }
  return least;
}

constexpr const char* kFourier = "fourier -k 3\n";
constexpr const char* kStokesFourier = "fourier -k 3\nadvect off\n";
constexpr const char* kStokesAxiFourier = "axi\nfourier -k 3\nadvect off\n";

// Measured (four halvings of dt 0.01, the largest error of u, v, w, p at the side /
// inside): the vortex 2.0e-6 / 1.4e-6 ... 4.7e-10 / 3.3e-10, the mode 5.2e-7 / 8.5e-7 ...
// 1.3e-10 / 2.1e-10, the pipe 6.1e-9 / 6.4e-9 ... 1.5e-12 / 1.6e-12 and at m 1 7.6e-9 /
// 7.2e-9 ... 1.9e-12 / 1.8e-12, every order 2.9-3.0.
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
      {"pipe", "pipe_mode_open", {}, kStokesAxiFourier, pipe(0.3, 0)},
      {"pipe m 1",
       "pipe_mode_open",
       {{"gvar_usrvar mm", "gvar_usrvar mm 1"}},
       kStokesAxiFourier,
       pipe(0.3, 1)},
  };
  for (const Case& c : cases) {
    const auto o = least_orders(c);
    EXPECT_GT(o[0], 2.7) << c.name;
    EXPECT_GT(o[1], 2.7) << c.name;
  }
}

// The same flows shifted to sx = 0.5 (the pipe's to sx = 0), where v and w have no normal
// gradient at the side x = 1 but u has, through an outlet (no gradient given) that holds
// the pressure at P = p - nu du/dx: the flows meet the traction, not the two conditions.
// Measured, the largest error of u, v, w, p at the side / inside: the vortex 1.2e-6 /
// 5.1e-6 ... 2.7e-10 / 1.2e-9, the mode 9.9e-7 / 3.1e-7 ... 2.4e-10 / 7.6e-11, the pipe
// 7.7e-9 / 1.4e-8 ... 1.9e-12 / 3.5e-12 and at m 1 6.4e-9 / 5.5e-9 ... 1.6e-12 / 1.4e-12,
// every order 2.9-3.0. Before each mode held the traction (the held pressure given to the
// pressure substep, the normal gradient to the viscous one), u, v and w alone: the vortex
// 4.1e-2 / 5.2e-4 ... 1.0e-2 / 5.8e-5, the mode 3.0e-2 / 3.8e-4 ... 7.6e-3 / 6.0e-5, the
// pipe 3.4e-2 / 1.6e-4 ... 8.4e-3 / 1.7e-5 and at m 1 6.2e-3 / 1.5e-4 ... 1.5e-3 / 3.6e-6,
// order 0.49-0.51 at the side and 0.2-1.7 inside at the last halvings, the held pressure
// nu du/dx away from the flow's (with p the pipe's 0.146 and at m 1 0.027 at the side at
// every dt).
// The vortex meeting only the traction at its outlet.
const Case kTractionVortex = {"vortex", "taylor_green_open",
                              dorun::testing::traction_vortex_lines(true), kFourier, vortex(0.5)};

TEST(SefOpenSide, FlowsMeetingOnlyTheTractionConvergeAtTheRunsOrder) {
  const Case cases[] = {
      kTractionVortex,
      {"mode", "mode_open", dorun::testing::traction_mode_lines(), kStokesFourier, mode(0.5)},
      {"pipe", "pipe_mode_open", dorun::testing::traction_pipe_lines(0), kStokesAxiFourier,
       pipe(0.0, 0)},
      {"pipe m 1", "pipe_mode_open", dorun::testing::traction_pipe_lines(1), kStokesAxiFourier,
       pipe(0.0, 1)},
  };
  for (const Case& c : cases) {
    // To T 0.6: each run's one `step` command, of 60 steps or more, builds its side's
    // influence at its first step (shorter ones take the two passes, and the orders would
    // read a change of the way between two dt: to T 0.2 an inside order 1.6 between the
    // two passes' 40 steps and the fixed point's 80). Measured to T 0.6, side / inside: the
    // vortex 2.90 / 2.96, the mode 2.92 / 3.00, the pipe 3.00 / 3.00, at m 1 2.84 / 3.00.
    const auto o = least_orders(c, 0.6);
    RecordProperty(std::string(c.name) + "_orders",
                   std::to_string(o[0]) + " " + std::to_string(o[1]));
    EXPECT_GT(o[0], 2.0) << c.name;
    EXPECT_GT(o[1], 2.0) << c.name;
  }
}

// Stable over a long run whatever dt, of viscosity 1 at 14 nodes, to T 20 at dt 0.05 and
// 0.02 (the flow's size there e^-395): the vortex meeting only the traction at its open
// side, at most 1.6e-24 and 1.6e-60 at the points, and the vortex through two open sides
// meeting at the corner (1, 1) (both conditions given on x = 1 and y = 1), 1.9e-25 and
// 5.3e-61 (the plain conditions: 1.9e-25 and 2.0e-57). The open sides' terms feed no
// growth back into the step; the element sides at the corner keep the plain conditions,
// so that the two sides' normal gradients do not set each other there from pass to pass.
TEST(SefOpenSide, OpenSidesDecayOverALongRun) {
  Case corner = {"two sides",
                 "taylor_green_open",
                 {{"btag 3 vel",
                   "btag 3 vel 2 '-kk*cos(kk*(x+0.3))*cos(kk*(y+0.2))*ff' "
                   "'-kk*sin(kk*(x+0.3))*sin(kk*(y+0.2))*ff'\nbtag 3 p 1 'pe'"}},
                 kFourier,
                 vortex(0.3, 1.0)};
  Case traction = kTractionVortex;
  traction.exact = vortex(0.5, 1.0);
  for (Case c : {traction, corner}) {
    c.lines.push_back({"gvar_rkv", "gvar_rkv 1"});
    c.lines.push_back({"gvar_n", "gvar_n 14"});
    for (const double dt : {0.05, 0.02}) {
      const auto e = errors(c, dt, 20.0);
      EXPECT_LT(e[0], 1e-20) << c.name << " " << dt;
      EXPECT_LT(e[1], 1e-20) << c.name << " " << dt;
    }
  }
}

}  // namespace
