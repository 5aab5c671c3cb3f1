// SPDX-License-Identifier: GPL-2.0-or-later
// Tests write only inside their own temporary directories (scratch_dir.hpp, FlowRun). CTest
// runs each test in the build directory, where the test program lies: when a test program
// started there ends with an entry in it that was not there at its start, it fails and
// names the entry, so that no test leaves files among the build's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

class WorkingDirectoryGuard : public testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // Run from elsewhere (by hand, in a directory others write to), the program is not
    // watched: only the build directory is the tests' to keep clean.
    watched_ = !ec && fs::equivalent(here, program.parent_path(), ec);
    if (watched_) {
      dir_ = here;
      before_ = entries_of(dir_);
    }
  }
  void TearDown() override {
    if (!watched_) return;
    for (const std::string& name : entries_of(dir_))
      if (!before_.count(name))
        ADD_FAILURE() << "a test left \"" << name << "\" in the build directory " << dir_
                      << ": tests write only in their own temporary directories";
  }

 private:
  bool watched_ = false;
  fs::path dir_;
  std::set<std::string> before_;
};

const testing::Environment* const kGuard =
    testing::AddGlobalTestEnvironment(new WorkingDirectoryGuard);

}  // namespace
