// SPDX-License-Identifier: GPL-2.0-or-later
// A line of a macro file that fails, end to end on the lid-driven cavity. At a terminal the
// macro files and loops under way are left, with a message naming the file and the line,
// and the prompt comes back: the flow is as the lines before the failing one left it (the
// restart file saved after it is, byte for byte, that of a run of those lines alone). From
// a pipe the run ends with status 1 and nothing after it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;

struct MacroFailure {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // m.mac first, then any it reads
  std::string message;
  const char* steps_before;  // what ran of the macro files before the failing line
};

void PrintTo(const MacroFailure& m, std::ostream* os) {
  *os << m.name;
}

std::string left(const std::string& where) {
  return "     Error in line " + where + ": the macro files and loops under way are left.";
}

class MacroLine : public ::testing::TestWithParam<MacroFailure> {};

TEST_P(MacroLine, FailingAtATerminalLeavesTheMacroAndKeepsTheSession) {
  const MacroFailure& m = GetParam();
  FlowRun ref("cavity");
  ref.run(std::string("init\n") + m.steps_before + "step 1\nsave -f held.dat\nexit\n");
  ASSERT_EQ(ref.status(), 0);
  const std::string session = "init\nmacro m.mac\nstep 1\nsave -f held.dat\n";

  FlowRun r("cavity");
  for (const auto& [name, text] : m.files) std::ofstream(r.dir() / name) << text;
  const std::string out = r.typed(session, 2);
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, m.message)) << out;
  EXPECT_EQ(out.find("Dorun terminating"), std::string::npos) << out;
  ASSERT_TRUE(std::filesystem::exists(r.dir() / "held.dat")) << out;
  EXPECT_TRUE(r.file("held.dat") == ref.file("held.dat")) << out;

  FlowRun piped("cavity");
  for (const auto& [name, text] : m.files) std::ofstream(piped.dir() / name) << text;
  const std::string piped_out = piped.run(session);
  EXPECT_EQ(piped.status(), 1) << piped_out;
  EXPECT_FALSE(std::filesystem::exists(piped.dir() / "held.dat")) << piped_out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MacroLine,
    ::testing::Values(MacroFailure{"MissingFile",
                                   {{"m.mac", "step 2\nload -f nosuch.dat\nstep 4\n"}},
                                   left("2 of macro file \"m.mac\""),
                                   "step 2\n"},
                      MacroFailure{"UnknownWord",
                                   {{"m.mac", "step 2\n\nstpe 4\nstep 4\n"}},
                                   left("3 of macro file \"m.mac\""),
                                   "step 2\n"},
                      MacroFailure{
                          "InALoop",
                          {{"m.mac", "step 1\nloop 3\nstep 1\nload -f nosuch.dat\nendl\nstep 4\n"}},
                          left("2 of the loop that ends at line 5 of macro file \"m.mac\""),
                          "step 2\n"},
                      MacroFailure{"InANestedMacro",
                                   {{"m.mac", "step 1\nmacro n.mac\nstep 4\n"},
                                    {"n.mac", "step 1\nload -f nosuch.dat\nstep 4\n"}},
                                   left("2 of macro file \"n.mac\""),
                                   "step 2\n"}),
    [](const ::testing::TestParamInfo<MacroFailure>& i) { return std::string(i.param.name); });

}  // namespace
