// SPDX-License-Identifier: GPL-2.0-or-later
// scripts/spdx_headers: the licence line goes at the head of every source file (after a
// script's "#!" line and a Python coding line), data files are left as they are, a second
// run changes nothing, and --check lists what is missing without writing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "scratch_dir.hpp"
#include "shell_output.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(DORUN_SOURCE_DIR) + "/scripts/spdx_headers";

using Result = dorun::testing::ShellResult;

// Standard output and error of the script run on `root`, and its exit status.
Result run_script(const std::string& options, const fs::path& root) {
  return dorun::testing::shell("'" + kScript + "' " + options + " '" + root.string() + "' 2>&1");
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SpdxHeaders : public dorun::ScratchDirTest {
 protected:
  struct File {
    std::string before, after;
  };
  // Each file of a small tree, as written and as it must read once headed.
  const std::map<std::string, File> tree_ = {
      {"src/a.cpp",
       {"#include <x>\nint a;\n",
        "// SPDX-License-Identifier: GPL-2.0-or-later\n"
        "#include <x>\nint a;\n"}},
      {"src/sub/b.hpp",
       {"// SPDX-License-Identifier: GPL-2.0-or-later\n#pragma once\n",
        "// SPDX-License-Identifier: GPL-2.0-or-later\n#pragma once\n"}},
      {"src/no_newline.inc", {"int c;", "// SPDX-License-Identifier: GPL-2.0-or-later\nint c;"}},
      {"tests/t.cpp", {"", "// SPDX-License-Identifier: GPL-2.0-or-later\n"}},
      {"bench/k.c", {"int k;\r\n", "// SPDX-License-Identifier: GPL-2.0-or-later\r\nint k;\r\n"}},
      {"scripts/tool",
       {"#!/usr/bin/env bash\necho hi\n",
        "#!/usr/bin/env bash\n# SPDX-License-Identifier: GPL-2.0-or-later\necho hi\n"}},
      {"scripts/gen.py",
       {"#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\nprint(1)\n",
        "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n"
        "# SPDX-License-Identifier: GPL-2.0-or-later\nprint(1)\n"}},
      {"examples/case/rates.py",
       {"import math\n", "# SPDX-License-Identifier: GPL-2.0-or-later\nimport math\n"}},
      {"CMakeLists.txt",
       {"project(x)\n", "# SPDX-License-Identifier: GPL-2.0-or-later\nproject(x)\n"}},
      // Data: a mesh, a macro include file of an example, a golden text of the tests.
      {"examples/case/box.msh", {"4 2\n", "4 2\n"}},
      {"examples/case/steps.inc", {"step 10\n", "step 10\n"}},
      {"tests/golden/help.txt", {"help\n", "help\n"}},
  };

  void write_tree() {
    for (const auto& [name, file] : tree_) {
      fs::create_directories(fs::path(name).parent_path().empty() ? fs::path(".")
                                                                  : fs::path(name).parent_path());
      std::ofstream(name, std::ios::binary) << file.before;
    }
    fs::permissions("scripts/tool", fs::perms(0755));
  }
};

TEST_F(SpdxHeaders, CheckListsTheFilesWithoutTheLineAndWritesNothing) {
  write_tree();
  const Result r = run_script("--check", dir_);
  EXPECT_EQ(r.status, 1) << r.out;
  for (const auto& [name, file] : tree_) {
    EXPECT_EQ(r.out.find(name + "\n") != std::string::npos, file.before != file.after)
        << name << "\n"
        << r.out;
    EXPECT_EQ(text_of(name), file.before) << name;
  }
}

TEST_F(SpdxHeaders, AddsTheLineWhereItBelongsOnceAndKeepsTheMode) {
  write_tree();
  const Result first = run_script("", dir_);
  ASSERT_EQ(first.status, 0) << first.out;
  for (const auto& [name, file] : tree_) EXPECT_EQ(text_of(name), file.after) << name;
  EXPECT_EQ(fs::status("scripts/tool").permissions(), fs::perms(0755));
  // Headed: the check passes and a second run changes nothing.
  const Result check = run_script("--check", dir_);
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "");
  const Result second = run_script("", dir_);
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out, "");
  for (const auto& [name, file] : tree_) EXPECT_EQ(text_of(name), file.after) << name;
}

TEST_F(SpdxHeaders, AnotherIdentifierStopsTheRunBeforeAnyWrite) {
  write_tree();
  std::ofstream("src/other.cpp") << "// SPDX-License-Identifier: MIT\nint m;\n";
  const Result r = run_script("", dir_);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("src/other.cpp already has 'SPDX-License-Identifier: MIT'"),
            std::string::npos)
      << r.out;
  for (const auto& [name, file] : tree_) EXPECT_EQ(text_of(name), file.before) << name;
}

// Every source file of the tree has the line: a new file must have it too.
TEST(SpdxHeadersOfTheTree, EverySourceFileHasTheLine) {
  const Result r = run_script("--check", DORUN_SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
