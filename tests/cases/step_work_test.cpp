// SPDX-License-Identifier: GPL-2.0-or-later
// The work a run keeps from one `step` command to the next (element-local slots and the
// numbering inverses of the ordered sums of the parallel element loops): stepping in
// commands of one step gives the bits of one long command, and an `init` after a changed
// set-up steps as a fresh run of that set-up does. The Kovasznay flow on 16 x 16 elements
// of 9 nodes a side on four threads, large enough for the element loops to take the
// threads and sum through the inverses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// The case of tests/cases/kovasznay on the 16 x 16 box of bench/cases at 9 nodes a side.
void use_box16(FlowRun& r) {
  r.add_file(std::filesystem::path(DORUN_SOURCE_DIR) / "bench" / "cases" / "kovasznay" /
             "box16.msh");
  r.set_cfg("mesh_file", "mesh_file box16.msh");
  r.set_cfg("gvar_n", "gvar_n 9");
}

constexpr const char* kThreads = "OMP_NUM_THREADS=4";

// The monitor rows and the final field file of a run of `commands`.
struct Outcome {
  std::string monitor, fields;
  std::vector<double> last;  // t, u, v, w, p of the last monitor row
};

Outcome run_kovasznay(const std::string& commands,
                      const std::filesystem::path& file = std::filesystem::path()) {
  FlowRun r("kovasznay");
  use_box16(r);
  if (!file.empty()) r.add_file(file);
  const std::string out =
      r.run("monitor a.dat 0.375 0.5\n" + commands + "save -f end.fld\nexit\n", kThreads);
  EXPECT_EQ(r.status(), 0) << out;
  // A later init with other columns goes on in a new file of the series.
  const std::string rows = std::filesystem::exists(r.dir() / "a_0001.dat") ? "a_0001.dat" : "a.dat";
  Outcome o{r.file(rows), r.file("end.fld"), r.last_row(rows)};
  EXPECT_GT(o.fields.size(), 1000u) << out;
  return o;
}

// A macro loop of one step and an output at a time takes the same steps as one command:
// the same monitor rows and fields bit for bit, and the exact flow at the monitored vertex
// (x - 0.5 = -0.125, y - 0.5 = 0: u = 1 - exp(-la / 8), v = 0).
TEST(StepWork, CommandsOfOneStepGiveTheBitsOfOneLongCommand) {
  std::string ones = "init\n";
  for (int i = 0; i < 6; ++i) ones += "step 1\nsample -x 0.3 0.4\n";
  const Outcome a = run_kovasznay(ones);
  const Outcome b = run_kovasznay("init\nstep 6\n");
  EXPECT_EQ(std::count(a.monitor.begin(), a.monitor.end(), '\n'), 7) << a.monitor;
  EXPECT_EQ(a.monitor, b.monitor);
  EXPECT_TRUE(a.fields == b.fields);
  ASSERT_GE(a.last.size(), 3u) << a.monitor;
  const double la = 20.0 - std::sqrt(400.0 + 4.0 * M_PI * M_PI);
  EXPECT_NEAR(a.last[0], 0.012, 1e-12);
  EXPECT_NEAR(a.last[1], 1.0 - std::exp(-la / 8.0), 1e-9);
  EXPECT_NEAR(a.last[2], 0.0, 1e-9);
}

// Every init starts the steps' work afresh: steps after a set-up change and a new init
// give the bits of a run that had that set-up from the start. Each case steps a first
// set-up, changes it and steps again, against a run of the changed set-up alone. The
// perturbation field starts from a saved one (a new one is random), and at full order
// after any earlier stepping command (only a run's first one ramps it up, or one after an
// Arnoldi call), so that case is held against a run whose earlier step had another set-up.
TEST(StepWork, InitAfterAChangedSetUpStepsLikeAFreshRun) {
  FlowRun seed("kovasznay");
  use_box16(seed);
  seed.run("pert 1.5\ninit\nsave -k 1 -f p1.fld\nexit\n", kThreads);
  ASSERT_EQ(seed.status(), 0);
  struct Case {
    const char* name;
    const char* before;  // set-up of the first steps
    const char* change;  // set-up commands between the two inits
    const char* other;   // the other run's steps before the change
  };
  const Case cases[] = {
      {"viscosity", "", "rkv 60\n", ""},
      {"swirl on", "", "wvel\n", ""},
      {"swirl off", "wvel\n", "wvel\n", ""},
      {"advection form", "", "advect rotational\n", ""},
      {"perturbation field", "", "pert 1.5\nload -k 1 -f p1.fld\n", "wvel\ninit\nstep 1\nwvel\n"},
  };
  for (const Case& c : cases) {
    const std::string before = c.before, change = c.change, other = c.other;
    const std::filesystem::path p1 = seed.dir() / "p1.fld";
    const Outcome changed =
        run_kovasznay(before + "init\nstep 3\n" + change + "init\nstep 4\n", p1);
    const Outcome fresh = run_kovasznay(other + before + change + "init\nstep 4\n", p1);
    EXPECT_EQ(std::count(fresh.monitor.begin(), fresh.monitor.end(), '\n'), 5) << c.name;
    // The rows of the second init follow those of the first under the heading of its
    // columns.
    const std::size_t heading_end = fresh.monitor.find('\n') + 1;
    EXPECT_EQ(changed.monitor.substr(0, heading_end), fresh.monitor.substr(0, heading_end))
        << c.name;
    EXPECT_TRUE(changed.monitor.ends_with(fresh.monitor.substr(heading_end))) << c.name << "\n"
                                                                              << changed.monitor;
    EXPECT_TRUE(changed.fields == fresh.fields) << c.name;
  }
}

// Loaded fields are the start of the next init's steps, whatever the work of the steps
// before: a field saved after a few steps, loaded into a run that has stepped from the
// exact flow, steps like a run that starts from it.
TEST(StepWork, StepsAfterLoadingAFieldAreThoseOfARunStartedFromIt) {
  FlowRun seed("kovasznay");
  use_box16(seed);
  seed.run("init\nstep 5\nsave -f seed.fld\nexit\n", kThreads);
  ASSERT_EQ(seed.status(), 0);
  auto from_seed = [&](const std::string& first) {
    FlowRun r("kovasznay");
    use_box16(r);
    r.add_file(seed.dir() / "seed.fld");
    const std::string out = r.run(
        "monitor a.dat 0.375 0.5\n" + first + "load -f seed.fld\ninit\nstep 4\nsave -f end.fld\n",
        kThreads);
    EXPECT_EQ(r.status(), 0) << out;
    return std::pair{r.file("a.dat"), r.file("end.fld")};
  };
  const auto [stepped_rows, stepped] = from_seed("init\nstep 3\n");
  const auto [fresh_rows, fresh] = from_seed("");
  EXPECT_GT(fresh.size(), 1000u);
  EXPECT_TRUE(stepped == fresh);
  // The monitor file keeps the rows of the first steps; those after the load follow them.
  EXPECT_EQ(std::count(stepped_rows.begin(), stepped_rows.end(), '\n'), 8) << stepped_rows;
  EXPECT_TRUE(stepped_rows.ends_with(fresh_rows.substr(fresh_rows.find('\n') + 1)));
}

}  // namespace
