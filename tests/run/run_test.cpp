// SPDX-License-Identifier: GPL-2.0-or-later
// Two runs in one process never share state.
#include "run/run.hpp"

#include <gtest/gtest.h>

TEST(Run, IndependentState) {
  dorun::Run a, b;
  a.state.dt = 0.5;
  a.mesh.nqdpts = 7;
  EXPECT_DOUBLE_EQ(b.state.dt, double(0.01f));
  EXPECT_EQ(b.mesh.nqdpts, 5);
}
