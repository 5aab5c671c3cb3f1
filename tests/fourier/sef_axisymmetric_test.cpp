// SPDX-License-Identifier: GPL-2.0-or-later
// Axisymmetric SE/Fourier runs through the dorun binary, on the pipe of radius 1 (x
// axial, y = r, periodic in x, the azimuth the Fourier direction): the viscous terms couple
// the radial and azimuthal velocity of every mode, which the driver solves as v + i w and
// v - i w; the nonlinear term carries the centrifugal -w^2/r and Coriolis v w / r terms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// Hagen-Poiseuille flow in solid-body rotation, u = 1 - r^2, w = r, p = r^2 / 2, is steady:
// the centrifugal term balances the radial pressure gradient.
TEST(SeFourierAxisymmetric, RotatingPoiseuilleFlowStaysExact) {
  FlowRun r("swirl_pipe");
  r.set_cfg("gvar_init_field", "gvar_init_field '1-y^2' 0.0 'y' 'y^2/2'");
  const std::string out = r.run(
      "axi\npgrad 0.4 0\nmonitor a.dat 0.3 0.5\nfourier -k 3\ninit\n"
      "step 40\nexit\n",
      "OMP_NUM_THREADS=2");
  ASSERT_EQ(r.status(), 0) << out;
  // The monitored node lies at r = 0.5.
  const std::vector<double> row = r.last_row("a.dat");  // t, u, v, w, p
  ASSERT_EQ(row.size(), 5u) << out;
  EXPECT_NEAR(row[0], 0.4, 1e-12);
  EXPECT_NEAR(row[1], 0.75, 1e-10);
  EXPECT_NEAR(row[2], 0.0, 1e-10);
  EXPECT_NEAR(row[3], 0.5, 1e-10);
  EXPECT_NEAR(row[4], 0.125, 1e-9);
}

// Spin-up from rest by the turning wall: the mean mode follows the planar run with swirl
// (whose advection is in skew-symmetric form: the two agree to the discretisation error).
TEST(SeFourierAxisymmetric, SpinUpFollowsThePlanarSwirlRun) {
  FlowRun planar("swirl_pipe"), fourier("swirl_pipe");
  planar.run("axi\nwvel\npgrad 0.4 0\nmonitor m.dat 0.3 0.5\ninit\nstep 50\nexit\n",
             "OMP_NUM_THREADS=2");
  const std::string out =
      fourier.run("axi\npgrad 0.4 0\nmonitor m.dat 0.3 0.5\nfourier -k 3\ninit\nstep 50\nexit\n",
                  "OMP_NUM_THREADS=2");
  ASSERT_EQ(fourier.status(), 0) << out;
  const std::vector<double> a = planar.last_row("m.dat"), b = fourier.last_row("m.dat");
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_GT(b[3], 0.1);  // the swirl has grown
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(b[i], a[i], 2e-6) << i;
}

}  // namespace

namespace {

// A step whose new level is not a number is divergence, also with a stopping criterion
// set: the change that is not a number must not read as a change below it.
TEST(SeFourierReport, NotANumberIsDivergenceNotConvergence) {
  FlowRun r("kovasznay");
  r.set_cfg("gvar_init_field",
            "gvar_init_field '1e300*x' 0.0 0.0 0.0");  // finite, but u du/dx overflows
  const std::string out =
      r.run("stopcrit 1\nfourier -k 2\ninit\nstep 3\nexit\n", "OMP_NUM_THREADS=2");
  EXPECT_NE(out.find("***** Divergence detected - time stepping stopped (try a smaller time step). "
                     "*****"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Stopping criterion reached"), std::string::npos);
  EXPECT_EQ(r.status(), 1);
}

}  // namespace
