// SPDX-License-Identifier: GPL-2.0-or-later
// The option scans of getminmax, mask and sample: items that are none of a command's
// options are named, one line each, and the options around them still take effect.
#include <gtest/gtest.h>

#include <string>

#include "../output/probe_fixture.hpp"

namespace dorun {
namespace {

TEST(ProbeCommands, SkippedOptionItemsAreNamed) {
  dorun::Run& run = probetest::initialised_run(3, 2, 5);
  struct Case {
    const char* line;
    std::string printed;
  };
  const Case cases[] = {
      // A file name before -f: -f then reads the blank name after it, which is refused.
      {"getminmax peaks.dat -F ''",
       "     Warning: \"peaks.dat\" ignored (\"GETMINMAX\" reads the options -f, -k, -p, -e, "
       "-c, -x; see \"help getminmax\").\n"
       "     Error! No file name given: no minima/maxima identification attempted.\n"},
      // The value is read only after -a: the default mask 1.0 is applied.
      {"mask 0.5 -q -k 0",
       "     Warning: \"0.5\" ignored (\"MASK\" reads the options -a, -k; see \"help mask\").\n"
       "     Warning: \"-q\" ignored (\"MASK\" reads the options -a, -k; see \"help mask\").\n"
       "     Parsed function \"1.0\" for mask evaluation...\n"
       "     Evaluating mask vector...done!\n"},
      {"sample 1.25 0.5 -k 0 -f ''",
       "     Warning: \"1.25\" ignored (\"SAMPLE\" reads the options -f, -k, -x; see \"help "
       "sample\").\n"
       "     Warning: \"0.5\" ignored (\"SAMPLE\" reads the options -f, -k, -x; see \"help "
       "sample\").\n"
       "     Error! No point given (\"-x <x> <y>\"): no interpolated flow quantities "
       "calculated...\n"},
      {"sample -x 0.5 0.5 -f ''",
       "     Error! No file name given: no interpolated flow quantities calculated...\n"},
  };
  for (const Case& c : cases) {
    const std::string out = probetest::session(run, std::string(c.line) + "\n");
    EXPECT_NE(out.find("> " + c.printed + "\n"), std::string::npos) << c.line << "\n" << out;
  }
}

}  // namespace
}  // namespace dorun
