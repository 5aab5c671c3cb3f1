// SPDX-License-Identifier: GPL-2.0-or-later
// scripts/check_style, run by CI on the tree: it fails on a tracked C++ file that differs
// from the tree's .clang-format and on a commit subject over 72 characters made since the
// script came into the history, naming each; untracked files and the history before the
// script are not its to judge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scratch_dir.hpp"
#include "shell_output.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = DORUN_SOURCE_DIR;

using Result = dorun::testing::ShellResult;

// Output (standard and error) and status of a shell command run in the current directory.
Result sh(const std::string& command) {
  return dorun::testing::shell("(" + command + ") 2>&1");
}

// A repository in the scratch directory: the tree's .clang-format, one C++ file in format,
// a commit of an over-long subject before the script, then the script's own commit.
class CheckStyle : public dorun::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    fs::create_directories("scripts");
    fs::create_directories("src");
    fs::copy_file(kSource / ".clang-format", ".clang-format");
    write("src/a.cpp", "int a = 1;\n");
    ASSERT_EQ(commit("-A", std::string(80, 'o')).status, 0);
    for (const char* s : {"check_style", "processors"})
      fs::copy_file(kSource / "scripts" / s, fs::path("scripts") / s);
    ASSERT_EQ(commit("-A", "Add the style check").status, 0);
  }
  static Result commit(const std::string& add, const std::string& subject) {
    return sh("git init -q . && git add " + add + " && git -c user.name=t -c user.email=t@t " +
              "commit -q --allow-empty -m '" + subject + "'");
  }
  static Result check() { return sh("scripts/check_style"); }
};

TEST_F(CheckStyle, PassesATreeInFormatWhateverCameBeforeTheScript) {
  const Result r = check();
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(commit("-A", std::string(72, 's')).status, 0);
  EXPECT_EQ(check().status, 0);
}

TEST_F(CheckStyle, NamesASubjectOverSeventyTwoCharacters) {
  const std::string subject = "A" + std::string(72, 'b');
  ASSERT_EQ(commit("-A", subject).status, 0);
  ASSERT_EQ(commit("-A", "Short").status, 0);
  const Result r = check();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("73: " + subject), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(std::string(80, 'o')), std::string::npos) << r.out;
}

TEST_F(CheckStyle, NamesATrackedFileOutOfFormatOnly) {
  write("src/loose.cpp", "int  b;\n");
  EXPECT_EQ(check().status, 0);  // untracked
  ASSERT_EQ(commit("src/loose.cpp", "Add a file").status, 0);
  write("src/a.cpp", "int a=1;\n");
  const Result r = check();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("  src/a.cpp\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  src/loose.cpp\n"), std::string::npos) << r.out;
}

}  // namespace
