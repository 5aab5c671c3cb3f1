// SPDX-License-Identifier: GPL-2.0-or-later
// The option scans of save and load: items that are none of a command's options are named,
// one line each, and the options around them still take effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../output/restart_fixture.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

class FileCommands : public SessionTest {};

TEST_F(FileCommands, SkippedOptionItemsAreNamed) {
  testing::tiny_run(run_);
  run_.state.initialised = run_.state.fields_held = true;
  const std::string save_reads =
      " ignored (\"SAVE\" reads the options -f, -k, -s, -m, -o, -h; see \"help save\").\n";
  const std::string load_reads =
      " ignored (\"LOAD\" reads the options -f, -k, -a, -r, -m, -o; see \"help load\").\n";
  // save compares its letters as typed: -F is no option, and its value is skipped too.
  std::string out = session("save keep.rst -F x.rst -f out.rst\n");
  EXPECT_NE(out.find("> " + std::string("     Warning: \"keep.rst\"") + save_reads +
                     "     Warning: \"-F\"" + save_reads + "     Warning: \"x.rst\"" + save_reads),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::filesystem::exists("out.rst"));
  EXPECT_FALSE(std::filesystem::exists("keep.rst") || std::filesystem::exists("x.rst"));
  // load lower-cases its letters: -F is -f; the saved newest velocity level comes back.
  const std::vector<double> u = run_.flow.u.g3();
  testing::fill_fields(run_, 7.0);
  out = session("load out.rst -Q -F out.rst\n");
  EXPECT_NE(out.find("> " + std::string("     Warning: \"out.rst\"") + load_reads +
                     "     Warning: \"-Q\"" + load_reads),
            std::string::npos)
      << out;
  EXPECT_EQ(run_.flow.u.g3(), u);
}

}  // namespace
}  // namespace dorun
