// SPDX-License-Identifier: GPL-2.0-or-later
// The way an open side takes at each step (two passes, or one pass and the fixed point
// through its influence) changes the answer by the step's truncation error, so it must
// follow from the run alone: `step N` ends with the fields of every split of it (two
// commands, a loop of shorter steps, a macro, a Ctrl-C and the rest), on 1 and 8 threads,
// and a run resumed from `save -o` or `save` (loaded before or after `init`) ends with
// those of the run continued. Through the binary, on flows that leave through open sides
// from a start that is no exact state: a channel whose wide outlet (80 unknowns) waits 92
// steps for its build, one whose small outlet builds at its first step, perturbation
// fields beside a moving and a frozen base flow with the wide outlet, SE/Fourier modes and
// a three-dimensional open face.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "cases/driven_session.hpp"
#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"

namespace {

using dorun::testing::FlowRun;

struct WaysCase {
  const char* name;
  const char* dir;     // under tests/cases
  int mesh = 0;        // > 0: the channel of 40 x 16 elements at this many nodes
  const char* cfg;     // the initial field's line, in place of the case's ("" the case's)
  const char* setup;   // commands before init (and the loads of a perturbation's start)
  int a, b;            // the steps before and after the split
  const char* saves;   // the files compared, written after the steps
  const char* resume;  // the loads of a resumed run of the files `save_mid` wrote
  const char* save_mid;
};

// The commands of each way to take a + b steps, the setup and init before them.
std::string whole(const WaysCase& c) {
  return std::string(c.setup) + "init\nstep " + std::to_string(c.a + c.b) + "\n" + c.saves;
}

void prepare(FlowRun& r, const WaysCase& c) {
  if (c.mesh > 0) {
    std::ofstream(r.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 40, 0.0, 1.0, 16);
    r.set_cfg("gvar_n", "gvar_n " + std::to_string(c.mesh));
  }
  if (std::strstr(c.setup, "start.dat")) {
    // A perturbation's start that repeats (the fields' own is random), on this mesh.
    const std::string cfg = r.file("dorun.cfg");
    r.set_cfg("gvar_init_field", "gvar_init_field 'sin(3.14159265*y)*sin(x)' '0.1*x*y' 0.0 0.0");
    const std::string out = r.run("init\nsave -f start.dat\n");
    EXPECT_EQ(r.status(), 0) << out;
    std::ofstream(r.dir() / "dorun.cfg") << cfg;
  }
  if (*c.cfg) r.set_cfg("gvar_init_field", c.cfg);
}

// The files `saves` names, in `r`.
std::vector<std::string> saved(const FlowRun& r, const WaysCase& c) {
  std::vector<std::string> files;
  const std::regex name(R"(-f (\S+))");
  const std::string s = c.saves;
  for (std::sregex_iterator i(s.begin(), s.end(), name), e; i != e; ++i)
    files.push_back(r.file((*i)[1]));
  return files;
}

// The largest difference of two field files' reals after their 40-byte header, over the
// largest value (the open sides' record that follows the data compared as bytes).
double field_difference(const std::string& x, const std::string& y) {
  if (x.size() != y.size() || x.size() < 48) return 1.0;
  const std::size_t end = std::min(x.find("#!DOOPEN"), x.size());
  if (x.compare(0, 40, y, 0, 40) != 0 || x.compare(end, std::string::npos, y, end) != 0) return 1.0;
  double diff = 0.0, size = 0.0;
  for (std::size_t i = 40; i + 8 <= end; i += 8) {
    double a = 0.0, b = 0.0;
    std::memcpy(&a, x.data() + i, 8);
    std::memcpy(&b, y.data() + i, 8);
    diff = std::max(diff, std::abs(a - b));
    size = std::max(size, std::abs(a));
  }
  return size > 0.0 ? diff / size : diff;
}

class OpenSideWays : public testing::TestWithParam<WaysCase> {
 protected:
  std::vector<std::string> run(const std::string& console, const std::string& threads = "1",
                               std::string* out = nullptr) {
    FlowRun r(GetParam().dir);
    prepare(r, GetParam());
    const std::string o = r.run(console, "OMP_NUM_THREADS=" + threads);
    EXPECT_EQ(r.status(), 0) << o;
    if (out) *out = o;
    return saved(r, GetParam());
  }
};

TEST_P(OpenSideWays, EverySplitOfTheStepsEndsWithTheSameFields) {
  const WaysCase& c = GetParam();
  std::string out;
  const std::vector<std::string> ref = run(whole(c), "1", &out);
  ASSERT_FALSE(ref.empty());
  for (const std::string& f : ref) ASSERT_GT(f.size(), 1000u) << out;
  const std::string setup = std::string(c.setup) + "init\n";
  const int n = c.a + c.b;
  struct Split {
    const char* name;
    std::string steps;
    const char* threads = "1";
  };
  const Split splits[] = {
      {"two commands", "step " + std::to_string(c.a) + "\nstep " + std::to_string(c.b) + "\n"},
      {"a loop of shorter steps", "loop " + std::to_string(n / 5) + "\nstep 5\nendl\n" +
                                      (n % 5 ? "step " + std::to_string(n % 5) + "\n" : "")},
      {"a macro", "macro steps.mac\n"},
      {"8 threads", "step " + std::to_string(n) + "\n", "8"},
  };
  for (const Split& s : splits) {
    SCOPED_TRACE(s.name);
    FlowRun r(c.dir);
    prepare(r, c);
    std::ofstream(r.dir() / "steps.mac") << "step " << c.b << "\nstep " << c.a << "\n";
    const std::string o =
        r.run(setup + s.steps + c.saves, std::string("OMP_NUM_THREADS=") + s.threads);
    ASSERT_EQ(r.status(), 0) << o;
    const std::vector<std::string> got = saved(r, c);
    ASSERT_EQ(got.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i)
      EXPECT_TRUE(got[i] == ref[i]) << "file " << i << ", " << field_difference(got[i], ref[i]);
  }
}

TEST_P(OpenSideWays, AResumedRunEndsWithTheFieldsOfTheRunContinued) {
  const WaysCase& c = GetParam();
  FlowRun first(c.dir);
  prepare(first, c);
  const std::string out =
      first.run(std::string(c.setup) + "init\nstep " + std::to_string(c.a) + "\n" + c.save_mid +
                "step " + std::to_string(c.b) + "\n" + c.saves);
  ASSERT_EQ(first.status(), 0) << out;
  const std::vector<std::string> ref = saved(first, c);
  const std::regex name(R"(-f (\S+))");
  const std::string mid = c.save_mid;
  for (const bool before_init : {true, false}) {
    // `init` scales a perturbation field loaded before it to the fields' reference norm.
    if (before_init && std::strstr(c.setup, "pert")) continue;
    SCOPED_TRACE(before_init ? "loaded before init" : "loaded after init");
    FlowRun r(c.dir);
    prepare(r, c);
    for (std::sregex_iterator i(mid.begin(), mid.end(), name), e; i != e; ++i)
      std::ofstream(r.dir() / (*i)[1].str(), std::ios::binary) << first.file((*i)[1]);
    const std::string setup =
        std::regex_replace(std::string(c.setup), std::regex("load [^\n]*\n"), "");
    const std::string o =
        r.run(setup +
              (before_init ? std::string(c.resume) + "init\n" : "init\n" + std::string(c.resume)) +
              "step " + std::to_string(c.b) + "\n" + c.saves);
    ASSERT_EQ(r.status(), 0) << o;
    EXPECT_EQ(o.find("records no count"), std::string::npos) << o;
    const std::vector<std::string> got = saved(r, c);
    ASSERT_EQ(got.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i)
      EXPECT_LE(field_difference(got[i], ref[i]), 1e-13) << "file " << i;
  }
}

// A start that is no exact state of the channels: the outlet's traction does not hold there.
constexpr const char* kChannelStart =
    "gvar_init_field '4*y*(1-y)+0.2*sin(3.14159265*y)*sin(1.5*x)' 0.0 0.0 0.0";

INSTANTIATE_TEST_SUITE_P(
    Flows, OpenSideWays,
    testing::Values(
        WaysCase{"wide_outlet", "channel_outlet", 5, kChannelStart, "", 50, 100,
                 "save -o -f end.dat\n", "load -o -f mid.dat\n", "save -o -f mid.dat\n"},
        WaysCase{"wide_outlet_restart_file", "channel_outlet", 5, kChannelStart, "", 80, 40,
                 "save -o -f end.dat\n", "load -f mid.dat\n", "save -f mid.dat\n"},
        WaysCase{"small_outlet", "channel_outlet", 0, kChannelStart, "", 4, 9,
                 "save -o -f end.dat\n", "load -o -f mid.dat\n", "save -o -f mid.dat\n"},
        WaysCase{"perturbation_moving_base", "channel_outlet", 5, kChannelStart,
                 "pert 1\nload -k 1 -f start.dat\n", 60, 60,
                 "save -o -f end.dat\nsave -o -k 1 -f endk.dat\n",
                 "load -o -f mid.dat\nload -o -k 1 -f midk.dat\n",
                 "save -o -f mid.dat\nsave -o -k 1 -f midk.dat\n"},
        WaysCase{"perturbation_frozen_base", "channel_outlet", 5, kChannelStart,
                 "pert 1\nfreeze\nload -k 1 -f start.dat\n", 60, 60, "save -o -k 1 -f endk.dat\n",
                 "load -o -f mid.dat\nload -o -k 1 -f midk.dat\n",
                 "save -o -f mid.dat\nsave -o -k 1 -f midk.dat\n"},
        WaysCase{"fourier_modes", "mode_open", 0, "", "fourier -k 3\n", 3, 5,
                 "save -o -f end.dat\n", "load -o -f mid.dat\n", "save -o -f mid.dat\n"},
        WaysCase{"face_3d", "beltrami_open", 0, "", "", 3, 4, "save -o -f end.dat\n",
                 "load -o -f mid.dat\n", "save -o -f mid.dat\n"}),
    [](const auto& i) { return std::string(i.param.name); });

// Ctrl-C at a terminal during `step 600` on the wide outlet, then the steps left: the fields
// of `step 600` (the interrupt ends the command at a step boundary, before or after the
// build at the 93rd step).
TEST(OpenSideWaysInterrupted, CtrlCThenTheRestEndsWithTheFieldsOfTheWholeCommand) {
  const WaysCase c{
      "wide", "channel_outlet", 5, kChannelStart, "", 0, 600, "save -o -f end.dat\n", "", ""};
  FlowRun whole_run(c.dir);
  prepare(whole_run, c);
  const std::string out = whole_run.run(whole(c));
  ASSERT_EQ(whole_run.status(), 0) << out;
  for (const int wait_ms : {150, 600}) {
    SCOPED_TRACE(std::to_string(wait_ms) + " ms");
    FlowRun r(c.dir);
    prepare(r, c);
    dorun::test::Driven d(r.dir(), true);
    d.type("init\n");
    ASSERT_TRUE(d.wait_for("Initialization completed")) << d.out();
    ASSERT_TRUE(d.wait_for("Enter command:", d.out().find("Initialization completed"))) << d.out();
    d.type("step 600\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    d.interrupt();
    ASSERT_TRUE(d.wait_for("Interrupted: ")) << d.out();
    std::smatch m;
    const std::string text = d.out();
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Interrupted: (\d+) of 600 steps)")))
        << text;
    const int done = std::stoi(m[1]);
    ASSERT_LT(done, 600);
    d.type("step " + std::to_string(600 - done) + "\nsave -o -f end.dat\nexit\n");
    EXPECT_EQ(d.finish(), 0) << d.out();
    EXPECT_TRUE(r.file("end.dat") == whole_run.file("end.dat")) << done << " steps before";
  }
}

// Plane Poiseuille flow at rkv 100 from its exact state through the outlet of a channel of
// 4 x ny elements at 10 nodes, at time step dt.
void poiseuille_outlet(FlowRun& r, int ny, const char* dt) {
  std::ofstream(r.dir() / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, 4, 0.0, 1.0, ny);
  r.set_cfg("gvar_n", "gvar_n 10");
  r.set_cfg("gvar_rkv", "gvar_rkv 100");
  r.set_cfg("gvar_dt", std::string("gvar_dt ") + dt);
  r.set_cfg("gvar_init_field", "gvar_init_field '4*y*(1-y)' 0.0 0.0 '0.08*(4-x)'");
}

// Poiseuille flow through the outlet of a channel of 4 x 40 elements at 10 nodes (thin
// elements, an outlet of 400 unknowns whose influence takes more than half the solver's
// storage, so that its steps take two passes), from the exact state, 1000 steps. At the
// third order, rkv 100 and dt 0.02 or 0.022, the two passes grow round-off into a wrong
// unsteady flow (a change of 0.058 a step by step 1000, the outlet's u off by 0.1): the
// run finds them unstable, says so once, and takes the fixed point, which keeps the exact
// flow. Where they are stable (dt 0.01, or the second order) nothing changes.
TEST(OpenSideUnstablePasses, TheRunTakesTheFixedPointAndKeepsTheExactFlow) {
  struct Case {
    int order;
    const char* dt;
    bool unstable;
  };
  for (const Case& c : {Case{3, "0.02", true}, Case{3, "0.022", true}, Case{3, "0.01", false},
                        Case{2, "0.02", false}}) {
    SCOPED_TRACE("order " + std::to_string(c.order) + ", dt " + c.dt);
    FlowRun r("channel_outlet");
    poiseuille_outlet(r, 40, c.dt);
    const std::string out =
        r.run("order -v " + std::to_string(c.order) + "\nmonitor m.dat 4.0 0.5\ninit\nstep 1000\n",
              "OMP_NUM_THREADS=4");
    ASSERT_EQ(r.status(), 0) << out;
    EXPECT_EQ(out.find("two passes found unstable") != std::string::npos, c.unstable) << out;
    const std::vector<double> row = r.last_row("m.dat");  // t, u, v, p
    ASSERT_GE(row.size(), 3u) << r.file("m.dat");
    EXPECT_NEAR(row[0], 1000 * std::stod(c.dt), 1e-9);
    EXPECT_NEAR(row[1], 1.0, 1e-11);
    EXPECT_NEAR(row[2], 0.0, 1e-11);
  }
}

// The same outlet five times as fine across (4 x 200 elements at 10 nodes, 2000 side
// unknowns): its influence would take 855 MiB, more than four times the solver's storage
// and 512 MiB, so the run finds the fixed point by passes once its two passes are found
// unstable. Plane Poiseuille flow stays: v at the outlet's middle at round-off (two passes
// left it at -2.5e-11 by step 200 and at -0.06 by step 1000), u at 1 within the 3e-8 the
// thin elements' steps keep from the start.
TEST(OpenSideUnstablePasses, ASideTooWideForItsInfluenceFindsTheFixedPointByPasses) {
  FlowRun r("channel_outlet");
  poiseuille_outlet(r, 200, "0.02");
  // About 10 s on one thread; the passes' steps run several times slower under a loaded
  // machine and the sanitizers.
  r.set_timeout("900");
  const std::string out =
      r.run("order -v 3\nmonitor m.dat 4.0 0.5\ninit\nstep 200\n", "OMP_NUM_THREADS=1");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("  Open sides (base flow): 2000 unknowns, two passes found unstable at "
                     "this step size (W -0.324 along the estimate's error); the fixed point from "
                     "here on, found by passes at each step"),
            std::string::npos)
      << out;
  const std::vector<double> row = r.last_row("m.dat");  // t, u, v, p
  ASSERT_GE(row.size(), 3u) << r.file("m.dat");
  EXPECT_NEAR(row[0], 4.0, 1e-9);
  EXPECT_NEAR(row[1], 1.0, 1e-7);
  EXPECT_NEAR(row[2], 0.0, 1e-12);
}

// A run saved while its two passes' watch counts growing steps (the outlet's side is found
// unstable at step 80) and resumed takes up what the watch found: it switches to the fixed
// point where the run continued does, says the same W, and saves the same bytes, record
// and all. The record's reader once skipped the watch's last size, which left the resumed
// watch a size of 0 and its W that size's bits.
TEST(OpenSideUnstablePasses, AResumedRunKeepsWhatTheWatchFound) {
  FlowRun r("channel_outlet");
  poiseuille_outlet(r, 40, "0.02");
  const std::string whole = r.run(
      "order -v 3\ninit\nstep 75\nsave -o -f mid\nstep 30\nsave -o -f a\n", "OMP_NUM_THREADS=4");
  ASSERT_EQ(r.status(), 0) << whole;
  const std::string resumed =
      r.run("order -v 3\nload -o -f mid\ninit\nstep 30\nsave -o -f b\n", "OMP_NUM_THREADS=4");
  ASSERT_EQ(r.status(), 0) << resumed;
  const std::string note = "two passes found unstable at this step size (W -0.326 along";
  EXPECT_NE(whole.find(note), std::string::npos) << whole;
  EXPECT_NE(resumed.find(note), std::string::npos) << resumed;
  const std::string a = r.file("a"), b = r.file("b");
  ASSERT_GT(a.size(), 1000u);
  EXPECT_NE(a.find("#!DOOPEN"), std::string::npos);
  EXPECT_TRUE(a == b) << "the resumed run's file differs";
}

// A perturbation field of that Poiseuille flow, frozen, at the third order, rkv 100 and dt
// 0.02 (its side's influence again too large for the share, so two passes): plane
// Poiseuille flow at Re 100 is linearly stable, and the field decays; its two passes grew
// it instead, to a change of 4.6e35 a step by step 600. The run finds them unstable and
// takes the fixed point: the field's change falls below 1e-8. On the outlet five times as
// fine across (2000 unknowns, an influence of 1.1 GiB) the fixed point is found by passes:
// a change of 8.7e-8 by step 300, where the two passes, kept, grew it to 3.1e15.
TEST(OpenSideUnstablePasses, APerturbationFieldOfAStableFlowDecays) {
  struct Case {
    int ny;
    int steps;
    const char* note;
    double change;
  };
  for (const Case& c :
       {Case{40, 600, "the fixed point from here on, with an influence of 45.3 MiB", 1e-8},
        Case{200, 300, "the fixed point from here on, found by passes at each step", 1e-6}}) {
    SCOPED_TRACE(std::to_string(c.ny) + " elements across");
    FlowRun r("channel_outlet");
    poiseuille_outlet(r, c.ny, "0.02");
    // The finer outlet's steps take some 14 s on four threads; more under a loaded machine
    // and the sanitizers.
    r.set_timeout("900");
    const std::string out =
        r.run("pert 1\nfreeze\ninit\nstep " + std::to_string(c.steps) + "\n", "OMP_NUM_THREADS=4");
    ASSERT_EQ(r.status(), 0) << out;
    const std::string unstable = "  Open sides (field 1): " + std::to_string(c.ny * 10) +
                                 " unknowns, two passes found unstable at this step size";
    const std::size_t at = out.find(unstable);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(c.note, at), std::string::npos) << out;
    const std::regex last("\\+  " + std::to_string(c.steps) +
                          ": t = " + std::to_string(c.steps / 50) +
                          R"(\.0000000000 - max change \(base vel; pert vel\): 0\.0; (\S+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, last)) << out;
    EXPECT_LT(std::stod(m[1]), c.change);
  }
}

}  // namespace
