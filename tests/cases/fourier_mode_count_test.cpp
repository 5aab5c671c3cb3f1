// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: an SE/Fourier run set to fewer modes after more steps as a run that had
// the fewer modes from the start.
#include <gtest/gtest.h>

#include <string>

#include "cases/flow_run.hpp"

namespace dorun::testing {
namespace {

TEST(FourierModeCount, FewerModesAfterMoreRunAsAFreshRun) {
  // Every time level of a field holds the same modes: after a run of 8 modes, `fourier -k
  // 4` cuts the levels it keeps to four modes (they kept all eight, and the steps combined
  // levels of 8 and of 4 modes column by column: a wrong flow, or a crash after thousands).
  FlowRun c("fourier_box");
  c.run("fourier -k 4\ninit\nstep 3\nsave -f fresh.dat\nexit\n", "OMP_NUM_THREADS=2");
  ASSERT_EQ(c.status(), 0);
  for (const char* before :
       {"fourier -k 8\ninit\nstep 1\n", "fourier -k 4\ninit\nstep 1\nfourier -k 60000\n"}) {
    fs::remove(c.dir() / "after.dat");
    const std::string out =
        c.run(std::string(before) + "fourier -k 4\ninit\nstep 3\nsave -f after.dat\nexit\n",
              "OMP_NUM_THREADS=2");
    EXPECT_EQ(c.status(), 0) << before;
    EXPECT_TRUE(c.file("after.dat") == c.file("fresh.dat")) << before;
  }
}

}  // namespace
}  // namespace dorun::testing
