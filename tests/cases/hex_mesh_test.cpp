// End-to-end runs on hexahedral meshes: init builds the solver on the heated cube, monitor
// and sample locate points in it, and step, which has no three-dimensional driver yet,
// declines without touching the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// Initial scalar 1 - z: sampled at a point inside an element it is the exact value with
// gradient (0, 0, -1), since the field is a polynomial of the elements' degree.
TEST(HexMesh, HeatedCubeInitialisesSamplesAndDeclinesToStep) {
  FlowRun run("cube3d");
  const std::string out =
      run.run("monitor mon.dat 0.26 0.3 0.9\ninit\nsample -x 0.3 0.6 0.7\nstep 2\nexit\n",
              "OMP_NUM_THREADS=2");
  EXPECT_EQ(run.status(), 0) << out;
  // Every node on the cube's surface (7^3 - 5^3) carries the high-order pressure condition.
  EXPECT_TRUE(has_line(out,
                       "     Number of high-order Neumann pressure boundary condition "
                       "nodes =   279"))
      << out;
  // Nodes of two elements per side at order 3 sit at 0.25 (1 + 1/sqrt 5) = 0.3618, ...
  EXPECT_TRUE(has_line(
      out, "     Monitoring velocity and pressure at location (0.36180, 0.36180, 0.86180)."))
      << out;
  EXPECT_NE(out.find("   Initialization completed in "), std::string::npos) << out;
  const std::vector<double> row = run.last_row("sample.dat");
  ASSERT_EQ(row.size(), 22u) << run.file("sample.dat");
  EXPECT_NEAR(row[1], 0.3, 1e-15);
  EXPECT_NEAR(row[3], 0.7, 1e-15);
  EXPECT_NEAR(row[18], 0.3, 1e-13);   // s
  EXPECT_NEAR(row[19], 0.0, 1e-12);   // ds/dx
  EXPECT_NEAR(row[20], 0.0, 1e-12);   // ds/dy
  EXPECT_NEAR(row[21], -1.0, 1e-12);  // ds/dz
  EXPECT_TRUE(has_line(out,
                       "   Enter command: >      The three-dimensional time step driver is "
                       "not part of this build: no step taken."))
      << out;
  EXPECT_EQ(out.find("Total time"), std::string::npos) << out;
}

}  // namespace
