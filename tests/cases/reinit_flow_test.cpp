// The flow around a new `init`, end to end on plane Poiseuille flow (tests/cases/poiseuille:
// the periodic channel 0 < x < 2, 0 < y < 1 driven by the gradient G = 0.8):
//  - after a change that only the operators must follow (a new viscosity or time step, a
//    new scalar diffusivity, a monitor point added after `init`), the fields held stay
//    available to `save`, the analysis commands and `tecp`, with their exact values, while
//    `step` waits for the next `init`; a change of which fields exist still refuses them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;
using dorun::testing::table_fields;
constexpr const char* kStepRefusal =
    "     Error! \"STEP\" command cannot be executed until solution initialized (use \"INIT\" "
    "command).";

struct Change {
  const char* name;
  const char* commands;  // typed after `init` and five steps
  double rkv_after;      // the viscosity the analysis commands then read
};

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
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, kStepRefusal)) << out;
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

INSTANTIATE_TEST_SUITE_P(Changes, FieldsHeld,
                         testing::Values(Change{"set_rkv", "set rkv 20\n", 20.0},
                                         Change{"bare_rkv", "rkv 20\n", 20.0},
                                         Change{"set_dt", "set dt 0.005\n", 10.0},
                                         Change{"bare_dt", "dt = 0.02\n", 10.0},
                                         Change{"scalar_diff", "scalar diff 0.5\n", 10.0},
                                         Change{"monitor", "monitor late.dat 1.0 0.5\n", 10.0}),
                         [](const testing::TestParamInfo<Change>& i) {
                           return std::string(i.param.name);
                         });

// Switching the swirl velocity on changes which fields exist: until the next init the
// fields held no longer fit the run, and the commands that read them refuse.
TEST(ReinitFlow, ASetUpChangeStillRefusesTheFieldCommands) {
  FlowRun r("poiseuille");
  const std::string out =
      r.run("pgrad 0.8 0\ninit\nstep 2\nwvel\nsave\nsample -x 1.0 0.25\nflowrate\n");
  ASSERT_EQ(r.status(), 0) << out;
  for (const char* line :
       {"Error! \"SAVE\" command cannot be used before an \"INIT\" command.",
        "     Error: Solution not initialized (use \"INIT\"). No interpolated flow quantities "
        "calculated...",
        "     Error! Solution not initialized: \"FLOWRATE\" command ignored."})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  for (const char* file : {"ff_out.dat", "sample.dat", "flowrate.dat"})
    EXPECT_FALSE(std::filesystem::exists(r.dir() / file)) << file;
}

}  // namespace
