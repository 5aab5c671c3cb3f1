// SPDX-License-Identifier: GPL-2.0-or-later
// A command that fails, end to end on the small sound channel of tests/cases/bad_input: read
// from a pipe (also inside a loop) the failure ends the run with status 1 after its message,
// so that nothing after it runs on a state the script did not expect; typed at a terminal
// the prompt comes back and the next command runs on the run as it was. Either way the
// run's inputs and an earlier output keep their contents and no file appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::testing::FlowRun;
using dorun::testing::has_line;

struct Failure {
  const char* name;
  const char* console;  // the failing command is followed by one that shows the state
  const char* message;  // a whole line of the output
  const char* after;    // printed only by the command after the failure
};

void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.name;
}

std::map<std::string, std::string> files_of(const FlowRun& r) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(r.dir())) {
    const std::string name = e.path().filename().string();
    if (name != "console.in" && name != "console.out") m[name] = r.file(name);
  }
  return m;
}

class BatchFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(BatchFailure, EndsAScriptAndBringsThePromptBackAtATerminal) {
  const Failure& f = GetParam();
  for (const bool typed : {false, true}) {
    FlowRun r("bad_input");
    std::ofstream(r.dir() / "earlier.dat") << "an earlier output\n";
    const auto before = files_of(r);
    const std::string console = std::string(f.console) + "exit\n";
    const std::string out = typed ? r.typed(console, 2) : r.run(console, "OMP_NUM_THREADS=2");
    EXPECT_EQ(r.status(), typed ? 0 : 1) << (typed ? "typed\n" : "piped\n") << out;
    EXPECT_TRUE(has_line(out, f.message)) << out;
    // From a pipe nothing after the failure runs; at a terminal the next command does.
    EXPECT_EQ(out.find(f.after) != std::string::npos, typed) << out;
    EXPECT_EQ(files_of(r), before) << (typed ? "typed" : "piped");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchFailure,
    ::testing::Values(
        // The flow would start from t = 0 in place of the one asked for.
        Failure{"LoadOfAMissingFile", "load -f nosuch.dat\ninit\n",
                "     Error! Error opening file nosuch.dat. \"LOAD\" routine terminating.",
                "Initializing solver for time integration"},
        Failure{"StepOfNoSteps", "init\nstep 0\nstep 1\n",
                "     Step count 0 is below 1: no step taken.", "t = 0.0100000000"},
        Failure{"StepBeforeInit", "step 1\ninit\n",
                "     Error! \"STEP\" command cannot be executed until solution initialized (use "
                "\"INIT\" command).",
                "Initializing solver for time integration"},
        Failure{"ForcesOnABoundaryTheMeshHasNot", "init\nforces 9\nstep 1\n",
                "     Error! No element side lies on boundary 9: \"FORCES\" command ignored.",
                "t = 0.0100000000"},
        Failure{"SaveBeforeInit", "save -f a.dat\ninit\n",
                "Error! \"SAVE\" command cannot be used before an \"INIT\" command.",
                "Initializing solver for time integration"},
        // A failure in a loop ends the loop (no further pass) and, from a pipe, the run.
        Failure{"FailureInsideALoop", "init\nloop 3\nstep 1\nforces 9\nendl\nstep 1\n",
                "     Error! No element side lies on boundary 9: \"FORCES\" command ignored.",
                "t = 0.0200000000"}),
    [](const ::testing::TestParamInfo<Failure>& p) { return std::string(p.param.name); });

}  // namespace
