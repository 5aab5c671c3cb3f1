// SPDX-License-Identifier: GPL-2.0-or-later
// Memory that runs out around a command typed at a terminal, or read from a macro file
// there, costs that command, never the session. On the lid-driven cavity and an SE/Fourier box,
// `step 3` then `step 1` are typed, with an allocation made to fail at each allocation from the
// first prompt on in turn (reading the line, recording the run's inputs, the command, its report
// and the prompt after it), and then with every allocation failing from there until the next
// prompt, as an exhausted heap would: the command loop always comes back to the prompt, `step 1`
// runs, and the flow held is that of a run that never failed after the same number of whole steps,
// with the settings as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_failure.hpp"
#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "run/run.hpp"
#include "run/stepping.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

// The flow's levels as bytes.
std::string held_flow(const Run& run) {
  std::string b;
  for (const TimeLevels* l : {&run.flow.u, &run.flow.v})
    for (std::size_t q = 1; q < l->g.size(); ++q)
      if (l->g[q]) b.append(reinterpret_cast<const char*>(l->g[q]->data()), l->g[q]->size() * 8);
  if (run.flow.p_g)
    b.append(reinterpret_cast<const char*>(run.flow.p_g->data()), run.flow.p_g->size() * 8);
  // An SE/Fourier run's modes.
  for (const ModeLevels* l : {&run.sef.u, &run.sef.v, &run.sef.w})
    for (const ModeArray& g : l->g)
      b.append(reinterpret_cast<const char*>(g.a.data()), g.a.size() * sizeof(g.a[0]));
  return b;
}

// A case of tests/cases and the commands before its init.
struct Case {
  const char* dir;
  const char* setup;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.dir;
}

class CommandMemory : public ThreadedSessionTest<2>, public ::testing::WithParamInterface<Case> {
 protected:
  // The case after `init` and one step.
  static void prepare(dorun::Run& run) {
    const Case& c = GetParam();
    const std::filesystem::path src =
        std::filesystem::path(DORUN_SOURCE_DIR) / "tests" / "cases" / c.dir;
    for (const auto& e : std::filesystem::directory_iterator(src))
      std::filesystem::copy_file(e.path(), e.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    std::ostringstream log;
    std::istringstream none;
    run.input.set_output(log);
    get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input, run.flow,
                 none);
    session_on(run, std::string(c.setup) + "init\nstep 1\n");
  }

  // The held flow after 0 .. 4 further whole steps of a run that never failed.
  std::vector<std::string> reference() {
    dorun::Run run;
    prepare(run);
    std::ofstream out("reference.txt");
    std::vector<std::string> v = {held_flow(run)};
    for (int k = 1; k <= 4; ++k) {
      step_with_particles(run, 1, out);
      v.push_back(held_flow(run));
    }
    return v;
  }

  // Types the two commands with the failures armed at the first prompt (arm) and ended at
  // the next one; returns whether an allocation failed. The console text goes to a file
  // stream, whose writes allocate nothing.
  template <class Arm>
  bool typed_with_failures(dorun::Run& run, Arm arm, const std::vector<std::string>& ref,
                           std::int64_t nth) {
    prepare(run);
    const RunState before = run.state;
    std::istringstream console(console_);
    std::ofstream text("console.txt");
    run.input.set_output(text);
    run.state.console_is_terminal = true;
    int status = -1;
    {
      Interpreter ip(run, console, text);
      int prompts = 0;
      ip.prompt_through([&](const auto&) {
        if (prompts++ == 0)
          arm(nth);
        else
          testing::stop_allocation_failures();
      });
      try {
        status = ip.read_commands();
      } catch (...) {
        testing::stop_allocation_failures();
        ADD_FAILURE() << "allocation " << nth << " ended the session";
      }
    }
    testing::stop_allocation_failures();
    const bool failed = testing::allocation_failed();
    text.close();
    std::ifstream in("console.txt");
    const std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(status, 0) << nth << "\n" << out;
    const long k = std::lround((run.state.t - before.t) / before.dt);
    EXPECT_TRUE(k >= 1 && k <= 4) << nth << ": " << k << " steps\n" << out;
    if (k >= 1 && k <= 4) EXPECT_TRUE(held_flow(run) == ref[std::size_t(k)]) << nth << "\n" << out;
    // A step command's steps stay: it is not said to be abandoned.
    if (!in_macro_)
      EXPECT_EQ(out.find("Command abandoned"), std::string::npos) << nth << "\n" << out;
    // A failure in the macro file is said with its line, and the prompt comes back.
    if (in_macro_ && failed_in_macro(out))
      EXPECT_NE(out.find("of macro file \"steps.mac\": the macro files and loops under way are "
                         "left."),
                std::string::npos)
          << nth << "\n"
          << out;
    EXPECT_EQ(run.state.dt, before.dt) << nth;
    EXPECT_EQ(run.state.rkv, before.rkv) << nth;
    EXPECT_TRUE(run.state.initialised && run.state.fields_held) << nth << "\n" << out;
    return failed;
  }

  // Whether the macro file's line was cut short (its command failed or was abandoned, or
  // memory ran out reading or reporting it): an error after the prompt that reads it,
  // before the one that reads the typed `step 1`.
  static bool failed_in_macro(const std::string& out) {
    std::vector<std::size_t> prompts;
    for (std::size_t at = out.find("Enter command: > "); at != std::string::npos;
         at = out.find("Enter command: > ", at + 1))
      prompts.push_back(at);
    if (prompts.size() < 4) return false;
    const std::size_t error = out.find("     Error", prompts[1]);
    return error < prompts[prompts.size() - 2];
  }

  // The commands as a macro file: `macro steps.mac` runs `step 3` in it, then `step 1` is
  // typed.
  void from_a_macro() {
    std::ofstream("steps.mac") << "step 3\n";
    console_ = "macro steps.mac\nstep 1\n";
    in_macro_ = true;
  }

  // The failures armed at each allocation in turn, to the first that is never reached;
  // returns how many were tried.
  template <class Arm>
  std::int64_t sweep(Arm arm) {
    const std::vector<std::string> ref = reference();
    std::int64_t nth = 0;
    for (;; ++nth) {
      dorun::Run run;
      if (!typed_with_failures(run, arm, ref, nth) || HasFailure()) break;
    }
    return nth;
  }

  std::string console_ = "step 3\nstep 1\n";
  bool in_macro_ = false;
};

TEST_P(CommandMemory, EveryAllocationThatFailsAroundACommandKeepsTheSession) {
  const std::int64_t tried = sweep(testing::fail_allocation);
  EXPECT_GT(tried, 20);
  RecordProperty("allocations", std::to_string(tried));
}

TEST_P(CommandMemory, MemoryExhaustedUntilThePromptKeepsTheSession) {
  EXPECT_GT(sweep(testing::fail_allocations_from), 20);
}

// At a terminal a macro file's line that fails for want of memory leaves the macro file,
// said with the line, and the prompt comes back as for a typed command.
TEST_P(CommandMemory, EveryAllocationThatFailsInAMacroKeepsTheSession) {
  from_a_macro();
  EXPECT_GT(sweep(testing::fail_allocation), 20);
}

TEST_P(CommandMemory, MemoryExhaustedInAMacroKeepsTheSession) {
  from_a_macro();
  EXPECT_GT(sweep(testing::fail_allocations_from), 20);
}

INSTANTIATE_TEST_SUITE_P(Runs, CommandMemory,
                         ::testing::Values(Case{"cavity", ""},
                                           Case{"fourier_box", "fourier -k 3\n"}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.dir);
                         });

}  // namespace
}  // namespace dorun
