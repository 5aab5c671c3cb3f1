// SPDX-License-Identifier: GPL-2.0-or-later
// Failures that used to pass as success or end a run without a word, end to end:
//  - a line that gives a value the command would not use as given (an item it does not
//    read, an empty value, no value, an unknown name) is refused: from a pipe the run ends
//    with status 1 after the message (which asks no one to try again), at a terminal the
//    prompt comes back with the setting as it was; a parameter's word alone is a query;
//  - a snapshot file that `reconload` refuses ends a script (the analysis after it would
//    run on the stepped base flow), and `reconstore` refuses a target it cannot write at
//    its first call, before any snapshot is taken;
//  - a file-size limit fails the write as a full disk does: the earlier file kept, no
//    temporary file left, status 1;
//  - a wavenumber whose operators cannot be built is refused by `pert`, the session kept;
//    numbers beyond an exponent of 99 keep their exponent letter;
//  - `lsa` whose restart file cannot be written (write-protected, from another analysis)
//    goes on without it and finds the Stokes decay of the channel;
//  - an item a configuration statement does not read is named, one made by a NUL byte
//    inside an item refuses the line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "openmp_runtime.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::testing::FlowRun;
using dorun::testing::has_line;

// One refused line: its case, the commands before it, the line, the refusal (a whole line
// of the output), a text only an accepted line prints, and at a terminal a command after it
// with a line that shows the setting as it was.
struct Refusal {
  const char* name;
  const char* dir;
  const char* before;
  const char* line;
  const char* message;
  const char* accepted;
  const char* probe;
  const char* unchanged;
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class RefusedLine : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedLine, EndsAScriptWithStatusOneAndKeepsTheSettingAtATerminal) {
  const Refusal& f = GetParam();
  {
    FlowRun r(f.dir);
    const std::string out =
        r.run(std::string(f.before) + f.line + "\nsave -f after.dat\n", "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status(), 1) << out;
    EXPECT_TRUE(has_line(out, dorun::testing::where_the_run_ends(f.message))) << out;
    EXPECT_EQ(out.find("Please try again"), std::string::npos) << out;
    EXPECT_EQ(out.find(f.accepted), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(r.dir() / "after.dat")) << out;
  }
  FlowRun r(f.dir);
  const std::string out = r.typed(std::string(f.before) + f.line + "\n" + f.probe + "\n", 2);
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, f.message)) << out;
  EXPECT_TRUE(has_line(out, f.unchanged)) << out;
  // What an accepted line prints comes, if at all, from the command after it.
  const std::size_t accepted = out.find(f.accepted);
  EXPECT_TRUE(accepted == std::string::npos || accepted >= out.find(f.unchanged)) << out;
}

constexpr const char* kDtInForce = "     Time step dt = 0.01 (in force).";
constexpr const char* kRkvInForce = "     Reciprocal kinematic viscosity RKV = 10 (in force).";
constexpr const char* kNoSetValue = "     No value supplied. Please try again.";
constexpr const char* kNewDt = "New time step dt";
constexpr const char* kNewRkv = "New reciprocal kinematic viscosity";
constexpr const char* kAxirotateUsage =
    "     Error: Insufficient parameters for \"AXIROTATE\" - type \"HELP AXIROTATE\" for "
    "correct usage.";
constexpr const char* kWvelOn = "     \"w\"-velocity field activated.";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLine,
    ::testing::Values(
        Refusal{"PresWithAnOption", "command_walk", "", "pres -zz",
                "     Error! \"-zz\" is not read by \"PRES\" (see \"help pres\"): nothing changed.",
                "Pressure substep switched", "pres", "     Pressure substep switched OFF."},
        Refusal{"DebugWithAWord", "command_walk", "", "debug x",
                "     Error! \"x\" is not read by \"DEBUG\" (see \"help debug\"): nothing changed.",
                "Debugging mode", "debug",
                "     Debugging mode ON: Additional output may be produced during execution."},
        Refusal{"PbcWithAWord", "command_walk", "", "pbc x",
                "     Error! \"x\" is not read by \"PBC\" (see \"help pbc\"): nothing changed.",
                "pressure boundary condition O", "pbc",
                "     High-order pressure boundary condition OFF."},
        Refusal{"SetDtWithAnItemAfter", "command_walk", "", "set dt 0.02 x",
                "     Error! \"x\" is not read by \"SET\" (see \"help set\"): nothing changed.",
                kNewDt, "dt", kDtInForce},
        Refusal{"SetRkvWithTwoValues", "command_walk", "", "set rkv 1,2",
                "     Error! \"2\" is not read by \"SET\" (see \"help set\"): nothing changed.",
                kNewRkv, "rkv", kRkvInForce},
        Refusal{"SetAnUnknownName", "command_walk", "", "set rvk 200",
                "     Variable \"rvk\" not recognised. Please try again.", kNewRkv, "rkv",
                kRkvInForce},
        Refusal{"SetDtWithoutValue", "command_walk", "", "set dt", kNoSetValue, kNewDt, "dt",
                kDtInForce},
        Refusal{"SetDtJoinedToItsValue", "command_walk", "", "set dt=0.001", kNoSetValue, kNewDt,
                "dt", kDtInForce},
        Refusal{"SetDtWithAnEmptyValue", "command_walk", "", "set dt ''", kNoSetValue, kNewDt, "dt",
                kDtInForce},
        Refusal{"SetAlone", "command_walk", "", "set",
                "     No variables and values entered after \"set\" command. Please try again.",
                kNewDt, "dt", kDtInForce},
        // «dt =» names no value; «dt» alone asks for the one in force (no refusal).
        Refusal{"DtWithAnEqualsSignAlone", "command_walk", "", "dt =",
                "     No value supplied for \"dt\" parameter. Correct usage is \"dt = 0.001\" or "
                "\"dt 0.001\".",
                kNewDt, "rkv", kRkvInForce},
        Refusal{"TWithAnItemAfter", "command_walk", "", "t 5 6",
                "     Error! \"6\" is not read by \"T\" (see \"help set\"): nothing changed.",
                "New time t", "t", "     Time t = 0.0 (in force)."},
        Refusal{"AxirotateWithAnEmptyValue", "command_walk", "", "axirotate ''", kAxirotateUsage,
                "rotating reference frame", "wvel", kWvelOn},
        Refusal{"AxirotateWithTwoValues", "command_walk", "", "axirotate 1,2",
                "     Error! \"2\" is not read by \"AXIROTATE\" (see \"help axirotate\"): nothing "
                "changed.",
                "rotating reference frame", "wvel", kWvelOn},
        // The unit cavity holds no grid point of a spacing of 3.
        Refusal{"TrackSeedWiderThanTheMesh", "cavity", "init\n", "track seed 3",
                "     Error! A particle spacing of 3 places no grid point inside the mesh: no "
                "particles seeded.",
                "Seeding flow", "track seed 0.3",
                "     Seeding flow with particles with a spacing of 0.3"},
        // Noise cannot be taken back: a line with a word rand does not read adds none.
        Refusal{"RandWithAWordItDoesNotRead", "fourier_box", "fourier -k 3\ninit\n", "rand 1",
                "     Error! \"RAND\" adds noise only for a line it reads whole: no noise added.",
                "added random noise", "rand -l 0.001",
                "     3D Fourier expansion: added random noise to all Fourier modes of velocity "
                "field with magnitude = 0.001"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// Snapshots of the decaying flow of the command walk, stored over four steps.
const std::string kStore = "init\nreconstore -n 2 -f snaps.dat\nstep 2\nreconstore\n";

// A snapshot file reconload refuses (missing, cut in its step record, longer than its
// header says) ends a script before the analysis that would read the stepped base flow.
TEST(FailureStatus, AReconloadThatFailsEndsAScript) {
  struct Case {
    const char* name;
    long cut;  // bytes taken off the stored file (negative: bytes added); 0: no file
    const char* message;
  };
  const Case cases[] = {
      {"missing", 0,
       "     #   Error! Error opening file nofile.dat. \"RECONLOAD\" routine terminating."},
      {"cut step record", 3,
       "     #   Error! End-of-file or end-of-record condition encountered in nofile.dat."},
      {"two bytes more", -2,
       "     #   Error! File nofile.dat is longer than its header describes. \"RECONLOAD\" "
       "routine terminating."},
  };
  for (const Case& c : cases) {
    FlowRun r("command_walk");
    const std::string made = r.run(kStore);
    ASSERT_EQ(r.status(), 0) << made;
    if (c.cut != 0) {
      std::string bytes = r.file("snaps.dat");
      ASSERT_GT(bytes.size(), 100u);
      if (c.cut > 0)
        bytes.resize(bytes.size() - std::size_t(c.cut));
      else
        bytes.append(std::size_t(-c.cut), '\0');
      std::ofstream(r.dir() / "nofile.dat", std::ios::binary) << bytes;
    }
    const std::string out = r.run("init\nstep 1\nreconload -f nofile.dat\nstep 1\n");
    EXPECT_EQ(r.status(), 1) << c.name << "\n" << out;
    EXPECT_TRUE(has_line(out, c.message)) << c.name << "\n" << out;
    EXPECT_EQ(out.find("+  2: t = "), std::string::npos) << c.name;
    EXPECT_EQ(out.find("t = 0.0200000000"), std::string::npos) << c.name << "\n" << out;
  }
}

// A target reconstore cannot write is refused at the first call of its series, before a
// snapshot is kept; at a terminal the next series, to a file it can write, is stored whole.
TEST(FailureStatus, AReconstoreTargetThatCannotBeWrittenIsRefusedAtItsFirstCall) {
  for (const char* target : {"protected.dat", "nodir/snaps.dat"}) {
    FlowRun r("command_walk");
    std::ofstream(r.dir() / "protected.dat") << "an earlier series\n";
    ::chmod((r.dir() / "protected.dat").c_str(), 0444);
    const std::string line = std::string("reconstore -n 2 -f ") + target + "\n";
    const std::string piped = r.run("init\n" + line + "step 1\nreconstore\n");
    EXPECT_EQ(r.status(), 1) << piped;
    EXPECT_EQ(piped.find("Storing field 1 of 2"), std::string::npos) << piped;
    EXPECT_NE(piped.find(std::string("     #   Error! Error opening file ") + target),
              std::string::npos)
        << piped;
    EXPECT_TRUE(has_line(piped, "     #   No snapshot stored.")) << piped;
    EXPECT_EQ(piped.find("+  1: t = "), std::string::npos) << piped;
    const std::string typed =
        r.typed("init\n" + line + "reconstore -n 2 -f ok.dat\nstep 1\nreconstore\n");
    EXPECT_EQ(r.status(), 0) << typed;
    EXPECT_NE(typed.find("Creating new file \"ok.dat\""), std::string::npos) << typed;
    EXPECT_EQ(r.file("protected.dat"), "an earlier series\n");
  }
}

// Under a file-size limit the save that passes it fails as on a full disk: no signal, the
// earlier file whole, no temporary file beside it, and a script that ends with status 1.
TEST(FailureStatus, AFileSizeLimitFailsTheWriteWithoutAKilledRun) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kRuntimeNeedsOneKiBFile;
  FlowRun r("command_walk");
  std::ofstream(r.dir() / "s.dat") << "an earlier output\n";
  std::ofstream(r.dir() / "console.in") << "init\nstep 2\nsave -f s.dat\nstep 1\n";
  // The status of the program, not of the pipe that collects its output.
  const std::string cmd =
      "cd '" + r.dir().string() + "' && (OMP_NUM_THREADS=1 prlimit --fsize=1000 timeout " +
      dorun::testing::kRunTimeout +
      " '" DORUN_BINARY "' < console.in; echo $? > status.txt) 2>&1 | cat > console.out";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string out = r.file("console.out");
  EXPECT_EQ(r.file("status.txt"), "1\n") << out;
  EXPECT_NE(out.find("     Error! Error writing file s.dat"), std::string::npos) << out;
  EXPECT_EQ(out.find("t = 0.0300000000"), std::string::npos) << out;
  EXPECT_EQ(r.file("s.dat"), "an earlier output\n");
  for (const auto& e : fs::directory_iterator(r.dir()))
    EXPECT_EQ(e.path().filename().string().find(".dorun_tmp_"), std::string::npos) << e.path();
}

// At a terminal a wavenumber whose operators cannot be built is refused by pert: the init
// and the step after it run as in a run without it (the base flow alone, from its initial
// field). Past an exponent of 99 a number keeps its exponent letter.
TEST(FailureStatus, AHugeWavenumberIsRefusedWithTheSessionKept) {
  FlowRun r("command_walk");
  const std::string out = r.typed("init\nstep 2\npert 1 1e308\ninit\nstep 1\npert 1e100\n", 2);
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out,
                       "     Error: The wavenumber 0.1E+309 is beyond 1e100, far past any a mesh "
                       "resolves: its operators cannot be built. No fields established (see "
                       "\"HELP PERT\")."))
      << out;
  EXPECT_NE(out.find("+  1: t = 0.0100000000 - max change (vel / scalar): "), std::string::npos)
      << out;
  EXPECT_EQ(out.find("initialization of perturbation field"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out,
                       "                       1                 0.1E+101  "
                       "0.62831853071795861E-99"))
      << out;
}

// A write-protected restart file of another analysis (of another interval) under the name
// lsa writes: the analysis goes on without it, says so once, and finds the slowest Stokes
// decay of the channel exp(-nu (pi^2 + beta^2) tau) as a run with no such file does; the
// protected file stays as it was.
TEST(FailureStatus, LsaGoesOnWithoutARestartFileItCannotWrite) {
  constexpr double kNu = 0.1, kDt = 0.005;
  const std::string analysis = "lsa -nev 1 -ncv 8 -tol -12 -Nsteps ";
  FlowRun r("stokes_channel");
  const std::string other = r.run("pert 1\ninit\nadvect off\n" + analysis + "50\n");
  ASSERT_EQ(r.status(), 0) << other;
  const fs::path restart = r.dir() / "lsa_field01_arnoldi_restart.dat";
  const std::string kept = r.file(restart.filename().string());
  ASSERT_FALSE(kept.empty());
  ::chmod(restart.c_str(), 0444);
  fs::remove(r.dir() / "lsa_field01_eigenvalues.dat");
  const std::string out = r.run("pert 1\ninit\nadvect off\n" + analysis + "100\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out,
                       "     The analysis of field 1 goes on without its restart file: a later "
                       "run cannot resume it."))
      << out;
  EXPECT_EQ(out.find("Skipping field 1 as it has already converged"), std::string::npos) << out;
  const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  ASSERT_FALSE(ev.empty()) << out;
  const double exact = std::exp(-kNu * (std::numbers::pi * std::numbers::pi + 1.0) * 100 * kDt);
  EXPECT_NEAR(ev[0].real() / exact, 1.0, 1e-4) << out;
  EXPECT_EQ(r.file(restart.filename().string()), kept);
}

// A step dropped at a friction coefficient that cannot be evaluated (from t = 0.055 on)
// keeps the five steps before it, and the hand-driven Arnoldi call after it receives them
// as its interval: the fields were integrated since the previous call.
TEST(FailureStatus, StepsKeptBeforeADroppedStepCountForTheNextArnoldiCall) {
  FlowRun r("command_walk");
  const std::string out =
      r.typed("quasi2d 'sqrt(0.055-t)'\npert 1\ninit\narnoldi 1 4\nstep 10\narnoldi 1 4\n", 2);
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("that step dropped, the flow kept at t = 0.05."), std::string::npos) << out;
  EXPECT_EQ(out.find("were not integrated since the previous Arnoldi call"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Arnoldi vector 2 of 4 of field 1 goes to the integration"), std::string::npos)
      << out;
}

// A parameter's word alone asks for its value: the value in force is printed and the run
// goes on, from a pipe too, to the next line.
TEST(FailureStatus, AParameterWordAloneAsksForTheValueInForce) {
  FlowRun r("command_walk");
  const std::string out = r.run("dt\nrkv\nre\nt\nset dt 0.02\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, kDtInForce)) << out;
  EXPECT_TRUE(has_line(out, "       To give another: \"dt = 0.001\" or \"dt 0.001\".")) << out;
  const std::size_t rkv = out.find(kRkvInForce);
  ASSERT_NE(rkv, std::string::npos) << out;
  EXPECT_NE(out.find(kRkvInForce, rkv + 1), std::string::npos) << out;  // re, as rkv
  EXPECT_TRUE(has_line(out, "     Time t = 0.0 (in force).")) << out;
  EXPECT_EQ(out.find("No value supplied"), std::string::npos) << out;
  EXPECT_TRUE(has_line(out, "     New time step dt = 0.02")) << out;
}

// A NUL byte in a line of the configuration is read as a blank, with a note naming the
// line.
TEST(FailureStatus, ANulByteInAConfigurationLineIsNoted) {
  FlowRun r("command_walk");
  std::string cfg = r.file("dorun.cfg");
  const std::size_t at = cfg.find("gvar_rkv 10");
  ASSERT_NE(at, std::string::npos);
  cfg.insert(at + std::string("gvar_rkv 10").size(), 1, '\0');
  std::ofstream(r.dir() / "dorun.cfg", std::ios::binary) << cfg;
  const std::string out = r.run("exit\n");
  EXPECT_EQ(r.status(), 0) << out;
  const std::size_t line = 1 + std::size_t(std::count(cfg.begin(), cfg.begin() + long(at), '\n'));
  EXPECT_TRUE(has_line(out, "     Note: line " + std::to_string(line) +
                                " of \"dorun.cfg\" holds a NUL byte, read as a blank."))
      << out;
  EXPECT_TRUE(has_line(out, "     Reciprocal kinematic viscosity RKV = 10")) << out;
}

// An item after those a configuration statement reads is ignored with a warning naming it;
// one made by a NUL byte inside an item («1<NUL>00») refuses the line, where it would give
// the value 1 with a note.
TEST(FailureStatus, ConfigurationItemsNotReadAreNamed) {
  struct Case {
    const char* key;
    std::string line;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"gvar_n", "gvar_n 3 9", 0,
       "     ***** WARNING: \"9\" ignored - \"gvar_n\" reads one item after its name here. *****"},
      {"gvar_init_field", "gvar_init_field 'y*(1-y)*x*(2-x)' '0.1*x*(2-x)*y*(1-y)' 0 0 x", 0,
       "     ***** WARNING: \"x\" ignored - \"gvar_init_field\" reads at most 4 items after its "
       "name here. *****"},
      {"gvar_rkv", std::string("gvar_rkv 1") + '\0' + "00", 1,
       "   ***** A NUL byte stands inside an item of line 6 of \"dorun.cfg\": the line is "
       "refused *****"},
  };
  for (const Case& c : cases) {
    FlowRun r("command_walk");
    r.set_cfg(c.key, c.line);
    const std::string out = r.run("init\nsave -f after.dat\n");
    EXPECT_EQ(r.status(), c.status) << c.key << "\n" << out;
    EXPECT_TRUE(has_line(out, c.message)) << c.key << "\n" << out;
    EXPECT_EQ(fs::exists(r.dir() / "after.dat"), c.status == 0) << c.key;
  }
}

}  // namespace
