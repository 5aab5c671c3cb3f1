// SPDX-License-Identifier: GPL-2.0-or-later
// What the start of a perturbation field's integration costs beyond its warm steps, as every
// integration of lsa, tg and svd pays it: the field restarts from one level, and its first
// steps build the history at third order (the whole step and two half steps of order 1, the
// order-2 step; the whole step in three passes, the order-2 step in two, where the pressure
// condition's viscous term would come from the start level; stability/pert_stages.hpp).
// On the cylinder of bench/cases (80 elements, 7 nodes, Re 100, dt 0.005) about its frozen
// initial flow, one field of wavenumber 0 or 1.585 (mode A's), serial and on 4 threads (a
// lone field's solves take the threads), with the start-up steps' own operators (built by
// the first start, as after an Arnoldi call: own 1) and without them (own 0: the shifted iteration
// on the run's operators, as where there is no room for them); with `stepped` the base flow is not
// frozen and starts from one level beside the field. Each iteration times a call of kStartSteps
// steps from one level (the start) and one of as many warm steps (full history); reported:
//   start_ms, warm_step_ms    the start's call, one warm step;
//   extra_ms                  the start's call less kStartSteps warm steps;
//   extra_cpu_ms              the same in process CPU time (all threads), which a loaded
//                             machine disturbs less;
//   press_ms, diff_ms         a warm step's pressure and viscous substeps (their solves,
//                             the condensation and recovery included, and what little
//                             else they do: the step's own timers);
//   extra_in_solves           extra_ms over one pressure and one viscous substep of a warm
//                             step: the start's extra cost counted in such pairs of solves.
// The field is put back as it was before every timed pair, so each start sees the same data.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench_run.hpp"
#include "operators/operators.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"

namespace {

namespace fs = std::filesystem;

// The steps of a start below the run's order: the first (Richardson) and the order-2 one.
constexpr int kStartSteps = 2;

std::unique_ptr<dorun::Run> cylinder_run(double wavenumber, bool stepped) {
  const fs::path dir = fs::temp_directory_path() / "dorun_start_cost_bench";
  fs::create_directories(dir);
  const fs::path cases = fs::path(DORUN_SOURCE_DIR) / "bench" / "cases" / "cylinder";
  fs::copy_file(cases / "cylinder80.msh", dir / "cylinder80.msh",
                fs::copy_options::overwrite_existing);
  {
    std::ifstream in(cases / "dorun.cfg");
    std::ofstream cfg(dir / "dorun.cfg");
    for (std::string line; std::getline(in, line);)
      cfg << (line.starts_with("gvar_n ") ? std::string("gvar_n 7") : line) << '\n';
  }
  return dorun_bench::run_in(
      dir, "pert " + std::to_string(wavenumber) + "\ninit\n" + (stepped ? "" : "freeze\n"));
}

// Wall time of one call of n steps and its pressure and viscous substeps' share of it.
struct CallTimes {
  double wall = 0.0, cpu = 0.0, press = 0.0, diff = 0.0;
};

CallTimes timed_call(dorun::Run& run, int n, std::ostream& out) {
  run.state.timers = {};
  const double t0 = omp_get_wtime(), c0 = dorun_bench::process_cpu_time();
  dorun::time_step_2d(run, n, true, out);
  return {omp_get_wtime() - t0, dorun_bench::process_cpu_time() - c0, run.state.timers.time_press,
          run.state.timers.time_diff};
}

void BM_StartCost(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const double wavenumber = state.range(1) == 0 ? 0.0 : 1.585;
  omp_set_num_threads(threads);
  const bool stepped = state.range(3) != 0;
  auto run = cylinder_run(wavenumber, stepped);
  // Built as a start that they pay for builds them (the base flow's with them where it steps).
  if (state.range(2) == 0)
    run->ops.start_steps_plan.reset();
  else
    dorun::build_start_steps(run->ops, run->solver, run->mesh, stepped);
  std::ostringstream out;
  // A full history, then the fields as they stand kept for every start.
  dorun::time_step_2d(*run, 3, true, out);
  const dorun::PertFields kept = run->pert;
  const dorun::FlowVectors kept_flow = run->flow;
  const auto put_back = [&](int levels) {
    run->pert = kept;
    run->pert.levels_held.assign(run->pert.levels_held.size(), levels);
    run->flow = kept_flow;
    run->state.vel_levels_held = levels;
  };
  CallTimes start, warm;
  for (auto _ : state) {
    put_back(1);
    const CallTimes s = timed_call(*run, kStartSteps, out);
    put_back(3);
    const CallTimes w = timed_call(*run, kStartSteps, out);
    state.SetIterationTime(s.wall);
    start.wall += s.wall;
    start.cpu += s.cpu;
    warm.wall += w.wall;
    warm.cpu += w.cpu;
    warm.press += w.press;
    warm.diff += w.diff;
    out.str("");
  }
  const double iters = double(state.iterations()), warm_steps = iters * kStartSteps;
  const double warm_step = warm.wall / warm_steps;
  const double extra = (start.wall - warm.wall) / iters;
  const double solve_pair = (warm.press + warm.diff) / warm_steps;
  state.counters["start_ms"] = 1e3 * start.wall / iters;
  state.counters["warm_step_ms"] = 1e3 * warm_step;
  state.counters["extra_ms"] = 1e3 * extra;
  state.counters["extra_cpu_ms"] = 1e3 * (start.cpu - warm.cpu) / iters;
  state.counters["press_ms"] = 1e3 * warm.press / warm_steps;
  state.counters["diff_ms"] = 1e3 * warm.diff / warm_steps;
  state.counters["extra_in_solves"] = extra / solve_pair;
}
BENCHMARK(BM_StartCost)
    ->Args({1, 0, 1, 0})
    ->Args({1, 0, 0, 0})
    ->Args({1, 1, 1, 0})
    ->Args({1, 1, 0, 0})
    ->Args({1, 0, 1, 1})
    ->Args({1, 0, 0, 1})
    ->Args({4, 1, 1, 0})
    ->Args({4, 1, 0, 0})
    ->ArgNames({"threads", "mode_a", "own", "stepped"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
