// SPDX-License-Identifier: GPL-2.0-or-later
// The time steps at which Kovasznay flow (Re 40, 2 x 2 elements), started from its exact
// steady field, runs for 20 time units and at which it is unstable, at third and at second
// order: a stable step's change per step falls to round-off; an unstable one's grows from
// round-off, line after line, to NaN, and the run stops with the divergence message. How
// far the change falls and when it reads NaN depend on that round-off, and are not checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::readme;
using dorun::testing::says;

const char* const kDivergence =
    "   ***** Divergence detected - time stepping stopped (try a smaller time step). *****";

// The max change of every status line of a run, with its time.
struct Change {
  double t, change;
};

std::vector<Change> changes(const std::string& out) {
  std::vector<Change> v;
  const std::string key = " - max change (vel): ";
  for (auto p = out.find(key); p != std::string::npos; p = out.find(key, p + 1)) {
    const auto t = out.rfind(": t = ", p);
    const std::string item =
        out.substr(p + key.size(), out.find_first_of(" \n", p + key.size()) - p - key.size());
    v.push_back({std::atof(out.c_str() + t + 6), item == "NaN" ? NAN : std::atof(item.c_str())});
  }
  return v;
}

struct Bound {
  int n;
  double dt;
  int order;
  enum { runs, unstable, diverges } outcome;
  const char* readme_says;  // how README.md states it
};

class TimeStepBounds : public ::testing::TestWithParam<Bound> {};

TEST_P(TimeStepBounds, RunsOrDivergesAsTheReadmeSays) {
  const Bound& b = GetParam();
  FlowRun r("kovasznay");
  r.set_cfg("gvar_n", "gvar_n " + std::to_string(b.n));
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(b.dt));
  const int steps = int(std::ceil(20.0 / b.dt - 1e-9));
  const std::string out = r.run(std::string(b.order == 2 ? "order -v 2\n" : "") + "init\nstep " +
                                std::to_string(steps) + "\n");
  EXPECT_TRUE(says(readme("README.md"), b.readme_says));
  const std::vector<Change> c = changes(out);
  ASSERT_FALSE(c.empty()) << out;
  if (b.outcome == Bound::diverges) {
    EXPECT_EQ(r.status(), 1) << out;
    EXPECT_TRUE(dorun::testing::has_line(out, kDivergence)) << out;
    EXPECT_TRUE(std::isnan(c.back().change)) << out;
    EXPECT_LT(c.back().t, 20.0);
    return;
  }
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_GE(c.back().t, 20.0 - 1e-9);
  if (b.outcome == Bound::runs)
    EXPECT_LT(c.back().change, 1e-12) << out;
  else
    EXPECT_GT(c.back().change, 1e-3) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Kovasznay, TimeStepBounds,
    ::testing::Values(
        Bound{11, 0.010, 3, Bound::runs,
              "third order runs at `gvar_dt 0.010` (its change per step falls to round-off, "
              "below 1e-12)"},
        Bound{11, 0.011, 3, Bound::diverges, "diverges at 0.011 and 0.012"},
        Bound{11, 0.012, 3, Bound::diverges, "diverges at 0.011 and 0.012"},
        Bound{11, 0.014, 2, Bound::runs,
              "second order runs at 0.014 (its change still falls below 1e-12)"},
        Bound{11, 0.015, 2, Bound::unstable,
              "is unstable at 0.015 (its change has grown above 1e-3 by t = 20)"},
        Bound{11, 0.016, 2, Bound::diverges, "and diverges at 0.016"},
        Bound{13, 0.010, 3, Bound::diverges,
              "third order diverges at 0.010 with 13 nodes per side"},
        Bound{9, 0.012, 3, Bound::runs, "runs at 0.012 with 9"}),
    [](const auto& info) {
      const Bound& b = info.param;
      return "n" + std::to_string(b.n) + "_dt0" + std::to_string(int(std::lround(b.dt * 1000))) +
             "_order" + std::to_string(b.order);
    });

// Third order at dt 0.011 stepped as `step 50` 37 times: the change falls below 1e-6 as
// at a stable step, then grows at every line until it reads NaN, before t = 20.
TEST(TimeStepBounds, AnUnstableStepGrowsLineAfterLine) {
  FlowRun r("kovasznay");
  r.set_cfg("gvar_n", "gvar_n 11");
  r.set_cfg("gvar_dt", "gvar_dt 0.011");
  const std::string out = r.run("init\nloop 37\nstep 50\nendl\n");
  EXPECT_EQ(r.status(), 1) << out;
  EXPECT_TRUE(dorun::testing::has_line(out, kDivergence)) << out;
  // The line each command ends with (its steps' last status line).
  std::vector<Change> ends;
  for (const Change& c : changes(out))
    if (std::isnan(c.change) ||
        std::fabs(c.t / 0.55 - std::round(c.t / 0.55)) < 1e-6)  // 50 steps of 0.011
      ends.push_back(c);
  ASSERT_GT(ends.size(), 3u) << out;
  ASSERT_TRUE(std::isnan(ends.back().change)) << out;
  EXPECT_LT(ends.back().t, 20.0);
  std::size_t low = 0;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i)
    if (ends[i].change < ends[low].change) low = i;
  EXPECT_LT(ends[low].change, 1e-6) << out;
  for (std::size_t i = low + 1; i + 1 < ends.size(); ++i)
    EXPECT_GT(ends[i].change, ends[i - 1].change) << "t = " << ends[i].t;
  const std::string text = readme("README.md");
  EXPECT_TRUE(says(text,
                   "the change first falls below 1e-6, as at dt 0.010, then grows at every "
                   "line until it reads NaN before t = 20"));
}

}  // namespace
