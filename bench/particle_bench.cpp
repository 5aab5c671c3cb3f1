// SPDX-License-Identifier: GPL-2.0-or-later
// Particle tracking hot loops on a square mesh of 100 x 100 elements of 5 x 5 nodes:
// the Runge-Kutta step of 10^5 and 10^6 particles in solid-body rotation (serial and on
// 8 threads; rotation keeps them inside, so the step repeats), crossing element sides
// through the guided search, and the location of 10^5 points by the bucket grids.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "app/startup.hpp"
#include "mesh/point_locator.hpp"
#include "particles/ptcl_tracking.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 100;

std::unique_ptr<dorun::Run> square_run() {
  std::string tmpl = (fs::temp_directory_path() / "dorun_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  {
    std::ofstream msh(dir / "square.msh");
    msh << (kSide + 1) * (kSide + 1) << '\n';
    for (int j = 0; j <= kSide; ++j)
      for (int i = 0; i <= kSide; ++i)
        msh << double(i) / kSide << ' ' << double(j) / kSide << ' ' << j * (kSide + 1) + i + 1
            << '\n';
    msh << kSide * kSide << '\n';
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        const int a = j * (kSide + 1) + i + 1;
        msh << j * kSide + i + 1 << ' ' << a << ' ' << a + 1 << ' ' << a + kSide + 2 << ' '
            << a + kSide + 1 << ' ' << (j == 0 ? 1 : 0) << ' ' << (i == kSide - 1 ? 1 : 0) << ' '
            << (j == kSide - 1 ? 1 : 0) << ' ' << (i == 0 ? 1 : 0) << " 1\n";
      }
    std::ofstream(dir / "dorun.cfg") << "mesh_file square.msh\ngvar_n 5\nbtag 1 vel 1 0.0 0.0\n";
  }
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  auto run = std::make_unique<dorun::Run>();
  std::ostringstream quiet;
  std::istringstream no_console;
  run->input.set_output(quiet);
  dorun::startup(*run, no_console);
  fs::current_path(here);
  fs::remove_all(dir);
  return run;
}

// Solid-body rotation about the centre as parametric velocities at all three levels.
void rotation(dorun::Run& run) {
  const dorun::Geometry& g = run.mesh.geom;
  dorun::Particles& p = run.ptcls;
  for (auto& level : p.u_xi)
    for (auto& dir : level) dir.assign(std::size_t(run.mesh.nelemental), 0.0);
  for (std::size_t i = 0; i < std::size_t(run.mesh.nelemental); ++i) {
    const double u = -(g.local_y[i] - 0.5), v = g.local_x[i] - 0.5;
    for (int l = 0; l < 3; ++l) {
      p.u_xi[l][0][i] = g.z2d1[i] * u + g.z2d2[i] * v;
      p.u_xi[l][1][i] = g.z1d1[i] * u + g.z1d2[i] * v;
    }
  }
  dorun::build_bndry_adjacency_info(run.mesh, p);
}

// Particles on a grid inside the circle of radius 0.45 about the centre.
void seed_disc(dorun::Run& run, long target) {
  std::ostringstream quiet;
  dorun::track_seed(run.ptcls, run.state, run.mesh, run.sef,
                    1.0 / std::sqrt(double(target) / 0.636), quiet);
  dorun::Particles& p = run.ptcls;
  std::vector<char> keep(std::size_t(p.num_ptcls()));
  std::size_t k = 0;
  for (int i = 0; i < p.num_ptcls(); ++i) {
    const auto x = dorun::ptcl_position(run.mesh, p, i);
    if (std::hypot(x[0] - 0.5, x[1] - 0.5) >= 0.45) continue;
    p.xi1[k] = p.xi1[i];
    p.xi2[k] = p.xi2[i];
    p.elem[k] = p.elem[i];
    p.id[k] = p.id[i];
    ++k;
  }
  for (auto* v : {&p.xi1, &p.xi2, &p.xi3}) v->resize(k);
  p.elem.resize(k);
  p.id.resize(k);
}

void BM_AdvectParticles(benchmark::State& state) {
  static std::unique_ptr<dorun::Run> run;
  if (!run) run = square_run();
  rotation(*run);
  seed_disc(*run, state.range(0));
  omp_set_num_threads(int(state.range(1)));
  dorun::Particles& p = run->ptcls;
  std::vector<char> keep(std::size_t(p.num_ptcls()), 1);
  // The same rotation at the velocity unknowns, for the steps of particles whose stage
  // points leave their element; a steady flow needs only the newest level.
  const dorun::MeshData& m = run->mesh;
  std::vector<double> u(std::size_t(m.nglobal_u)), v(std::size_t(m.nglobal_v));
  for (std::size_t i = 0; i < std::size_t(m.nelemental); ++i) {
    u[std::size_t(m.global_number_u[i])] = -(m.geom.local_y[i] - 0.5);
    v[std::size_t(m.global_number_v[i])] = m.geom.local_x[i] - 0.5;
  }
  dorun::StepLevels lv;
  for (int j = 0; j < 4; ++j) {
    lv.comp[0][std::size_t(j)] = u.data();
    lv.comp[1][std::size_t(j)] = v.data();
  }
  const dorun::StageWeights sw = dorun::stage_weights(0, 1, 1);
  const dorun::PointLocator locator(dorun::search_mesh_of(m));
  // An interval of 0.02 moves the outer particles about one element width, so many cross
  // a side each step.
  for (auto _ : state) dorun::advect_ptcls_se(m, p, locator, lv, sw, 0.02, keep);
  state.SetItemsProcessed(state.iterations() * p.num_ptcls());
  state.counters["particles"] = double(p.num_ptcls());
}
BENCHMARK(BM_AdvectParticles)
    ->Args({100000, 1})
    ->Args({100000, 8})
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LocatePoints(benchmark::State& state) {
  static std::unique_ptr<dorun::Run> run;
  if (!run) run = square_run();
  const dorun::PointLocator locator(dorun::search_mesh_of(run->mesh));
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::array<double, 2>> pts(100000);
  for (auto& q : pts) q = {u(gen), u(gen)};
  for (auto _ : state)
    for (const auto& q : pts) benchmark::DoNotOptimize(locator.locate(q));
  state.SetItemsProcessed(state.iterations() * pts.size());
}
BENCHMARK(BM_LocatePoints)->Unit(benchmark::kMillisecond);

}  // namespace
