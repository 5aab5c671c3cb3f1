// SPDX-License-Identifier: GPL-2.0-or-later
// A run whose step diverges, end to end, on a planar, a three-dimensional and an
// SE/Fourier cavity: the step command ends at the first step whose new values are not
// finite, the flow is kept as of the step before it (saved, it is byte for byte the file of
// a run stopped at that step), the message gives both times and advises a smaller step. At
// a terminal the prompt comes back and the run goes on with a smaller step; from a pipe the
// run ends there with status 1. A stability analysis whose integration diverges stops the
// same way, the session kept.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;

const std::string kDiverged =
    "   ***** Divergence detected - time stepping stopped (try a smaller time step). *****";
const std::string kKept = "     The flow is kept as of the step before it, at t = ";

// The time of the flow kept, as the message gives it; NaN without one.
double kept_time(const std::string& out) {
  const auto at = out.find(kKept);
  return at == std::string::npos ? NAN : std::stod(out.substr(at + kKept.size()));
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

struct Cavity {
  const char* name;
  const char* folder;
  const char* setup;  // commands before the first `init`
  double dt;          // a time step at which the flow diverges within 60 steps
};

void PrintTo(const Cavity& c, std::ostream* os) {
  *os << c.name;
}

class DivergedStep : public ::testing::TestWithParam<Cavity> {};

// The lid-driven flow at a time step ten times too long grows over some twenty steps until
// its values overflow: the flow kept is that of the last step before, which the run
// stopped there saves too.
TEST_P(DivergedStep, KeepsTheLastFiniteStepAtATerminalAndEndsAPipedRun) {
  const Cavity& c = GetParam();
  const std::string start = std::string(c.setup) + "dt " + std::to_string(c.dt) + "\ninit\n";
  FlowRun typed(c.folder);
  const std::string out = typed.typed(start + "step 60\nsave -f d.dat\n");
  EXPECT_EQ(typed.status(), 0) << out;
  ASSERT_TRUE(has_line(out, kDiverged)) << out;
  const double t = kept_time(out);
  ASSERT_TRUE(std::isfinite(t)) << out;
  const long steps = std::lround(t / c.dt);
  EXPECT_GT(steps, 1);
  const std::string reached = "     The step to t = ";
  const auto at = out.find(reached);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NEAR(std::stod(out.substr(at + reached.size())), t + c.dt, 1e-9) << out;
  FlowRun stopped(c.folder);
  stopped.run(start + "step " + std::to_string(steps) + "\nsave -f d.dat\nexit\n");
  ASSERT_EQ(stopped.status(), 0);
  ASSERT_FALSE(stopped.file("d.dat").empty());
  EXPECT_TRUE(typed.file("d.dat") == stopped.file("d.dat"));

  FlowRun piped(c.folder);
  const std::string piped_out = piped.run(start + "step 60\nsave -f d.dat\nexit\n");
  EXPECT_EQ(piped.status(), 1) << piped_out;
  EXPECT_TRUE(has_line(piped_out, kDiverged)) << piped_out;
  EXPECT_EQ(kept_time(piped_out), t);
  EXPECT_FALSE(std::filesystem::exists(piped.dir() / "d.dat"));
}

// A time step so long that the first step overflows, taken from a flow stepped at a sound
// one: the flow kept is the one before it, from which a shorter step goes on. At Reynolds
// number 1e7, so that the viscous operators of that step can still be factorised.
TEST_P(DivergedStep, GoesOnWithAShorterStepFromTheFlowKept) {
  const Cavity& c = GetParam();
  const std::string stepped =
      std::string(c.setup) + "init\nstep 10\nsave -f a.dat\nload -f a.dat\ndt 1e307\ninit\n";
  FlowRun typed(c.folder);
  typed.set_cfg("gvar_rkv", "gvar_rkv 1e7");
  const std::string out = typed.typed(stepped +
                                      "step 5\nsave -f d.dat\nload -f d.dat\ndt 0.005\ninit\n"
                                      "step 10\n");
  EXPECT_EQ(typed.status(), 0) << out;
  EXPECT_EQ(count(out, kDiverged), 1u) << out;
  EXPECT_EQ(kept_time(out), 0.1) << out;
  FlowRun stopped(c.folder);
  stopped.set_cfg("gvar_rkv", "gvar_rkv 1e7");
  stopped.run(stepped + "save -f d.dat\nexit\n");
  ASSERT_EQ(stopped.status(), 0);
  ASSERT_FALSE(stopped.file("d.dat").empty());
  EXPECT_TRUE(typed.file("d.dat") == stopped.file("d.dat"));
  // The shorter steps: ten of them, every change a finite number.
  const std::size_t last = out.rfind("+  10: t = 0.1500000000");
  ASSERT_NE(last, std::string::npos) << out;
  const std::string key = "max change (vel): ";
  const std::size_t v = out.find(key, last);
  ASSERT_NE(v, std::string::npos) << out;
  const double change = std::stod(out.substr(v + key.size()));
  EXPECT_TRUE(std::isfinite(change)) << out;
  EXPECT_GT(change, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cavities, DivergedStep,
                         ::testing::Values(Cavity{"Planar", "cavity", "", 0.1},
                                           Cavity{"Cube", "cavity3d", "", 1.0},
                                           Cavity{"Fourier", "cavity", "fourier -k 2\n", 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Particles tracked every 4 steps are brought to the flow kept when a step diverges, as at
// the end of every step command: their file is that of the run stopped at that step.
TEST(DivergedStep, BringsTheParticlesToTheFlowKept) {
  const std::string start = "dt 0.1\ninit\ntrack seed 0.5\ntrack steps 4\n";
  FlowRun typed("cavity");
  const std::string out = typed.typed(start + "step 60\ntrack save -f p.dat\n");
  ASSERT_TRUE(has_line(out, kDiverged)) << out;
  const long steps = std::lround(kept_time(out) / 0.1);
  ASSERT_NE(steps % 4, 0) << out;  // the steps since the last particle step are tracked
  FlowRun stopped("cavity");
  stopped.run(start + "step " + std::to_string(steps) + "\ntrack save -f p.dat\nexit\n");
  ASSERT_EQ(stopped.status(), 0);
  ASSERT_FALSE(stopped.file("p.dat").empty());
  EXPECT_TRUE(typed.file("p.dat") == stopped.file("p.dat"));
}

// An Arnoldi analysis whose first integration diverges (at Reynolds number 1e7, as above): the
// analysis stops with the same message, the flow and the perturbation field kept, and at a terminal
// the session goes on (the field is saved); from a pipe the run ends with status 1.
TEST(DivergedStep, StopsAStabilityAnalysisAndKeepsTheSession) {
  const std::string analysis =
      "pert 1\ndt 1e307\ninit\nfreeze\nlsa -nsteps 5\nsave -k 1 -f p.dat\n";
  FlowRun typed("cavity");
  typed.set_cfg("gvar_rkv", "gvar_rkv 1e7");
  const std::string out = typed.typed(analysis);
  EXPECT_EQ(typed.status(), 0) << out;
  EXPECT_TRUE(has_line(out, kDiverged)) << out;
  EXPECT_TRUE(has_line(out,
                       "     The stability analysis is stopped: its next Arnoldi call begins the "
                       "iteration again,"))
      << out;
  EXPECT_EQ(kept_time(out), 0.0) << out;
  EXPECT_FALSE(typed.file("p.dat").empty()) << out;
  FlowRun piped("cavity");
  piped.set_cfg("gvar_rkv", "gvar_rkv 1e7");
  const std::string piped_out = piped.run(analysis + "exit\n");
  EXPECT_EQ(piped.status(), 1) << piped_out;
  EXPECT_TRUE(has_line(piped_out, kDiverged)) << piped_out;
  EXPECT_FALSE(std::filesystem::exists(piped.dir() / "p.dat"));
}

// Plane Poiseuille flow from its exact state (tests/cases/channel_outlet) through a side whose
// velocity is left to its normal gradient, as an outlet's or as a Neumann condition's, with no
// condition on the pressure there: init names the side and the statements that give it one,
// and the run diverges whatever the step (a shorter one sooner), its message giving that
// cause in place of a shorter step. With the outlet's pressure the same run keeps the exact
// flow, and init says nothing of the side.
struct OpenSide {
  const char* name;
  const char* vel_line;
  const char* setup;  // commands before `init`
  bool quoted;        // the run whose times README.md gives
};

void PrintTo(const OpenSide& c, std::ostream* os) {
  *os << c.name;
}

class OpenSideWithoutPressure : public ::testing::TestWithParam<OpenSide> {};

TEST_P(OpenSideWithoutPressure, IsNamedAtInitAndInTheDivergenceMessage) {
  const OpenSide& c = GetParam();
  const std::string vel = std::string(c.vel_line).substr(std::string("btag 2 ").size());
  const std::string warning =
      "     Warning: Boundary 2 lets the flow leave (\"btag 2 " +
      std::string(vel == "vel 3" ? "vel 3" : "vel 2 ...") +
      "\") with no condition on its\n"
      "       pressure, which is then left to a normal gradient and has no level where the flow\n"
      "       leaves: the steps diverge, and a smaller time step does not help. Give the side its\n"
      "       pressure condition in \"dorun.cfg\": \"btag 2 p 3\" holds the pressure at 0 as at "
      "an\n       outlet, \"btag 2 p 1 <value>\" at a known value (see \"HELP OUTLET\").\n";
  const std::string cause =
      "     Likely cause: boundary 2 lets the flow leave with no condition on its pressure (see\n"
      "       the warning of INIT), which a smaller time step does not cure: give it one in\n"
      "       \"dorun.cfg\", \"btag 2 p 3\" (the pressure held at 0) or \"btag 2 p 1 <value>\".\n";
  const std::string stopped = "   ***** Divergence detected - time stepping stopped. *****";
  double diverged_at[2] = {NAN, NAN};
  for (int shorter = 0; shorter < 2; ++shorter) {
    FlowRun r("channel_outlet");
    r.set_cfg("btag 2 vel", c.vel_line);
    r.set_cfg("btag 2 p", "");
    const std::string out =
        r.run(std::string(c.setup) + (shorter ? "dt 0.005\n" : "") + "init\nstep 600\nexit\n");
    EXPECT_EQ(r.status(), 1) << out;
    EXPECT_EQ(count(out, warning), 1u) << out;
    EXPECT_LT(out.find(warning), out.find("   Initialization completed in ")) << out;
    EXPECT_TRUE(has_line(out, stopped)) << out;
    EXPECT_EQ(count(out, "try a smaller time step"), 0u) << out;
    EXPECT_EQ(out.find(kDiverged), std::string::npos) << out;
    diverged_at[shorter] = kept_time(out);
    // The cause follows the time of the flow kept.
    const std::size_t at = out.find(cause);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.rfind(kKept, at), out.rfind('\n', at - 2) + 1) << out;
  }
  EXPECT_LT(diverged_at[1], diverged_at[0]);
  if (c.quoted) {  // the step to the time README.md gives diverged, the flow kept before it
    const std::string readme = dorun::testing::readme("README.md");
    EXPECT_TRUE(dorun::testing::quotes(readme, "2.19", diverged_at[0] + 0.01));
    EXPECT_TRUE(dorun::testing::quotes(readme, "1.075", diverged_at[1] + 0.005));
  }

  FlowRun held("channel_outlet");
  held.set_cfg("btag 2 vel", c.vel_line);
  const std::string out =
      held.run(std::string(c.setup) + "monitor c.dat 3.9 0.25\ninit\nstep 600\nexit\n");
  ASSERT_EQ(held.status(), 0) << out;
  EXPECT_EQ(out.find("Warning: Boundary 2"), std::string::npos) << out;
  const std::vector<double> row = held.last_row("c.dat");
  ASSERT_GE(row.size(), 4u) << out;  // t, u, v, (w,) p
  EXPECT_NEAR(row[0], 6.0, 1e-9);
  EXPECT_NEAR(row[1], 0.75, 1e-9);
  EXPECT_NEAR(row[2], 0.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, OpenSideWithoutPressure,
    ::testing::Values(OpenSide{"Outlet", "btag 2 vel 3", "", true},
                      OpenSide{"NeumannVelocity", "btag 2 vel 2 0.0 0.0", "", false},
                      OpenSide{"FourierOutlet", "btag 2 vel 3", "fourier -k 2\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
