// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C during a long `step`, end to end on the lid-driven cavity. At a terminal the
// interrupt ends the command at the next step boundary: the flow stays as it stands (the
// time reached is said, a save holds it and the next step goes on from it) and the prompt
// comes back; a second interrupt within a second ends the program as the signal does.
// From a pipe the interrupt ends the run after the step under way, with status 130.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "cases/driven_session.hpp"
#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::test::Driven;
using dorun::testing::FlowRun;
using dorun::testing::has_line;

// The time the interrupted command kept, from its line.
double kept_time(const std::string& out, long& steps) {
  const std::regex line(
      R"(     Interrupted: (\d+) of 200000 steps taken; the flow is kept at t = ([0-9.]+)\.)");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return -1.0;
  steps = std::stol(m[1]);
  return std::stod(m[2]);
}

TEST(Interrupt, CtrlCDuringAStepAtATerminalKeepsTheFlowAndThePrompt) {
  FlowRun r("cavity");
  Driven d(r.dir(), true);
  d.type("init\nstep 200000\n");
  ASSERT_TRUE(d.wait_for(": t = ")) << d.out();  // stepping has begun (a status line)
  const std::size_t at = d.out().size();
  d.type("\x03");  // the terminal's interrupt character
  ASSERT_TRUE(d.wait_for("Enter command: > ", at)) << d.out();
  d.type("save -f kept.dat\nstep 1\nexit\n");
  EXPECT_EQ(d.finish(), 0) << d.out();
  long steps = 0;
  const double t = kept_time(d.out(), steps);
  ASSERT_GT(t, 0.0) << d.out();
  EXPECT_GT(steps, 0);
  EXPECT_LT(steps, 200000);
  EXPECT_NEAR(t, steps * 0.01, 1e-9);
  // The next step goes on from the flow kept, and the save holds it.
  char next[64];
  std::snprintf(next, sizeof next, "+  1: t = %.10f - max change (vel): ", t + 0.01);
  EXPECT_NE(d.out().find(next), std::string::npos) << next << "\n" << d.out();
  EXPECT_TRUE(fs::exists(r.dir() / "kept.dat")) << d.out();
}

TEST(Interrupt, ASecondCtrlCWithinASecondEndsTheProgram) {
  FlowRun r("cavity");
  Driven d(r.dir(), true);
  d.type("init\nstep 200000\n");
  ASSERT_TRUE(d.wait_for(": t = ")) << d.out();
  d.type("\x03");
  usleep(100000);
  d.type("\x03");
  EXPECT_EQ(d.finish(), 128 + SIGINT) << d.out();
}

TEST(Interrupt, AnInterruptEndsAPipedRunWithStatus130AfterTheStepUnderWay) {
  FlowRun r("cavity");
  Driven d(r.dir(), false);
  d.type("init\nstep 200000\nstep 1\nsave -f after.dat\n");
  ASSERT_TRUE(d.wait_for(": t = ")) << d.out();
  d.interrupt();
  EXPECT_EQ(d.finish(), 130) << d.out();
  long steps = 0;
  EXPECT_GT(kept_time(d.out(), steps), 0.0) << d.out();
  EXPECT_TRUE(has_line(d.out(), "     Interrupted: the run ends here.")) << d.out();
  EXPECT_EQ(d.out().find("+  1: t = "), std::string::npos) << d.out();
  EXPECT_FALSE(fs::exists(r.dir() / "after.dat"));
}

// An analysis interrupted at a terminal stops after the Arnoldi call that follows the
// integration under way, before the next one: its restart file holds the iteration, the
// prompt comes back, and a later lsa resumes the iteration from that file.
TEST(Interrupt, AnInterruptedLsaKeepsItsRestartFileAndResumesFromIt) {
  FlowRun r("cavity");
  const std::string lsa = "lsa -nev 4 -ncv 12 -Nsteps 5000 -tol -12\n";
  const std::string stopped =
      "     Interrupted: the analysis stops after its Arnoldi call, before the next integration";
  {
    Driven d(r.dir(), true);
    d.type("pert 1\ninit\n" + lsa);
    ASSERT_TRUE(d.wait_for("Iteration 2 ")) << d.out();
    d.interrupt();
    ASSERT_TRUE(d.wait_for(stopped)) << d.out();
    ASSERT_TRUE(d.wait_for("Enter command: > ", d.out().find(stopped))) << d.out();
    d.type("exit\n");
    EXPECT_EQ(d.finish(), 0) << d.out();
  }
  EXPECT_TRUE(fs::exists(r.dir() / "lsa_field01_arnoldi_restart.dat"));
  EXPECT_FALSE(fs::exists(r.dir() / "lsa_field01_eigenvalues.dat"));
  Driven again(r.dir(), true);
  again.type("pert 1\ninit\n" + lsa);
  EXPECT_TRUE(
      again.wait_for("Resuming the Arnoldi iteration from file "
                     "\"lsa_field01_arnoldi_restart.dat\""))
      << again.out();
  again.interrupt();
  EXPECT_TRUE(again.wait_for(stopped)) << again.out();
  again.type("exit\n");
  EXPECT_EQ(again.finish(), 0) << again.out();
}

// TRANSGROWTH interrupted at a terminal ends its integration at a step boundary and puts
// the run back as it found it: the perturbation field and the flow saved after it are,
// byte for byte, those saved before it (its time too), so that the pair may be run again
// before the next Arnoldi call.
TEST(Interrupt, AnInterruptedTransgrowthPutsTheRunBackAsItWas) {
  FlowRun r("stokes_channel");
  Driven d(r.dir(), true);
  d.type(
      "pert 1\ninit\nfreeze\nsave -f base0.dat\nsave -k 1 -f pert0.dat\n"
      "transgrowth 1000000\n");
  ASSERT_TRUE(d.wait_for("# Forward phase: 1000000 steps")) << d.out();
  usleep(300000);
  const std::size_t at = d.out().size();
  d.type("\x03");
  const std::string said =
      "     Interrupted: \"TRANSGROWTH\" stopped at a step boundary; the perturbation fields, "
      "the base";
  ASSERT_TRUE(d.wait_for(said, at, 20)) << d.out().substr(at);
  ASSERT_TRUE(d.wait_for("Enter command: > ", d.out().find(said, at), 20)) << d.out();
  d.type("save -f base1.dat\nsave -k 1 -f pert1.dat\nexit\n");
  EXPECT_EQ(d.finish(), 0) << d.out().substr(at);
  EXPECT_EQ(d.out().find("# Adjoint phase"), std::string::npos) << d.out().substr(at);
  for (const char* f : {"base", "pert"}) {
    const std::string before = r.file(std::string(f) + "0.dat"),
                      after = r.file(std::string(f) + "1.dat");
    EXPECT_FALSE(before.empty()) << f;
    EXPECT_TRUE(before == after) << f;
  }
}

// A driver interrupted at a terminal says at once that it goes on to its next Arnoldi
// call, then stops there with its restart file.
TEST(Interrupt, AnInterruptedTgSaysAtOnceWhereItStops) {
  FlowRun r("stokes_channel");
  Driven d(r.dir(), true);
  d.type("pert 1\ninit\nfreeze\ntg -nev 1 -ncv 8 -tol -12 -Nsteps 4000\n");
  ASSERT_TRUE(d.wait_for("# Forward phase: 4000 steps")) << d.out();
  const std::size_t at = d.out().size();
  d.type("\x03");
  const std::string note =
      "     Interrupted: the analysis stops after the integration under way and the Arnoldi call";
  const std::string stopped =
      "     Interrupted: the analysis stops after its Arnoldi call, before the next integration";
  ASSERT_TRUE(d.wait_for(stopped, at, 60)) << d.out().substr(at);
  const std::size_t note_at = d.out().find(note, at);
  EXPECT_LT(note_at, d.out().find("# Adjoint phase", at)) << d.out().substr(at);
  ASSERT_TRUE(d.wait_for("Enter command: > ", d.out().find(stopped, at), 20)) << d.out();
  d.type("exit\n");
  EXPECT_EQ(d.finish(), 0) << d.out().substr(at);
  EXPECT_TRUE(fs::exists(r.dir() / "tg_field01_arnoldi_restart.dat"));
}

// An interrupt during a long init is answered at once: init finishes (a solver half set up
// could not be used), then the prompt comes back and the steps go on.
TEST(Interrupt, AnInterruptedInitSaysItFinishesFirst) {
  FlowRun r("cavity");
  std::ofstream(r.dir() / "cavity.msh") << dorun::testing::rect_mesh(0, 1, 40, 0, 1, 40);
  r.set_cfg("gvar_n", "gvar_n 13");
  Driven d(r.dir(), true);
  d.type("init\n");
  ASSERT_TRUE(d.wait_for("Building global Laplacian and Helmholtzian matrices")) << d.out();
  const std::size_t at = d.out().size();
  d.type("\x03");
  const std::string note =
      "     Interrupted: \"INIT\" finishes first (a solver half set up could not be used); the";
  ASSERT_TRUE(d.wait_for("   Initialization completed in ", at, 60)) << d.out().substr(at);
  EXPECT_LT(d.out().find(note, at), d.out().find("   Initialization completed in ", at))
      << d.out().substr(at);
  d.type("step 1\nexit\n");
  EXPECT_EQ(d.finish(), 0) << d.out().substr(at);
  EXPECT_NE(d.out().find("+  1: t = 0.0100000000", at), std::string::npos) << d.out().substr(at);
}

}  // namespace
