// SPDX-License-Identifier: GPL-2.0-or-later
// What a command leaves of the run when it cannot complete or changes the set-up, end to end
// on plane Poiseuille flow (tests/cases/poiseuille: u = 4 y (1 - y), steady under the
// gradient G = 0.8 at RKV 10, exact on the mesh):
//  - a switch of the set-up typed after `init` (perturbation fields, Fourier modes,
//    axisymmetry, swirl, a rotating frame, a new viscosity) leaves the flow held savable,
//    plottable and measurable, the same bytes and the exact values, until an init replaces it; a
//    refused step names the change and says what the next init does;
//  - so does a new Fourier setting of an SE/Fourier run, whose modes the next init sets up;
//  - a mode count of `fourier` that the machine cannot hold is refused before anything is
//    made, and the run goes on as if it had not been typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;
using dorun::testing::kCases;

constexpr const char* kStepRefusal =
    "     Error! \"STEP\" command cannot be executed until solution initialized (use \"INIT\" "
    "command).";

struct Switch {
  const char* name;
  const char* command;
  const char* changed;  // as the refused step names it
  bool same_file;       // the restart file is the same (it records the viscosity)
};

void PrintTo(const Switch& c, std::ostream* os) {
  *os << c.name;
}

class SwitchAfterInit : public testing::TestWithParam<Switch> {};

TEST_P(SwitchAfterInit, TheFlowHeldStaysSavableAndMeasurable) {
  const Switch& c = GetParam();
  FlowRun r("poiseuille");
  const std::string out = r.run(
      std::string("pgrad 0.8 0\ninit\nstep 5\nsave -f before.dat\ntecp -f before.plt\n") +
      c.command + "\nsave -f held.dat\ntecp -f held.plt\nsample -x 1.0 0.25\nforces 1\nstep 1\n");
  ASSERT_EQ(r.status(), 1) << out;  // the refused step, last, ends the script
  EXPECT_EQ(out.find("cannot be used before"), std::string::npos) << out;
  EXPECT_EQ(out.find("not initialized"), std::string::npos) << out;
  // The flow saved after the switch is the flow saved before it, byte for byte.
  const std::string before = r.file("before.dat");
  ASSERT_FALSE(before.empty()) << out;
  EXPECT_EQ(r.file("held.dat") == before, c.same_file) << out;
  EXPECT_EQ(r.file("held.dat").size(), before.size()) << out;
  // So is its Tecplot file (swirl switched on since: no w held, none written).
  const std::string plotted = r.file("before.plt");
  ASSERT_FALSE(plotted.empty()) << out;
  EXPECT_TRUE(r.file("held.plt") == plotted) << out;
  const std::vector<double> sample = r.last_row("sample.dat");
  ASSERT_GE(sample.size(), 4u) << out;
  EXPECT_NEAR(sample[0], 0.05, 1e-12);
  EXPECT_NEAR(sample[3], 0.75, 1e-12);
  EXPECT_GE(r.last_row("forces.dat").size(), 3u) << out;
  // The step waits for the next init and says why.
  EXPECT_TRUE(has_line(out, kStepRefusal)) << out;
  EXPECT_TRUE(has_line(out, std::string("     Since the last \"INIT\" ") + c.changed + ".")) << out;
  EXPECT_TRUE(has_line(out,
                       "     \"INIT\" rebuilds the operators for it and starts again from the "
                       "initial field (to go on from"))
      << out;
  // The inputs are as they came.
  for (const char* f : {"dorun.cfg", "channel.msh"}) {
    FlowRun source("poiseuille");
    EXPECT_EQ(r.file(f), source.file(f)) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchAfterInit,
    testing::Values(
        Switch{"pert", "pert 1", "perturbation fields have been set up", true},
        Switch{"fourier", "fourier -k 3", "an SE/Fourier expansion has been set up", true},
        Switch{"axi", "axi", "axisymmetry has been switched on", true},
        Switch{"wvel", "wvel", "the w velocity has been switched on", true},
        Switch{"axirotate", "axirotate 1", "a frame rotating about the axis has been set up", true},
        Switch{"rkv", "set rkv 200", "the viscosity (RKV) has changed", false}),
    [](const testing::TestParamInfo<Switch>& i) { return std::string(i.param.name); });

// The init after the switch sets up what the switch asked for, as a run that had it from
// the start: the same flow two steps on, byte for byte.
TEST(SwitchAfterInit, TheNextInitSetsUpTheNewRunAsAFreshOneWould) {
  for (const char* change : {"fourier -k 3\n", "wvel\n"}) {
    FlowRun late("poiseuille"), fresh("poiseuille");
    const std::string out =
        late.run(std::string("pgrad 0.8 0\ninit\nstep 5\n") + change + "init\nstep 2\nsave\n");
    const std::string out2 =
        fresh.run(std::string("pgrad 0.8 0\n") + change + "init\nstep 2\nsave\n");
    ASSERT_EQ(late.status(), 0) << out;
    ASSERT_EQ(fresh.status(), 0) << out2;
    const std::string a = late.file("ff_out.dat");
    ASSERT_FALSE(a.empty()) << out;
    EXPECT_TRUE(a == fresh.file("ff_out.dat")) << change;
  }
}

// In an SE/Fourier run a new `fourier` typed after `init` is for the next init: the modes
// held stay as they are, so that the flow saved at a terminal is the flow of a run that
// typed no second `fourier`, to the byte; the step waits for an init, and that init sets
// the new modes up as a run that had them from the start would (the same flow a step on).
TEST(SwitchAfterInit, ANewFourierSettingOfAnSeFourierRunWaitsForTheNextInit) {
  FlowRun late("poiseuille"), plain("poiseuille"), fresh("poiseuille");
  const std::string out = late.typed(
      "pgrad 0.8 0\nfourier -k 3\ninit\nstep 2\nfourier -k 5 -s 3\nsave -f a.rst\n"
      "forces 1\nstep 1\ninit\nstep 1\nsave -f b.rst\n");
  const std::string out2 = plain.typed("pgrad 0.8 0\nfourier -k 3\ninit\nstep 2\nsave -f a.rst\n");
  const std::string out3 =
      fresh.typed("pgrad 0.8 0\nfourier -k 5 -s 3\ninit\nstep 1\nsave -f b.rst\n");
  EXPECT_EQ(out.find("cannot be used before"), std::string::npos) << out;
  const std::string held = late.file("a.rst");
  ASSERT_FALSE(held.empty()) << out;
  EXPECT_TRUE(held == plain.file("a.rst")) << out;
  EXPECT_GE(late.last_row("forces.dat").size(), 3u) << out;
  EXPECT_NE(out.find(kStepRefusal), std::string::npos) << out;
  EXPECT_TRUE(
      has_line(out, "     Since the last \"INIT\" the Fourier expansion has been set anew."))
      << out;
  EXPECT_TRUE(has_line(out,
                       "     \"INIT\" rebuilds the operators for it and starts again from the "
                       "initial field (to go on from"))
      << out;
  // The output of the second init (between its prompt and the next) names the new count.
  const std::string prompt = "   Enter command: > ";
  const std::size_t init2 = out.rfind("Initialization completed");
  ASSERT_NE(init2, std::string::npos) << out;
  const std::size_t from = out.rfind(prompt, init2);
  ASSERT_NE(from, std::string::npos) << out;
  EXPECT_NE(out.substr(from, init2 - from)
                .find("       * Fourier modes used for pressure & diffusion (use this for number "
                      "of parallel thread calculations) = 5\n"),
            std::string::npos)
      << out;
  const std::string next = late.file("b.rst");
  ASSERT_FALSE(next.empty()) << out;
  EXPECT_TRUE(next == fresh.file("b.rst")) << out3;
}

// A flow loaded after the new setting is read into the new modes, as in a run that set
// them up from the start: its highest modes (noise from `rand`) are not cut to the held count.
TEST(SwitchAfterInit, AFlowLoadedAfterANewFourierSettingFillsTheNewModes) {
  FlowRun source("poiseuille"), late("poiseuille"), fresh("poiseuille");
  const std::string made =
      source.run("pgrad 0.8 0\nfourier -k 5 -s 3\ninit\nrand -l 0.01\nstep 1\nsave -f r5.rst\n");
  ASSERT_EQ(source.status(), 0) << made;
  late.add_file(source.dir() / "r5.rst");
  fresh.add_file(source.dir() / "r5.rst");
  const std::string out = late.typed(
      "pgrad 0.8 0\nfourier -k 3\ninit\nstep 2\nfourier -k 5 -s 3\nload -f r5.rst\ninit\n"
      "step 1\nsave -f e.rst\n");
  fresh.typed("pgrad 0.8 0\nfourier -k 5 -s 3\nload -f r5.rst\ninit\nstep 1\nsave -f e.rst\n");
  const std::string a = late.file("e.rst");
  ASSERT_FALSE(a.empty()) << out;
  EXPECT_TRUE(a == fresh.file("e.rst")) << out;
}

// A million Fourier modes on the channel need some 29 GB for their levels and planes: under
// an address-space limit of 2 GB the count is refused before anything is made, and the
// refusal ends the script. Typed at a terminal, where the prompt comes back, the run then
// goes on as the same run without that command, to the byte (three million modes, some 87 GB,
// beyond this kind of machine, so that no limit is needed there).
TEST(FourierModeCount, ACountBeyondTheMachineIsRefusedAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  const std::string limit = "ulimit -v 2000000; OMP_NUM_THREADS=1";
  FlowRun r("poiseuille"), typed("poiseuille"), plain("poiseuille");
  const std::string out =
      r.run("pgrad 0.8 0\nfourier -k 1000000\ninit\nstep 5\nsave -f a.dat\n", limit);
  const std::string out2 = plain.run("pgrad 0.8 0\ninit\nstep 5\nsave -f a.dat\n", limit);
  ASSERT_EQ(r.status(), 1) << out;
  ASSERT_EQ(plain.status(), 0) << out2;
  const std::size_t at = out.find("     Error: 1000000 Fourier modes need ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find(" GB for their levels and the planes of the advection term, more than the "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" GB that this process's address-space limit (ulimit -v) leaves. No "
                      "operation performed."),
            std::string::npos)
      << line;
  EXPECT_EQ(out.find("abandoned"), std::string::npos) << out;
  EXPECT_EQ(out.find("3D Fourier expansion"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "a.dat")) << out;
  const std::string out3 =
      typed.typed("pgrad 0.8 0\nfourier -k 3000000\ninit\nstep 5\nsave -f a.dat\n");
  EXPECT_NE(out3.find("     Error: 3000000 Fourier modes need "), std::string::npos) << out3;
  EXPECT_EQ(out3.find("3D Fourier expansion"), std::string::npos) << out3;
  const std::string a = typed.file("a.dat");
  ASSERT_FALSE(a.empty()) << out3;
  EXPECT_TRUE(a == plain.file("a.dat"));
}

// New perturbation fields set up after an init of a run that has some (other wavenumbers,
// more fields, or the same again) are for the next init: the fields held, base flow and
// perturbation fields alike, stay savable, plottable and measurable, the same bytes, until
// that init makes the new ones.
TEST(SwitchAfterInit, NewPerturbationFieldsLeaveTheHeldOnesSavable) {
  for (const char* again : {"pert 2", "pert 1 2", "pert 1"}) {
    FlowRun r("poiseuille");
    const std::string out =
        r.run(std::string("pgrad 0.8 0\npert 1\ninit\nstep 3\nsave -f b0.dat\nsave -k 1 -f p0.dat\n"
                          "tecp -k 1 -f t0.plt\n") +
              again +
              "\nsave -f b1.dat\nsave -k 1 -f p1.dat\ntecp -k 1 -f t1.plt\nl2 -k 1\ninit\nstep 1\n"
              "save -k 1 -f p2.dat\n");
    ASSERT_EQ(r.status(), 0) << again << "\n" << out;
    EXPECT_EQ(out.find("cannot be used before"), std::string::npos) << out;
    for (const char* f : {"b", "p", "t"}) {
      const std::string ext = *f == 't' ? ".plt" : ".dat";
      const std::string held = r.file(std::string(f) + "0" + ext);
      ASSERT_FALSE(held.empty()) << again << " " << f << "\n" << out;
      EXPECT_TRUE(r.file(std::string(f) + "1" + ext) == held) << again << " " << f;
    }
    // The init after it makes the new fields.
    const std::string made = r.file("p2.dat");
    ASSERT_FALSE(made.empty()) << out;
    EXPECT_FALSE(made == r.file("p0.dat")) << again;
  }
}

}  // namespace
