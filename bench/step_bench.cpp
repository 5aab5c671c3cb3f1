// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-run benchmarks: the cylinder-wake example (80 elements, 6 nodes per side) set up
// once per thread count, then a fixed block of time steps per iteration. Reports wall
// time per step and per step and degree of freedom (the u, v and p unknowns), serial and
// on 8 threads, with the share of the advection, pressure and diffusion phases.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "config/get_cfg_info.hpp"
#include "config/pert_vect.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "step_check_share.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 20;

// The example set up and initialised; with nfields > 0 the base flow is frozen and that
// many perturbation fields (wavenumbers 2, 3, ...) are stepped instead.
std::unique_ptr<dorun::Run> cylinder_run(int nfields = 0) {
  const fs::path example = fs::path(__FILE__).parent_path().parent_path() / "examples" / "cylinder";
  const fs::path here = fs::current_path();
  fs::current_path(example);
  auto run = std::make_unique<dorun::Run>();
  std::istringstream console;
  std::ostringstream out;
  run->input.set_output(out);
  dorun::get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input,
                      run->flow, console);
  if (nfields > 0) {
    run->state.nfloq_modes = nfields;
    run->state.floq_active = true;
    run->state.freeze_active = true;
    for (int k = 1; k <= nfields; ++k) run->pert.floq_modes.push_back(1.0 + k);
    dorun::realloc_floq_vectors(run->pert, run->mesh, false, false);
  }
  dorun::init_for_stepping(*run, out);
  run->state.initialised = true;
  fs::current_path(here);
  return run;
}

void BM_CylinderSteps(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  auto run = cylinder_run();
  std::ostringstream out;
  run->state.timers = dorun::StepTimers{};
  for (auto _ : state) {
    dorun::time_step_2d(*run, kSteps, true, out);
    out.str("");
  }
  const double dof = double(run->mesh.nglobal_u + run->mesh.nglobal_v + run->mesh.nglobal_p);
  const double steps = double(state.iterations()) * kSteps;
  const auto& tm = run->state.timers;
  state.counters["s_per_step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["s_per_step_dof"] =
      benchmark::Counter(steps * dof, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double phases = tm.time_adv + tm.time_press + tm.time_diff;
  if (phases > 0) {
    state.counters["adv_share"] = tm.time_adv / phases;
    state.counters["press_share"] = tm.time_press / phases;
    state.counters["diff_share"] = tm.time_diff / phases;
    state.counters["solve_share"] = (tm.time_solve_press + tm.time_solve_diff) / phases;
  }
  state.counters["dof"] = dof;
}
BENCHMARK(BM_CylinderSteps)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Perturbation-field steps against base-flow steps: the base flow alone (fields 0), then
// the frozen base flow with 1, 2 and 4 perturbation fields (only their steps run);
// s_per_field_step is the wall time of one step divided by the number of fields stepped,
// to be set beside the base flow's s_per_step.
void BM_PerturbationSteps(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int nfields = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  auto run = cylinder_run(nfields);
  std::ostringstream out;
  for (auto _ : state) {
    dorun::time_step_2d(*run, kSteps, true, out);
    out.str("");
  }
  const double steps = double(state.iterations()) * kSteps;
  state.counters["s_per_step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["s_per_field_step"] = benchmark::Counter(
      steps * std::max(nfields, 1), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PerturbationSteps)
    ->ArgsProduct({{1, 8}, {0, 1, 2, 4}})
    ->ArgNames({"threads", "fields"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The divergence check's share of a step of the example (step_check_share.hpp).
void BM_CylinderStepCheck(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  auto run = cylinder_run();
  std::ostringstream out;
  dorun::time_step_2d(*run, 1, true, out);  // the work storage sized
  dorun::FlowVectors& f = run->flow;
  dorun::bench::step_check_share(
      state, *run, kSteps,
      [&] {
        dorun::time_step_2d(*run, kSteps, true, out);
        out.str("");
      },
      [&] {
        return dorun::bench::LevelPairs{{f.u.g3(), f.u.g2()}, {f.v.g3(), f.v.g2()}};
      });
}
BENCHMARK(BM_CylinderStepCheck)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
