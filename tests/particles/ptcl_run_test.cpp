// SPDX-License-Identifier: GPL-2.0-or-later
// Particle stepping on started-up runs, driven through the library: a uniform stream in
// the heated-cube mesh of 2 x 2 x 2 hexahedra carries particles across element faces
// (stage points in the next element taken there), particle restart files have the length their
// parameters give and round-trip, and a file that does not fit changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.hpp"
#include "particles/ptcl_tracking.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

class ParticleRun : public dorun::ScratchDirTest {
 protected:
  // Starts the case, its configuration lines `edits[i].first` replaced by `.second`.
  void start(const char* name, const std::vector<std::pair<std::string, std::string>>& edits = {}) {
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / name;
    for (const auto& e : fs::directory_iterator(src)) fs::copy(e.path(), e.path().filename());
    if (!edits.empty()) {
      std::ifstream in("dorun.cfg");
      std::string all, line;
      while (std::getline(in, line)) {
        for (const auto& [from, to] : edits)
          if (line == from) line = to;
        all += line + "\n";
      }
      std::ofstream("dorun.cfg") << all;
    }
    run_.input.set_output(quiet_);
    std::istringstream no_console;
    dorun::startup(run_, no_console);
  }
  // A uniform velocity (u, v, w) at every node of the newest flow level.
  void uniform_flow(double u, double v, double w) {
    run_.flow.u.g[3]->assign(run_.flow.u.g[3]->size(), u);
    run_.flow.v.g[3]->assign(run_.flow.v.g[3]->size(), v);
    if (run_.mesh.ndimension == 3) run_.flow.w.g[3]->assign(run_.flow.w.g[3]->size(), w);
  }
  dorun::Run run_;
  std::ostringstream quiet_;
};

TEST_F(ParticleRun, UniformStreamCarriesParticlesAcrossHexahedronFaces) {
  start("cube3d");
  ASSERT_EQ(run_.mesh.ndimension, 3);
  uniform_flow(0.25, 0.2, 0.15);
  // Cell centres 0.075, 0.225, ..., 0.825 in each direction: 216 particles.
  ASSERT_TRUE(dorun::track_seed(run_.ptcls, run_.state, run_.mesh, run_.sef, 0.15, quiet_));
  dorun::Particles& p = run_.ptcls;
  ASSERT_EQ(p.num_ptcls(), 216);
  std::vector<std::array<double, 3>> start;
  for (int i = 0; i < p.num_ptcls(); ++i) start.push_back(dorun::ptcl_position(run_.mesh, p, i));
  const std::vector<int> elem0 = p.elem;
  dorun::track_particles_init(run_.ptcls, run_.state, run_.mesh, dorun::fields_read_of(run_),
                              quiet_);
  p.ntrack_steps = 10;  // tau = 10 dt = 0.02
  const double tau = run_.state.dt * 10;
  const int moves = 30;
  for (int k = 0; k < moves; ++k)
    dorun::track_step(run_.ptcls, run_.state, run_.mesh, run_.ops, dorun::fields_read_of(run_), 10,
                      quiet_);
  // Displacements (0.15, 0.12, 0.09): every particle stays in the cube.
  ASSERT_EQ(p.num_ptcls(), 216);
  const double t = moves * tau;
  int crossed = 0;
  for (int i = 0; i < p.num_ptcls(); ++i) {
    const auto x = dorun::ptcl_position(run_.mesh, p, i);
    const auto& s = start[p.id[i] - 1];
    EXPECT_NEAR(x[0], s[0] + 0.25 * t, 1e-10) << i;
    EXPECT_NEAR(x[1], s[1] + 0.2 * t, 1e-10) << i;
    EXPECT_NEAR(x[2], s[2] + 0.15 * t, 1e-10) << i;
    crossed += p.elem[i] != elem0[p.id[i] - 1];
  }
  EXPECT_EQ(crossed, 36);  // the layer starting at x = 0.375 crosses x = 0.5
}

TEST_F(ParticleRun, StreamThroughPeriodicHexahedronFacesBringsParticlesBackIn) {
  // The heated cube made periodic in x (left face 5 paired with right face 3).
  start("cube3d", {{"btag 3 vel 1", "btag 3 vel 4"}, {"btag 5 vel 1", "btag 5 vel 4"}});
  uniform_flow(1.0, 0.0, 0.0);
  ASSERT_TRUE(dorun::track_seed(run_.ptcls, run_.state, run_.mesh, run_.sef, 0.15, quiet_));
  dorun::Particles& p = run_.ptcls;
  ASSERT_EQ(p.num_ptcls(), 216);
  std::vector<std::array<double, 3>> start;
  for (int i = 0; i < p.num_ptcls(); ++i) start.push_back(dorun::ptcl_position(run_.mesh, p, i));
  dorun::track_particles_init(run_.ptcls, run_.state, run_.mesh, dorun::fields_read_of(run_),
                              quiet_);
  p.ntrack_steps = 10;  // tau = 10 dt = 0.02
  const int moves = 30;
  for (int k = 0; k < moves; ++k)
    dorun::track_step(run_.ptcls, run_.state, run_.mesh, run_.ops, dorun::fields_read_of(run_), 10,
                      quiet_);
  // Displacement 0.6 along x: the particles starting beyond x = 0.4 leave through the
  // right face and come back in through the left one.
  ASSERT_EQ(p.num_ptcls(), 216);
  const double d = moves * run_.state.dt * 10;
  for (int i = 0; i < p.num_ptcls(); ++i) {
    const auto x = dorun::ptcl_position(run_.mesh, p, i);
    const auto& s = start[p.id[i] - 1];
    EXPECT_NEAR(x[0], std::fmod(s[0] + d, 1.0), 1e-10) << i;
    EXPECT_NEAR(x[1], s[1], 1e-10) << i;
    EXPECT_NEAR(x[2], s[2], 1e-10) << i;
  }
}

TEST_F(ParticleRun, RestartFileHasItsLayoutLengthAndRoundTrips) {
  start("cube3d");
  uniform_flow(0.3, 0.2, 0.1);
  run_.state.initialised = true;
  ASSERT_TRUE(dorun::track_seed(run_.ptcls, run_.state, run_.mesh, run_.sef, 0.3, quiet_));
  dorun::track_particles_init(run_.ptcls, run_.state, run_.mesh, dorun::fields_read_of(run_),
                              quiet_);
  for (int k = 0; k < 5; ++k)
    dorun::track_step(run_.ptcls, run_.state, run_.mesh, run_.ops, dorun::fields_read_of(run_),
                      run_.ptcls.ntrack_steps, quiet_);
  dorun::track_restart_file_save(run_.ptcls, run_.state, run_.mesh, run_.sef, run_.input_files,
                                 "p.dat", false, quiet_);
  const dorun::MeshData& m = run_.mesh;
  const dorun::Particles before = run_.ptcls;
  const auto size = fs::file_size("p.dat");
  EXPECT_EQ(size, 70u + 32u * before.num_ptcls() + 72u * m.nelemental +
                      32u * (m.nglobal_u + m.nglobal_v + m.nglobal_w));

  // A loaded file replaces what the run holds with exactly what was saved.
  dorun::Particles& p = run_.ptcls;
  p.xi1.assign(p.xi1.size(), 0.0);
  p.num_vel_fields_stored = 0;
  p.u_hist[2].assign(p.u_hist[2].size(), 7.0);
  dorun::track_restart_file_load(run_.ptcls, run_.state, run_.mesh, run_.sef, "p.dat", quiet_);
  EXPECT_EQ(p.xi1, before.xi1);
  EXPECT_EQ(p.xi3, before.xi3);
  EXPECT_EQ(p.elem, before.elem);
  EXPECT_EQ(p.id, before.id);
  EXPECT_EQ(p.num_vel_fields_stored, before.num_vel_fields_stored);
  EXPECT_EQ(p.u_hist, before.u_hist);
  EXPECT_EQ(p.w_hist, before.w_hist);
  for (int l = 0; l < 3; ++l) EXPECT_EQ(p.u_xi[l], before.u_xi[l]);
}

TEST_F(ParticleRun, ShortOrForeignRestartFilesChangeNothing) {
  start("poiseuille");
  uniform_flow(1.0, 0.0, 0.0);
  ASSERT_TRUE(dorun::track_seed(run_.ptcls, run_.state, run_.mesh, run_.sef, 0.25, quiet_));
  dorun::track_particles_init(run_.ptcls, run_.state, run_.mesh, dorun::fields_read_of(run_),
                              quiet_);
  dorun::track_restart_file_save(run_.ptcls, run_.state, run_.mesh, run_.sef, run_.input_files,
                                 "good.dat", false, quiet_);
  std::string bytes;
  {
    std::ifstream in("good.dat", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::string contents;
    const char* message;
  };
  std::string bad_elem = bytes;
  // The first particle's element (after 70 bytes and three blocks of reals... in 2D two):
  const int np = run_.ptcls.num_ptcls();
  const std::size_t elem_at = 70 + 16 * std::size_t(np);
  bad_elem[elem_at] = char(0x7f);
  const Case cases[] = {
      {"short.dat", bytes.substr(0, bytes.size() - 8), "is shorter or longer"},
      {"long.dat", bytes + "x", "is shorter or longer"},
      {"foreign.dat", "#!DORUN00" + bytes.substr(9), "Error reading file header!"},
      {"elem.dat", bad_elem, "element number outside the mesh"},
  };
  const dorun::Particles before = run_.ptcls;
  run_.ptcls.ntrack_steps = 3;
  for (const Case& c : cases) {
    std::ofstream(c.name, std::ios::binary) << c.contents;
    std::ostringstream out;
    dorun::track_restart_file_load(run_.ptcls, run_.state, run_.mesh, run_.sef, c.name, out);
    EXPECT_NE(out.str().find(c.message), std::string::npos) << c.name << out.str();
    EXPECT_EQ(run_.ptcls.ntrack_steps, 3) << c.name;
    EXPECT_EQ(run_.ptcls.xi1, before.xi1) << c.name;
  }
  std::ostringstream out;
  dorun::track_restart_file_load(run_.ptcls, run_.state, run_.mesh, run_.sef, "missing.dat", out);
  EXPECT_NE(out.str().find("     Error! Error opening file missing.dat. \"TRACK LOAD\" routine "
                           "terminating."),
            std::string::npos);
}

TEST_F(ParticleRun, InjectedParticlesNeverReuseTheIdentifierOfALostOne) {
  // The channel's ends made open (not periodic, where particles come back in).
  start("poiseuille", {{"btag 2 vel 4", "btag 2 vel 1 1.0 0.0"},
                       {"btag 2 p 4", "# right end: p free"},
                       {"btag 4 vel 4", "btag 4 vel 1 1.0 0.0"},
                       {"btag 4 p 4", "# left end: p free"}});
  uniform_flow(1.0, 0.0, 0.0);
  // The second point lies 0.005 from the outflow: its particle (the newest, with the
  // highest identifier) leaves in the step that injects it.
  std::ofstream("track_pts") << "2\n0.2 0.5\n1.995 0.5\n";
  dorun::Particles& p = run_.ptcls;
  dorun::track_inject(run_.ptcls, run_.mesh, run_.input, "track_pts", quiet_);
  ASSERT_EQ(p.num_injectors(), 2);
  p.ninject_steps = 1;
  p.ntrack_steps = 1;
  dorun::track_particles_init(run_.ptcls, run_.state, run_.mesh, dorun::fields_read_of(run_),
                              quiet_);
  for (int k = 0; k < 5; ++k)
    dorun::track_step(run_.ptcls, run_.state, run_.mesh, run_.ops, dorun::fields_read_of(run_), 1,
                      quiet_);
  EXPECT_EQ(p.id, (std::vector<int>{1, 3, 5, 7, 9}));
}

TEST_F(ParticleRun, StepWithoutPreparedStorageSaysSoAndMovesNothing) {
  start("poiseuille");
  // Tracking set up by a seeding that placed no particle: no storage was prepared.
  run_.ptcls.tracking_active = true;
  std::ostringstream out;
  dorun::track_step(run_.ptcls, run_.state, run_.mesh, run_.ops, dorun::fields_read_of(run_),
                    run_.ptcls.ntrack_steps, out);
  EXPECT_NE(out.str().find("Particle positions not advanced: particle tracking has not been "
                           "prepared"),
            std::string::npos);
  EXPECT_EQ(run_.ptcls.num_ptcls(), 0);
}

}  // namespace

namespace {

// The density's definition summed over every pair, as the grids must reproduce it.
std::vector<double> density_by_full_sums(const dorun::Run& run, const std::vector<float>& tx,
                                         const std::vector<float>& ty) {
  const dorun::Particles& p = run.ptcls;
  std::vector<double> r(tx.size());
  for (std::size_t i = 0; i < tx.size(); ++i) {
    std::vector<double> d;
    for (std::size_t j = 0; j < tx.size(); ++j) {
      if (j == i) continue;
      const float ax = tx[i] - tx[j], ay = ty[i] - ty[j];
      d.push_back(double(ax * ax + ay * ay));
    }
    std::sort(d.begin(), d.end());
    const double sigma = (std::sqrt(d[0]) + std::sqrt(d[1]) + std::sqrt(d[2])) * 0.16667;
    double s = 0.0;
    for (int q = 0; q < p.num_ptcls(); ++q) {
      const auto x = dorun::ptcl_position(run.mesh, p, q);
      const double dx = tx[i] - x[0], dy = ty[i] - x[1];
      s += std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
    }
    r[i] = s / (sigma * sigma);
  }
  return r;
}

TEST_F(ParticleRun, ParticleDensityIsTheKernelSumOverAllParticles) {
  start("poiseuille");
  ASSERT_TRUE(dorun::track_seed(run_.ptcls, run_.state, run_.mesh, run_.sef, 0.03, quiet_));
  // Plotting points: a uniform grid of spacing h = 0.1 and a scatter of others.
  std::vector<float> tx, ty;
  for (int j = 0; j <= 10; ++j)
    for (int i = 0; i <= 20; ++i) {
      tx.push_back(float(0.1 * i));
      ty.push_back(float(0.1 * j));
    }
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int k = 0; k < 200; ++k) {
    tx.push_back(2.0f * u(gen));
    ty.push_back(u(gen));
  }
  const std::vector<float> dens = dorun::particle_density(run_.ptcls, run_.mesh, tx, ty, {});
  const std::vector<double> ref = density_by_full_sums(run_, tx, ty);
  ASSERT_EQ(dens.size(), ref.size());
  for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(dens[i], float(ref[i])) << i;

  // One particle on an interior grid point far from the scatter's influence: 1 / sigma^2
  // with sigma = 0.50001 h there.
  dorun::Particles& p = run_.ptcls;
  p.xi1.resize(1);
  p.xi2.resize(1);
  p.xi3.resize(1);
  p.elem.resize(1);
  p.id.resize(1);
  const auto x = dorun::ptcl_position(run_.mesh, p, 0);
  std::vector<float> gx, gy;
  for (int j = -3; j <= 3; ++j)
    for (int i = -3; i <= 3; ++i) {
      gx.push_back(float(x[0] + 0.01 * i));
      gy.push_back(float(x[1] + 0.01 * j));
    }
  const std::vector<float> one = dorun::particle_density(run_.ptcls, run_.mesh, gx, gy, {});
  const double sigma = 0.50001 * 0.01;
  EXPECT_NEAR(one[24], 1.0 / (sigma * sigma), 1e-3 / (sigma * sigma));
}

}  // namespace
