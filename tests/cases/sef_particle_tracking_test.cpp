// SPDX-License-Identifier: GPL-2.0-or-later
// Passive tracer particles of SE/Fourier runs driven through the dorun binary on frozen
// flows with known paths: a helix (solid-body rotation about the z axis with a uniform
// w), whose particles return to their start in the plane after one period with the
// fourth-order error of the Runge-Kutta rule while z grows by w t and wraps over the span
// exactly; the same helix across element sides (no particle lost, z still exact);
// rigid swirl w = r of an axisymmetric run, which turns every particle by t; swirl with a
// radial drift (v = c, w = W: theta = theta0 + (W / c) ln((r0 + c t) / r0)), the azimuth to
// fourth order; a uniform stream across the axis, which carries particles straight through
// it; seeding over the span; points injected far outside the span; Tecplot point files;
// particle restart files and thread counts that change no bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

struct Ptcl {
  double x, y, z;
};

// Identifier -> position, from a particle position table with its third column.
std::map<int, Ptcl> positions(const FlowRun& run, const std::string& file) {
  std::map<int, Ptcl> m;
  for (const auto& row : run.rows(file)) {
    if (row.size() != 4) continue;
    m[int(row[0])] = {row[1], row[2], row[3]};
  }
  return m;
}

std::string real(double x) {
  std::ostringstream s;
  s.precision(17);
  s << x;
  return s.str();
}

void write_track_pts(const FlowRun& run, const std::vector<Ptcl>& points) {
  std::ofstream pts(run.dir() / "track_pts");
  pts.precision(17);
  pts << points.size() << "\n";
  for (const Ptcl& q : points) pts << q.x << " " << q.y << " " << q.z << "\n";
}

// Distance of a and b on a circle of circumference span.
double periodic_gap(double a, double b, double span) {
  return std::abs(std::remainder(a - b, span));
}

// Commands that inject the points of track_pts and take `steps` tracking steps of one
// flow step dt each; setup comes first.
std::string tracking(const std::string& setup, double dt, int steps) {
  return "set dt " + real(dt) + "\n" + setup +
         "init\nfreeze\ntrack steps 1\ntrack inject_steps 100000\ntrack inject\nstep " +
         std::to_string(steps) + "\ntrack saveold end.dat\n";
}

const std::vector<Ptcl> kHelixStart = {{0.3, 0.0, 0.25}, {0.0, 0.6, 0.5}, {-0.9, 0.0, 0.75}};

// One period of the helix with span 1, in one element or (mesh_file empty) across the
// four of the square: the largest in-plane distance from the start, and the largest gap
// of z from z0 + 2 pi (six spans and a bit).
std::pair<double, double> helix_errors(int steps, const std::string& mesh_file = "square1.msh") {
  FlowRun run("sef_particles");
  if (!mesh_file.empty()) run.set_cfg("mesh_file", "mesh_file " + mesh_file);
  write_track_pts(run, kHelixStart);
  run.run(tracking("fourier -k 3 -s 1.0\n", 2.0 * M_PI / steps, steps));
  const auto end = positions(run, "end.dat");
  EXPECT_EQ(end.size(), 3u);
  double plane = 0.0, along = 0.0;
  for (int id = 1; id <= 3 && end.count(id); ++id) {
    const Ptcl& s = kHelixStart[id - 1];
    const Ptcl& p = end.at(id);
    plane = std::max(plane, std::hypot(p.x - s.x, p.y - s.y));
    along = std::max(along, periodic_gap(p.z, s.z + 2.0 * M_PI, 1.0));
    EXPECT_GE(p.z, 0.0);
    EXPECT_LE(p.z, 1.0);
  }
  return {plane, along};
}

TEST(SefParticleTracking, HelixReturnsInThePlaneAtFourthOrderAndWrapsAlongZExactly) {
  const auto [e25, z25] = helix_errors(25);
  const auto [e50, z50] = helix_errors(50);
  const auto [e100, z100] = helix_errors(100);
  EXPECT_LT(e100, 1e-6);  // 7.3e-7 at radius 0.9
  EXPECT_GT(std::log2(e25 / e50), 3.8);
  EXPECT_GT(std::log2(e50 / e100), 3.8);
  // z moves by w tau = tau per step: only rounding separates it from z0 + t.
  EXPECT_LT(std::max({z25, z50, z100}), 1e-12);
}

TEST(SefParticleTracking, HelixAcrossElementSidesLosesNoParticleAndKeepsZExact) {
  // Twelve particles on the circle of radius 0.5 through the four elements of the
  // square, at heights spread over the span; 400 steps of 2 pi / 200 are two turns.
  FlowRun run("sef_particles");
  std::vector<Ptcl> ring;
  for (int k = 0; k < 12; ++k)
    ring.push_back(
        {0.5 * std::cos(0.1 + k * M_PI / 6), 0.5 * std::sin(0.1 + k * M_PI / 6), k / 12.0});
  write_track_pts(run, ring);
  run.run(tracking("fourier -k 3 -s 1.0\n", 2.0 * M_PI / 200, 400), "OMP_NUM_THREADS=2");
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), 12u);
  for (const auto& [id, p] : end) {
    const Ptcl& s = ring[std::size_t(id - 1)];
    // Every stage takes its velocity in the element holding its point: fourth order.
    EXPECT_NEAR(std::hypot(p.x, p.y), 0.5, 2e-7) << id;
    EXPECT_LT(std::hypot(p.x - s.x, p.y - s.y), 2e-7) << id;  // 5.1e-8
    EXPECT_LT(periodic_gap(p.z, s.z + 4.0 * M_PI, 1.0), 1e-11) << id;
  }
}

// The helix across the sides of the four elements of the square (its circles of radius
// 0.3, 0.6, 0.9 cross them all): the in-plane error after one period falls at fourth
// order with the step, as inside one element.
TEST(SefParticleTracking, HelixAcrossElementSidesReturnsAtFourthOrder) {
  const auto [e25, z25] = helix_errors(25, "");
  const auto [e50, z50] = helix_errors(50, "");
  const auto [e100, z100] = helix_errors(100, "");
  EXPECT_LT(e100, 1e-6) << e100;
  EXPECT_GT(std::log2(e25 / e50), 3.8) << e25 << " " << e50;
  EXPECT_GT(std::log2(e50 / e100), 3.8) << e50 << " " << e100;
  EXPECT_LT(std::max({z25, z50, z100}), 1e-11);
}

// The axisymmetric case: the ring 0 < x < 1, 0.5 < r < 1.5 of 2 x 2 elements, the velocity
// (u, v, w) everywhere and on its boundary.
void axisymmetric_case(FlowRun& run, const std::string& u, const std::string& v,
                       const std::string& w) {
  std::ofstream(run.dir() / "dorun.cfg")
      << "mesh_file ring.msh\ngvar_n 6\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 " << u << ' ' << v
      << ' ' << w << "\ngvar_init_field " << u << ' ' << v << ' ' << w << '\n';
}

TEST(SefParticleTracking, RigidSwirlTurnsEveryParticleByTheElapsedTime) {
  // w = r: the azimuth grows at the rate 1 at every radius; 100 steps of 0.1 take it
  // once and a half round the axis.
  FlowRun run("sef_particles");
  axisymmetric_case(run, "0.0", "0.0", "'y'");
  const std::vector<Ptcl> start = {{0.2, 0.6, 0.5}, {0.5, 1.0, 3.0}, {0.8, 1.4, 6.0}};
  write_track_pts(run, start);
  const std::string out = run.run(tracking("axi\nfourier -k 3\n", 0.1, 100));
  EXPECT_NE(out.find("     Calculating updated positions of 3 particles in an SE/Fourier "
                     "computation..."),
            std::string::npos);
  EXPECT_NE(run.lines("end.dat")[0].find("theta"), std::string::npos);
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), 3u);
  for (int id = 1; id <= 3; ++id) {
    const Ptcl& s = start[id - 1];
    const Ptcl& p = end.at(id);
    EXPECT_NEAR(p.x, s.x, 1e-12) << id;
    EXPECT_NEAR(p.y, s.y, 1e-12) << id;
    EXPECT_NEAR(p.z, std::fmod(s.z + 10.0, 2.0 * M_PI), 1e-11) << id;
  }
}

// Swirl with a radial drift from r0 = 0.55 over t = 2: the largest azimuth error.
double drift_error(int steps) {
  FlowRun run("sef_particles");
  axisymmetric_case(run, "0.0", "0.1", "1.0");
  write_track_pts(run, {{0.3, 0.55, 1.0}});
  run.run(tracking("axi\nfourier -k 3\n", 2.0 / steps, steps));
  const auto end = positions(run, "end.dat");
  EXPECT_EQ(end.size(), 1u);
  if (end.empty()) return 1.0;
  EXPECT_NEAR(end.at(1).y, 0.75, 1e-12);
  return std::abs(end.at(1).z - (1.0 + 10.0 * std::log(0.75 / 0.55)));
}

TEST(SefParticleTracking, AzimuthUnderRadialDriftIsFourthOrder) {
  // Each stage's w is divided by the radius at its own point: with one radius for the
  // whole step the azimuth would be first order.
  const double e5 = drift_error(5), e10 = drift_error(10), e20 = drift_error(20);
  EXPECT_LT(e20, 3e-9);  // 1.6e-9
  EXPECT_GT(std::log2(e5 / e10), 3.7);
  EXPECT_GT(std::log2(e10 / e20), 3.7);
}

TEST(SefParticleTracking, SeedingFillsTheSpanAtTheSpacing) {
  // Spacing 0.5 on the square of side 2 and the span 1: 4 x 4 centres in the plane, each
  // with particles at z = 0.25 and 0.75, numbered with z fastest.
  FlowRun run("sef_particles");
  const std::string out =
      run.run("fourier -k 3 -s 1.0\ninit\ntrack seed 0.5\ntrack saveold seeds.dat\n");
  EXPECT_NE(out.find("     Seeding flow with particles with a spacing of 0.5"), std::string::npos);
  const auto seeds = positions(run, "seeds.dat");
  ASSERT_EQ(seeds.size(), 32u);
  for (const auto& [id, p] : seeds) {
    EXPECT_DOUBLE_EQ(p.z, id % 2 == 1 ? 0.25 : 0.75) << id;
    const Ptcl& first = seeds.at(id % 2 == 1 ? id : id - 1);
    EXPECT_EQ(p.x, first.x);
    EXPECT_EQ(p.y, first.y);
  }
  EXPECT_NEAR(seeds.at(1).x, -0.75, 1e-12);
  EXPECT_NEAR(seeds.at(1).y, -0.75, 1e-12);
  EXPECT_NEAR(seeds.at(3).y, -0.25, 1e-12);  // y varies before x
}

// Seeded particles in the helix across element sides, some of them (outside the circle
// of radius 1) leaving through the walls.
const std::string kSeededHelix =
    "fourier -k 3 -s 1.0\ninit\nfreeze\ntrack steps 2\ntrack seed 0.25\n";

TEST(SefParticleTracking, ResultsDoNotDependOnTheThreadCount) {
  std::string files[2], tables[2];
  const char* env[2] = {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4"};
  for (int k = 0; k < 2; ++k) {
    FlowRun run("sef_particles");
    run.run(kSeededHelix + "step 60\ntrack save -f end.dat\ntrack saveold end.txt\n", env[k]);
    files[k] = run.file("end.dat");
    tables[k] = run.file("end.txt");
    ASSERT_GT(files[k].size(), 1000u);
    // 256 seeded, the corner ones lost at the walls.
    const auto end = positions(run, "end.txt");
    EXPECT_GT(end.size(), 100u);
    EXPECT_LT(end.size(), 256u);
  }
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_EQ(tables[0], tables[1]);
}

TEST(SefParticleTracking, ResumedFromAParticleRestartFileRepeatsTheRunBitForBit) {
  FlowRun a("sef_particles");
  a.run(kSeededHelix +
        "step 20\ntrack save -f mid.dat\nstep 30\ntrack save -f end.dat\ntrack saveold end.txt\n");
  FlowRun b("sef_particles");
  b.add_file(a.dir() / "mid.dat");
  const std::string out =
      b.run(kSeededHelix +
            "track load -f mid.dat\nstep 30\ntrack save -f end.dat\ntrack saveold end.txt\n");
  EXPECT_NE(out.find("         SE-Fourier 3D computation active? = YES"), std::string::npos);
  EXPECT_EQ(out.find("Mismatch"), std::string::npos);
  const std::string ea = a.file("end.dat"), eb = b.file("end.dat");
  ASSERT_GT(ea.size(), 70u);
  EXPECT_TRUE(ea == eb);
  EXPECT_EQ(a.file("end.txt"), b.file("end.txt"));
  // 70 bytes of parameters; per particle xi1, xi2, z, element and identifier; nine
  // parametric velocities at the 4 x 36 element nodes and twelve history levels at the
  // global unknowns of u, v and w, in 3 modes of 16 bytes.
  const auto params = [&](int k) {
    std::int32_t v = 0;
    std::memcpy(&v, a.file("mid.dat").data() + 10 + 4 * k, 4);
    return v;
  };
  const std::int64_t np = params(7);
  EXPECT_EQ(std::int64_t(a.file("mid.dat").size()),
            70 + np * 32 + 144 * 144 * 3 + 64 * 3 * (params(4) + params(5) + params(6)));
}

// The axisymmetric case on the quarter 0 < x < 1, 0 < r < 1 of 2 x 2 elements whose lower
// side is the axis (boundary 1, symmetric), the velocity (u, v, w) on the other sides.
// Plane Poiseuille flow u = 4 y (1 - y) of the channel 0 < x < 2, periodic in x, as an
// SE/Fourier run (w = 0): every particle runs along x at its height and comes back in at
// x = 0 whenever it passes x = 2, every stage point beyond that side found in the image
// inside, while y and z stay where they were and none is lost.
TEST(SefParticleTracking, PeriodicChannelParticlesComeBackInAndNoneIsLost) {
  FlowRun run("poiseuille");
  std::vector<Ptcl> start;
  for (int k = 0; k < 8; ++k) start.push_back({1.5 + 0.06 * k, 0.1 + 0.1 * k, 0.1 * k});
  write_track_pts(run, start);
  // 60 tracking steps of 0.05: t = 3, up to twice round the channel.
  run.run(tracking("fourier -k 3 -s 1.0\n", 0.05, 60));
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), start.size());
  int wrapped = 0;
  for (const auto& [id, p] : end) {
    const Ptcl& s = start[std::size_t(id - 1)];
    const double travelled = 4.0 * s.y * (1.0 - s.y) * 3.0;
    EXPECT_NEAR(p.y, s.y, 1e-10) << id;
    EXPECT_NEAR(p.z, s.z, 1e-12) << id;
    EXPECT_GE(p.x, 0.0);
    EXPECT_LE(p.x, 2.0);
    EXPECT_NEAR(std::remainder(p.x - (s.x + travelled), 2.0), 0.0, 1e-9) << id;
    wrapped += s.x + travelled > 2.0;
  }
  EXPECT_EQ(wrapped, 8);
}

void axis_case(FlowRun& run, const std::string& u, const std::string& v, const std::string& w) {
  std::ofstream(run.dir() / "dorun.cfg")
      << "mesh_file axis.msh\ngvar_n 6\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 5\nbtag 2 vel 1 " << u
      << ' ' << v << ' ' << w << "\ngvar_init_field " << u << ' ' << v << ' ' << w << '\n';
}

TEST(SefParticleTracking, UniformCrossFlowCarriesParticlesStraightThroughTheAxis) {
  // A uniform stream of speed 1 across the axis, v = cos(theta), w = -sin(theta): particles
  // starting at theta = pi head straight for the axis, pass it after r0 and come out on
  // the other side at theta = 0 (2 pi), at the radius t - r0.
  FlowRun run("sef_particles");
  axis_case(run, "0.0", "'cos(z)'", "'-sin(z)'");
  write_track_pts(run, {{0.3, 0.5, M_PI}, {0.7, 0.3, M_PI}});
  run.run(tracking("axi\nfourier -k 3\n", 0.1, 9));
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), 2u);
  const double r_end[] = {0.4, 0.6};
  for (int id = 1; id <= 2; ++id) {
    const Ptcl& p = end.at(id);
    EXPECT_NEAR(p.y, r_end[id - 1], 1e-10) << id;
    EXPECT_NEAR(p.x, id == 1 ? 0.3 : 0.7, 1e-12) << id;
    EXPECT_LT(periodic_gap(p.z, 0.0, 2.0 * M_PI), 1e-12) << id;
  }
}

TEST(SefParticleTracking, AnOutflowSideStartingOnTheAxisLetsParticlesLeave) {
  // The outflow side x = 1 starts at the axis; particles carried out through it leave the
  // domain rather than being turned round at it as if it were the axis.
  FlowRun run("sef_particles");
  axis_case(run, "1.0", "0.0", "0.0");
  write_track_pts(run, {{0.9, 0.2, 1.0}, {0.2, 0.7, 2.0}});
  const std::string out = run.run(tracking("axi\nfourier -k 3\n", 0.1, 3));
  EXPECT_EQ(out.find("could not be followed"), std::string::npos);
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_NEAR(end.at(2).x, 0.5, 1e-12);
}

TEST(SefParticleTracking, TecplotPointFilesPlaceParticlesInThreeDimensions) {
  // Particles at rest. Planar: z as stored; axisymmetric: (x, r cos theta, r sin theta).
  struct Case {
    bool axi;
    Ptcl at;
    Ptcl written;
  };
  const Case cases[] = {{false, {0.3, -0.4, 0.5}, {0.3, -0.4, 0.5}},
                        {true, {0.2, 0.6, M_PI / 2}, {0.2, 0.0, 0.6}},
                        {true, {0.7, 1.2, M_PI}, {0.7, -1.2, 0.0}}};
  for (const Case& c : cases) {
    FlowRun run("sef_particles");
    if (c.axi) {
      axisymmetric_case(run, "0.0", "0.0", "0.0");
    } else {
      run.set_cfg("btag", "btag 1 vel 1 0.0 0.0 0.0");
      run.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0 0.0");
    }
    write_track_pts(run, {c.at});
    const std::string out =
        run.run(std::string(c.axi ? "axi\nfourier -k 3\n" : "fourier -k 3 -s 1.0\n") +
                "init\ntrack inject\ntrack steps 1\nstep 4\ntrack tecp -a\n");
    EXPECT_NE(out.find("       Included variables: x y z ptcl_ID"), std::string::npos);
    const auto text = run.lines("tecp_ptcls.dat");
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(text[0], " TITLE = \"Dorun 3D particle point data\"");
    EXPECT_EQ(text[1], " VARIABLES = \"X\", \"Y\", \"Z\", \"ptcl_ID\"");
    const double got[] = {std::stod(text[3]), std::stod(text[4]), std::stod(text[5])};
    const double want[] = {c.written.x, c.written.y, c.written.z};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << c.axi << k;
    EXPECT_EQ(std::stod(text[6]), 1.0);
  }
}

TEST(SefParticleTracking, InjectionPointsBeyondTheSpanComeIntoIt) {
  // Uniform w = 1 over the span 1: points injected several spans away are brought into
  // [0, 1] at their first step (one correction by a span would leave them outside).
  FlowRun run("sef_particles");
  run.set_cfg("btag", "btag 1 vel 1 0.0 0.0 1.0");
  run.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0 1.0");
  write_track_pts(run, {{0.3, 0.3, 5.3}, {-0.3, 0.2, -3.2}});
  run.run(tracking("fourier -k 3 -s 1.0\n", 0.1, 1));
  const auto end = positions(run, "end.dat");
  ASSERT_EQ(end.size(), 2u);
  EXPECT_NEAR(end.at(1).z, 0.4, 1e-12);
  EXPECT_NEAR(end.at(2).z, 0.9, 1e-12);
}

// Tracking every 4 steps, the SE/Fourier status lines still count the steps of the
// command and end on its last one, as without particles.
TEST(SefParticleTracking, StatusLinesCountTheStepsOfTheCommand) {
  FlowRun run("sef_particles");
  write_track_pts(run, kHelixStart);
  const std::string out = run.run(
      "fourier -k 3 -s 1.0\ninit\ntrack steps 4\ntrack inject_steps 100000\ntrack inject\n"
      "step 30\n");
  ASSERT_EQ(run.status(), 0) << out;
  std::vector<int> shown;
  for (std::size_t p = out.find("\n+  "); p != std::string::npos; p = out.find("\n+  ", p + 1))
    if (const auto colon = out.find(": t = ", p); colon < out.find('\n', p + 1))
      shown.push_back(std::stoi(out.substr(p + 4, colon - p - 4)));
  ASSERT_FALSE(shown.empty()) << out;
  for (std::size_t k = 1; k < shown.size(); ++k) EXPECT_LT(shown[k - 1], shown[k]) << out;
  EXPECT_EQ(shown.back(), 30) << out;
  EXPECT_NE(out.find("+  30: t = 0.3000000000, - max change"), std::string::npos) << out;
}

}  // namespace
