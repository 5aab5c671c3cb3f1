// SPDX-License-Identifier: GPL-2.0-or-later
// Fixtures for the configuration and mesh reader tests: a scratch working directory that
// is entered for the test and removed afterwards, and capture of the console lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/fatal.hpp"

namespace dorun::test {

/// A fresh directory made the working directory for the fixture's lifetime.
class ScratchDir {
 public:
  ScratchDir() : old_(std::filesystem::current_path()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dorun_cfg_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    std::filesystem::current_path(dir_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_, dir_;
};

inline void write_file(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

/// Console text of f() and whether it ended the run with Fatal.
template <class F>
std::pair<std::string, bool> capture(F&& f) {
  testing::internal::CaptureStdout();
  bool fatal = false;
  try {
    f();
  } catch (const dorun::Fatal&) {
    fatal = true;
  }
  std::cout.flush();
  return {testing::internal::GetCapturedStdout(), fatal};
}

/// Whether text holds line as one whole line.
inline bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace dorun::test
