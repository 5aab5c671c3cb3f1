// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end runs of the three-dimensional time step on exact flows: a plane channel flow
// set obliquely to every coordinate plane, reached from rest, and Ethier and Steinman's
// unsteady Beltrami flow, whose error falls exponentially with the element order and as
// dt^J with the time order J.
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

// The channel's rotation (turns of 30, 20 and 40 degrees about x, y and z): its first
// column is the flow direction x', its second the wall normal y'.
constexpr double kR[3][3] = {{0.71984631039295421, -0.42566908411172688, 0.54829473848025767},
                             {0.60402277355505363, 0.7733371033654155, -0.19262973183091178},
                             {-0.34202014332566871, 0.46984631039295416, 0.8137976813493738}};

// The rows of sample.dat (t x y z u v w, nine derivatives, strain rate, p).
std::vector<std::vector<double>> sample_rows(const FlowRun& run) {
  return run.rows("sample.dat");
}

// Runs init, the given stopping criterion and up to max_steps steps, then the commands
// after; expects a clean exit with stepping ended by the criterion (a steady state).
std::string run_to_steady(FlowRun& run, const std::string& stopcrit, int max_steps,
                          const std::string& after) {
  std::ostringstream cmd;
  cmd << "init\nstopcrit " << stopcrit << "\nstep " << max_steps << '\n' << after << "exit\n";
  const std::string out = run.run(cmd.str(), "OMP_NUM_THREADS=2");
  EXPECT_EQ(run.status(), 0) << out;
  EXPECT_NE(out.find("   ***** Stopping criterion reached - time stepping cessated. *****"),
            std::string::npos)
      << out;
  return out;
}

// The forces table of face b of a box, "fb.dat".
std::string face_table(int b) {
  std::ostringstream name;
  name << 'f' << b << ".dat";
  return name.str();
}

// The commands before, then "forces b fb.dat" for the six faces of a box.
std::string forces_on_all_faces(std::string cmd) {
  for (int b = 1; b <= 6; ++b) cmd += "forces " + std::to_string(b) + ' ' + face_table(b) + '\n';
  return cmd;
}

// From rest, the flow driven by the profile on its ends settles on the exact one: velocity
// and its gradient to round-off at points inside elements, and the pressure falling by
// 8/Re per unit length along x'.
TEST(Step3d, ObliqueChannelFlowFromRestReachesTheExactProfile) {
  FlowRun run("channel3d");
  run_to_steady(run, "1e-11", 400,
                "sample -x 0.5 0.4 0.3\nsample -x 0.2 0.3 0.5\nsample -x 0.387 0.986 0.218\n");
  const auto rows = sample_rows(run);
  ASSERT_EQ(rows.size(), 3u) << run.file("sample.dat");
  std::vector<double> xr;  // x' of each point
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 18u);
    const double x = r[1], y = r[2], z = r[3];
    const double yr = kR[0][1] * x + kR[1][1] * y + kR[2][1] * z;
    const double prof = 4.0 * yr * (1.0 - yr), dprof = 4.0 - 8.0 * yr;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(r[4 + c], kR[c][0] * prof, 1e-9) << "velocity " << c << " at " << x;
      for (int d = 0; d < 3; ++d)  // d(u_c)/dx_d = e1_c dprof dyr/dx_d
        EXPECT_NEAR(r[7 + 3 * c + d], kR[c][0] * dprof * kR[d][1], 1e-8) << c << d;
    }
    xr.push_back(kR[0][0] * x + kR[1][0] * y + kR[2][0] * z);
  }
  for (int k = 1; k < 3; ++k)
    EXPECT_NEAR(rows[k][17] - rows[0][17], -8.0 * (xr[k] - xr[0]), 1e-8) << k;
}

// On the settled channel flow: the volume flow 2/3 leaves through the outlet face (3)
// and enters through the inlet (5), nothing crosses the walls (2, 4) or the sides (1, 6);
// each wall feels the shear 4/Re along x', and the forces on all six faces balance
// (steady flow with equal momentum fluxes in and out), so the wall shear equals the
// pressure drop across the ends.
TEST(Step3d, ObliqueChannelFlowRatesAndForcesBalance) {
  FlowRun run("channel3d");
  const std::string out = run_to_steady(run, "1e-11", 400, forces_on_all_faces("flowrate\n"));
  EXPECT_NE(out.find("     Writing flow rates to new file \"flowrate.dat\"."), std::string::npos)
      << out;
  // No line naming the velocity field in three dimensions.
  EXPECT_EQ(out.find("Using 2D velocity field"), std::string::npos) << out;
  const std::vector<double> q = run.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 7u) << run.file("flowrate.dat");
  const double expected_q[] = {0, 0, 2.0 / 3, 0, -2.0 / 3, 0};
  for (int b = 0; b < 6; ++b) EXPECT_NEAR(q[1 + b], expected_q[b], 1e-12) << "boundary " << b + 1;

  std::array<double, 3> total = {0, 0, 0}, wall_shear = {0, 0, 0}, end_pressure = {0, 0, 0};
  for (int b = 1; b <= 6; ++b) {
    const std::string name = face_table(b);
    const std::vector<std::string> lines = run.lines(name);
    ASSERT_EQ(lines.size(), 2u) << run.file(name);
    EXPECT_EQ(lines[0].size(), 250u);
    const std::vector<double> f = run.last_row(name);
    ASSERT_EQ(f.size(), 10u) << run.file(name);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(f[3 + 3 * c], f[1 + 3 * c] + f[2 + 3 * c], 1e-14);
      total[c] += f[3 + 3 * c];
      if (b == 2 || b == 4) {
        EXPECT_NEAR(f[2 + 3 * c], 4.0 * kR[c][0], 1e-8) << "wall " << b << " component " << c;
        wall_shear[c] += f[2 + 3 * c];
      }
      if (b == 3 || b == 5) end_pressure[c] += f[1 + 3 * c];
    }
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(total[c], 0.0, 1e-8) << c;
    EXPECT_NEAR(wall_shear[c], 8.0 * kR[c][0], 1e-8);
  }
  // Along x' the end pressures push by the drop 8/Re over the unit cross-section.
  EXPECT_NEAR(end_pressure[0] * kR[0][0] + end_pressure[1] * kR[1][0] + end_pressure[2] * kR[2][0],
              -8.0, 1e-8);
}

// On the settled channel: the box's volume 1, the squared norm of 4 y'(1 - y') over
// it, 16/30, the mean of z, the z of the turned box's centre, and the divergence 0.
TEST(Step3d, ObliqueChannelNormAndIntegrals) {
  FlowRun run("channel3d");
  run_to_steady(run, "1e-11", 400,
                "l2\nint -u 1\nint -u z\nint -u 'dudx+dvdy+dwdz'\nint -u 'dudz*dudz'\n");
  const std::vector<double> l2 = run.last_row("l2norm.dat");
  ASSERT_EQ(l2.size(), 2u) << run.file("l2norm.dat");
  EXPECT_NEAR(l2[1], 16.0 / 30.0, 1e-10);
  const std::vector<std::string> rows = run.lines("integral.dat");
  ASSERT_EQ(rows.size(), 5u) << run.file("integral.dat");
  std::vector<double> v;
  for (std::size_t i = 1; i < rows.size(); ++i) v.push_back(std::stod(rows[i].substr(25)));
  EXPECT_NEAR(v[0], 1.0, 1e-13);
  EXPECT_NEAR(v[1], 0.5 * (kR[2][0] + kR[2][1] + kR[2][2]), 1e-13);
  EXPECT_NEAR(v[2], 0.0, 1e-9);
  // du/dz = e1_x (4 - 8 y') e2_z: its square integrates to (e1_x e2_z)^2 16/3.
  EXPECT_NEAR(v[3], std::pow(kR[0][0] * kR[2][1], 2) * 16.0 / 3.0, 1e-9);
}

// Largest error of u, v, w at two points inside elements after integrating the Beltrami
// flow from its exact start levels to t = t_end.
double beltrami_error(int n, int order, double dt, double t_end) {
  FlowRun run("beltrami3d");
  run.set_cfg("gvar_n", "gvar_n " + std::to_string(n));
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "order -v " << order << "\ndt " << dt << "\ninit\nstep " << std::lround(t_end / dt)
      << "\nsample -x 0.3 -0.2 0.45\nsample -x -0.6 0.55 -0.1\nexit\n";
  const std::string out = run.run(cmd.str(), "OMP_NUM_THREADS=2");
  const auto rows = sample_rows(run);
  if (run.status() != 0 || rows.size() != 2) {
    ADD_FAILURE() << out;
    return 0.0;
  }
  const double d = M_PI / 2;
  double err = 0.0;
  for (const auto& r : rows) {
    const double t = r[0], x = r[1], y = r[2], z = r[3], f = std::exp(-d * d * t);
    const std::array<double, 3> exact = dorun::testing::beltrami_velocity(x, y, z, f);
    EXPECT_NEAR(t, t_end, 1e-12);
    for (int c = 0; c < 3; ++c) err = std::max(err, std::fabs(r[4 + c] - exact[c]));
  }
  return err;
}

TEST(Step3d, BeltramiErrorFallsExponentiallyWithTheOrder) {
  // Small steps of third order leave the spatial error: 1e-4, 5e-7, 1e-8 at 5, 7, 9 nodes.
  const double e5 = beltrami_error(5, 3, 0.001, 0.1), e7 = beltrami_error(7, 3, 0.001, 0.1),
               e9 = beltrami_error(9, 3, 0.001, 0.1);
  EXPECT_LT(e5, 3e-4);
  EXPECT_LT(e7, e5 / 50) << e5 << " " << e7;
  EXPECT_LT(e9, e7 / 20) << e7 << " " << e9;
}

TEST(Step3d, BeltramiErrorFallsWithTheTimeOrder) {
  struct Case {
    int order;
    double dt;
  };
  for (const Case& c : {Case{1, 0.02}, Case{2, 0.02}, Case{3, 0.04}}) {
    const double e1 = beltrami_error(9, c.order, c.dt, 0.2);
    const double e2 = beltrami_error(9, c.order, c.dt / 2, 0.2);
    const double expected = std::pow(2.0, c.order);
    EXPECT_GT(e1 / e2, 0.7 * expected) << "order " << c.order << ": " << e1 << " " << e2;
    EXPECT_LT(e1 / e2, 1.4 * expected) << "order " << c.order << ": " << e1 << " " << e2;
  }
}

}  // namespace

namespace {

// Largest error of the scalar at two points after integrating the carried and diffusing
// scalar to t = 0.2 with third-order steps of dt.
double carried_scalar_error(double dt) {
  FlowRun run("scalar3d");
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "dt " << dt << "\ninit\nstep " << std::lround(0.2 / dt)
      << "\nsample -x 0.3 0.6 0.45\nsample -x 0.8 0.1 0.7\nexit\n";
  const std::string out = run.run(cmd.str(), "OMP_NUM_THREADS=2");
  const auto rows = sample_rows(run);
  if (run.status() != 0 || rows.size() != 2 || rows[0].size() != 22) {
    ADD_FAILURE() << out;
    return 0.0;
  }
  double err = 0.0;
  for (const auto& r : rows) {
    const double t = r[0], x = r[1], y = r[2], z = r[3];
    const double exact = std::sin(M_PI * (x - t)) * std::sin(M_PI * (y - t / 2)) *
                         std::cos(M_PI * (z - t / 4)) * std::exp(-3 * M_PI * M_PI * 0.1 * t);
    err = std::max(err, std::fabs(r[18] - exact));
  }
  return err;
}

// The scalar's time-dependent boundary values enter its estimate at the new time, so the
// advection term keeps the scheme's third order (with the previous level's values there
// the error fell only as dt).
TEST(Step3d, CarriedScalarFollowsTheExactSolutionAtThirdOrder) {
  const double e1 = carried_scalar_error(0.02), e2 = carried_scalar_error(0.01),
               e3 = carried_scalar_error(0.005);
  EXPECT_LT(e1, 2e-4);
  EXPECT_GT(e1 / e2, 6.0) << e1 << " " << e2;
  EXPECT_GT(e2 / e3, 6.0) << e2 << " " << e3;
}

// The heated cube's initial scalar 1 - z: the flux of ds/dn is +1 out through the bottom
// (normal -z), -1 through the lid, 0 through the side walls, the absolute fluxes 1, 1 and
// 0; on a hexahedral mesh no line names the field.
TEST(Step3d, ScalarFluxesThroughTheFacesOfTheHeatedCube) {
  FlowRun run("cube3d");
  const std::string out = run.run("init\nflux\nexit\n", "OMP_NUM_THREADS=2");
  EXPECT_EQ(run.status(), 0) << out;
  EXPECT_NE(out.find("     Writing scalar fluxes to new file \"flux_scalar.dat\"."),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Using 2D scalar field"), std::string::npos) << out;
  const std::vector<double> f = run.last_row("flux_scalar.dat");
  ASSERT_EQ(f.size(), 13u) << run.file("flux_scalar.dat");
  const double flux[] = {1, 0, 0, 0, 0, -1}, abs_flux[] = {1, 0, 0, 0, 0, 1};
  for (int b = 0; b < 6; ++b) {
    EXPECT_NEAR(f[1 + b], flux[b], 1e-13) << b + 1;
    EXPECT_NEAR(f[7 + b], abs_flux[b], 1e-13) << b + 1;
  }
}

}  // namespace

namespace {

// Hagen-Poiseuille flow in the pipe with its wall curved onto the cylinder, from rest:
// the profile w = 2 (1 - r^2) to the geometric error (1e-6 at 7 nodes per side), the flow
// rate pi in at one end and out at the other, and the wall shear 16 pi / Re on the wall
// of length 2, which is the pressure drop 8/Re per unit length over the area pi.
TEST(Step3d, PipeFlowInACurvedCylinderMatchesHagenPoiseuille) {
  FlowRun run("pipe_poiseuille3d");
  run_to_steady(run, "1e-10", 2000,
                "sample -x 0.3 0.2 0.7\nsample -x 0.1 -0.8 1.5\nflowrate\nforces 1\n");
  for (const auto& r : sample_rows(run)) {
    ASSERT_EQ(r.size(), 18u);
    EXPECT_NEAR(r[4], 0.0, 1e-6);
    EXPECT_NEAR(r[5], 0.0, 1e-6);
    EXPECT_NEAR(r[6], 2.0 * (1.0 - r[1] * r[1] - r[2] * r[2]), 5e-6) << r[1] << " " << r[2];
  }
  const std::vector<double> q = run.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 4u) << run.file("flowrate.dat");
  EXPECT_NEAR(q[1], 0.0, 1e-12);
  EXPECT_NEAR(q[2], -M_PI, 1e-7);
  EXPECT_NEAR(q[3], M_PI, 1e-7);
  const std::vector<double> f = run.last_row("forces.dat");
  ASSERT_EQ(f.size(), 10u) << run.file("forces.dat");
  EXPECT_NEAR(f[8], 16.0 * M_PI, 5e-5);
  for (int k : {1, 2, 4, 5, 7}) EXPECT_NEAR(f[k], 0.0, 1e-9) << k;
}

// The lid-driven cube at Re 100 settles (the stopping criterion ends stepping) on a flow
// mirror-symmetric about the plane y = 1/2 (the lid's speed is), with nothing crossing
// the walls and the forces on the six faces in balance up to the resolution's error
// (steady flow in a closed box: 10% of the lid's drag at 6 nodes per side, 2% at 8).
TEST(Step3d, LidDrivenCubeReachesASymmetricSteadyState) {
  FlowRun run("cavity3d");
  run_to_steady(run, "1e-7", 4000,
                forces_on_all_faces("sample -x 0.3 0.2 0.8\nsample -x 0.3 0.8 0.8\n"
                                    "sample -x 0.6 0.5 0.4\nflowrate\n"));
  const auto rows = sample_rows(run);
  ASSERT_EQ(rows.size(), 3u) << run.file("sample.dat");
  EXPECT_GT(rows[0][0], 5.0);  // a real approach to the steady state, not a stall
  EXPECT_NEAR(rows[0][4], rows[1][4], 1e-12);
  EXPECT_NEAR(rows[0][5], -rows[1][5], 1e-12);
  EXPECT_NEAR(rows[0][6], rows[1][6], 1e-12);
  EXPECT_GT(std::fabs(rows[0][5]), 1e-3);  // the flow is truly three-dimensional
  EXPECT_NEAR(rows[2][5], 0.0, 1e-12);     // on the mirror plane
  EXPECT_LT(rows[2][4], -0.05);            // the return flow under the lid
  const std::vector<double> q = run.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 7u);
  for (int b = 1; b <= 6; ++b) EXPECT_NEAR(q[b], 0.0, 1e-14) << b;
  std::array<double, 3> total = {0, 0, 0};
  double lid_drag = 0.0;
  for (int b = 1; b <= 6; ++b) {
    const std::vector<double> f = run.last_row(face_table(b));
    ASSERT_EQ(f.size(), 10u);
    for (int c = 0; c < 3; ++c) total[c] += f[3 + 3 * c];
    if (b == 6) lid_drag = f[3];
  }
  EXPECT_LT(lid_drag, -0.02);
  EXPECT_LT(std::fabs(total[0]), 0.15 * std::fabs(lid_drag));
  EXPECT_NEAR(total[1], 0.0, 1e-12);
  EXPECT_LT(std::fabs(total[2]), 0.15 * std::fabs(lid_drag));
}

}  // namespace
