// SPDX-License-Identifier: GPL-2.0-or-later
// Passive tracer particles driven through the dorun binary on flows with known paths:
// solid-body rotation (every particle returns to its start after one period, with the
// fourth-order error of the Runge-Kutta rule), plane Poiseuille flow (straight lines at the
// local speed), circular Couette flow between curved walls (no particle lost, radii kept),
// Brownian motion in fluid at rest (mean squared displacement 2 D t per direction; about
// the axis of an axisymmetric run 4 D t in r^2; in a cube of hexahedra 6 D t), periodic
// channels and cubes (particles come back in at the other end, advected or diffusing),
// particle restart files (a resumed run repeats the uninterrupted one bit for bit), and
// the first tracking intervals in an unsteady flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"

namespace {

using dorun::testing::FlowRun;

struct Point {
  double x, y;
};

// Identifier -> position, from a particle position table (`track saveold`).
std::map<int, Point> positions(const FlowRun& run, const std::string& file) {
  std::map<int, Point> m;
  const auto lines = run.lines(file);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    int id = 0;
    std::string x, y;
    row >> id >> x >> y;
    m[id] = {std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr)};
  }
  return m;
}

// An injection file listing the points in turn, `copies` times over.
void write_track_pts(const FlowRun& run, const std::vector<Point>& points, int copies) {
  std::ofstream pts(run.dir() / "track_pts");
  pts.precision(17);
  pts << copies * points.size() << "\n";
  for (int i = 0; i < copies; ++i)
    for (const Point& q : points) pts << q.x << " " << q.y << "\n";
}

// The case's mesh replaced by mesh (a rectangle's, boundaries 1 to 4) and its flow by the
// steady field (u, v), given on every boundary and as the initial field.
void write_steady_case(const FlowRun& run, const std::string& mesh, const std::string& u,
                       const std::string& v) {
  std::ofstream(run.dir() / "square.msh") << mesh;
  std::ofstream cfg(run.dir() / "dorun.cfg");
  cfg << "mesh_file square.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\n";
  for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " vel 1 '" << u << "' '" << v << "'\n";
  cfg << "gvar_init_field '" << u << "' '" << v << "' 0.0\n";
}

std::string dt_for(int steps) {
  std::ostringstream s;
  s.precision(17);
  s << 2.0 * M_PI / steps;
  return s.str();
}

// Three particles at radii 0.3, 0.6 and 0.9 in solid-body rotation of period 2 pi, one
// tracking step per flow step: the largest distance from the start after one period.
double rotation_error(int steps) {
  FlowRun run("particle_rotation");
  std::ofstream(run.dir() / "track_pts") << "3\n0.3 0\n0 0.6\n-0.9 0\n";
  run.run("set dt " + dt_for(steps) +
          "\ninit\nfreeze\ntrack steps 1\ntrack inject_steps 100000\ntrack inject\nstep " +
          std::to_string(steps) + "\ntrack saveold end.dat\n");
  const auto end = positions(run, "end.dat");
  EXPECT_EQ(end.size(), 3u);
  const Point start[] = {{0.3, 0.0}, {0.0, 0.6}, {-0.9, 0.0}};
  double err = 0.0;
  for (int id = 1; id <= 3; ++id) {
    const Point& p = end.at(id);
    err = std::max(err, std::hypot(p.x - start[id - 1].x, p.y - start[id - 1].y));
  }
  return err;
}

TEST(ParticleTracking, SolidBodyRotationReturnsAfterOnePeriodAtFourthOrder) {
  const double e20 = rotation_error(20), e40 = rotation_error(40), e80 = rotation_error(80);
  EXPECT_LT(e80, 2.5e-6);  // 1.8e-6 at radius 0.9
  EXPECT_GT(std::log2(e20 / e40), 3.8);
  EXPECT_GT(std::log2(e40 / e80), 3.8);
}

// Solid-body rotation on 2 x 2 elements: the circles of radius 0.3, 0.6 and 0.9 cross all
// four elements in every turn. Each Runge-Kutta stage takes the velocity in the element
// that holds its point, so the error after one period keeps falling at fourth order with
// the step (followed along straight segments across sides it stayed at 1.9e-4).
double crossing_rotation_error(int steps) {
  FlowRun run("particle_rotation");
  write_steady_case(run, dorun::testing::rect_mesh(-1, 1, 2, -1, 1, 2), "-y", "x");
  const Point start[] = {{0.3 * std::cos(0.3), 0.3 * std::sin(0.3)},
                         {0.6 * std::cos(2.0), 0.6 * std::sin(2.0)},
                         {0.9 * std::cos(4.0), 0.9 * std::sin(4.0)}};
  write_track_pts(run, {start[0], start[1], start[2]}, 1);
  run.run("set dt " + dt_for(steps) +
          "\ninit\nfreeze\ntrack steps 1\ntrack inject_steps 100000\ntrack inject\nstep " +
          std::to_string(steps) + "\ntrack saveold end.dat\n");
  const auto end = positions(run, "end.dat");
  EXPECT_EQ(end.size(), 3u);
  double err = 0.0;
  for (int id = 1; id <= 3 && end.count(id); ++id) {
    const Point& p = end.at(id);
    err = std::max(err, std::hypot(p.x - start[id - 1].x, p.y - start[id - 1].y));
  }
  return err;
}

TEST(ParticleTracking, SolidBodyRotationAcrossElementsIsFourthOrder) {
  struct Row {
    int steps;
    double err;
  };
  std::vector<Row> table;
  for (int steps : {20, 40, 80}) table.push_back({steps, crossing_rotation_error(steps)});
  EXPECT_LT(table.back().err, 2.5e-6) << table.back().err;
  for (std::size_t k = 1; k < table.size(); ++k)
    EXPECT_GT(std::log2(table[k - 1].err / table[k].err), 3.8)
        << table[k - 1].steps << ": " << table[k - 1].err << ", " << table[k].steps << ": "
        << table[k].err;
}

// The steady field u = 1, v = |x| on 16 x 16 elements of width 0.25 over -2 < x, y < 2,
// in three tracking steps of 0.5: every stage moves a particle about two elements along x
// and up to one along y, so its stage points land two elements away and in diagonal
// neighbours of the element of the point before, and many cross the kink at x = 0, an
// element side. On each element the field is linear and so held exactly: the particles
// must follow the Runge-Kutta map of the exact field to rounding. A stage velocity taken
// in an element that does not hold its point (extrapolated across the kink, or at a point
// moved onto a side) would be wrong by up to twice |x| there.
TEST(ParticleTracking, LongStepsAcrossManyElementsTakeEachVelocityWhereItsPointIs) {
  constexpr int kSteps = 3;
  constexpr double kH = 0.5;
  FlowRun run("particle_rotation");
  write_steady_case(run, dorun::testing::rect_mesh(-2, 2, 16, -2, 2, 16), "1", "sqrt(x*x)");
  // The stage points of a step lie at x0 + 0.25 and x0 + 0.5: from x0 = -0.24, -0.49 and
  // -0.74 one lands just beyond the kink, from an element whose side it is.
  std::vector<Point> start;
  for (double x : {-1.1, -0.74, -0.49, -0.24, 0.15})
    for (double y : {-1.7, -1.375}) start.push_back({x, y});
  write_track_pts(run, start, 1);
  run.run(
      "set dt 0.5\ninit\nfreeze\ntrack steps 1\ntrack inject_steps 100000\ntrack inject\n"
      "step " +
      std::to_string(kSteps) + "\ntrack saveold end.dat\n");
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), start.size());
  const auto f = [](const Point& q) { return Point{1.0, std::fabs(q.x)}; };
  for (std::size_t i = 0; i < start.size(); ++i) {
    Point q = start[i];
    for (int n = 0; n < kSteps; ++n) {
      const Point k1 = f(q), k2 = f({q.x + 0.5 * kH * k1.x, q.y + 0.5 * kH * k1.y});
      const Point k3 = f({q.x + 0.5 * kH * k2.x, q.y + 0.5 * kH * k2.y});
      const Point k4 = f({q.x + kH * k3.x, q.y + kH * k3.y});
      q = {q.x + kH / 6.0 * (k1.x + 2.0 * k2.x + 2.0 * k3.x + k4.x),
           q.y + kH / 6.0 * (k1.y + 2.0 * k2.y + 2.0 * k3.y + k4.y)};
    }
    const Point& got = end.at(int(i) + 1);
    EXPECT_NEAR(got.x, q.x, 1e-11) << i;
    EXPECT_NEAR(got.y, q.y, 1e-11) << i;
  }
}

TEST(ParticleTracking, PoiseuilleParticlesMoveAlongStraightLinesAtTheLocalSpeed) {
  // u = 4 y (1 - y) on 0 < x < 2 (elements of length 1): the particles cross from the
  // first column of elements into the second.
  FlowRun run("poiseuille");
  std::ofstream(run.dir() / "track_pts") << "3\n0.1 0.2\n0.3 0.45\n0.2 0.9\n";
  // 30 tracking steps of 5 flow steps of 0.01: t = 1.5.
  run.run(
      "init\nfreeze\ntrack steps 5\ntrack inject_steps 100000\ntrack inject\nstep 150\n"
      "track saveold end.dat\n");
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), 3u);
  const Point start[] = {{0.1, 0.2}, {0.3, 0.45}, {0.2, 0.9}};
  for (int id = 1; id <= 3; ++id) {
    const Point& s = start[id - 1];
    const Point& p = end.at(id);
    EXPECT_NEAR(p.y, s.y, 1e-11) << id;
    EXPECT_NEAR(p.x, s.x + 4.0 * s.y * (1.0 - s.y) * 1.5, 1e-10) << id;
  }
}

TEST(ParticleTracking, CouetteParticlesStayInTheAnnulusOnTheirCircles) {
  // u_theta = 4 / (3 r) - r / 3 between curved walls at r = 1 and 2: particles cross many
  // elements, none may be lost, and each keeps its radius.
  FlowRun run("couette_annulus");
  run.run(
      "init\nfreeze\ntrack steps 2\ntrack seed 0.25\ntrack saveold a.dat\nstep 400\n"
      "track saveold b.dat\n",
      "OMP_NUM_THREADS=2");
  const auto a = positions(run, "a.dat"), b = positions(run, "b.dat");
  ASSERT_GT(a.size(), 100u);
  ASSERT_EQ(a.size(), b.size());
  double turned = 0.0;
  for (const auto& [id, p] : a) {
    const Point& q = b.at(id);
    EXPECT_NEAR(std::hypot(q.x, q.y), std::hypot(p.x, p.y), 1e-3) << id;
    turned = std::max(
        turned, std::abs(std::remainder(std::atan2(q.y, q.x) - std::atan2(p.y, p.x), 2.0 * M_PI)));
  }
  EXPECT_GT(turned, 1.0);  // the particles did travel
}

// Particles seeded 0.01 apart in fluid at rest, diffusing with D = nu / Sc = 0.1 for t = 0.1.
TEST(ParticleTracking, BrownianParticlesSpreadAsTwoDtPerDirection) {
  FlowRun run("particle_rotation");
  run.set_cfg("btag", "btag 1 vel 1 0.0 0.0");
  run.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0 0.0");
  // 10 tracking steps of 0.01: t = 0.1.
  run.run(
      "init\nfreeze\ntrack steps 1\ntrack diff 1\ntrack seed 0.01\ntrack saveold a.dat\n"
      "step 10\ntrack saveold b.dat\n");
  const auto a = positions(run, "a.dat"), b = positions(run, "b.dat");
  double sx = 0.0, sy = 0.0;
  int n = 0, missing = 0;
  for (const auto& [id, p] : a) {
    // Particles that start 5 standard deviations or more from the walls: hardly any may
    // reach one and be removed.
    if (std::abs(p.x) > 0.3 || std::abs(p.y) > 0.3) continue;
    if (!b.count(id)) {
      ++missing;
      continue;
    }
    sx += (b.at(id).x - p.x) * (b.at(id).x - p.x);
    sy += (b.at(id).y - p.y) * (b.at(id).y - p.y);
    ++n;
  }
  EXPECT_LE(missing, 2);
  ASSERT_GT(n, 3500);
  const double expected = 2.0 * 0.1 * 0.1;
  // The mean of n squared Gaussians has a relative spread of sqrt(2 / n), 2.4 % here.
  EXPECT_NEAR(sx / n / expected, 1.0, 0.1);
  EXPECT_NEAR(sy / n / expected, 1.0, 0.1);
  EXPECT_NEAR((sx + sy) / (2 * n) / expected, 1.0, 0.07);
}

// Plane Poiseuille flow u = 4 y (1 - y) in the channel 0 < x < 2, periodic in x: every
// particle runs along its line at the local speed and comes back in at x = 0 whenever it
// passes x = 2, so none is lost however often it goes round.
TEST(ParticleTracking, PeriodicChannelParticlesComeBackInAndNoneIsLost) {
  FlowRun run("poiseuille");
  // 60 tracking steps of 5 flow steps of 0.01: t = 3.
  run.run(
      "init\nfreeze\ntrack steps 5\ntrack seed 0.1\ntrack saveold a.dat\nstep 300\n"
      "track saveold b.dat\n");
  const auto a = positions(run, "a.dat"), b = positions(run, "b.dat");
  ASSERT_GT(a.size(), 150u);
  ASSERT_EQ(b.size(), a.size());
  int wrapped = 0;
  for (const auto& [id, p] : a) {
    const Point& q = b.at(id);
    const double travelled = 4.0 * p.y * (1.0 - p.y) * 3.0;
    EXPECT_NEAR(q.y, p.y, 1e-10) << id;
    EXPECT_GE(q.x, 0.0);
    EXPECT_LE(q.x, 2.0);
    EXPECT_NEAR(std::remainder(q.x - (p.x + travelled), 2.0), 0.0, 1e-9) << id;
    wrapped += p.x + travelled > 2.0;
  }
  EXPECT_GT(wrapped, int(a.size()) / 2);
}

// Brownian particles in the periodic channel at rest, released next to its two ends:
// about half of them step across an end and carry on from the other, none is lost, and
// their displacements (to the nearest periodic image) spread as 2 D t per direction.
TEST(ParticleTracking, DiffusingParticlesCrossPeriodicEnds) {
  FlowRun run("poiseuille");
  run.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0");
  write_track_pts(run, {{0.01, 0.5}, {1.99, 0.5}}, 500);
  // D = nu / Sc = 0.1; 5 tracking steps of 0.01: t = 0.05, and
  // the walls lie 5 standard deviations from the particles.
  run.run(
      "init\nfreeze\ntrack steps 1\ntrack diff 1\ntrack inject_steps 100000\ntrack inject\n"
      "step 5\ntrack saveold b.dat\n");
  const auto b = positions(run, "b.dat");
  ASSERT_EQ(b.size(), 1000u);
  double sx = 0.0, sy = 0.0;
  int crossed = 0;
  for (const auto& [id, q] : b) {
    const double x0 = id % 2 == 1 ? 0.01 : 1.99;  // injected in the file's order
    EXPECT_GE(q.x, 0.0);
    EXPECT_LE(q.x, 2.0);
    const double dx = std::remainder(q.x - x0, 2.0);
    crossed += std::abs(q.x - x0) > 1.0;
    sx += dx * dx;
    sy += (q.y - 0.5) * (q.y - 0.5);
  }
  EXPECT_GT(crossed, 350);
  const double expected = 2.0 * 0.1 * 0.05;
  // Relative spread of the mean of 1000 squared Gaussians: 4.5 %.
  EXPECT_NEAR(sx / 1000.0 / expected, 1.0, 0.15);
  EXPECT_NEAR(sy / 1000.0 / expected, 1.0, 0.15);
}

// Brownian particles released at radius 0.05 in a pipe of radius 1 at rest (axisymmetric,
// x along the axis): the walk is three-dimensional, so across the axis the particles
// spread in two directions and the mean of r^2 grows as r0^2 + 4 D t, along it the mean
// of (x - x0)^2 as 2 D t, and none is lost at the axis.
TEST(ParticleTracking, AxisymmetricBrownianParticlesSpreadAcrossTheAxisAsFourDt) {
  FlowRun run("hagen_poiseuille");
  run.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0");
  write_track_pts(run, {{1.0, 0.05}}, 2000);
  // D = 0.1; tracking steps of 0.01: t = 0.05 and 0.1.
  run.run(
      "axi\ninit\nfreeze\ntrack steps 1\ntrack diff 1\ntrack inject_steps 100000\n"
      "track inject\nstep 5\ntrack saveold a.dat\nstep 5\ntrack saveold b.dat\n");
  for (const auto& [file, t] : {std::pair<const char*, double>{"a.dat", 0.05}, {"b.dat", 0.1}}) {
    const auto b = positions(run, file);
    ASSERT_EQ(b.size(), 2000u) << file;
    double sx = 0.0, sr = 0.0;
    for (const auto& [id, q] : b) {
      EXPECT_GE(q.y, 0.0);
      sx += (q.x - 1.0) * (q.x - 1.0);
      sr += q.y * q.y;
    }
    // Relative spreads of the means: 3.2 % for (x - x0)^2, about 2.3 % for r^2.
    EXPECT_NEAR(sx / 2000.0 / (2.0 * 0.1 * t), 1.0, 0.12) << file;
    EXPECT_NEAR(sr / 2000.0 / (0.05 * 0.05 + 4.0 * 0.1 * t), 1.0, 0.1) << file;
  }
}

// Brownian particles in the unit cube of hexahedra at rest (D = nu / Sc = 0.1, t = 0.05):
// released at the centre, the walls lie 5 standard deviations away; released next to the
// faces x = 0 and x = 1 of the cube made periodic in x, about 40 % of them step across a
// face and carry on from the other. Either way none is lost, the displacements (to the
// nearest periodic image) spread as 2 D t in each direction and as 6 D t in all, and the
// positions do not depend on the thread count.
TEST(ParticleTracking, BrownianParticlesInACubeSpreadAsSixDt) {
  struct Case {
    bool periodic;
    std::vector<std::array<double, 3>> release;
    int min_crossed;
  };
  const Case cases[] = {{false, {{0.5, 0.5, 0.5}}, 0},
                        {true, {{0.02, 0.5, 0.5}, {0.98, 0.5, 0.5}}, 700}};
  for (const Case& c : cases) {
    std::string files[2];
    const char* env[2] = {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"};
    for (int k = 0; k < 2; ++k) {
      FlowRun run("cube3d");
      run.set_cfg("gvar_rkv", "gvar_rkv 10");
      run.set_cfg("gvar_dt", "gvar_dt 0.01");
      run.set_cfg("btag 6 vel", "btag 6 vel 1 0.0 0.0 0.0");
      if (c.periodic) {
        run.set_cfg("btag 3 vel", "btag 3 vel 4");
        run.set_cfg("btag 5 vel", "btag 5 vel 4");
      }
      {
        std::ofstream pts(run.dir() / "track_pts");
        pts << 2000 << "\n";
        for (int i = 0; i < 2000; ++i) {
          const auto& q = c.release[i % c.release.size()];
          pts << q[0] << " " << q[1] << " " << q[2] << "\n";
        }
      }
      // 5 tracking steps of 0.01.
      const std::string out = run.run(
          "init\nfreeze\ntrack steps 1\ntrack diff 1\ntrack inject_steps 100000\ntrack inject\n"
          "step 5\ntrack saveold b.dat\n",
          env[k]);
      files[k] = run.file("b.dat");
      if (k == 1) continue;
      const auto rows = run.lines("b.dat");
      ASSERT_EQ(rows.size(), 2001u) << out;
      double s[3] = {0.0, 0.0, 0.0};
      int crossed = 0;
      for (std::size_t r = 1; r < rows.size(); ++r) {
        std::istringstream row(rows[r]);
        int id = 0;
        double q[3];
        row >> id >> q[0] >> q[1] >> q[2];
        const auto& p = c.release[(id - 1) % c.release.size()];  // injected in the file's order
        for (int d = 0; d < 3; ++d) {
          EXPECT_GE(q[d], 0.0);
          EXPECT_LE(q[d], 1.0);
          const double dd = d == 0 && c.periodic ? std::remainder(q[0] - p[0], 1.0) : q[d] - p[d];
          s[d] += dd * dd;
        }
        crossed += std::abs(q[0] - p[0]) > 0.5;
      }
      EXPECT_GE(crossed, c.min_crossed);
      const double per_direction = 2.0 * 0.1 * 0.05;
      // Relative spreads of the means of 2000 and 6000 squared Gaussians: 3.2 % and 1.8 %.
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(s[d] / 2000.0 / per_direction, 1.0, 0.12) << d;
      EXPECT_NEAR((s[0] + s[1] + s[2]) / 2000.0 / (3.0 * per_direction), 1.0, 0.07);
    }
    EXPECT_TRUE(files[0] == files[1]);
  }
}

TEST(ParticleTracking, ResultsDoNotDependOnTheThreadCount) {
  // Rotation and diffusion together, so both the parallel advection and the random walk
  // run on many particles.
  std::string files[2];
  const char* env[2] = {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"};
  for (int k = 0; k < 2; ++k) {
    FlowRun run("couette_annulus");
    run.run(
        "init\nfreeze\ntrack steps 2\ntrack diff 10\ntrack seed 0.1\nstep 60\n"
        "track save -f end.dat\n",
        env[k]);
    files[k] = run.file("end.dat");
    ASSERT_GT(files[k].size(), 1000u);
  }
  EXPECT_TRUE(files[0] == files[1]);
}

TEST(ParticleTracking, ResumedFromAParticleRestartFileRepeatsTheRunBitForBit) {
  const std::string setup = "init\nfreeze\ntrack steps 2\ntrack seed 0.25\n";
  FlowRun a("couette_annulus");
  a.run(setup +
        "step 20\ntrack save -f mid.dat\nstep 30\ntrack save -f end.dat\n"
        "track saveold end.txt\n");
  FlowRun b("couette_annulus");
  b.add_file(a.dir() / "mid.dat");
  const std::string out = b.run(
      setup + "track load -f mid.dat\nstep 30\ntrack save -f end.dat\ntrack saveold end.txt\n");
  EXPECT_NE(out.find("Dorun particle transport restart file version 1 detected."),
            std::string::npos);
  EXPECT_EQ(out.find("Mismatch"), std::string::npos);
  const std::string ea = a.file("end.dat"), eb = b.file("end.dat");
  ASSERT_GT(ea.size(), 70u);
  EXPECT_TRUE(ea == eb);
  EXPECT_EQ(a.file("end.txt"), b.file("end.txt"));
  EXPECT_EQ(a.file("mid.dat").substr(0, 10), "#!DPTCL001");
}

// Every stepping command ends with the particles at the flow's time: after 5 steps of a
// tracking interval of 10, after the 5 that complete it, and after 13 more. Plane
// Poiseuille flow u = 4 y (1 - y) carries each particle along its line.
TEST(ParticleTracking, PositionsAfterEveryStepCommandAreAtTheFlowsTime) {
  FlowRun run("poiseuille");
  const std::vector<Point> start = {{0.1, 0.2}, {0.3, 0.45}, {0.2, 0.9}};
  write_track_pts(run, start, 1);
  run.run(
      "init\nfreeze\ntrack steps 10\ntrack inject_steps 100000\ntrack inject\nstep 5\n"
      "track saveold a.dat\nstep 5\ntrack saveold b.dat\nstep 13\ntrack saveold c.dat\n");
  for (const auto& [file, t] :
       {std::pair<const char*, double>{"a.dat", 0.05}, {"b.dat", 0.1}, {"c.dat", 0.23}}) {
    const auto at = positions(run, file);
    ASSERT_EQ(at.size(), 3u) << file;
    for (int id = 1; id <= 3; ++id) {
      const Point& s = start[std::size_t(id - 1)];
      EXPECT_NEAR(at.at(id).x, s.x + 4.0 * s.y * (1.0 - s.y) * t, 1e-12) << file << " " << id;
      EXPECT_NEAR(at.at(id).y, s.y, 1e-12) << file << " " << id;
    }
  }
}

// A particle restart file written after any step command, a whole number of tracking
// intervals into the run or not, resumes the run in a new process bit for bit: the
// decaying Taylor-Green vortex (an unsteady flow, so the velocity levels held matter) is
// resumed from its restart file beside the particles'.
TEST(ParticleTracking, RestartAfterAnyStepCommandRepeatsTheRunBitForBit) {
  const std::string setup = "track steps 4\ninit\ntrack seed 0.7\n";
  for (int first : {4, 6, 9}) {
    const std::string n = std::to_string(first);
    FlowRun a("taylor_green");
    a.run(setup + "step " + n +
          "\nsave -f mid.rst\ntrack save -f mid.dat\nstep 10\ntrack save -f end.dat\n"
          "track saveold end.txt\n");
    FlowRun b("taylor_green");
    b.add_file(a.dir() / "mid.rst");
    b.add_file(a.dir() / "mid.dat");
    const std::string out = b.run("load -f mid.rst\n" + setup +
                                  "track load -f mid.dat\nstep 10\ntrack save -f end.dat\n"
                                  "track saveold end.txt\n");
    EXPECT_EQ(out.find("Mismatch"), std::string::npos) << out;
    const std::string ea = a.file("end.dat"), eb = b.file("end.dat");
    ASSERT_GT(ea.size(), 1000u) << first;
    EXPECT_TRUE(ea == eb) << "after step " << first;
    EXPECT_EQ(a.file("end.txt"), b.file("end.txt")) << "after step " << first;
    EXPECT_NE(a.file("mid.dat"), ea);  // the particles did move
  }
}

TEST(ParticleTracking, TrackCommandRefusesWhatItCannotDo) {
  FlowRun run("particle_rotation");
  const std::string out = run.typed(
      "track\ntrack stepsx\ntrack load\ntrack steps 0\ntrack diff 0\ntrack seed -1\n"
      "track sample\n");
  for (const char* line :
       {"     Insufficient parameters provided for \"track\" command - for usage information "
        "type \"help track\".",
        "     Option not recognised - for correct usage type \"help track\".",
        "     Error: Particle transport not initialized (use \"TRACK\" setup commands) - "
        "particle restart file not loaded.",
        "     Number of computation time steps (dt) per particle tracking step = 10",
        "     Error! The particle spacing must be a positive number: no particles seeded.",
        // The refused seeding has not switched tracking on.
        "     Particle tracking not initialized (use \"track seed\" or \"track load\") - no "
        "action taken."})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find("Particle diffusion switched on"), std::string::npos);
}

TEST(ParticleTracking, TecplotFilesHoldTheParticlesAndTheirDensity) {
  FlowRun run("particle_rotation");
  const std::string out = run.run(
      "init\ntrack seed 0.5\ntrack tecp\ntrack tecp -a -s\ntecp -f flow.plt -t\n"
      "track tecp -t -f pts.dat\n");
  // 16 particles: a binary header of 288 bytes and three values of 4 bytes per particle.
  EXPECT_EQ(run.file("tecp_ptcls.plt").size(), 288u + 12u * 16u);
  const auto text = run.lines("tecp_ptcls_0001.dat");
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text[0], " TITLE = \"Dorun 2D particle point data\"");
  EXPECT_EQ(text[1], " VARIABLES = \"X\", \"Y\", \"ptcl_ID\"");
  EXPECT_EQ(text[2], " ZONE I=16, DATAPACKING=BLOCK");
  EXPECT_NE(out.find("       Included variables: x y ptcl_ID"), std::string::npos);
  // The flow field file carries the particle density as a variable of its own.
  EXPECT_NE(out.find(" particles"), std::string::npos);
  EXPECT_NE(run.file("flow.dat").find("\"particles\""), std::string::npos);
  // "-t", as for `tecp`, writes the text file too, under the name given with its extension.
  EXPECT_EQ(run.file("pts.dat"), run.file("tecp_ptcls_0001.dat"));
  EXPECT_EQ(out.find("pts.dat.dat"), std::string::npos) << out;
}

TEST(ParticleTracking, SampleWritesTheFlowAtEveryParticle) {
  // Solid-body rotation: at every particle u = -y, v = x, du/dy = -1, dv/dx = 1.
  FlowRun run("particle_rotation");
  run.run("init\ntrack seed 0.5\ntrack sample\n");
  const auto rows = run.lines("track_sample.dat");
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_NE(rows[0].find("particle_ID"), std::string::npos);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::istringstream row(rows[r]);
    std::vector<double> v;
    for (std::string item; row >> item;) v.push_back(std::strtod(item.c_str(), nullptr));
    ASSERT_EQ(v.size(), 12u);
    EXPECT_NEAR(v[3], -v[2], 1e-12);  // u = -y
    EXPECT_NEAR(v[4], v[1], 1e-12);   // v = x
    EXPECT_NEAR(v[6], -1.0, 1e-10);   // du/dy
    EXPECT_NEAR(v[7], 1.0, 1e-10);    // dv/dx
    EXPECT_EQ(v[11], double(r));      // identifiers in storage order
  }
}

// The step numbers of the status lines ("+  N: t = ...") of a console text.
std::vector<int> status_steps(const std::string& out) {
  std::vector<int> v;
  for (std::size_t p = out.find("\n+  "); p != std::string::npos; p = out.find("\n+  ", p + 1))
    if (const auto colon = out.find(": t = ", p); colon < out.find('\n', p + 1))
      v.push_back(std::stoi(out.substr(p + 4, colon - p - 4)));
  return v;
}

// Tracking steps the flow in chunks of `track steps` flow steps; the status lines still
// count the steps of the command and end on its last step, with the text of a run
// without particles (the flow is the same).
TEST(ParticleTracking, StatusLinesCountTheStepsOfTheCommand) {
  const std::string steps = "monitor m.dat 0.5 0.5\ninit\nstep 45\n";
  FlowRun plain("poiseuille");
  const std::string without = plain.run(steps);
  FlowRun tracked("poiseuille");
  std::ofstream(tracked.dir() / "track_pts") << "1\n0.1 0.5\n";
  const std::string with =
      tracked.run("track steps 5\ntrack inject_steps 100000\ntrack inject\n" + steps);
  ASSERT_EQ(tracked.status(), 0) << with;
  const std::vector<int> shown = status_steps(with);
  ASSERT_FALSE(shown.empty()) << with;
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << with;
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << with;
  EXPECT_EQ(shown.back(), 45) << with;
  const auto last_line = [](const std::string& out) {
    const auto p = out.rfind("\n+  ");
    return out.substr(p, out.find('\n', p + 1) - p);
  };
  EXPECT_EQ(last_line(with), last_line(without));
  EXPECT_EQ(tracked.file("m.dat"), plain.file("m.dat"));
}

// The first tracking intervals of particles in an unsteady flow. The flow is solid-body rotation
// spun up at the angular speed Omega(t) = 1 + t + t^2 / 2 in the square -1 < x, y < 1 (u = -Omega
// y, v = Omega x, driven by the force Omega'(t) (-y, x) against the centripetal pressure Omega^2
// r^2 / 2), which the scheme holds exactly: it is quadratic in time and linear in space. A particle
// turns about the origin by theta(t) = t + t^2 / 2 + t^3 / 6. Particles set up at t = 0 hold the
// flow's velocity at their start, so their first interval interpolates in time between
// its start and its end; where the interval is one flow step, the flow's older level fills
// the missing one, and the positions keep the fourth order of the Runge-Kutta rule from
// the first step (a first interval at the newest velocity alone left an offset of
// Omega' r dt^2 / 2: second order). And the particles' positions do not depend on where
// the `step` commands end, to that order.
constexpr Point kStart[] = {{0.3, 0.0}, {0.0, 0.6}, {-0.9, 0.0}};

// The positions (by identifier) after the commands `steps`, with time step dt and a
// tracking step every ntrack flow steps, the particles injected at kStart at t = 0.
std::map<int, Point> spin_up(double dt, int ntrack, const std::string& steps) {
  FlowRun r("particle_rotation");
  std::ofstream(r.dir() / "dorun.cfg")
      << "mesh_file square.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\n"
         "gvar_lorenz '-(1+t)*y' '(1+t)*x'\n"
         "btag 1 vel 1 '-(1+t+t^2/2)*y' '(1+t+t^2/2)*x'\n"
         "gvar_init_field '-(1+t+t^2/2)*y' '(1+t+t^2/2)*x' 0.0 "
         "'(1+t+t^2/2)^2*(x^2+y^2)/2'\n";
  std::ofstream(r.dir() / "track_pts") << "3\n0.3 0\n0 0.6\n-0.9 0\n";
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "set dt " << dt << "\ninit\ntrack steps " << ntrack
      << "\ntrack inject_steps 100000\ntrack inject\n"
      << steps << "track saveold end.dat\n";
  const std::string out = r.run(cmd.str());
  EXPECT_EQ(r.status(), 0) << out;
  const std::map<int, Point> m = positions(r, "end.dat");
  EXPECT_EQ(m.size(), 3u) << out;
  return m;
}

// The largest distance of the particles at t from their exact places.
double error_at(double t, const std::map<int, Point>& at) {
  const double th = t + t * t / 2 + t * t * t / 6, c = std::cos(th), s = std::sin(th);
  double err = 0.0;
  for (int id = 1; id <= 3; ++id) {
    const Point& p0 = kStart[id - 1];
    const auto it = at.find(id);
    if (it == at.end()) return HUGE_VAL;
    err = std::max(err, std::hypot(it->second.x - (c * p0.x - s * p0.y),
                                   it->second.y - (s * p0.x + c * p0.y)));
  }
  return err;
}

double distance(const std::map<int, Point>& a, const std::map<int, Point>& b) {
  double d = 0.0;
  for (const auto& [id, p] : a) {
    const auto it = b.find(id);
    if (it == b.end()) return HUGE_VAL;
    d = std::max(d, std::hypot(p.x - it->second.x, p.y - it->second.y));
  }
  return d;
}

// One tracking step per flow step, to t = 1: the error falls 16-fold per halving of the
// step from the first one on (4.2e-9 at 80 steps).
TEST(ParticleStart, FirstIntervalsInAnUnsteadyFlowKeepTheFourthOrder) {
  double e[3];
  for (int k = 0; k < 3; ++k) {
    const int n = 20 << k;
    e[k] = error_at(1.0, spin_up(1.0 / n, 1, "step " + std::to_string(n) + "\n"));
  }
  EXPECT_LT(e[2], 1e-8);
  EXPECT_GT(e[0] / e[1], 15.0) << e[0] << " " << e[1];
  EXPECT_GT(e[1] / e[2], 15.0) << e[1] << " " << e[2];
}

// A tracking step every ten flow steps: one step first and the rest in a second command
// (its own intervals, one step later) end where the whole run ends, the difference
// falling 16-fold per halving of the step (2.1e-8 at 120 steps to t = 0.6), and
// `step 15` twice ends within 3e-5 of `step 30` (t = 0.6, dt = 0.02).
TEST(ParticleStart, PositionsDoNotDependOnWhereTheStepCommandsEnd) {
  double d[3];
  for (int k = 0; k < 3; ++k) {
    const int n = 30 << k;
    const double dt = 0.6 / n;
    d[k] = distance(spin_up(dt, 10, "step " + std::to_string(n) + "\n"),
                    spin_up(dt, 10, "step 1\nstep " + std::to_string(n - 1) + "\n"));
  }
  EXPECT_LT(d[2], 1e-7) << d[2];
  EXPECT_GT(d[0] / d[1], 16.0) << d[0] << " " << d[1];
  EXPECT_GT(d[1] / d[2], 16.0) << d[1] << " " << d[2];
  const auto whole = spin_up(0.02, 10, "step 30\n");
  const auto halves = spin_up(0.02, 10, "step 15\nstep 15\n");
  EXPECT_LT(distance(whole, halves), 3e-5);
  EXPECT_LT(error_at(0.6, whole), 6e-4);
}

}  // namespace
