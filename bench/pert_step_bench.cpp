// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation-field steps against base-flow steps on Kovasznay flow at Re 40 (32 x 32
// elements, 7 nodes per side: 37,249 unknowns in each velocity component of each field),
// serial and on 8 threads. Each case is set up once (fields with wavenumbers 1, 1.5, 2, ...)
// and a block of steps is timed per iteration:
//   fields 0            the base flow alone (its element loops use every thread);
//   fields n, frozen 1  n perturbation fields about the frozen base flow (only their tasks);
//   fields n, frozen 0  the base flow and n fields stepped together (n + 1 tasks);
// each with and without swirl (`wvel`: a uniform swirl W = 0.3, which couples the two
// component sets of every field). The base-only case of the same threads and swirl runs
// first; the others report per_field_vs_base, the wall time per step less one base step
// when the base flow is stepped too, divided by the number of fields and by the base
// step (per_field_cpu_vs_base the same in process CPU time, all threads, which a loaded
// machine disturbs less). s_per_step and cpu_s_per_step are the wall and CPU time of one
// step, measured after the three steps of the start-up (cpu_s_per_startup_step: the
// fields' order ramps up from 1 after init, as after every Arnoldi iteration).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "bench_run.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 4;

// The exact Kovasznay velocity on every boundary and as the initial field, with the
// uniform swirl that the base flow carries unchanged.
constexpr const char* kCfg =
    "mesh_file box32.msh\ngvar_n 7\ngvar_rkv 40\ngvar_dt 0.002\n"
    "gvar_usrvar la '20-sqrt(400+4*3.141592653589793^2)'\n"
    "gvar_usrvar xx 'x-0.5'\ngvar_usrvar yy 'y-0.5'\n";
constexpr const char* kU = "'1-exp(la*xx)*cos(6.283185307179586*yy)'";
constexpr const char* kV = "'la/(6.283185307179586)*exp(la*xx)*sin(6.283185307179586*yy)'";

std::unique_ptr<dorun::Run> kovasznay_run(int nfields, bool frozen, bool swirl) {
  const fs::path dir = fs::temp_directory_path() / "dorun_pert_bench";
  fs::create_directories(dir);
  const fs::path cases = fs::path(DORUN_SOURCE_DIR) / "bench" / "cases" / "kovasznay";
  fs::copy_file(cases / "box32.msh", dir / "box32.msh", fs::copy_options::overwrite_existing);
  {
    std::ofstream cfg(dir / "dorun.cfg");
    cfg << kCfg;
    for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " vel 1 " << kU << ' ' << kV << " 0.3\n";
    cfg << "gvar_init_field " << kU << ' ' << kV << " 0.3 '(1-exp(2*la*xx))/2'\n";
  }
  std::string commands = swirl ? "wvel\n" : "";
  if (nfields > 0) {
    commands += "pert";
    for (int k = 1; k <= nfields; ++k) commands += ' ' + std::to_string(0.5 + 0.5 * k);
    commands += '\n';
  }
  commands += "init\n";
  if (frozen) commands += "freeze\n";
  return dorun_bench::run_in(dir, commands);
}

// Wall and CPU time of one base-flow step, by thread count and swirl.
struct StepTimes {
  double wall = 0.0, cpu = 0.0;
};
std::map<std::pair<int, bool>, StepTimes>& base_step_times() {
  static std::map<std::pair<int, bool>, StepTimes> times;
  return times;
}

void BM_PertFieldSteps(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int nfields = static_cast<int>(state.range(1));
  const bool frozen = state.range(2) != 0;
  const bool swirl = state.range(3) != 0;
  omp_set_num_threads(threads);
  auto run = kovasznay_run(nfields, frozen, swirl);
  std::ostringstream out;
  // The fields' order ramps up from 1 in the first steps after init, each solved by
  // repeated passes with the full order's operators: start-up, not the steady step.
  const double startup_cpu = dorun_bench::process_cpu_time();
  dorun::time_step_2d(*run, 3, true, out);
  state.counters["cpu_s_per_startup_step"] = (dorun_bench::process_cpu_time() - startup_cpu) / 3.0;
  double wall = 0.0, cpu = 0.0;
  for (auto _ : state) {
    const double t0 = omp_get_wtime(), c0 = dorun_bench::process_cpu_time();
    dorun::time_step_2d(*run, kSteps, true, out);
    wall += omp_get_wtime() - t0;
    cpu += dorun_bench::process_cpu_time() - c0;
    out.str("");
  }
  const double steps = double(state.iterations()) * kSteps;
  const StepTimes per_step{wall / steps, cpu / steps};
  state.counters["s_per_step"] = per_step.wall;
  state.counters["cpu_s_per_step"] = per_step.cpu;
  state.counters["unknowns_u"] = double(run->mesh.nglobal_u);
  const auto key = std::make_pair(threads, swirl);
  if (nfields == 0) {
    base_step_times()[key] = per_step;
  } else if (const auto it = base_step_times().find(key); it != base_step_times().end()) {
    const StepTimes base = it->second;
    auto ratio = [&](double step, double base_step) {
      return (frozen ? step : step - base_step) / nfields / base_step;
    };
    state.counters["per_field_vs_base"] = ratio(per_step.wall, base.wall);
    state.counters["per_field_cpu_vs_base"] = ratio(per_step.cpu, base.cpu);
  }
}
// Threads, fields, frozen, swirl; the base flow alone first for each thread count (a
// frozen base flow without fields would step nothing).
void pert_cases(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 8})
    for (int fields : {0, 1, 2, 4, 8})
      for (int frozen : {1, 0})
        for (int swirl : {0, 1})
          if (fields > 0 || frozen == 0) b->Args({threads, fields, frozen, swirl});
}
BENCHMARK(BM_PertFieldSteps)
    ->Apply(pert_cases)
    ->ArgNames({"threads", "fields", "frozen", "swirl"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
