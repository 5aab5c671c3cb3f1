// SPDX-License-Identifier: GPL-2.0-or-later
// The first steps of runs whose initial fields do not depend on t, through the dorun
// binary, on flows whose exact answers are known. The stored levels then hold one level of
// the flow; the stiffly stable scheme takes its first step as the Richardson extrapolation
// of one step and two half steps of order 1, its second at order 2 and the rest at the
// order asked. Each decay run is that start to rounding, the multiplier of the scheme
// applied to its mode, and converges at third order: errors at dt and dt / 2 in the ratio
// 8. The same decay started from its exact history keeps third order. The integrations of
// a stability analysis, each started from its vector alone, start at third order too, with
// the field advected by a flow between walls. Flows linear in time start exactly; and a
// run's steps do not depend on where its `step` commands end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "cases/beltrami_flow.hpp"
#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"
#include "cases/rect_mesh.hpp"
#include "cases/stiffly_stable_scheme.hpp"

namespace {

using dorun::testing::FlowRun;
using std::numbers::pi;

constexpr double kNu = 0.1;  // gvar_rkv 10 in every case

// One decaying mode: the configuration (and mesh) of its run, the commands before `init`,
// how its amplitude is read, and its decay rates, explicit (through the extrapolated
// estimate) and implicit (in the Helmholtz solve). A mode driven by another (buoyancy of
// a decaying scalar, u' = forcing s) starts at rest from the other's unit amplitude; a run
// without a model (modelled false) is checked against its exact value alone.
struct Decay {
  const char* name;
  const char* dir;        // case folder the run starts from
  std::string cfg;        // lines added to its configuration, or the whole of it with a mesh
  std::string mesh_name;  // a mesh of the run's own (none: "")
  std::string mesh;
  std::string setup;  // commands before `init`
  std::string probe;  // "monitor x y [z]" column c, or "energyf" (mode 1)
  int column;
  double explicit_rate, implicit_rate;
  double t_end;
  double forcing = 0.0;
  bool modelled = true;
  double exact_value = 0.0;     // where there is no model
  std::string after_init = "";  // commands between `init` and `step`
};

// The amplitude of the mode at t_end relative to its start, from a run of time step dt.
double amplitude(const Decay& d, double dt, const std::string& env = "OMP_NUM_THREADS=1") {
  FlowRun r(d.dir);
  if (!d.mesh.empty()) std::ofstream(r.dir() / d.mesh_name) << d.mesh;
  std::ofstream(r.dir() / "dorun.cfg", d.mesh.empty() ? std::ios::app : std::ios::trunc) << d.cfg;
  const int n = int(std::lround(d.t_end / dt));
  const bool energy = d.probe == "energyf";
  const std::string probe = energy ? "" : d.probe + "\n";
  const std::string out = r.run(d.setup + probe + "set dt " + std::to_string(dt) + "\ninit\n" +
                                    d.after_init + (energy ? "energyf\n" : "") + "step " +
                                    std::to_string(n) + "\n" + (energy ? "energyf\n" : ""),
                                env);
  EXPECT_EQ(r.status(), 0) << out;
  if (energy) {
    const auto rows = r.rows("energyf.dat");
    EXPECT_EQ(rows.size(), 2u) << out;
    if (rows.size() != 2u) return 0.0;
    EXPECT_NEAR(rows[1][0], d.t_end, 1e-12);
    return std::sqrt(rows[1][2] / rows[0][2]);
  }
  const std::vector<double> row = r.last_row("m.dat");
  EXPECT_GT(row.size(), std::size_t(d.column)) << out;
  if (row.size() <= std::size_t(d.column)) return 0.0;
  EXPECT_NEAR(row[0], d.t_end, 1e-12);
  return row[std::size_t(d.column)];
}

// The scheme's value: N steps of order 3 started from one level of the mode (and of the
// scalar that drives it), u' = -b u + forcing s explicitly and -a u, -a s implicitly.
double start_up(const Decay& d, double dt, int order = 3) {
  const dorun::testing::Mat2 b{{{-d.explicit_rate, d.forcing}, {0.0, 0.0}}};
  const int n = int(std::lround(d.t_end / dt));
  return dorun::testing::stiffly_stable_propagator(b, d.implicit_rate, dt, n,
                                                   order)[0][d.forcing != 0.0 ? 1 : 0];
}

double exact(const Decay& d) {
  if (!d.modelled) return d.exact_value;
  const double decay = std::exp(-(d.explicit_rate + d.implicit_rate) * d.t_end);
  return d.forcing != 0.0 ? d.forcing * d.t_end * decay : decay;
}

const std::string kSymmetricBox =
    "mesh_file box.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 5\nbtag 3 vel 5\n"
    "btag 2 vel 4\nbtag 2 p 4\nbtag 4 vel 4\nbtag 4 p 4\n";
const std::string kWallBox3d =
    "mesh_file box.msh\ngvar_n 8\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0.0 0.0 0.0\n"
    "btag 2 vel 1 0.0 0.0 0.0\nbtag 4 vel 1 0.0 0.0 0.0\nbtag 6 vel 1 0.0 0.0 0.0\n"
    "btag 3 vel 4\nbtag 3 p 4\nbtag 5 vel 4\nbtag 5 p 4\n";
constexpr double kBesselZero = 2.404825557695773;  // first zero of J0

std::vector<Decay> decays() {
  return {
      // A uniform flow slowed by quasi-two-dimensional friction, taken explicitly.
      {"friction", "stokes_channel", kSymmetricBox + "gvar_init_field 1.0 0.0 0.0 0.0\n", "box.msh",
       dorun::testing::rect_mesh(0, 1, 2, 0, 1, 2), "quasi2d 2\n", "monitor m.dat 0.5 0.5", 1, 2.0,
       0.0, 0.5},
      // The slowest Stokes mode between the channel's walls: the viscous term alone.
      {"channel", "stokes_channel", "gvar_n 12\ngvar_init_field 'sin(3.141592653589793*y)' 0.0\n",
       "", "", "", "monitor m.dat 1.0 0.5", 1, 0.0, kNu * pi * pi, 0.5},
      // The axisymmetric pipe's slowest mode, J0 of the radius.
      {"pipe", "hagen_poiseuille", "gvar_n 10\ngvar_init_field 'besj0(2.404825557695773*y)' 0.0\n",
       "", "", "axi\n", "monitor m.dat 1.0 0.0", 1, 0.0, kNu * kBesselZero * kBesselZero, 0.5},
      // A box between walls in y and z, periodic in x (to t = 0.2: by t = 0.5 the errors of
      // the start and of the later steps nearly cancel, and the next order shows).
      {"box_3d", "stokes_channel",
       kWallBox3d + "gvar_init_field 'sin(3.141592653589793*y)*sin(3.141592653589793*z)' 0 0 0\n",
       "box.msh", dorun::testing::box_mesh(1, 1, 1, 2, 2, 2), "", "monitor m.dat 0.5 0.5 0.5", 1,
       0.0, 2 * kNu * pi * pi, 0.2},
      // The channel's mode cos z in an SE/Fourier run, read from its mode energy.
      {"fourier", "stokes_channel",
       "btag 1 vel 1 0.0 0.0 0.0\nbtag 3 vel 1 0.0 0.0 0.0\n"
       "gvar_init_field 'sin(3.141592653589793*y)*cos(z)' 0.0 0.0 0.0\n",
       "", "", "fourier -k 3\n", "energyf", 0, 0.0, kNu * (pi * pi + 1.0), 1.0},
      // A scalar diffusing between walls that hold it at zero, the fluid at rest.
      {"scalar", "stokes_channel",
       "gvar_scalar_diff 0.1\nbtag 1 s 1 0.0\nbtag 3 s 1 0.0\nbtag 2 s 4\nbtag 4 s 4\n"
       "gvar_init_scalar_field 'sin(3.141592653589793*y)'\n",
       "", "", "", "monitor m.dat 1.0 0.5", 4, 0.0, 0.1 * pi * pi, 0.5},
      // The same scalar carried along by a decaying flow that starts from its exact history
      // (u = sin(pi y) exp(-nu pi^2 t) along the scalar's level lines): the scalar takes the
      // half steps, the flow gives its values at their times, and both keep third order.
      {"scalar_in_flow", "stokes_channel",
       "gvar_n 12\ngvar_scalar_diff 0.1\nbtag 1 s 1 0.0\nbtag 3 s 1 0.0\nbtag 2 s 4\nbtag 4 s 4\n"
       "gvar_init_scalar_field 'sin(3.141592653589793*y)'\n"
       "gvar_init_field 'sin(3.141592653589793*y)*exp(-0.1*3.141592653589793^2*t)' 0.0\n",
       "", "", "", "monitor m.dat 1.0 0.5", 4, 0.0, 0.1 * pi * pi, 0.5},
      // The same in an SE/Fourier run, the flow the mode cos z of the channel.
      {"fourier_scalar_in_flow", "stokes_channel",
       "btag 1 vel 1 0.0 0.0 0.0\nbtag 3 vel 1 0.0 0.0 0.0\ngvar_scalar_diff 0.1\n"
       "btag 1 s 1 0.0\nbtag 3 s 1 0.0\nbtag 2 s 4\nbtag 4 s 4\n"
       "gvar_init_scalar_field 'sin(3.141592653589793*y)'\n"
       "gvar_init_field 'sin(3.141592653589793*y)*cos(z)*exp(-0.1*(3.141592653589793^2+1)*t)' "
       "0.0 0.0 0.0\n",
       "", "", "fourier -k 3\n", "monitor m.dat 1.0 0.5", 5, 0.0, 0.1 * pi * pi, 0.5},
      // The same scalar's buoyancy drives the channel's fluid from rest, u' = 2 s along x:
      // u = 2 t exp(-nu pi^2 t) sin(pi y), the diffusivity being the viscosity.
      {"buoyancy", "stokes_channel",
       "gvar_scalar_diff 0.1\nbtag 1 s 1 0.0\nbtag 3 s 1 0.0\nbtag 2 s 4\nbtag 4 s 4\n"
       "gvar_init_scalar_field 'sin(3.141592653589793*y)'\ngvar_init_field 0.0 0.0\n",
       "", "", "", "monitor m.dat 1.0 0.5", 1, 0.0, 0.1 * pi * pi, 0.5, 2.0, true, 0.0,
       "bouss 1 2.0\n"},
      // Fluid at rest seen from a frame moving at U = exp(-2t): u = 1 - exp(-2t) in the frame.
      {"moving_frame", "stokes_channel",
       kSymmetricBox + "gvar_init_field 0.0 0.0\ngvar_movref 'exp(-2*t)' 0.0 0.0\n", "box.msh",
       dorun::testing::rect_mesh(0, 1, 2, 0, 1, 2), "", "monitor m.dat 0.5 0.5", 1, 0.0, 0.0, 0.5,
       0.0, false, 1.0 - std::exp(-1.0)},
  };
}

class StartUpOrder : public testing::TestWithParam<Decay> {};

// Runs of dt and dt / 2 are the scheme's start to 1e-9, and their errors fall eightfold.
TEST_P(StartUpOrder, DecayFromAFieldWithoutTConvergesAtThirdOrder) {
  const Decay& d = GetParam();
  const double dt = 0.01;
  double e[2];
  for (int k = 0; k < 2; ++k) {
    const double h = dt / (1 << k);
    const double a = amplitude(d, h);
    if (d.modelled) {
      EXPECT_NEAR(a, start_up(d, h), 1e-9) << h;
    }
    e[k] = a - exact(d);
  }
  EXPECT_GT(e[0] / e[1], 7.2) << e[0] << " " << e[1];
  EXPECT_LT(e[0] / e[1], 9.0) << e[0] << " " << e[1];
  if (std::string(d.name) == "friction") {
    const std::string text = dorun::testing::readme("README.md");
    EXPECT_TRUE(dorun::testing::quotes(text, "9.2e-7", e[0]));
    EXPECT_TRUE(
        dorun::testing::says(text, "leaves 9.2e-7 at dt 0.01 and\neight times less at dt 0.005"));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StartUpOrder, testing::ValuesIn(decays()),
                         [](const auto& i) { return std::string(i.param.name); });

// The channel mode started from its exact history (the initial field with its time
// dependence) keeps the third order of the scheme: errors in the ratio 8.
TEST(StartUpOrder, DecayFromItsExactHistoryKeepsThirdOrder) {
  Decay d = decays()[1];
  d.cfg =
      "gvar_n 12\ngvar_init_field 'sin(3.141592653589793*y)*exp(-0.1*3.141592653589793^2*t)' "
      "0.0\n";
  const double exact = std::exp(-d.implicit_rate * d.t_end);
  const double e1 = amplitude(d, 0.02) - exact, e2 = amplitude(d, 0.01) - exact;
  EXPECT_GT(e1 / e2, 7.5) << e1 << " " << e2;
  EXPECT_LT(e1 / e2, 8.5) << e1 << " " << e2;
}

// A second-order SE/Fourier run takes its first step at order 1, on operators of its own
// (solved directly, not iterated from the run's): the mode of the channel, and the scalar
// carried by the flow, follow the scheme's own start of orders 1 and 2 to rounding over
// each of the first three steps, with the same bits on 1 and 4 threads.
TEST(StartUpOrder, SecondOrderSeFourierRunsStartAtFirstOrderExactly) {
  const std::vector<Decay> all = decays();
  for (const char* name : {"fourier", "fourier_scalar_in_flow"}) {
    Decay d = *std::find_if(all.begin(), all.end(),
                            [&](const Decay& c) { return std::string(c.name) == name; });
    d.setup += "order -v 2 -s 2\n";
    const double dt = 0.01;
    for (int n = 1; n <= 3; ++n) {
      d.t_end = n * dt;
      const double a = amplitude(d, dt);
      EXPECT_NEAR(a, start_up(d, dt, 2), 1e-12) << name << " " << n;
      EXPECT_NE(a, start_up(d, dt, 3)) << name << " " << n;
      EXPECT_EQ(a, amplitude(d, dt, "OMP_NUM_THREADS=4")) << name << " " << n;
    }
  }
}

// Every integration of a stability analysis starts its field from the Arnoldi vector
// alone. The exact propagator over 2 tau is the square of that over tau; the discrete
// one too, but for the error its start makes once per integration. So the multipliers of
// runs over tau and 2 tau part by the start's error alone, mu(tau)^2 - mu(2 tau), whatever
// the later steps' own error: of order dt^3, it falls eightfold from dt = 0.01 (the classic
// start of orders 1, 2, 3 left 2.3e-5 falling fourfold). The field is advected by a frozen
// flow across the channel between its no-slip walls, u = sin(pi y), v = 0.3 sin^2(pi y)
// cos(pi x), at Re 10: its leading multiplier over tau = 0.5 is about 0.61, real.
TEST(StartUpOrder, IntegrationsOfAStabilityAnalysisStartAtThirdOrder) {
  const auto multiplier = [](double dt, int steps) {
    FlowRun r("stokes_channel");
    std::ofstream(r.dir() / "dorun.cfg", std::ios::app)
        << "gvar_init_field 'sin(3.141592653589793*y)' "
           "'0.3*sin(3.141592653589793*y)^2*cos(3.141592653589793*x)'\n";
    const std::string out =
        r.run("pert 0\nset dt " + std::to_string(dt) + "\nfreeze\ninit\n" +
              "lsa -nev 1 -ncv 12 -tol -12 -Nsteps " + std::to_string(steps) + "\n");
    EXPECT_EQ(r.status(), 0) << out;
    const std::vector<double> row = r.last_row("lsa_field01_eigenvalues.dat");
    EXPECT_EQ(row.size(), 3u) << out;
    if (row.size() != 3u) return 0.0;
    EXPECT_EQ(row[2], 0.0);
    return row[1];
  };
  double e[2];
  for (int k = 0; k < 2; ++k) {
    const double dt = 0.01 / (1 << k);
    const int n = int(std::lround(0.5 / dt));
    const double mu = multiplier(dt, n);
    EXPECT_NEAR(mu, 0.61, 0.01);
    e[k] = mu * mu - multiplier(dt, 2 * n);
  }
  EXPECT_LT(std::abs(e[0]), 2e-7) << e[0];
  EXPECT_GT(e[0] / e[1], 7.2) << e[0] << " " << e[1];
  EXPECT_LT(e[0] / e[1], 9.0) << e[0] << " " << e[1];
}

// Between rigid plates at Ra 1700 (tests/cases/rayleigh_benard, k 3.117) the leading
// multiplier over tau 0.1, its integrations started by the perturbation start's whole and
// half steps, converges at third order, on the case's three elements across the layer and
// on six; `help order` quotes it at dt 0.001 and 0.0005, its limit and their errors, and
// the errors of half steps taking their own three passes (the start's scheme before, which
// the program no longer holds: 3.71e-7 and 1.95e-7 at dt 0.001) as the fractions of these
// they are.
TEST(StartUpOrder, RayleighBenardMultiplierConvergesAtThirdOrder) {
  const std::string help = dorun::testing::readme("tests/app/golden/help_interpreter.txt");
  struct Mesh {
    int elements;
    std::array<const char*, 5> quoted;  // mu at dt 0.001, 0.0005, the limit, their errors
    const char* former_error;           // three passes in each half step, at dt 0.001
    double fraction;                    // that error's part of today's
  };
  const Mesh meshes[] = {
      {3, {"0.99410088", "0.99410242", "0.99410269", "1.8e-6", "2.7e-7"}, "3.71e-7", 5.0},
      {6, {"0.99410087", "0.99410241", "0.99410269", "1.8e-6", "2.8e-7"}, "1.95e-7", 9.0},
  };
  EXPECT_TRUE(dorun::testing::says(
      help, "3.71e-7 on the three elements and 1.95e-7 on the six, about a fifth and a ninth"));
  for (const Mesh& m : meshes) {
    std::array<double, 4> mu{};
    for (int k = 0; k < 4; ++k) {
      const int steps = 100 << k;
      FlowRun r("rayleigh_benard");
      if (m.elements != 3)
        std::ofstream(r.dir() / "box.msh")
            << dorun::testing::rect_mesh(0, 1, m.elements, 0, 0.5, 1);
      r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(0.1 / steps));
      const std::string out =
          r.run("pert 3.117\nfreeze\ninit\nbouss -1 1700\nlsa -nev 2 -ncv 12 -tol -12 -Nsteps " +
                std::to_string(steps) + "\n");
      ASSERT_EQ(r.status(), 0) << out;
      const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
      ASSERT_FALSE(ev.empty()) << out;
      EXPECT_EQ(ev[0].imag(), 0.0);
      mu[std::size_t(k)] = ev[0].real();
    }
    // The differences fall about 8 times a halving: the limit is the last plus a seventh of
    // its difference.
    const double limit = mu[3] + (mu[3] - mu[2]) / 7.0;
    EXPECT_GT((mu[1] - mu[0]) / (mu[2] - mu[1]), 6.4) << m.elements;
    EXPECT_GT((mu[2] - mu[1]) / (mu[3] - mu[2]), 7.0) << m.elements;
    EXPECT_TRUE(dorun::testing::quotes(help, m.quoted[0], mu[0])) << m.elements;
    EXPECT_TRUE(dorun::testing::quotes(help, m.quoted[1], mu[1])) << m.elements;
    EXPECT_TRUE(dorun::testing::quotes(help, m.quoted[2], limit)) << m.elements;
    EXPECT_TRUE(dorun::testing::quotes(help, m.quoted[3], limit - mu[0])) << m.elements;
    EXPECT_TRUE(dorun::testing::quotes(help, m.quoted[4], limit - mu[1])) << m.elements;
    EXPECT_NEAR((limit - mu[0]) / std::strtod(m.former_error, nullptr), m.fraction, 0.5)
        << m.elements;
  }
}

// A uniform flow driven by a uniform force, buoyancy of a uniform scalar (u' = 2 s) or
// the acceleration of a moving frame (U = t, so u' = -1 in the frame), changes linearly in
// time, which every step of the start-up reproduces: u(0.5) = 1 and -0.5 to rounding.
TEST(StartUpOrder, FlowsLinearInTimeStartExactly) {
  struct Case {
    const char* name;
    std::string cfg, after_init;
    double exact;
  };
  const Case cases[] = {
      {"buoyancy",
       kSymmetricBox + "gvar_init_field 0.0 0.0\ngvar_scalar_diff 0.1\n"
                       "gvar_init_scalar_field 1.0\n",
       "bouss 1 2.0\n", 1.0},
      {"moving frame", kSymmetricBox + "gvar_init_field 0.0 0.0\ngvar_movref 't' 0.0 0.0\n", "",
       -0.5},
  };
  for (const Case& c : cases) {
    FlowRun r("stokes_channel");
    std::ofstream(r.dir() / "box.msh") << dorun::testing::rect_mesh(0, 1, 2, 0, 1, 2);
    std::ofstream(r.dir() / "dorun.cfg") << c.cfg;
    const std::string out = r.run("monitor m.dat 0.5 0.5\ninit\n" + c.after_init + "step 50\n");
    ASSERT_EQ(r.status(), 0) << c.name << "\n" << out;
    const std::vector<double> row = r.last_row("m.dat");
    ASSERT_GE(row.size(), 2u) << out;
    EXPECT_NEAR(row[0], 0.5, 1e-12) << c.name;
    EXPECT_NEAR(row[1], c.exact, 1e-13) << c.name;
  }
}

// The steps of a run do not depend on where its `step` commands end: one step and 29
// more, or 15 twice, end with the fields of 30 steps in one command, bit for bit, for the
// base flow and for a perturbation field (started from the same random values, loaded
// from a file). A field starting again from one level at every command took its second
// step at third order from levels of which two were one.
TEST(StartUpOrder, StepsDoNotDependOnWhereTheCommandsEnd) {
  FlowRun first("stokes_channel");
  first.set_cfg("gvar_n", "gvar_n 8");
  std::ofstream(first.dir() / "dorun.cfg", std::ios::app)
      << "gvar_init_field 'sin(3.141592653589793*y)' 0.0\n";
  const std::string setup = "pert 1.7\ninit\n";
  const std::string out0 = first.run(setup + "save -k 1 -f start.rst\n");
  ASSERT_EQ(first.status(), 0) << out0;
  std::vector<std::string> ends;
  for (const char* steps : {"step 30\n", "step 1\nstep 29\n", "step 15\nstep 15\n"}) {
    FlowRun r("stokes_channel");
    r.set_cfg("gvar_n", "gvar_n 8");
    std::ofstream(r.dir() / "dorun.cfg", std::ios::app)
        << "gvar_init_field 'sin(3.141592653589793*y)' 0.0\n";
    std::ofstream(r.dir() / "start.rst", std::ios::binary) << first.file("start.rst");
    const std::string out = r.run(setup + "load -k 1 -f start.rst\n" + steps +
                                  "save -f end.rst\nsave -k 1 -f pert.rst\n");
    ASSERT_EQ(r.status(), 0) << steps << out;
    ends.push_back(r.file("end.rst") + r.file("pert.rst"));
  }
  ASSERT_GT(ends[0].size(), 2000u);
  EXPECT_TRUE(ends[1] == ends[0]) << "step 1, step 29";
  EXPECT_TRUE(ends[2] == ends[0]) << "step 15 twice";
}

}  // namespace

namespace {

// A start from a field without t where the boundary values change in time, and the same
// flow started from its exact history: two monitor points at nodes, the exact velocity u
// at the first and the exact pressure difference between them.
struct BoundaryInTime {
  const char* name;
  const char* dir;
  std::string cfg;          // lines added to the case's configuration, or the whole of it
  std::string free, exact;  // the initial-field lines without t and with the exact history
  std::string monitors;     // the two monitor commands
  double dt;
  double (*u)(double t);   // exact u at the first point
  double (*dp)(double t);  // exact p(first) - p(second)
};

// A time step as `set dt` reads it back to the bit (std::to_string keeps six decimals).
std::string dt_text(double dt) {
  char b[32];
  std::snprintf(b, sizeof b, "%.17g", dt);
  return b;
}

// Each monitor row of the first steps: the errors of u and of the pressure difference.
std::vector<std::array<double, 2>> first_step_errors(const BoundaryInTime& c, bool exact,
                                                     double dt) {
  FlowRun r(c.dir);
  const bool whole = c.cfg.starts_with("mesh_file");
  std::ofstream(r.dir() / "dorun.cfg", whole ? std::ios::trunc : std::ios::app)
      << c.cfg << (exact ? c.exact : c.free);
  const std::string out = r.run(c.monitors + "set dt " + dt_text(dt) + "\ninit\nstep 3\nexit\n");
  EXPECT_EQ(r.status(), 0) << out;
  const auto a = r.rows("m.dat"), b = r.rows("n.dat");
  std::vector<std::array<double, 2>> e;
  EXPECT_EQ(a.size(), 3u) << out;
  EXPECT_EQ(b.size(), 3u) << out;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    const double t = a[k][0];
    EXPECT_NEAR(t, double(k + 1) * dt, 1e-12);
    e.push_back({a[k][1] - c.u(t), (a[k].back() - b[k].back()) - c.dp(t)});
  }
  return e;
}

double beltrami_u(double t) {
  const double d = pi / 2;
  return dorun::testing::beltrami_velocity(0.5, 0.5, 0.5, std::exp(-d * d * t))[0];
}

double beltrami_p(double x, double y, double z, double t) {
  const double a = pi / 4, d = pi / 2;
  return -a * a / 2 *
         (std::exp(2 * a * x) + std::exp(2 * a * y) + std::exp(2 * a * z) +
          2 * std::sin(a * x + d * y) * std::cos(a * z + d * x) * std::exp(a * (y + z)) +
          2 * std::sin(a * y + d * z) * std::cos(a * x + d * y) * std::exp(a * (z + x)) +
          2 * std::sin(a * z + d * x) * std::cos(a * y + d * z) * std::exp(a * (x + y))) *
         std::exp(-2 * d * d * t);
}

std::vector<BoundaryInTime> boundaries_in_time() {
  return {
      // The channel's slowest Stokes mode u = sin(pi y) exp(-nu pi^2 t) enters at x = 0 with
      // its values in t and leaves through an outlet at x = 2; p = 0 everywhere.
      {"outlet", "stokes_channel",
       "mesh_file channel.msh\ngvar_n 10\ngvar_rkv 10\nbtag 1 vel 1 0.0 0.0\n"
       "btag 3 vel 1 0.0 0.0\n"
       "btag 4 vel 1 'sin(3.141592653589793*y)*exp(-0.1*3.141592653589793^2*t)' 0.0\n"
       "btag 2 vel 3\nbtag 2 p 3\n",
       "gvar_init_field 'sin(3.141592653589793*y)' 0.0\n",
       "gvar_init_field 'sin(3.141592653589793*y)*exp(-0.1*3.141592653589793^2*t)' 0.0\n",
       "monitor m.dat 1.0 0.5\nmonitor n.dat 0.0 0.5\n", 0.0125,
       [](double t) { return std::exp(-kNu * pi * pi * t); }, [](double) { return 0.0; }},
      // The pipe's slowest Stokes mode J0(k r) exp(-nu k^2 t), axisymmetric, through an inlet
      // at x = 0 and an outlet at x = 2; p = 0 everywhere.
      {"pipe", "hagen_poiseuille",
       "mesh_file pipe.msh\ngvar_n 8\ngvar_rkv 10\nbtag 1 vel 5\nbtag 3 vel 1 0.0 0.0\n"
       "btag 4 vel 1 'besj0(2.404825557695773*y)*exp(-0.1*2.404825557695773^2*t)' 0.0\n"
       "btag 2 vel 3\nbtag 2 p 3\n",
       "gvar_init_field 'besj0(2.404825557695773*y)' 0.0\n",
       "gvar_init_field 'besj0(2.404825557695773*y)*exp(-0.1*2.404825557695773^2*t)' 0.0\n",
       "axi\nmonitor m.dat 1.0 0.5\nmonitor n.dat 0.0 0.5\n", 0.0125,
       [](double t) {
         return std::cyl_bessel_j(0.0, kBesselZero * 0.5) *
                std::exp(-kNu * kBesselZero * kBesselZero * t);
       },
       [](double) { return 0.0; }},
      // The same mode times cos z in an SE/Fourier run, at the plane z = 0.
      {"fourier_outlet", "stokes_channel",
       "mesh_file channel.msh\ngvar_n 10\ngvar_rkv 10\nbtag 1 vel 1 0.0 0.0 0.0\n"
       "btag 3 vel 1 0.0 0.0 0.0\nbtag 4 vel 1 "
       "'sin(3.141592653589793*y)*cos(z)*exp(-0.1*(3.141592653589793^2+1)*t)' 0.0 0.0\n"
       "btag 2 vel 3\nbtag 2 p 3\n",
       "gvar_init_field 'sin(3.141592653589793*y)*cos(z)' 0.0 0.0\n",
       "gvar_init_field 'sin(3.141592653589793*y)*cos(z)*exp(-0.1*(3.141592653589793^2+1)*t)' "
       "0.0 0.0\n",
       "fourier -k 3\nmonitor m.dat 1.0 0.5\nmonitor n.dat 0.0 0.5\n", 0.0125,
       [](double t) { return std::exp(-kNu * (pi * pi + 1.0) * t); }, [](double) { return 0.0; }},
      // Beltrami flow with its exact velocity in t on every face of the cube.
      {"beltrami", "beltrami3d",
       "gvar_usrvar u0 '-aa*(exp(aa*x)*sin(aa*y+dd*z)+exp(aa*z)*cos(aa*x+dd*y))'\n"
       "gvar_usrvar v0 '-aa*(exp(aa*y)*sin(aa*z+dd*x)+exp(aa*x)*cos(aa*y+dd*z))'\n"
       "gvar_usrvar w0 '-aa*(exp(aa*z)*sin(aa*x+dd*y)+exp(aa*y)*cos(aa*z+dd*x))'\n",
       "gvar_init_field 'u0' 'v0' 'w0' 0.0\n", "gvar_init_field 'ub' 'vb' 'wb' 'pb'\n",
       "monitor m.dat 0.5 0.5 0.5\nmonitor n.dat -0.5 -0.5 -0.5\n", 0.01, beltrami_u,
       [](double t) { return beltrami_p(0.5, 0.5, 0.5, t) - beltrami_p(-0.5, -0.5, -0.5, t); }},
  };
}

class StartUpBoundaryInTime : public testing::TestWithParam<BoundaryInTime> {};

// The first three steps' velocity and pressure are the flow's as closely as those of the
// same flow started from its exact history, the scheme's at full order. The steps below
// the run's order take the pressure condition's boundary acceleration from the boundary
// values and its viscous term at the new time, in passes to convergence; before, the
// first step's pressure was off by O(1), not falling with dt (0.52 and 0.55 in the
// channel, 0.16 and 0.18 in its SE/Fourier twin, 2.19 and 2.70 in the cube), and with
// the boundary acceleration alone by O(dt), 50 to 800 times the exact-history start's.
// A third-order run then builds its history from fits of its own steps, which makes its
// first steps those of the exact-history start (the next test). Steps 1 and 2 are within
// 10 times the exact-history start's error at the same step, every one of the three within
// 5 times the largest of the exact-history start's first three, and they fall with dt.
TEST_P(StartUpBoundaryInTime, FirstStepsFollowTheBoundaryValues) {
  const BoundaryInTime& c = GetParam();
  // |error| of u and p by dt, start (without t, exact history) and step
  double e[2][2][3][2] = {};
  for (int k = 0; k < 2; ++k) {
    const double dt = c.dt / (1 << k);
    for (bool exact : {false, true}) {
      const auto err = first_step_errors(c, exact, dt);
      ASSERT_EQ(err.size(), 3u);
      for (std::size_t s = 0; s < 3; ++s)
        for (int q = 0; q < 2; ++q) e[k][exact][s][q] = std::abs(err[s][q]);
    }
  }
  const char* what[2] = {"u", "p"};
  double worst[2][2] = {};  // the start's largest error over the three steps, by dt, u/p
  for (int k = 0; k < 2; ++k) {
    for (int q = 0; q < 2; ++q) {
      double exact_worst = 0.0;
      for (int s = 0; s < 3; ++s) {
        exact_worst = std::max(exact_worst, e[k][1][s][q]);
        worst[k][q] = std::max(worst[k][q], e[k][0][s][q]);
      }
      for (int s = 0; s < 3; ++s) {
        const double free = e[k][0][s][q];
        if (s < 2)
          EXPECT_LT(free, 10.0 * e[k][1][s][q]) << what[q] << " step " << s + 1 << " k " << k;
        EXPECT_LT(free, 5.0 * exact_worst) << what[q] << " step " << s + 1 << " k " << k;
      }
    }
  }
  for (int q = 0; q < 2; ++q) EXPECT_LT(worst[1][q], 0.55 * worst[0][q]) << what[q];
  if (std::string(c.name) != "beltrami") return;
  const std::string text = dorun::testing::readme("README.md");
  EXPECT_TRUE(dorun::testing::quotes(text, "1.5e-3", e[0][0][0][1]));
  EXPECT_TRUE(dorun::testing::quotes(text, "4.1e-4", e[1][0][0][1]));
  EXPECT_TRUE(dorun::testing::quotes(text, "2.0e-3", e[0][1][0][1]));
  EXPECT_TRUE(dorun::testing::quotes(text, "5.2e-4", e[1][1][0][1]));
  EXPECT_TRUE(dorun::testing::quotes(text, "1.3e-5", e[0][0][0][0]));
  EXPECT_TRUE(dorun::testing::quotes(text, "9.1e-6", e[0][1][0][0]));
  EXPECT_TRUE(dorun::testing::quotes(text, "1.5e-3", worst[0][1]));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpBoundaryInTime, testing::ValuesIn(boundaries_in_time()),
                         [](const auto& i) { return std::string(i.param.name); });

// The pressure at two monitor points over the first three steps of a run of time step dt,
// started without t or from the exact history (monitors m.dat and n.dat of the case).
std::vector<std::array<double, 2>> first_step_pressures(const BoundaryInTime& c, bool exact,
                                                        double dt) {
  FlowRun r(c.dir);
  std::ofstream(r.dir() / "dorun.cfg") << c.cfg << (exact ? c.exact : c.free);
  const std::string out =
      r.run(c.monitors + "set dt " + std::to_string(dt) + "\ninit\nstep 3\nexit\n");
  EXPECT_EQ(r.status(), 0) << out;
  const auto a = r.rows("m.dat"), b = r.rows("n.dat");
  EXPECT_EQ(a.size(), 3u) << out;
  EXPECT_EQ(b.size(), 3u) << out;
  std::vector<std::array<double, 2>> p;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
    p.push_back({a[k].back(), b[k].back()});
  return p;
}

// Where the inflow changes in time, the pressure of the first three steps (exactly 0: the
// flow is a Stokes mode of the channel and of the pipe) is off by as much as the start from
// the exact history leaves at the same step, at every time step from 0.0125 down to
// 0.00078125 (five halvings), in the channel at (1.5, 0.3) and at the inflow, in its
// SE/Fourier twin (the mode cos z) at the same points, and in the axisymmetric pipe at
// (1.5, 0.3) and at the inflow on the axis: each within 5 times, so that the errors fall
// fourfold per halving as the exact-history start's do. The start's lower-order steps alone
// left errors falling about twofold (first order): at dt 0.00078 7.6 to 24 times the
// exact-history start's in the channel at (1.5, 0.3), 14 to 61 times in the SE/Fourier
// twin, 58 to 160 times at the pipe's inflow; step 3, the first at full order from those
// levels, was 79 times at dt 0.0125.
TEST(StartUpBoundaryInTime, FirstStepsPressureFollowsTheExactHistoryStartAtEveryDt) {
  std::vector<BoundaryInTime> cases;
  for (BoundaryInTime c : boundaries_in_time()) {
    const std::string name = c.name;
    if (name == "outlet") c.monitors = "monitor m.dat 1.5 0.3\nmonitor n.dat 0.0 0.5\n";
    if (name == "fourier_outlet")
      c.monitors = "fourier -k 3\nmonitor m.dat 1.5 0.3\nmonitor n.dat 0.0 0.5\n";
    if (name == "pipe") c.monitors = "axi\nmonitor m.dat 1.5 0.3\nmonitor n.dat 0.0 0.0\n";
    if (name == "outlet" || name == "pipe" || name == "fourier_outlet") cases.push_back(c);
  }
  ASSERT_EQ(cases.size(), 3u);
  for (const BoundaryInTime& c : cases) {
    for (int k = 0; k < 5; ++k) {
      const double dt = 0.0125 / (1 << k);
      const auto free = first_step_pressures(c, false, dt);
      const auto exact = first_step_pressures(c, true, dt);
      ASSERT_EQ(free.size(), 3u);
      ASSERT_EQ(exact.size(), 3u);
      for (std::size_t s = 0; s < 3; ++s)
        for (int q = 0; q < 2; ++q)
          EXPECT_LT(std::abs(free[s][q]), 5.0 * std::abs(exact[s][q]))
              << c.name << (q == 0 ? " at (1.5, 0.3)" : " at the inflow") << ", dt " << dt
              << ", step " << s + 1 << ": " << free[s][q] << " against " << exact[s][q];
    }
  }
}

// A start from the flow's state at t = 0 without its time dependence, where the inflow
// changes in time, converges at the scheme's order from its first step: the first step's
// error of u at (1, 0.5) falls eightfold per halving of dt from 0.0125 (8.2 to 9.0 in the
// channel's SE/Fourier twin), as the exact-history start's does.
TEST(StartUpBoundaryInTime, FirstStepConvergesAtThirdOrder) {
  for (const BoundaryInTime& c : boundaries_in_time()) {
    if (std::string(c.name) != "fourier_outlet" && std::string(c.name) != "outlet") continue;
    double e[4];
    for (int k = 0; k < 4; ++k) {
      const auto err = first_step_errors(c, false, c.dt / (1 << k));
      ASSERT_EQ(err.size(), 3u);
      e[k] = err[0][0];
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_GT(e[k] / e[k + 1], 7.0) << c.name << " " << e[k] << " " << e[k + 1];
      EXPECT_LT(e[k] / e[k + 1], 10.0) << c.name << " " << e[k] << " " << e[k + 1];
    }
  }
}

// A start's passes that do not settle: the channel's Stokes mode at amplitude 10 and Re 100
// (u = 10 sin(pi y) exp(-nu pi^2 t), also times cos z in an SE/Fourier run), with a time
// step of 0.05 at which the first step's passes, at order 1 of a second-order run, grow
// after their second. The level of the pass of least change is kept, and a note says the
// passes did not settle: the first step's u at (1, 0.5) is off by 1.7e-4 (9.5e-5 in the
// SE/Fourier run), where the last pass's level, kept before, was off by 1.1e-3 (1.4e-3). At a
// time step of 0.0025 the same passes settle, with no note and the flow's first step.
struct StrongInflow {
  const char* name;
  std::string cfg, fourier;
  double rate;  // nu times the mode's squared wavenumber
  double bound;
};

// The channel's Stokes mode at amplitude 10 and Re 100 entering with its values in t,
// planar and as the mode cos z of an SE/Fourier run.
std::vector<StrongInflow> strong_inflows() {
  const std::string walls =
      "mesh_file channel.msh\ngvar_n 10\ngvar_rkv 100\nbtag 2 vel 3\nbtag 2 p 3\n";
  return {
      {"planar",
       walls + "btag 1 vel 1 0.0 0.0\nbtag 3 vel 1 0.0 0.0\n"
               "btag 4 vel 1 '10*sin(3.141592653589793*y)*exp(-0.01*3.141592653589793^2*t)' 0.0\n"
               "gvar_init_field '10*sin(3.141592653589793*y)' 0.0\n",
       "", 0.01 * pi * pi, 4e-4},
      {"fourier",
       walls + "btag 1 vel 1 0.0 0.0 0.0\nbtag 3 vel 1 0.0 0.0 0.0\n"
               "btag 4 vel 1 '10*sin(3.141592653589793*y)*cos(z)*"
               "exp(-0.01*(3.141592653589793^2+1)*t)' 0.0 0.0\n"
               "gvar_init_field '10*sin(3.141592653589793*y)*cos(z)' 0.0 0.0\n",
       "fourier -k 3\n", 0.01 * (pi * pi + 1.0), 4e-4},
  };
}

TEST(StartUpBoundaryInTime, PassesThatDoNotSettleKeepTheirBestAndSaySo) {
  for (const StrongInflow& c : strong_inflows()) {
    for (const double dt : {0.05, 0.0025}) {
      FlowRun r("stokes_channel");
      std::ofstream(r.dir() / "dorun.cfg") << c.cfg;
      const std::string out =
          r.run(c.fourier + "order -v 2\ndebug\nmonitor m.dat 1.0 0.5\nset dt " +
                std::to_string(dt) + "\ninit\nstep 1\nexit\n");
      ASSERT_EQ(r.status(), 0) << out;
      const auto rows = r.rows("m.dat");
      ASSERT_EQ(rows.size(), 1u) << out;
      const double error = rows[0][1] - 10.0 * std::exp(-c.rate * rows[0][0]);
      const std::size_t note = out.find("     Note: The start's step to t = ");
      if (dt == 0.0025) {
        EXPECT_EQ(note, std::string::npos) << c.name << out;
        EXPECT_LT(std::abs(error), 1e-6) << c.name;
        continue;
      }
      EXPECT_LT(std::abs(error), c.bound) << c.name << out;
      ASSERT_NE(note, std::string::npos) << c.name << out;
      const std::string line = out.substr(note, out.find('\n', note) - note);
      EXPECT_NE(
          line.find("did not settle in its 3 passes: the level of pass 2, whose average change "
                    "was "),
          std::string::npos)
          << line;
      EXPECT_NE(line.find(" of the level's size, is kept (try a smaller time step)."),
                std::string::npos)
          << line;
      if (c.fourier.empty()) {
        // The pass kept is the one of least change among those shown.
        std::vector<double> changes;
        for (std::size_t at = out.find("Avg difference = "); at != std::string::npos;
             at = out.find("Avg difference = ", at + 1))
          changes.push_back(std::strtod(out.c_str() + at + 17, nullptr));
        ASSERT_EQ(changes.size(), 3u) << out;
        EXPECT_EQ(std::min_element(changes.begin(), changes.end()) - changes.begin(), 1);
      }
    }
  }
}

// The same flows at third order and dt 0.05, where the steps of the history a start builds
// grow: the history is dropped with a note and the start is that of lower order from the
// levels held on entry, its first step within 1.2e-3 of the flow (1.1e-3 planar and in
// SE/Fourier).
TEST(StartUpBoundaryInTime, HistoryThatDoesNotSettleIsDroppedWithANote) {
  for (const StrongInflow& c : strong_inflows()) {
    FlowRun r("stokes_channel");
    std::ofstream(r.dir() / "dorun.cfg") << c.cfg;
    const std::string out =
        r.run(c.fourier + "monitor m.dat 1.0 0.5\nset dt 0.05\ninit\nstep 1\nexit\n");
    ASSERT_EQ(r.status(), 0) << out;
    EXPECT_NE(out.find("     Note: The history built for the start at t = 0.0 did not settle over "
                       "2 runs of 8 steps (their steps grew without bound): the start takes its "
                       "first steps at lower order.\n"),
              std::string::npos)
        << c.name << out;
    const auto rows = r.rows("m.dat");
    ASSERT_EQ(rows.size(), 1u) << out;
    EXPECT_NEAR(rows[0][0], 0.05, 1e-15) << c.name;
    EXPECT_LT(std::abs(rows[0][1] - 10.0 * std::exp(-c.rate * rows[0][0])), 1.2e-3) << c.name;
  }
}

}  // namespace
