// SPDX-License-Identifier: GPL-2.0-or-later
// Runs of the worked examples of examples/: their commands as shipped or edited, and what
// a command of theirs (a script) prints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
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

// The block scripts/example ends the example `name` with (scripts/example_found), for the
// run in r's directory: what the run found against the published value, then the files
// it wrote. Succeeds when the block says what `name` found, says each of `figures`, and
// lists as written exactly `files` and the run's own console.in and console.out.
inline ::testing::AssertionResult ends_with_what_it_found(const FlowRun& r, const std::string& name,
                                                          const std::vector<std::string>& figures,
                                                          std::vector<std::string> files) {
  const std::string block =
      output_of(r, "'" DORUN_SOURCE_DIR "/scripts/example_found' '" DORUN_SOURCE_DIR "/examples/" +
                       name + "' .");
  const std::string wrote = "example: " + name + " wrote, in " + r.dir().string() + ":\n";
  const auto at = block.find(wrote);
  if (block.rfind("example: " + name + " found\n", 0) != 0 || at == std::string::npos)
    return ::testing::AssertionFailure() << "no block of " << name << ":\n" << block;
  for (const std::string& f : figures)
    if (block.substr(0, at).find(f) == std::string::npos)
      return ::testing::AssertionFailure() << "the block does not say \"" << f << "\":\n" << block;
  std::istringstream names(block.substr(at + wrote.size()));
  std::vector<std::string> listed;
  for (std::string w; names >> w;) listed.push_back(w);
  files.insert(files.end(), {"console.in", "console.out"});
  std::sort(files.begin(), files.end());
  if (listed != files) return ::testing::AssertionFailure() << "files listed otherwise:\n" << block;
  return ::testing::AssertionSuccess();
}

}  // namespace dorun::testing
