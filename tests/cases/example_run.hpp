// SPDX-License-Identifier: GPL-2.0-or-later
// Runs of the worked examples of examples/: their commands as shipped or edited, and what
// a command of theirs (a script) prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"

namespace dorun::testing {

// The example's commands.txt with each `from` replaced by its `to` (once).
inline std::string commands(const FlowRun& r,
                            const std::vector<std::pair<std::string, std::string>>& edits = {}) {
  std::string c = r.file("commands.txt");
  for (const auto& [from, to] : edits) {
    const auto p = c.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) c.replace(p, from.size(), to);
  }
  return c;
}

// What a command prints, run in the example's directory.
inline std::string output_of(const FlowRun& r, const std::string& command) {
  const std::string cmd = "cd '" + r.dir().string() + "' && " + command + " 2>&1";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    pclose(p);
  }
  return text;
}

}  // namespace dorun::testing
