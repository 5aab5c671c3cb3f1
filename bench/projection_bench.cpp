// SPDX-License-Identifier: GPL-2.0-or-later
// The projection of a perturbation field onto the fields free of divergence, which the
// transient-growth drivers apply between the forward and adjoint integrations, against one
// step of the same field: a field about the frozen plane Poiseuille flow in the channel
// [0, 4] x [0, 1] of nx x 10 elements of 9 nodes (nx 10 and 20: 100 and 200 elements),
// without and with swirl (`wvel`, whose second component set is projected too). Each
// iteration projects the same random field, as the drivers do: the element derivatives
// taken, then both component sets. s_per_projection is the wall time of one projection,
// projection_vs_step its ratio to one step of the field (timed after the start-up steps),
// passes the conjugate-gradient passes of both sets. The factor of the projection's system
// is kept between the projections, as the drivers keep it: s_first_projection is the
// projection that makes it.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "../tests/cases/rect_mesh.hpp"
#include "bench_run.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "stability/solenoidal_projection.hpp"
#include "stability/ti_step_pert.hpp"

namespace {

namespace fs = std::filesystem;

// tests/cases/poiseuille: walls at y = 0 and 1, periodic in x.
constexpr const char* kCfg =
    "mesh_file channel.msh\ngvar_n 9\ngvar_rkv 10\ngvar_dt 0.01\n"
    "btag 1 vel 1 0.0 0.0\nbtag 3 vel 1 0.0 0.0\n"
    "btag 2 vel 4\nbtag 2 p 4\nbtag 4 vel 4\nbtag 4 p 4\n"
    "gvar_init_field '4*y*(1-y)' 0.0\n";

std::unique_ptr<dorun::Run> channel_run(int nx, bool swirl) {
  const fs::path dir = fs::temp_directory_path() / "dorun_projection_bench";
  fs::create_directories(dir);
  std::ofstream(dir / "channel.msh") << dorun::testing::rect_mesh(0.0, 4.0, nx, 0.0, 1.0, 10);
  std::ofstream(dir / "dorun.cfg") << kCfg;
  return dorun_bench::run_in(
      dir, std::string("pgrad 0.8 0\n") + (swirl ? "wvel\n" : "") + "pert 1\ninit\nfreeze\n");
}

// Field 1's velocity set to the same random values (both component sets).
void random_field(dorun::PertFields& pf) {
  std::mt19937_64 gen(20261230);
  std::uniform_real_distribution<double> uni(-0.5, 0.5);
  for (dorun::PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag, &pf.up_imag, &pf.vp_imag, &pf.wp}) {
    if (l->g[3].ncols < 1 || l->g[3].rows == 0) continue;
    for (double& x : l->g[3].col(1)) x = uni(gen);
  }
}

void BM_SolenoidalProjection(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int nx = static_cast<int>(state.range(1));
  const bool swirl = state.range(2) != 0;
  omp_set_num_threads(threads);
  auto run = channel_run(nx, swirl);
  std::ostringstream out;
  dorun::time_step_2d(*run, 3, true, out);
  const double s0 = omp_get_wtime();
  dorun::time_step_2d(*run, 4, true, out);
  const double step = (omp_get_wtime() - s0) / 4.0;
  const dorun::MeshSolve mesh_solve = dorun::mesh_solve_of(*run);
  const std::shared_ptr<dorun::SolenoidalFactors> factors = dorun::make_solenoidal_factors();
  const auto project = [&] {
    random_field(run->pert);
    const double t0 = omp_get_wtime();
    const dorun::ElementDerivatives d = dorun::element_derivatives(mesh_solve);
    const int passes =
        dorun::project_solenoidal(run->state, mesh_solve, run->pert, 1, d, 0, factors.get()).passes;
    return std::make_pair(omp_get_wtime() - t0, passes);
  };
  const auto [first, first_passes] = project();
  double wall = 0.0;
  int passes = 0;
  for (auto _ : state) {
    const auto [t, n] = project();
    wall += t;
    passes = n;
  }
  const double per = wall / double(state.iterations());
  state.counters["s_first_projection"] = first;
  state.counters["s_per_projection"] = per;
  state.counters["s_per_step"] = step;
  state.counters["projection_vs_step"] = per / step;
  state.counters["passes"] = passes;
}
BENCHMARK(BM_SolenoidalProjection)
    ->ArgsProduct({{1, 8}, {10, 20}, {0, 1}})
    ->ArgNames({"threads", "nx", "swirl"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
