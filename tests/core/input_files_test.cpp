// SPDX-License-Identifier: GPL-2.0-or-later
// Whether an output name is one of the run's inputs: the same file by whatever path names
// it, and never a different file that merely looks alike.
#include "core/input_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "scratch_dir.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

class InputFilesTest : public ScratchDirTest {};

TEST_F(InputFilesTest, AnyPathToAnInputIsRefusedAndOtherFilesAreNot) {
  fs::create_directory("sub");
  write("case.cfg", "mesh_file sub/mesh.msh\n");
  write("sub/mesh.msh", "0\n");
  write("other.cfg", "mesh_file sub/mesh.msh\n");  // same text, another file
  fs::create_symlink("sub/mesh.msh", "link.msh");
  fs::create_hard_link("case.cfg", "hard.cfg");
  const InputFiles inputs{{"case.cfg", " sub/mesh.msh ", "gone.mac"}};
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"case.cfg", true},
      {"./case.cfg", true},
      {"sub/../case.cfg", true},
      {"hard.cfg", true},
      {"link.msh", true},
      {"sub/mesh.msh", true},
      {"  ./sub/mesh.msh  ", true},
      {"other.cfg", false},
      {"new.dat", false},
      {"sub/new.msh", false},
      {"./gone.mac", true},
      {"sub", false},
      {"", false},
  };
  const std::string cwd = fs::current_path().string();
  for (const Case& c : cases) {
    EXPECT_EQ(inputs.holds(c.name), c.refused) << c.name;
    std::ostringstream out;
    EXPECT_EQ(inputs.refuse(c.name, out, "Nothing written."), c.refused) << c.name;
    EXPECT_EQ(out.str().empty(), !c.refused) << c.name;
  }
  EXPECT_TRUE(inputs.holds(cwd + "/case.cfg"));
  std::ostringstream out;
  inputs.refuse(" ./case.cfg ", out, "No monitor file created.");
  EXPECT_EQ(out.str(),
            "     Error: \"./case.cfg\" is one of the run's input files (configuration, mesh or "
            "macro file). No monitor file created.\n");
}

}  // namespace
}  // namespace dorun
