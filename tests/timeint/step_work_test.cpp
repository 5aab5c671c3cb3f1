// SPDX-License-Identifier: GPL-2.0-or-later
// What the run keeps of the step drivers' work between two `step` commands: the numbering
// inverses of the parallel element loops, built by the first command and found by the
// next, and no vector (the commands between steps need the memory); `init` empties it.
#include "timeint/step_work.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cases/rect_mesh.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

using StepWorkTest = ThreadedSessionTest<4>;

// Uniform flow through a 16 x 16 square at 9 nodes a side: the element loops of the step
// (2 x 20736 element nodes) take the four threads and sum through the inverses.
TEST_F(StepWorkTest, CommandsKeepTheInversesAndNoVectorAndInitEmptiesThem) {
  write("box.msh", testing::rect_mesh(0.0, 1.0, 16, 0.0, 1.0, 16));
  read_cfg(
      "mesh_file box.msh\ngvar_n 9\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 1.0 0.0\n"
      "btag 2 vel 1 1.0 0.0\nbtag 3 vel 1 1.0 0.0\nbtag 4 vel 1 1.0 0.0\n"
      "gvar_init_field 1.0 0.0 0.0 0.0\n");
  const StepWork& w = run_.ti.step_work;
  auto built = [](const ScatterInverse& inv) { return !inv.start.empty() && !inv.pos.empty(); };
  session("init\nstep 1\n");
  ASSERT_TRUE(run_.ti.elem_loop_parallel);
  EXPECT_TRUE(built(w.velocity_inverse[0]));
  EXPECT_TRUE(built(w.velocity_inverse[1]));
  EXPECT_TRUE(built(w.pressure.p_inverse));
  EXPECT_TRUE(built(w.pressure.stat_cond.bndry_inverse));
  EXPECT_TRUE(built(w.velocity_diffusion.stat_cond.bndry_inverse));
  // The advection and the pressure correction share the velocity inverses.
  EXPECT_TRUE(w.advection.inverse[0].start.empty());
  EXPECT_TRUE(w.pressure.vel_inverse[0].start.empty());
  for (const auto* v : {&w.u_est, &w.fu, &w.p_copy, &w.advection.slots[0], &w.pressure.slots[0],
                        &w.pressure.stat_cond.rhs_inner, &w.velocity_diffusion.stat_cond.partial})
    EXPECT_EQ(v->capacity(), 0u);
  session("init\n");
  EXPECT_FALSE(built(w.velocity_inverse[0]));
  EXPECT_FALSE(built(w.pressure.p_inverse));
}

}  // namespace
}  // namespace dorun
