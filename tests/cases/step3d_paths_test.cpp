// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the less travelled paths of the three-dimensional step, each on a flow
// whose answer is known: a moving reference frame (the oblique channel flow seen from a
// frame sliding along its walls), a symmetry plane (the lower half of that channel),
// Boussinesq buoyancy (a fluid at rest in the conduction state, the buoyancy balanced by
// the pressure alone), the advection forms and advection switched off (the Beltrami
// flow, whose advection term is a gradient), diffusion switched off (the steady Beltrami
// flow of Euler's equations), a frozen base flow, a base flow rebuilt from stored snapshots (the
// oblique Stokes layer, periodic in time), a run resumed from its restart file, the extremum search
// and the divergence check.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "beltrami_flow.hpp"
#include "flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// The oblique channel's rotation: its columns are the directions x' (flow), y' (wall
// normal) and z' (span) in the coordinates of the mesh.
constexpr double kR[3][3] = {{0.71984631039295421, -0.42566908411172688, 0.54829473848025767},
                             {0.60402277355505363, 0.7733371033654155, -0.19262973183091178},
                             {-0.34202014332566871, 0.46984631039295416, 0.8137976813493738}};

using Vec3 = std::array<double, 3>;

// The point with the channel coordinates p (x', y', z').
Vec3 channel_point(const Vec3& p) {
  Vec3 x{};
  for (int i = 0; i < 3; ++i) x[i] = kR[i][0] * p[0] + kR[i][1] * p[1] + kR[i][2] * p[2];
  return x;
}

// Component c of 4 y' (1 - y') e1 at x.
double channel_flow(const Vec3& x, int c) {
  const double yr = kR[0][1] * x[0] + kR[1][1] * x[1] + kR[2][1] * x[2];
  return kR[c][0] * 4.0 * yr * (1.0 - yr);
}

// "sample -x" commands for the points.
std::string sample_commands(const std::vector<Vec3>& pts) {
  std::ostringstream s;
  s.precision(17);
  for (const Vec3& p : pts) s << "sample -x " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
  return s.str();
}

// The rows of sample.dat: t x y z u v w, nine derivatives, strain rate, p (then s and its
// gradient with a scalar).
std::vector<std::vector<double>> sample_rows(const FlowRun& run) {
  return run.rows("sample.dat");
}

// Largest error of the velocity at three points of the channel seen from the sliding
// frame, after steps of dt to t = 0.4.
double sliding_frame_error(double dt) {
  FlowRun run("channel3d_frame");
  const std::vector<Vec3> pts = {channel_point({0.5, 0.4, 0.3}), channel_point({0.2, 0.85, 0.6}),
                                 channel_point({0.9, 0.1, 0.75})};
  std::ostringstream cmd;
  cmd << "dt " << dt << "\ninit\nstep " << std::lround(0.4 / dt) << '\n'
      << sample_commands(pts) << "exit\n";
  const std::string out = run.run(cmd.str(), "OMP_NUM_THREADS=2");
  const auto rows = sample_rows(run);
  if (run.status() != 0 || rows.size() != pts.size()) {
    ADD_FAILURE() << out;
    return 1e300;
  }
  double err = 0.0;
  for (const auto& r : rows) {
    EXPECT_EQ(r.size(), 18u);
    const double t = r[0];
    EXPECT_NEAR(t, 0.4, 1e-12);
    const double fa = std::sin(2 * t), fb = t * t;
    for (int c = 0; c < 3; ++c) {
      const double frame = kR[c][0] * fa + kR[c][2] * fb;
      err = std::max(err, std::fabs(r[4 + c] - (channel_flow({r[1], r[2], r[3]}, c) - frame)));
    }
  }
  return err;
}

// The frame moves with F(t) = sin(2t) e1 + t^2 e3 along the walls, so the channel flow
// seen from it is 4 y' (1 - y') e1 - F(t) at every moment, driven by the frame's
// acceleration alone. The flow is held exactly in space, so the error left is the
// scheme's in time, falling as dt^3.
TEST(Step3dPaths, ChannelFlowSeenFromASlidingFrame) {
  const double e1 = sliding_frame_error(0.02), e2 = sliding_frame_error(0.01);
  EXPECT_LT(e2, 1e-5);
  EXPECT_GT(e1 / e2, 6.0) << e1 << " " << e2;
  EXPECT_LT(e1 / e2, 10.0) << e1 << " " << e2;
}

// The lower half of the channel, its centre plane y' = 1/2 (set obliquely to every
// coordinate plane) a symmetry boundary, settles from rest on the exact profile: on the
// plane itself the flow is parallel to it, without shear, and nothing crosses it; the
// flow rate through each end is the half channel's 1/3.
TEST(Step3dPaths, HalfChannelWithASymmetryPlaneReachesTheExactProfile) {
  FlowRun run("channel3d_half");
  const std::vector<Vec3> pts = {channel_point({0.5, 0.5, 0.5}), channel_point({0.3, 0.5, 0.8}),
                                 channel_point({0.7, 0.2, 0.4}), channel_point({0.4, 0.37, 0.6})};
  const std::string out =
      run.run("init\nstopcrit 1e-11\nstep 400\n" + sample_commands(pts) + "flowrate\nexit\n",
              "OMP_NUM_THREADS=2");
  ASSERT_EQ(run.status(), 0) << out;
  ASSERT_NE(out.find("   ***** Stopping criterion reached - time stepping cessated. *****"),
            std::string::npos)
      << out;
  const auto rows = sample_rows(run);
  ASSERT_EQ(rows.size(), pts.size()) << out;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 18u);
    const Vec3 x = {r[1], r[2], r[3]};
    const double yr = kR[0][1] * x[0] + kR[1][1] * x[1] + kR[2][1] * x[2];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(r[4 + c], channel_flow(x, c), 1e-9) << "component " << c << " at y' " << yr;
      for (int d = 0; d < 3; ++d)  // d(u_c)/dx_d = e1_c (4 - 8 y') e2_d
        EXPECT_NEAR(r[7 + 3 * c + d], kR[c][0] * (4.0 - 8.0 * yr) * kR[d][1], 1e-8) << c << d;
    }
  }
  const std::vector<double> q = run.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 7u) << run.file("flowrate.dat");
  const double expected_q[] = {0, 0, 1.0 / 3, 0, -1.0 / 3, 0};
  for (int b = 0; b < 6; ++b) EXPECT_NEAR(q[1 + b], expected_q[b], 1e-10) << "boundary " << b + 1;
}

// In the conduction state s = 1 - x the buoyancy c s along x is a gradient, which the
// pressure takes up whole: p = c (x - x^2/2) + const, the same on every plane x = const,
// the fluid at rest and the scalar unchanged. A buoyancy placed on another component or
// read at the wrong scalar nodes would set the fluid moving.
TEST(Step3dPaths, ConductionStateBuoyancyIsBalancedByThePressure) {
  const std::vector<Vec3> pts = {
      {0.1, 0.3, 0.7}, {0.1, 0.8, 0.2}, {0.55, 0.45, 0.35}, {0.9, 0.6, 0.85}};
  for (double sign : {1.0, -1.0}) {
    FlowRun run("bouss3d");
    std::ostringstream cmd;
    cmd << "init\nbouss " << sign << " 50\nstep 25\n" << sample_commands(pts) << "exit\n";
    const std::string out = run.run(cmd.str(), "OMP_NUM_THREADS=2");
    ASSERT_EQ(run.status(), 0) << out;
    const auto rows = sample_rows(run);
    ASSERT_EQ(rows.size(), pts.size()) << out;
    const double c = 50.0 * sign;
    auto pressure = [c](double x) { return c * (x - x * x / 2); };
    for (const auto& r : rows) {
      ASSERT_EQ(r.size(), 22u);
      EXPECT_NEAR(r[0], 0.25, 1e-12);
      for (int k = 4; k < 7; ++k) EXPECT_NEAR(r[k], 0.0, 1e-10) << "sign " << sign << " " << k;
      EXPECT_NEAR(r[18], 1.0 - r[1], 1e-12);
      EXPECT_NEAR(r[17] - rows[0][17], pressure(r[1]) - pressure(rows[0][1]), 1e-9)
          << "sign " << sign << " at " << r[1] << ' ' << r[2] << ' ' << r[3];
    }
  }
}

// Largest error of the velocity at the points against the Beltrami flow of amplitude
// factor f (the exact velocity of beltrami3d at that factor).
double beltrami_velocity_error(const std::vector<double>& r, double f) {
  const std::array<double, 3> exact = dorun::testing::beltrami_velocity(r[1], r[2], r[3], f);
  double e = 0.0;
  for (int c = 0; c < 3; ++c) e = std::max(e, std::fabs(r[4 + c] - exact[c]));
  return e;
}

const std::vector<Vec3> kBeltramiPoints = {{0.3, -0.2, 0.45}, {-0.6, 0.55, -0.1}, {0.8, 0.1, -0.7}};

// Without the viscous substep the steps integrate Euler's equations, for which the
// Beltrami flow (velocity parallel to vorticity) is steady: the flow started at full
// amplitude keeps it, where the viscous flow would have decayed by exp(-d^2 t) = 0.61.
TEST(Step3dPaths, BeltramiFlowStaysSteadyWithoutDiffusion) {
  FlowRun run("beltrami3d");
  run.set_cfg("gvar_usrvar ff", "gvar_usrvar ff 1");
  const std::string out = run.run(
      "diff\ninit\nstep 20\n" + sample_commands(kBeltramiPoints) + "exit\n", "OMP_NUM_THREADS=2");
  ASSERT_EQ(run.status(), 0) << out;
  const auto rows = sample_rows(run);
  ASSERT_EQ(rows.size(), kBeltramiPoints.size()) << out;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 18u);
    EXPECT_NEAR(r[0], 0.2, 1e-12);
    EXPECT_LT(beltrami_velocity_error(r, 1.0), 2e-4) << r[1] << ' ' << r[2] << ' ' << r[3];
  }
}

// The Beltrami flow's pressure is -|u|^2/2 (times F^2), so its advection term
// (u.grad)u = grad(|u|^2/2) is a gradient that the pressure takes up whole. Each
// form of the advection term gives the exact flow and pressure; with the term off the
// same velocity solves the unsteady Stokes equations, and the pressure is uniform.
TEST(Step3dPaths, BeltramiFlowInEachAdvectionFormAndWithoutAdvection) {
  struct Case {
    const char* command;
    bool advection;
  };
  const double d = M_PI / 2, f = std::exp(-d * d * 0.1);
  for (const Case& c : {Case{"advect convective", true}, Case{"advect rotational", true},
                        Case{"advect skew", true}, Case{"advect off", false}}) {
    FlowRun run("beltrami3d");
    const std::string out = run.run(
        std::string(c.command) + "\ninit\nstep 10\n" + sample_commands(kBeltramiPoints) + "exit\n",
        "OMP_NUM_THREADS=2");
    ASSERT_EQ(run.status(), 0) << out;
    const auto rows = run.rows("sample.dat");
    ASSERT_EQ(rows.size(), kBeltramiPoints.size()) << out;
    for (const auto& r : rows) {
      ASSERT_EQ(r.size(), 18u);
      EXPECT_LT(beltrami_velocity_error(r, f), 3e-5) << c.command;
      // The pressure relative to the first point's: -(|u|^2 - |u_0|^2)/2 or 0.
      auto speed2 = [](const std::vector<double>& q) {
        return q[4] * q[4] + q[5] * q[5] + q[6] * q[6];
      };
      const double expected = c.advection ? -(speed2(r) - speed2(rows[0])) / 2 : 0.0;
      EXPECT_NEAR(r[17] - rows[0][17], expected, 2e-4) << c.command;
    }
  }
}

// A frozen flow keeps every value (velocity, its gradient and the pressure) while the
// time runs on; its change is zero, so any positive stopping criterion ends stepping at
// the first step.
TEST(Step3dPaths, FrozenBeltramiFlowKeepsItsValuesWhileTimeRunsOn) {
  FlowRun run("beltrami3d");
  const std::string probe = sample_commands({kBeltramiPoints[0]});
  const std::string out = run.run("init\nstep 5\n" + probe + "freeze\nstep 4\n" + probe +
                                      "stopcrit 1e-12\nstep 10\n" + probe + "exit\n",
                                  "OMP_NUM_THREADS=2");
  ASSERT_EQ(run.status(), 0) << out;
  EXPECT_NE(out.find("   ***** Stopping criterion reached - time stepping cessated. *****"),
            std::string::npos)
      << out;
  const auto rows = sample_rows(run);
  ASSERT_EQ(rows.size(), 3u) << out;
  const double times[] = {0.05, 0.09, 0.10};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rows[k][0], times[k], 1e-12) << k;
  for (int k = 4; k < 18; ++k) {
    EXPECT_EQ(rows[1][k], rows[0][k]) << k;
    EXPECT_EQ(rows[2][k], rows[0][k]) << k;
  }
}

// The oblique Stokes layer integrated for a period, then eight snapshots over the next
// period stored and loaded again. Rebuilt from them as a Fourier series, the flow at the
// monitor node (the box's centre, y' = 1/2) repeats the integrated flow, all three
// components: at the same times over the snapshots' span, and one period earlier beyond
// it, to 1e-6 (the integrated flow is periodic to that), and so follows the exact flow
// u = exp(-y') cos(2t - y') e1 within the integrated flow's own error (1.2e-3 at this
// time step). The replay starts again at the first snapshot's time.
TEST(Step3dPaths, StokesLayerRebuiltFromSnapshotsFollowsTheExactFlow) {
  FlowRun run("stokes3d");
  const Vec3 centre = channel_point({0.5, 0.5, 0.5});
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "monitor m.dat " << centre[0] << ' ' << centre[1] << ' ' << centre[2]
      << "\ninit\nstep 40\nreconstore -n 8 -f snaps.dat\n";
  for (int k = 1; k < 8; ++k) cmd << "step 5\nreconstore\n";
  cmd << "reconload -f snaps.dat -t 3.141592653589793\nstep 60\nexit\n";
  const std::string out = run.run(cmd.str(), "OMP_NUM_THREADS=2");
  ASSERT_EQ(run.status(), 0) << out;
  ASSERT_NE(out.find("     #   Velocity field will now be reconstructed from stored flow field "
                     "snapshots.\n"),
            std::string::npos)
      << out;
  const auto rows = run.rows("m.dat");
  ASSERT_EQ(rows.size(), 75u + 60u) << run.file("m.dat");
  const double dt = M_PI / 40;
  EXPECT_NEAR(rows[75][0], M_PI + dt, 1e-12);
  double from_integrated = 0.0, from_exact = 0.0;
  for (std::size_t k = 0; k < 60; ++k) {
    const std::vector<double>& r = rows[75 + k];
    // Row i of the integration is at t = (i + 1) dt; replayed row k at pi + (k + 1) dt.
    const std::vector<double>& same = rows[k <= 34 ? 40 + k : k];
    ASSERT_EQ(r.size(), 5u);
    EXPECT_NEAR(same[0], r[0] - (k <= 34 ? 0.0 : M_PI), 1e-12);
    const double g = std::exp(-0.5) * std::cos(2 * r[0] - 0.5);
    for (int c = 0; c < 3; ++c) {
      from_integrated = std::max(from_integrated, std::fabs(r[1 + c] - same[1 + c]));
      from_exact = std::max(from_exact, std::fabs(r[1 + c] - kR[c][0] * g));
    }
  }
  EXPECT_LT(from_integrated, 1e-6);
  EXPECT_LT(from_exact, 1.5e-3);
}

// A run saved after ten steps and resumed from its restart file in a new process repeats
// the uninterrupted run bit for bit (all three components and the pressure); loaded into
// a run of higher order, the field is re-interpolated and the steps go on to the exact
// flow within the coarser run's error.
TEST(Step3dPaths, BeltramiRunResumedFromItsRestartFile) {
  const std::string probe = sample_commands(kBeltramiPoints);
  FlowRun whole("beltrami3d");
  const std::string out =
      whole.run("init\nstep 10\nsave -f r.rst\nstep 10\n" + probe + "exit\n", "OMP_NUM_THREADS=2");
  ASSERT_EQ(whole.status(), 0) << out;
  const auto expected = sample_rows(whole);
  ASSERT_EQ(expected.size(), kBeltramiPoints.size()) << out;

  struct Case {
    int nodes;  // per side in the resumed run
    bool bit_for_bit;
  };
  for (const Case c : {Case{7, true}, Case{9, false}}) {
    FlowRun resumed("beltrami3d");
    resumed.set_cfg("gvar_n", "gvar_n " + std::to_string(c.nodes));
    resumed.add_file(whole.dir() / "r.rst");
    const std::string out2 =
        resumed.run("init\nload -f r.rst\nstep 10\n" + probe + "exit\n", "OMP_NUM_THREADS=2");
    ASSERT_EQ(resumed.status(), 0) << out2;
    const auto rows = sample_rows(resumed);
    ASSERT_EQ(rows.size(), expected.size()) << out2;
    const double d = M_PI / 2;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 18u);
      EXPECT_NEAR(rows[i][0], 0.2, 1e-12);
      if (c.bit_for_bit) {
        for (int k : {4, 5, 6, 17}) EXPECT_EQ(rows[i][k], expected[i][k]) << i << ' ' << k;
      } else {
        EXPECT_LT(beltrami_velocity_error(rows[i], std::exp(-d * d * 0.2)), 1e-4) << i;
      }
    }
  }
}

// On the settled channel flow at 6 nodes per side (where the squared speed, of degree 4,
// is held exactly), |u|^2 - (x' - 0.4)^2 - (z' - 0.6)^2 has its one maximum, 1, on the
// centre plane y' = 1/2 at x' = 0.4, z' = 0.6: the search finds it there (once from each
// element meeting at the centre plane).
TEST(Step3dPaths, ExtremumOfAnExpressionOfTheChannelFlow) {
  FlowRun run("channel3d");
  run.set_cfg("gvar_n", "gvar_n 6");
  const std::string f =
      "u*u+v*v+w*w-(0.71984631039295421*x+0.60402277355505363*y-0.34202014332566871*z-0.4)^2"
      "-(0.54829473848025767*x-0.19262973183091178*y+0.8137976813493738*z-0.6)^2";
  const std::string out =
      run.run("init\nstopcrit 1e-11\nstep 400\ngetminmax -p '" + f + "' -c 1e-6\nexit\n",
              "OMP_NUM_THREADS=2");
  ASSERT_EQ(run.status(), 0) << out;
  const auto rows = run.rows("minmax.dat");
  ASSERT_FALSE(rows.empty()) << run.file("minmax.dat") << out;
  const Vec3 at = channel_point({0.4, 0.5, 0.6});
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u) << run.file("minmax.dat");
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(r[1 + c], at[c], 1e-8) << c;
    EXPECT_NEAR(r[4], 1.0, 1e-10);
  }
}

// A step far too long for the explicit advection: the field diverges, the status line
// shows the change as not a number, and the run ends with the divergence message and a
// failure status instead of stepping on or claiming a steady state.
TEST(Step3dPaths, DivergingRunStopsWithItsMessage) {
  FlowRun run("beltrami3d");
  const std::string out =
      run.run("dt 2\nstopcrit 1e-6\ninit\nstep 40\nl2\nexit\n", "OMP_NUM_THREADS=2");
  EXPECT_EQ(run.status(), 1) << out;
  EXPECT_NE(out.find("max change (vel): NaN     \n\n   ***** Divergence detected - time "
                     "stepping stopped (try a smaller time step). *****\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Stopping criterion reached"), std::string::npos) << out;
  EXPECT_EQ(out.find("l2norm.dat"), std::string::npos) << out;
}

}  // namespace
