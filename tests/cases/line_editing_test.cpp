// SPDX-License-Identifier: GPL-2.0-or-later
// The prompt at a terminal that echoes, as a user has it: typed lines are edited in place
// and kept in a history. The keys are those a terminal sends: ESC [ D for the left arrow,
// ESC [ A for the up arrow.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_dir.hpp"
#include "terminal_session.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";
const std::string kStepHelp =
    "  STEP [<num_steps>]: Performs <num_steps> time integration steps.\n";

// Each test in an empty directory: the prompt needs no configuration for `help`.
class LineEditing : public dorun::ScratchDirTest {};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(LineEditing, TheLeftArrowMovesTheCursorAndTheUpArrowRecallsTheLine) {
  // "hep step", six to the left (after "he"), "l": the line is "help step".
  std::string typed = "hep step";
  for (int k = 0; k < 6; ++k) typed += kLeft;
  typed += "l\n" + kUp + "\nexit\n";
  const auto r = dorun::test::run_on_terminal(fs::current_path(), typed, 60, 1, true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(r.out, kStepHelp), 2) << r.out;
  EXPECT_EQ(r.out.find("not recognized"), std::string::npos) << r.out;
}

}  // namespace
