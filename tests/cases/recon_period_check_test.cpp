// SPDX-License-Identifier: GPL-2.0-or-later
// A stability analysis about a reconstructed base flow must integrate one period of it at
// the step its snapshots were taken with. On Stokes' second problem (period pi, exactly 40
// steps of dt = pi/40), rebuilt from eight snapshots of one period taken at that step, every
// analysis command says where its interval (steps times dt) is not the period and where its
// step is not the snapshots', naming both numbers and the steps that would agree, and says
// nothing where the three agree. A snapshot file written before files recorded their step
// still loads, and the analysis notes that the step is not checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::kCases;

constexpr const char* kHalfStep = "set dt 0.039269908169872414\n";  // pi / 80
constexpr const char* kLoad = "reconload -f snaps.dat -t 3.141592653589793\n";

// The snapshot file of one period at dt = pi/40, after one period of integration.
const FlowRun& capture() {
  static FlowRun r("stokes_layer");
  static const bool done = [] {
    std::string s = "init\nstep 40\nreconstore -n 8 -f snaps.dat\n";
    for (int k = 1; k < 8; ++k) s += "step 5\nreconstore\n";
    r.run(s);
    return r.status() == 0;
  }();
  EXPECT_TRUE(done);
  return r;
}

// The analysis commands of each kind for n steps per integration.
std::string analysis(const std::string& kind, int n) {
  const std::string N = std::to_string(n);
  if (kind == "arnoldi") return "arnoldi 1 4 a_ -3\nstep " + N + "\narnoldi 1 4 a_ -3\n";
  if (kind == "stab") return "step " + N + "\nstab\n";
  if (kind == "transgrowth") return "transgrowth " + N + "\n";
  // The power iteration of `help transgrowth`: its forward interval alone is the period's.
  if (kind == "transgrowth_stab") return "transgrowth " + N + "\nstab\n";
  return kind + " -nev 1 -ncv 4 -tol -3 -Nsteps " + N + "\n";
}

std::string run_analysis(const std::string& setup, const std::string& commands,
                         const std::string& file = "snaps.dat") {
  FlowRun r("stokes_layer");
  r.add_file(capture().dir() / "snaps.dat");
  if (file != "snaps.dat") r.add_file(kCases / "recon_files" / file);
  const std::string load = "reconload -f " + file + " -t 3.141592653589793\n";
  const std::string out = r.run("pert 1\n" + setup + "init\n" + load + commands);
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("Velocity field will now be reconstructed"), std::string::npos) << out;
  return out;
}

const std::string kIntervalWarning = "     Warning: The interval of ";
const std::string kStepWarning = "     Warning: The time step dt = ";
const std::string kNoStepNote = "     Note: The snapshot file records no single time step";

struct Mismatch {
  const char* name;
  const char* setup;
  int steps;
  std::vector<std::string> said;  // every one of these, and no other warning
  bool interval, step;
};

const Mismatch kMismatches[] = {
    {"agree", "", 40, {}, false, false},
    {"interval",
     "",
     39,
     {"     Warning: The interval of 39 steps of dt = 0.0785398163 is 3.0630528373 time units,\n"
      "       not the period 3.1415926536 the base flow is reconstructed over (RECONLOAD -t):\n"
      "       the multipliers found are not those of its period. 40 steps of this dt span it.\n"},
     true,
     false},
    {"step",
     kHalfStep,
     80,
     {"     Warning: The time step dt = 0.0392699082 is not the step dt = 0.0785398163\n"
      "       the snapshots were taken with (RECONSTORE): the period of the base flow depends\n"
      "       on its step, so the flow rebuilt from them is not the flow of this step.\n"
      "       Set dt = 0.07853981633974483: 40 of its steps span the period 3.1415926536.\n"},
     false,
     true},
};

class PeriodCheck : public ::testing::TestWithParam<std::string> {};

TEST_P(PeriodCheck, EachMismatchIsSaidAndAgreementIsNot) {
  for (const Mismatch& m : kMismatches) {
    const std::string out = run_analysis(m.setup, analysis(GetParam(), m.steps));
    for (const std::string& text : m.said)
      EXPECT_NE(out.find(text), std::string::npos) << m.name << out;
    EXPECT_EQ(out.find(kIntervalWarning) != std::string::npos, m.interval) << m.name << out;
    EXPECT_EQ(out.find(kStepWarning) != std::string::npos, m.step) << m.name << out;
    EXPECT_EQ(out.find(kNoStepNote), std::string::npos) << m.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, PeriodCheck,
                         ::testing::Values("lsa", "svd", "tg", "transgrowth", "transgrowth_stab",
                                           "arnoldi", "stab"),
                         [](const auto& info) { return info.param; });

// Both at once, told before the analysis starts: the interval is half the period, and the
// snapshots' own step spans it in 40.
TEST(PeriodCheckDriver, BothMismatchesBeforeTheFirstPass) {
  const std::string out = run_analysis(kHalfStep, analysis("lsa", 40));
  const std::size_t interval = out.find(
      "     Warning: The interval of 40 steps of dt = 0.0392699082 is 1.5707963268 time units,\n"
      "       not the period 3.1415926536 the base flow is reconstructed over (RECONLOAD -t):\n"
      "       the multipliers found are not those of its period. 40 steps of the\n"
      "       snapshots' step dt = 0.0785398163 span it.\n");
  const std::size_t step = out.find(kStepWarning), first_pass = out.find("Iteration 1 ");
  ASSERT_NE(interval, std::string::npos) << out;
  ASSERT_NE(step, std::string::npos) << out;
  EXPECT_LT(step, first_pass);
}

// A hand-driven analysis in a loop says a mismatch at its first call only.
TEST(PeriodCheckDriver, HandDrivenLoopSaysItOnce) {
  std::string commands = "arnoldi 1 4 a_ -3\n";
  for (int k = 0; k < 3; ++k) commands += "step 39\narnoldi 1 4 a_ -3\n";
  const std::string out = run_analysis("", commands);
  const std::size_t first = out.find(kIntervalWarning);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(kIntervalWarning, first + 1), std::string::npos) << out;
}

// A file of four snapshots of the same period written by the code before snapshot files held
// their step (36-byte header and the blocks, nothing after): it loads, rebuilds the flow, and
// the analysis checks its interval alone, with a note. No whole number of steps of dt = 0.08
// spans pi (39.27 of them); pi/39 does in 39.
TEST(PeriodCheckOldFile, LoadsAndChecksTheIntervalAlone) {
  const std::string file = "stokes_snapshots_no_step.dat";
  FlowRun probe("stokes_layer");
  probe.add_file(kCases / "recon_files" / file);
  ASSERT_EQ(probe.file(file).size(), std::size_t(36 + 8 * 484 * 4 * 3));
  std::string out = run_analysis("", analysis("lsa", 40), file);
  EXPECT_NE(out.find("     #   The file holds no time step (it was written before snapshot files "
                     "held one):\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(kNoStepNote), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning: The"), std::string::npos) << out;
  out = run_analysis("set dt 0.08\n", analysis("lsa", 39), file);
  EXPECT_NE(out.find("     Warning: The interval of 39 steps of dt = 0.08 is 3.12 time units,\n"
                     "       not the period 3.1415926536 the base flow is reconstructed over "
                     "(RECONLOAD -t):\n"
                     "       the multipliers found are not those of its period. No whole number "
                     "of steps of\n"
                     "       dt = 0.08 spans it (39.2699081699 steps); dt = 0.08055365778435367 "
                     "spans it in 39.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(kStepWarning), std::string::npos) << out;
}

// Four snapshots two steps apart at dt, with `change` before the last two.
const FlowRun& snapshots_at(FlowRun& r, const std::string& dt, const std::string& change) {
  std::string s = "set dt " + dt + "\ninit\nreconstore -n 4 -f snaps.dat\n";
  for (int k = 1; k < 4; ++k) s += (k == 2 ? change : std::string()) + "step 2\nreconstore\n";
  const std::string out = r.run(s);
  EXPECT_EQ(r.status(), 0) << out;
  return r;
}

// What `stab` says about dt after the snapshots were loaded; "" when the run failed.
std::string stab_at(const FlowRun& snaps, const std::string& dt) {
  FlowRun r("stokes_layer");
  r.add_file(snaps.dir() / "snaps.dat");
  const std::string out =
      r.run("pert 1\nset dt " + dt + "\ninit\n" + std::string(kLoad) + "step 1\nstab\n");
  EXPECT_EQ(r.status(), 0) << out;
  return out;
}

// At a small step (pi/1280, as the cylinder wake's T/2048) ten decimals do not tell the
// steps apart: 0.0024543693 is 1.6e-8 off it, beyond the comparison's 1e-9. The warning
// printed the same value twice and advised that value, which was refused again; it now
// prints the steps whole, and the step it advises, set, is accepted.
TEST(PeriodCheckStep, AdvisedStepIsAccepted) {
  FlowRun snaps("stokes_layer");
  snapshots_at(snaps, "0.0024543692606170259", "");
  const std::string out = stab_at(snaps, "0.0024543693");
  const std::string warned =
      "     Warning: The time step dt = 0.0024543693 is not the step dt = 0.002454369260617026\n";
  EXPECT_NE(out.find(warned), std::string::npos) << out;
  const std::string set = "       Set dt = ";
  const std::size_t at = out.find(set);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string advice = out.substr(
      at + set.size(), out.find_first_of(",:.\n", at + set.size() + 2) - at - set.size());
  EXPECT_EQ(advice, "0.002454369260617026");
  EXPECT_EQ(stab_at(snaps, advice).find(kStepWarning), std::string::npos);
}

// A series whose step changed part-way records that it has no single step: the analysis
// says so, not that the file is older than step records.
TEST(PeriodCheckStep, SeriesWhoseStepChangedSaysSo) {
  FlowRun snaps("stokes_layer");
  snapshots_at(snaps, "0.0785398163397448", "set dt 0.05\ninit\n");
  const std::string out = stab_at(snaps, "0.05");
  EXPECT_NE(out.find("     Note: The snapshots were taken at more than one time step: the step of "
                     "the\n       analysis is not checked against theirs.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(kNoStepNote), std::string::npos) << out;
  EXPECT_EQ(out.find(kStepWarning), std::string::npos) << out;
}

// The old file replays the exact periodic flow as a file of today does: its four snapshots
// hold the single frequency of the flow.
TEST(PeriodCheckOldFile, ReplaysTheExactFlow) {
  FlowRun r("stokes_layer");
  r.add_file(kCases / "recon_files" / "stokes_snapshots_no_step.dat");
  const std::string out = r.run(
      "monitor m.dat 3.141592653589793 1.5707963267948966\ninit\n"
      "reconload -f stokes_snapshots_no_step.dat -t 3.141592653589793\nstep 60\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto rows = r.rows("m.dat");
  ASSERT_EQ(rows.size(), 60u) << out;
  double worst = 0.0;
  for (const auto& row : rows) {
    const double y = 1.5707963267948966;
    worst = std::max(worst, std::abs(row[1] - std::exp(-y) * std::cos(2 * row[0] - y)));
  }
  EXPECT_LT(worst, 5e-4);
}

}  // namespace
