// SPDX-License-Identifier: GPL-2.0-or-later
// The base flow rebuilt from a reconstruction of 64 snapshots (a Fourier series in time)
// and the perturbation steps about it, on the cylinder wake of 302 elements (inflow 15 D,
// outflow 40 D, blockage 1/30, 13 wake columns of 1 D) at Re 190:
//   BM_ReconSeries      one rebuild of u and v (the series of 33 modes at every unknown),
//                       by nodes per element side (8: 15,113 unknowns, 10: 24,867) and
//                       threads;
//   BM_ReconPertSteps   a block of steps of perturbation fields about the rebuilt flow:
//                       fields 1 (beta 1.585), fields 2 (beta 0 and 1.585) and fields 2
//                       with the first converged (marked finished, as the Arnoldi driver
//                       leaves it), by nodes per side and threads.
// s_per_step is the wall time of one step; substeps_s_per_step the advection, pressure and
// diffusion substeps of the fields (their timers, a mean over the task loop's threads when
// several fields run at once); outside_vs_substeps the rest of the step over that: the
// rebuild, the base flow's gradients, the energy bound, the level updates and the status.
// The step is 0.0025 (about T / 2048 for the wake's period T = 5.1, as in an analysis over
// one period). On a machine busy with other work the threads' waits for one another swamp
// the figures: run it at a real-time priority there (chrt -r 1 dorun_bench ...).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "bench_run.hpp"
#include "config/get_cfg_info.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "stability/reconvel_interp.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSnapshots = 64;
// Steps per call: an Arnoldi pass is one call of its -Nsteps, so the work storage a call
// sizes once and the first step's rebuild (made before the call's task loop) are spread
// over many steps, as in the analysis.
constexpr int kSteps = 64;

fs::path cases_dir() {
  const fs::path src = fs::path(__FILE__).parent_path() / "cases";
  if (src.is_absolute()) return src;
  return fs::canonical("/proc/self/exe").parent_path() / src;
}

// Unknowns of each velocity component on the 302-element mesh at n nodes per side.
int unknowns(int n) {
  return n == 8 ? 15113 : 24867;  // 347 vertices, 649 sides, 302 elements
}

void BM_ReconSeries(benchmark::State& state) {
  const int n = unknowns(static_cast<int>(state.range(0)));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  dorun::ReconLoaded rec;
  rec.scheme = 0;
  rec.nfields = kSnapshots;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> snaps(std::size_t(n) * kSnapshots);
  for (double& x : snaps) x = value(gen);
  for (dorun::ReconField f : {dorun::kReconU, dorun::kReconV}) {
    rec.has[f] = true;
    rec.modes[f] = dorun::reconvel_fourier_modes(snaps, n, kSnapshots);
  }
  for (int k = 0; k < kSnapshots / 2 + 1; ++k) rec.omegas.push_back(k * 6.283185307179586 / 5.0);
  std::vector<double> u(static_cast<std::size_t>(n)), v(static_cast<std::size_t>(n));
  double t = 0.0;
  for (auto _ : state) {
    dorun::recon_interp(rec, dorun::kReconU, t, u);
    dorun::recon_interp(rec, dorun::kReconV, t, v);
    benchmark::DoNotOptimize(u.data());
    benchmark::DoNotOptimize(v.data());
    t += 0.0025;
  }
  state.counters["unknowns"] = double(n);
}
BENCHMARK(BM_ReconSeries)
    ->ArgsProduct({{8, 10}, {1, 4}})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The case set up through the console: fields, init, 64 snapshots one step apart, then
// the reconstruction loaded with the period they span.
constexpr double kReconDt = 0.0025;

std::unique_ptr<dorun::Run> recon_run(int n, int nfields) {
  const fs::path dir = fs::temp_directory_path() / "dorun_recon_bench";
  fs::create_directories(dir);
  const fs::path cases = cases_dir() / "cylinder";
  fs::copy_file(cases / "cylinder302.msh", dir / "cylinder302.msh",
                fs::copy_options::overwrite_existing);
  {
    std::ifstream in(cases / "dorun.cfg");
    std::ofstream out(dir / "dorun.cfg");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("mesh_file ", 0) == 0) line = "mesh_file cylinder302.msh";
      if (line.rfind("gvar_n ", 0) == 0) line = "gvar_n " + std::to_string(n);
      if (line.rfind("gvar_rkv ", 0) == 0) line = "gvar_rkv 190";
      if (line.rfind("gvar_dt ", 0) == 0) line = "gvar_dt " + std::to_string(kReconDt);
      out << line << '\n';
    }
  }
  std::string commands = nfields == 1 ? "pert 1.585\n" : "pert 0 1.585\n";
  commands += "init\nloop " + std::to_string(kSnapshots) +
              "\nstep 1\nreconstore -n 64 -f recon.dat\nendl\n"
              "reconload -f recon.dat -t " +
              std::to_string(kSnapshots * kReconDt) + "\n";
  return dorun_bench::run_in(dir, commands);
}

void BM_ReconPertSteps(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const int nfields = static_cast<int>(state.range(2));
  const bool first_converged = state.range(3) != 0;
  omp_set_num_threads(threads);
  auto run = recon_run(n, nfields);
  if (first_converged) run->pert.isfloqfieldfinished[0] = 1;
  std::ostringstream out;
  // Past the start-up steps of the fields' order.
  dorun::time_step_2d(*run, 3, true, out);
  double wall = 0.0, substeps = 0.0;
  for (auto _ : state) {
    run->state.timers = dorun::StepTimers{};
    const double t0 = omp_get_wtime();
    dorun::time_step_2d(*run, kSteps, true, out);
    wall += omp_get_wtime() - t0;
    const dorun::StepTimers& tm = run->state.timers;
    substeps += tm.time_adv + tm.time_press + tm.time_diff;
    out.str("");
  }
  const double steps = double(state.iterations()) * kSteps;
  state.counters["s_per_step"] = wall / steps;
  state.counters["substeps_s_per_step"] = substeps / steps;
  state.counters["outside_vs_substeps"] = (wall - substeps) / substeps;
}
BENCHMARK(BM_ReconPertSteps)
    ->Args({8, 1, 1, 0})
    ->Args({8, 4, 1, 0})
    ->Args({8, 4, 2, 0})
    ->Args({8, 4, 2, 1})
    ->Args({10, 4, 1, 0})
    ->Args({10, 4, 2, 0})
    ->Args({10, 4, 2, 1})
    ->ArgNames({"n", "threads", "fields", "first_converged"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
