// SPDX-License-Identifier: GPL-2.0-or-later
// SE/Fourier particle tracking hot loops on the unit square of 50 x 50 elements of 5 x 5
// nodes with three stored modes over the span 1: a helix (solid-body rotation about the
// centre with a uniform w) carries 10^5 and 10^6 particles, the Runge-Kutta step of all
// of them serial and on 8 threads (the rotation keeps them inside, so the step repeats),
// and the parametric rate modes formed from the velocity-mode history once per step.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "mesh/point_locator.hpp"
#include "particles/ptcl_tracking.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<dorun::Run> helix_run() {
  const fs::path here = fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "dorun_sef_ptcl_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  fs::current_path(dir);
  const fs::path script = fs::path(DORUN_SOURCE_DIR) / "scripts" / "make_box_mesh";
  if (std::system(("'" + script.string() + "' 50 50 > box.msh").c_str()) != 0) std::abort();
  std::ofstream cfg("dorun.cfg");
  cfg << "mesh_file box.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\n";
  for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " vel 1 '0.5-y' 'x-0.5' 1.0\n";
  cfg << "gvar_init_field '0.5-y' 'x-0.5' 1.0\n";
  cfg.close();
  auto run = std::make_unique<dorun::Run>();
  std::istringstream console;
  std::ostringstream out;
  run->input.set_output(out);
  dorun::get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input,
                      run->flow, console);
  std::istringstream commands("fourier -k 3 -s 1.0\ninit\n");
  dorun::Interpreter ip(*run, commands, out);
  ip.read_commands();
  fs::current_path(here);
  fs::remove_all(dir);
  return run;
}

// About `target` particles on a grid over the span inside the circle of radius 0.45
// about the centre, the tracking storage prepared and every history level the frozen
// helix.
void seed_helix(dorun::Run& run, long target) {
  std::ostringstream quiet;
  dorun::track_seed(run.ptcls, run.state, run.mesh, run.sef, std::cbrt(0.636 / double(target)),
                    quiet);
  dorun::Particles& p = run.ptcls;
  std::vector<char> keep(std::size_t(p.num_ptcls()));
  for (int i = 0; i < p.num_ptcls(); ++i) {
    const auto x = dorun::ptcl_position(run.mesh, p, i);
    keep[std::size_t(i)] = std::hypot(x[0] - 0.5, x[1] - 0.5) < 0.45;
  }
  dorun::compact_ptcls(p, keep);
  dorun::track_particles_init(run.ptcls, run.state, run.mesh, dorun::fields_read_of(run), quiet);
  for (int l = 0; l < 4; ++l) {
    p.uf_hist[l] = run.sef.u.g[3].a;
    p.vf_hist[l] = run.sef.v.g[3].a;
    p.wf_hist[l] = run.sef.w.g[3].a;
  }
  dorun::make_parametric_velocities_sef(
      run.mesh, p, run.sef.nmodes(run.state.nfourier_planes),
      dorun::sef_step_levels(run.ptcls, run.mesh, run.sef, dorun::step_times(0, 0, 1, 1)),
      dorun::stage_weights(0, 1, 1));
}

void BM_AdvectParticlesSef(benchmark::State& state) {
  static std::unique_ptr<dorun::Run> run;
  if (!run) run = helix_run();
  seed_helix(*run, state.range(0));
  omp_set_num_threads(int(state.range(1)));
  dorun::Particles& p = run->ptcls;
  std::vector<char> keep(std::size_t(p.num_ptcls()), 1);
  const dorun::SefRateSource src =
      dorun::sef_rate_source(run->ptcls, run->state, run->mesh, run->ops, run->sef);
  const dorun::PointLocator locator(dorun::search_mesh_of(run->mesh));
  const dorun::SefStepLevels lv =
      dorun::sef_step_levels(run->ptcls, run->mesh, run->sef, dorun::step_times(0, 0, 1, 1));
  const dorun::StageWeights sw = dorun::stage_weights(0, 1, 1);
  // An interval of 0.02 (2 steps of 0.01) moves the outer particles about half an element
  // width, so many cross a side each step.
  for (auto _ : state) dorun::advance_ptcls_sef(src, p, locator, lv, sw, 0.02, keep);
  state.SetItemsProcessed(state.iterations() * p.num_ptcls());
  state.counters["particles"] = double(p.num_ptcls());
}
BENCHMARK(BM_AdvectParticlesSef)
    ->Args({100000, 1})
    ->Args({100000, 8})
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ParametricRateModes(benchmark::State& state) {
  static std::unique_ptr<dorun::Run> run;
  if (!run) {
    run = helix_run();
    seed_helix(*run, 1000);
  }
  omp_set_num_threads(int(state.range(0)));
  dorun::Particles& p = run->ptcls;
  const int nm = run->sef.nmodes(run->state.nfourier_planes);
  const dorun::SefStepLevels lv =
      dorun::sef_step_levels(run->ptcls, run->mesh, run->sef, dorun::step_times(0, 0, 1, 1));
  const dorun::StageWeights sw = dorun::stage_weights(0, 1, 1);
  for (auto _ : state) dorun::make_parametric_velocities_sef(run->mesh, p, nm, lv, sw);
  state.SetItemsProcessed(state.iterations() * run->mesh.nelemental * nm);
}
BENCHMARK(BM_ParametricRateModes)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
