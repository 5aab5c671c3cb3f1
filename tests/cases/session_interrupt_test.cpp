// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C at any moment of a session at a terminal, end to end on the lid-driven cavity. At
// the prompt it drops the line typed so far and brings a new prompt: the session and the
// flow are kept (the flow saved after it is, byte for byte, that of a session without
// it). Between or during the quick commands of a loop it leaves the loop at the next
// command boundary, says so and brings the prompt back, however the moment falls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "cases/driven_session.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::test::Driven;
using dorun::testing::FlowRun;

constexpr const char* kPrompt = "Enter command: > ";
constexpr const char* kLeft = "     Interrupted: the macro files and loops under way are left.";

// What is on the line when Ctrl-C is pressed, and whether the terminal echoes (the prompt
// then edits the line) or not (the terminal's own line discipline holds it).
struct AtThePrompt {
  const char* name;
  const char* typed;
  bool echo;
};

void PrintTo(const AtThePrompt& p, std::ostream* os) {
  *os << p.name;
}

class PromptInterrupt : public ::testing::TestWithParam<AtThePrompt> {};

TEST_P(PromptInterrupt, DropsTheLineAndKeepsTheSessionAndTheFlow) {
  const AtThePrompt& p = GetParam();
  const std::string before = "init\nstep 5\n", after = "step 5\nsave -f held.dat\nexit\n";
  FlowRun ref("cavity");
  ref.run(before + after, "OMP_NUM_THREADS=2");
  ASSERT_EQ(ref.status(), 0);

  FlowRun r("cavity");
  Driven d(r.dir(), true, p.echo);
  d.type(before);
  ASSERT_TRUE(d.wait_for("Total time")) << d.out();
  ASSERT_TRUE(d.wait_for(kPrompt, d.out().rfind("Total time"))) << d.out();
  d.type(p.typed);
  usleep(200000);
  const std::size_t at = d.out().size();
  d.type("\x03");
  EXPECT_TRUE(d.wait_for(kPrompt, at, 10)) << d.out();
  usleep(100000);
  d.type(after);
  EXPECT_EQ(d.finish(), 0) << d.out();
  // The dropped text did not run, alone or joined to the next line.
  EXPECT_EQ(d.out().find("not recognized"), std::string::npos) << d.out();
  EXPECT_TRUE(r.file("held.dat") == ref.file("held.dat")) << d.out();
}

INSTANTIATE_TEST_SUITE_P(Keys, PromptInterrupt,
                         ::testing::Values(AtThePrompt{"EmptyLine", "", false},
                                           AtThePrompt{"HalfTyped", "hel", false},
                                           AtThePrompt{"EmptyLineEdited", "", true},
                                           AtThePrompt{"HalfTypedEdited", "hel", true}),
                         [](const ::testing::TestParamInfo<AtThePrompt>& i) {
                           return std::string(i.param.name);
                         });

class LoopEntryInterrupt : public ::testing::TestWithParam<bool> {};

// Ctrl-C while the body of a loop is being typed drops the loop at once and brings the
// prompt back: the next line typed runs as a command, not as a line of the body (which
// would run only after an `endl`, or never).
TEST_P(LoopEntryInterrupt, DropsTheLoopTypedSoFar) {
  const bool echo = GetParam();
  const std::string before = "init\nstep 5\n", after = "step 5\nsave -f held.dat\n";
  FlowRun ref("cavity");
  ref.run(before + after + "exit\n", "OMP_NUM_THREADS=2");
  ASSERT_EQ(ref.status(), 0);

  FlowRun r("cavity");
  Driven d(r.dir(), true, echo);
  d.type(before);
  ASSERT_TRUE(d.wait_for("Total time")) << d.out();
  ASSERT_TRUE(d.wait_for(kPrompt, d.out().rfind("Total time"))) << d.out();
  d.type("loop 3\nstep 5\nl2\nst");
  usleep(300000);
  const std::size_t at = d.out().size();
  d.type("\x03");
  const std::string dropped = "     Interrupted: the loop typed so far is dropped.";
  ASSERT_TRUE(d.wait_for(dropped, at, 10)) << d.out();
  EXPECT_TRUE(d.wait_for(kPrompt, d.out().find(dropped, at), 10)) << d.out();
  usleep(100000);
  d.type(after);
  EXPECT_TRUE(d.wait_for("Writing data fields: 100% complete", at, 30)) << d.out();
  d.type("exit\n");
  EXPECT_EQ(d.finish(), 0) << d.out();
  EXPECT_TRUE(r.file("held.dat") == ref.file("held.dat")) << d.out();
  EXPECT_EQ(d.out().find("L2 ="), std::string::npos) << d.out();  // the body never ran
}

INSTANTIATE_TEST_SUITE_P(Keys, LoopEntryInterrupt, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Edited" : "Unedited");
                         });

// The body of a loop of quick commands, with or without a step.
struct QuickLoop {
  const char* name;
  const char* body;
};

void PrintTo(const QuickLoop& q, std::ostream* os) {
  *os << q.name;
}

class LoopInterrupt : public ::testing::TestWithParam<QuickLoop> {};

// Ctrl-C falls anywhere within a few passes of the loop: reading a line, echoing it, in a
// command, in the team-holding region that ends each command, between commands.
TEST_P(LoopInterrupt, AtRandomMomentsLeavesTheLoopAndKeepsTheSession) {
  constexpr int kRuns = 20;
  std::mt19937 pick(90);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int lost = 0;
  std::string first_lost;
  for (int run = 0; run < kRuns; ++run) {
    FlowRun r("cavity");
    Driven d(r.dir(), true);
    d.type(std::string("init\nloop 100000\n") + GetParam().body + "endl\n");
    const bool looping = d.wait_for("loop iterations remaining: 99998", 0, 30);
    usleep(useconds_t(delay_us(pick)));
    const std::size_t at = d.out().size();
    d.type("\x03");
    const bool left =
        looping && d.wait_for(kLeft, at, 30) && d.wait_for(kPrompt, d.out().find(kLeft, at), 30);
    d.type("l2\nexit\n");
    const int status = d.finish(30);
    if (!left || status != 0) {
      if (lost++ == 0)
        first_lost = "run " + std::to_string(run) + ", status " + std::to_string(status) + ":\n" +
                     d.out().substr(at);
    }
  }
  EXPECT_EQ(lost, 0) << lost << " of " << kRuns << " sessions lost; the first: " << first_lost;
}

INSTANTIATE_TEST_SUITE_P(Bodies, LoopInterrupt,
                         ::testing::Values(QuickLoop{"Norm", "l2\n"},
                                           QuickLoop{"StepAndNorm", "step 1\nl2\n"}),
                         [](const ::testing::TestParamInfo<QuickLoop>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
