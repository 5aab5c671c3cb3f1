// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs on hexahedral meshes: init builds the solver on the heated cube and on
// a pipe whose wall follows the cylinder, monitor and sample locate points in them, and
// step advances the cube.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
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
TEST(HexMesh, HeatedCubeInitialisesSamplesAndSteps) {
  FlowRun run("cube3d");
  const std::string out = run.run(
      "monitor mon.dat 0.26 0.3 0.9\ninit\nsample -x 0.3 0.6 0.7\nstep 2\nsave -f r.rst -m\nexit\n",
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
  // The three-dimensional status line parts the scalar change by ", / ".
  const std::size_t status = out.find("+  2: t = 0.0040000000 - max change (vel / scalar): ");
  ASSERT_NE(status, std::string::npos) << out;
  EXPECT_NE(out.find(", / ", status), std::string::npos) << out;
  EXPECT_NE(out.find("Total time"), std::string::npos) << out;
  // Two monitor rows of t, u, v, w, p, s after the heading.
  EXPECT_EQ(run.lines("mon.dat").size(), 3u) << run.file("mon.dat");
  EXPECT_EQ(run.last_row("mon.dat").size(), 6u) << run.file("mon.dat");
  // The restart file ends with the z coordinates, element by element: element 1's
  // vertices 1-4 at z = 0, 5-8 at z = 0.5.
  EXPECT_TRUE(has_line(out, "       Data field \"z\" written to field 22.")) << out;
  const std::string rst = run.file("r.rst");
  const std::size_t nelemental = 8 * 64;
  ASSERT_GT(rst.size(), nelemental * 8);
  std::vector<double> z(8);
  std::memcpy(z.data(), rst.data() + rst.size() - nelemental * 8, 8 * sizeof(double));
  for (int v = 0; v < 8; ++v) EXPECT_EQ(z[v], v < 4 ? 0.0 : 0.5) << "vertex " << v + 1;
}

// The pipe of radius 1 (4 wall faces around, 2 layers, 7 nodes per side) with its wall
// curved: the 24 x 13 wall nodes lie on the cylinder and none outside it; the monitor's
// nearest node to (1.02, 0.01, 0.98) is the wall node (1, 0, 1), where a straight wall
// would offer (0.70711, 0, 1); a point beyond the straight wall's chord, r = 0.955, lies
// in a curved element, where the linear velocity u = z, v = -x, w = x + 2 y is exact.
TEST(HexMesh, PipeWithCurvedWallInitialisesAndLocatesPointsNearTheWall) {
  FlowRun run("pipe3d");
  const std::string out =
      run.run("monitor mon.dat 1.02 0.01 0.98\ninit\nsample -x 0.95 0.1 0.7\nmeshpts\nexit\n",
              "OMP_NUM_THREADS=2");
  EXPECT_EQ(run.status(), 0) << out;
  EXPECT_NE(out.find("   Initialization completed in "), std::string::npos) << out;
  EXPECT_TRUE(
      has_line(out, "     Monitoring velocity and pressure at location (1.00000, 0.0, 1.00000)."))
      << out;

  const std::vector<std::string> pts = run.lines("meshpts.dat");
  ASSERT_GT(pts.size(), 1u);
  int on_wall = 0;
  double rmax = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    std::istringstream row(pts[i]);
    double n, x, y, z;
    row >> n >> x >> y >> z;
    const double r = std::hypot(x, y);
    rmax = std::max(rmax, r);
    if (std::fabs(r - 1.0) < 1e-13) ++on_wall;
  }
  EXPECT_EQ(on_wall, 24 * 13);
  EXPECT_LT(rmax, 1.0 + 1e-13);

  const std::vector<double> row = run.last_row("sample.dat");
  ASSERT_EQ(row.size(), 18u) << run.file("sample.dat");
  const double expected[] = {0.7, -0.95, 1.15, 0, 0, 1, -1, 0, 0, 1, 2, 0};
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(row[4 + k], expected[k], 1e-13) << "column " << 4 + k;
}

}  // namespace
