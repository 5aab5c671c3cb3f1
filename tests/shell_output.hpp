// SPDX-License-Identifier: GPL-2.0-or-later
// A shell command's standard output and exit status, for tests that run scripts.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace dorun::testing {

struct ShellResult {
  int status = -1;  ///< the exit status (-1 when the command could not run or was killed)
  std::string out;
};

inline ShellResult shell(const std::string& command) {
  ShellResult r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

}  // namespace dorun::testing
