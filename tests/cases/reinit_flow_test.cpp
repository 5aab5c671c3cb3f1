// SPDX-License-Identifier: GPL-2.0-or-later
// The flow around a new `init`, end to end on plane Poiseuille flow (tests/cases/poiseuille:
// the periodic channel 0 < x < 2, 0 < y < 1 driven by the gradient G = 0.8):
//  - after a change that only the operators must follow (a new viscosity or time step, a
//    new scalar diffusivity, a monitor point added after `init`), the fields held stay
//    available to `save`, the analysis commands and `tecp`, with their exact values, while
//    `step` waits for the next `init`; a change of which fields exist still refuses them;
//  - the recipe save, load, change, init goes on from the flow reached, at the new
//    parameter;
//  - an `init` never empties a monitor file that an earlier one opened: the rows go on in
//    it, or in a new file of its series when the columns change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;
using dorun::testing::table_fields;
constexpr double kPi = std::numbers::pi;
constexpr const char* kStepRefusal =
    "     Error! \"STEP\" command cannot be executed until solution initialized (use \"INIT\" "
    "command).";

struct Change {
  const char* name;
  const char* commands;  // typed after `init` and five steps
  double rkv_after;      // the viscosity the analysis commands then read
  bool noted;            // the command says what the next init will do to the flow
};

constexpr const char* kRestartNote[] = {
    "     The next \"INIT\" starts again from the initial field: to go on from the present flow,",
    "     \"save\" it and \"load\" it back before that \"INIT\" (see \"help init\")."};

void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

class FieldsHeld : public testing::TestWithParam<Change> {};

// The steady flow u = 4 y (1 - y) at RKV 10: five steps, a change, then every command that
// only reads the fields. Each gets the exact answer of the flow held: u = 0.75 at y = 0.25,
// the wall shear mu du/dy = 4 mu along the wall of length 2 (with the viscosity the run has
// now), the flow rate 2/3 and the squared norm 16/15. The saved file restarts another run
// with the same fields.
TEST_P(FieldsHeld, SaveAndAnalysisReadTheFieldsUntilTheNextInit) {
  const Change& c = GetParam();
  FlowRun r("poiseuille");
  const std::string out = r.run(std::string("pgrad 0.8 0\ninit\nstep 5\n") + c.commands +
                                "save -f held.dat\nsample -x 1.0 0.25\nforces 1\nflowrate\nl2\n"
                                "reconstore -f snaps.dat\ntecp -t -f flow\nstep 1\n");
  // The refused step, the last line, ends the run with its failure.
  ASSERT_EQ(r.status(), 1) << out;
  EXPECT_TRUE(has_line(out, kStepRefusal)) << out;
  for (const char* line : kRestartNote) EXPECT_EQ(has_line(out, line), c.noted) << line;
  EXPECT_EQ(out.find("not initialized"), std::string::npos) << out;
  EXPECT_EQ(out.find("cannot be used before"), std::string::npos) << out;

  const std::vector<double> sample = r.last_row("sample.dat");
  ASSERT_GE(sample.size(), 4u) << out;
  EXPECT_NEAR(sample[0], 0.05, 1e-12);  // no step was taken after the change
  EXPECT_NEAR(sample[3], 0.75, 1e-12);
  const std::vector<double> forces = r.last_row("forces.dat");
  ASSERT_GE(forces.size(), 3u) << out;
  EXPECT_NEAR(forces[2], 4.0 / c.rkv_after * 2.0, 1e-12);
  const std::vector<double> q = r.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 5u) << out;
  EXPECT_NEAR(q[2], 2.0 / 3.0, 1e-13);
  EXPECT_NEAR(r.last_row("l2norm.dat").at(1), 16.0 / 15.0, 1e-13);
  EXPECT_TRUE(std::filesystem::exists(r.dir() / "snaps.dat"));
  // The flow, not the mesh alone.
  EXPECT_NE(r.file("flow.dat").find("VARIABLES = \"X\", \"Y\", \"U\", \"V\", \"P\""),
            std::string::npos);

  FlowRun again("poiseuille");
  again.add_file(r.dir() / "held.dat");
  const std::string out2 = again.run("load -f held.dat\ninit\nsample -x 1.0 0.25\n");
  ASSERT_EQ(again.status(), 0) << out2;
  EXPECT_EQ(again.lines("sample.dat").at(1), r.lines("sample.dat").at(1));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FieldsHeld,
    testing::Values(Change{"set_rkv", "set rkv 20\n", 20.0, true},
                    Change{"bare_rkv", "rkv 20\n", 20.0, true},
                    Change{"set_dt", "set dt 0.005\n", 10.0, true},
                    Change{"bare_dt", "dt = 0.02\n", 10.0, true},
                    Change{"scalar_diff", "scalar diff 0.5\n", 10.0, false},
                    Change{"monitor", "monitor late.dat 1.0 0.5\n", 10.0, true}),
    [](const testing::TestParamInfo<Change>& i) { return std::string(i.param.name); });

// Switching the swirl velocity on changes which fields the next init makes: until then the
// fields held are read as they were made, without w (held_state_test.cpp has the other
// switches), and stepping waits for that init.
TEST(ReinitFlow, ASetUpChangeKeepsTheFieldsHeldReadable) {
  FlowRun r("poiseuille");
  const std::string out =
      r.run("pgrad 0.8 0\ninit\nstep 2\nwvel\nsave\nsample -x 1.0 0.25\nflowrate\nstep 1\n");
  ASSERT_EQ(r.status(), 1) << out;  // the refused step, last, ends the script
  EXPECT_EQ(out.find("not initialized:"), std::string::npos) << out;
  EXPECT_EQ(out.find("cannot be used before"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, kStepRefusal)) << out;
  EXPECT_TRUE(std::filesystem::exists(r.dir() / "ff_out.dat"));
  EXPECT_NEAR(r.last_row("sample.dat").at(3), 0.75, 1e-12);
  EXPECT_NEAR(r.last_row("flowrate.dat").at(2), 2.0 / 3.0, 1e-13);
}

// The centre velocity of the flow u = 4 y (1 - y) - 0.5 sin(pi y) exp(-pi^2 nu t), the
// steady profile plus one decaying mode, whose three starting levels are exact (the initial
// field is written with t), at viscosity nu = 0.1 until t1 = 1. From t1 on the viscosity is
// nu2: the flow relaxes to the steady profile (G / 2 nu2) y (1 - y) of the new viscosity,
// each sine mode of the difference decaying at its own rate.
double centre_u(double t, double nu2) {
  constexpr double nu1 = 0.1, t1 = 1.0, g = 0.8;
  const double a = 0.5 * std::exp(-kPi * kPi * nu1 * std::min(t, t1));
  if (t <= t1 || nu2 == nu1) return 1.0 - 0.5 * std::exp(-kPi * kPi * nu1 * t);
  // y (1 - y) = sum over odd n of 8 / (n pi)^3 sin(n pi y); sin(n pi / 2) = (-1)^((n-1)/2).
  double u = g / (2.0 * nu2) * 0.25;
  for (int n = 1; n < 2000; n += 2) {
    const double k = n * kPi;
    double b = (g / (2.0 * nu1) - g / (2.0 * nu2)) * 8.0 / (k * k * k);
    if (n == 1) b -= a;
    u += b * ((n / 2) % 2 == 0 ? 1.0 : -1.0) * std::exp(-k * k * nu2 * (t - t1));
  }
  return u;
}

struct Recipe {
  const char* name;
  const char* change;
  int steps_after;  // steps to t = 2
  double dt_after, nu_after;
  double tol;  // of the centre velocity against the exact flow
};

void PrintTo(const Recipe& c, std::ostream* os) {
  *os << c.name;
}

class MidRunChange : public testing::TestWithParam<Recipe> {};

// The recipe of the help texts and the README: save the flow, load it back, change the
// parameter, init, step. The monitor rows run on from t = 1 without a gap, at the new
// step, and follow the exact flow at the new viscosity; another run that loads the saved
// file takes the same steps bit for bit. A new time step keeps the flow smooth (the stored
// levels are re-spaced to it), so the third-order scheme holds its accuracy across it; a
// new viscosity puts a kink into the flow's history (du/dt jumps by 0.05 |u_yy|, about 0.4),
// which costs the multistep scheme an error of order dt times that jump.
TEST_P(MidRunChange, SaveLoadChangeInitGoesOnFromTheFlowReached) {
  const Recipe& c = GetParam();
  const auto prepare = [](FlowRun& r) {
    r.set_cfg("gvar_n", "gvar_n 9");
    r.set_cfg("gvar_init_field",
              "gvar_init_field '4*y*(1-y)-0.5*sin(3.141592653589793*y)*exp(-3.141592653589793^2*"
              "t/rkv)' 0.0");
  };
  FlowRun r("poiseuille");
  prepare(r);
  const std::string after = "init\nstep " + std::to_string(c.steps_after) + "\n";
  const std::string out =
      r.run("pgrad 0.8 0\nmonitor mid.dat 1.0 0.5\ninit\nstep 100\n" +
            std::string("save -f here.dat\nload -f here.dat\n") + c.change + after);
  ASSERT_EQ(r.status(), 0) << out;
  // The flow has been loaded: the init keeps it, and nothing warns that it would not.
  EXPECT_FALSE(has_line(out, kRestartNote[0])) << out;
  const std::vector<std::vector<double>> rows = r.rows("mid.dat");
  ASSERT_EQ(rows.size(), 100u + c.steps_after) << out;
  double worst_before = 0.0, worst_after = 0.0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool before = i < 100;
    const double t = before ? 0.01 * double(i + 1) : 1.0 + c.dt_after * double(i - 99);
    ASSERT_NEAR(rows[i][0], t, 1e-9) << "row " << i + 1;
    double& worst = before ? worst_before : worst_after;
    worst = std::max(worst, std::abs(rows[i][1] - centre_u(t, c.nu_after)));
  }
  EXPECT_LT(worst_before, 1e-7);
  EXPECT_LT(worst_after, c.tol);
  EXPECT_NEAR(rows.back()[0], 2.0, 1e-9);

  // The saved file, after the change in a run of its own: the same steps.
  FlowRun again(r.dir().parent_path(), r.dir().filename().string());
  std::filesystem::remove(again.dir() / "mid.dat");
  const std::string out2 = again.run(
      std::string("pgrad 0.8 0\nmonitor mid.dat 1.0 0.5\nload -f here.dat\n") + c.change + after);
  ASSERT_EQ(again.status(), 0) << out2;
  const std::vector<std::string> a = r.lines("mid.dat"), b = again.lines("mid.dat");
  ASSERT_EQ(b.size(), 1u + c.steps_after) << out2;
  EXPECT_TRUE(std::equal(b.begin() + 1, b.end(), a.end() - c.steps_after));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, MidRunChange,
    testing::Values(Recipe{"viscosity", "set rkv 20\n", 100, 0.01, 0.05, 3e-3},
                    Recipe{"time_step", "set dt 0.005\n", 200, 0.005, 0.1, 1e-7}),
    [](const testing::TestParamInfo<Recipe>& i) { return std::string(i.param.name); });

// The steady flow at the monitored nodes, u = 1 at y = 0.5 and 0.75 at y = 0.25, through
// three inits: a point added after the first, the swirl velocity switched on before the
// third (a w column more), then the points closed and one registered anew.
TEST(ReinitFlow, MonitorFilesKeepTheirRowsAcrossInits) {
  FlowRun r("poiseuille");
  std::ofstream(r.dir() / "a_0001.dat") << "a file of another run\n";
  std::string out = r.run(
      "monitor a.dat 1.0 0.5\npgrad 0.8 0\ninit\nstep 50\nmonitor b.dat 0.5 0.25\ninit\n"
      "step 10\nwvel\ninit\nstep 3\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out,
                       "     Note: monitor file \"a.dat\" is already open: new rows are "
                       "appended to it."))
      << out;
  EXPECT_TRUE(has_line(out,
                       "     Note: the columns of monitor file \"a.dat\" have changed: it "
                       "keeps its rows, and new rows go to \"a_0002.dat\"."))
      << out;
  EXPECT_TRUE(has_line(out,
                       "     Note: the columns of monitor file \"b.dat\" have changed: it "
                       "keeps its rows, and new rows go to \"b_0001.dat\"."))
      << out;
  // a.dat: its heading once, 50 rows of the first start, 10 of the second (which starts
  // again from the initial field at t = 0, nothing having been loaded).
  const std::vector<std::string> a = r.lines("a.dat");
  ASSERT_EQ(a.size(), 61u) << out;
  EXPECT_EQ(a[0], std::string(24, ' ') + "t" + std::string(24, ' ') + "u" + std::string(24, ' ') +
                      "v" + std::string(24, ' ') + "p ");
  for (std::size_t i = 1; i < a.size(); ++i) {
    const std::vector<double> row = table_fields(a[i]);
    ASSERT_EQ(row.size(), 4u) << a[i];
    EXPECT_NEAR(row[0], 0.01 * (i <= 50 ? i : i - 50), 1e-9) << i;
    EXPECT_NEAR(row[1], 1.0, 1e-12) << i;
  }
  const std::vector<std::vector<double>> b = r.rows("b.dat");
  ASSERT_EQ(b.size(), 10u);
  for (const auto& row : b) EXPECT_NEAR(row[1], 0.75, 1e-12);
  // The third init's rows, in files of their own under a heading with w.
  EXPECT_EQ(r.file("a_0001.dat"), "a file of another run\n");
  for (const char* file : {"a_0002.dat", "b_0001.dat"}) {
    const std::vector<std::string> l = r.lines(file);
    ASSERT_EQ(l.size(), 4u) << file;
    EXPECT_NE(l[0].find(std::string(24, ' ') + "w"), std::string::npos) << l[0];
    EXPECT_EQ(table_fields(l[3]).size(), 5u);
  }
  EXPECT_NEAR(r.rows("a_0002.dat").back()[1], 1.0, 1e-12);
  EXPECT_NEAR(r.rows("b_0001.dat").back()[1], 0.75, 1e-12);
}

// A point registered anew after `monitor close` is a new point: the next init creates its
// file afresh, as the first init of a run does.
TEST(ReinitFlow, APointRegisteredAgainAfterCloseStartsItsFileAnew) {
  FlowRun r("poiseuille");
  const std::string out = r.run(
      "monitor a.dat 1.0 0.5\npgrad 0.8 0\ninit\nstep 5\nmonitor close\nmonitor a.dat 1.0 0.5\n"
      "init\nstep 2\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_EQ(r.rows("a.dat").size(), 2u) << out;
}

}  // namespace
