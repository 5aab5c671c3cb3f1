// SPDX-License-Identifier: GPL-2.0-or-later
// Three-dimensional time steps: the Beltrami flow of Ethier and Steinman in the cube
// -1 < x, y, z < 1 on k^3 hexahedra (k = 8: 512 elements, k = 16: 4096) at element orders
// 6 and 8 (7 and 9 nodes per side), set up once per case, then a block of steps per
// iteration, serial and on 8 threads. Reports the time per step, per step and degree of
// freedom (velocity and pressure unknowns), and the shares of advection, pressure and
// diffusion, and the memory: the non-zeros of the factors held (each distinct system once:
// the velocity components share one) and the process's peak resident size so far (run one
// case per process to read a case's own peak). The 4096-element cases (BM_Step3dLarge) factorise
// systems of several hundred thousand unknowns at set-up, which takes minutes and gigabytes: they
// run only when the benchmark filter names them, e.g. --benchmark_filter=Step3dLarge.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "operators/solver_prep.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "step_check_share.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 3;

std::unique_ptr<dorun::Run> beltrami_run(int per_side, int order) {
  const fs::path here = fs::current_path();
  const fs::path dir =
      fs::temp_directory_path() /
      ("dorun_step3d_bench_" + std::to_string(per_side) + "_" + std::to_string(order));
  fs::create_directories(dir);
  fs::current_path(dir);
  const fs::path script = fs::path(DORUN_SOURCE_DIR) / "scripts" / "make_box_mesh";
  const std::string k = std::to_string(per_side);
  const std::string mesh = "'" + script.string() + "' " + k + " " + k + " " + k +
                           " --size 2 2 2 --origin -1 -1 -1 > box.msh";
  if (std::system(mesh.c_str()) != 0) std::abort();
  std::ofstream cfg("dorun.cfg");
  cfg << "mesh_file box.msh\ngvar_n " << order + 1 << "\ngvar_rkv 1\ngvar_dt 0.001\n"
      << "gvar_usrvar aa 0.78539816339744831\ngvar_usrvar dd 1.5707963267948966\n"
      << "gvar_usrvar ff 'exp(-dd*dd*t/rkv)'\n"
      << "gvar_usrvar ub '-aa*(exp(aa*x)*sin(aa*y+dd*z)+exp(aa*z)*cos(aa*x+dd*y))*ff'\n"
      << "gvar_usrvar vb '-aa*(exp(aa*y)*sin(aa*z+dd*x)+exp(aa*x)*cos(aa*y+dd*z))*ff'\n"
      << "gvar_usrvar wb '-aa*(exp(aa*z)*sin(aa*x+dd*y)+exp(aa*y)*cos(aa*z+dd*x))*ff'\n";
  for (int b = 1; b <= 6; ++b) cfg << "btag " << b << " vel 1 'ub' 'vb' 'wb'\n";
  cfg << "gvar_init_field 'ub' 'vb' 'wb' 0.0\n";
  cfg.close();
  auto run = std::make_unique<dorun::Run>();
  std::istringstream console;
  std::ostringstream out;
  run->input.set_output(out);
  dorun::get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input,
                      run->flow, console);
  std::istringstream commands("init\n");
  dorun::Interpreter ip(*run, commands, out);
  ip.read_commands();
  fs::current_path(here);
  fs::remove_all(dir);
  return run;
}

void step3d(benchmark::State& state) {
  const int per_side = static_cast<int>(state.range(0));
  const int order = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  omp_set_num_threads(threads);
  auto run = beltrami_run(per_side, order);
  run->cfg.nthreads = threads;
  std::ostringstream out;
  run->state.timers = dorun::StepTimers{};
  double wall = 0.0;
  for (auto _ : state) {
    const double t0 = omp_get_wtime();
    dorun::time_step_3d(*run, kSteps, out);
    wall += omp_get_wtime() - t0;
    out.str("");
  }
  const double steps = double(state.iterations()) * kSteps;
  const auto& m = run->mesh;
  const double dofs = double(m.nglobal_u) + m.nglobal_v + m.nglobal_w + m.nglobal_p;
  const auto& tm = run->state.timers;
  state.counters["s_per_step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_step_dof"] = wall / steps / dofs * 1e9;
  state.counters["dofs"] = dofs;
  state.counters["adv_share"] = tm.time_adv / wall;
  state.counters["press_share"] = tm.time_press / wall;
  state.counters["diff_share"] = tm.time_diff / wall;
  std::int64_t factor_nnz = 0;
  for (const auto& per_var : run->solver.systems.handle)
    for (const dorun::DirectSolver& h : per_var) factor_nnz += h.factor_nnz();
  state.counters["factor_nnz"] = double(factor_nnz);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_mb"] = double(ru.ru_maxrss) / 1024.0;
}
void BM_Step3d(benchmark::State& state) {
  step3d(state);
}

void BM_Step3dLarge(benchmark::State& state) {
  if (benchmark::GetBenchmarkFilter().find("Step3dLarge") == std::string::npos) {
    state.SkipWithError("opt-in: run with --benchmark_filter=Step3dLarge");
    return;
  }
  step3d(state);
}

// The condensed boundary solves alone, with the factors of a set-up run: the pressure
// system, then one velocity component's Helmholtz system, per iteration.
void BM_Solve3d(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(2));
  auto run = beltrami_run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  omp_set_num_threads(threads);
  auto& sys = run->solver.systems;
  dorun::DirectSolver& p = sys.handle[0][0];
  dorun::DirectSolver& u = sys.handle[std::size_t(sys.system_of[1])][0];
  std::vector<double> bp(std::size_t(p.n()), 1.0), xp(bp.size());
  std::vector<double> bu(std::size_t(u.n()), 1.0), xu(bu.size());
  for (std::size_t i = 0; i < bp.size(); ++i) bp[i] = std::sin(0.01 * double(i));
  for (std::size_t i = 0; i < bu.size(); ++i) bu[i] = std::cos(0.01 * double(i));
  for (auto _ : state) {
    p.solve(bp, xp);
    u.solve(bu, xu);
    benchmark::DoNotOptimize(xp.data());
    benchmark::DoNotOptimize(xu.data());
  }
  state.counters["p_unknowns"] = p.n();
  state.counters["u_unknowns"] = u.n();
  state.counters["p_factor_nnz"] = double(p.factor_nnz());
  state.counters["u_factor_nnz"] = double(u.factor_nnz());
  state.counters["p_critical_share"] = p.substitution_critical_share();
  state.counters["u_critical_share"] = u.substitution_critical_share();
}

// The divergence check's share of a step (step_check_share.hpp).
void BM_Step3dCheck(benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(2)));
  auto run = beltrami_run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::ostringstream out;
  dorun::time_step_3d(*run, 1, out);  // the work storage sized
  dorun::FlowVectors& f = run->flow;
  dorun::bench::step_check_share(
      state, *run, kSteps,
      [&] {
        dorun::time_step_3d(*run, kSteps, out);
        out.str("");
      },
      [&] {
        return dorun::bench::LevelPairs{
            {f.u.g3(), f.u.g2()}, {f.v.g3(), f.v.g2()}, {f.w.g3(), f.w.g2()}};
      });
}
BENCHMARK(BM_Step3dCheck)
    ->Args({4, 6, 1})
    ->Args({4, 6, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Solve3d)
    ->Args({8, 6, 1})
    ->Args({8, 6, 2})
    ->Args({8, 6, 4})
    ->Args({8, 6, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Step3d)
    ->Args({8, 6, 1})
    ->Args({8, 6, 2})
    ->Args({8, 6, 4})
    ->Args({8, 6, 8})
    ->Args({8, 8, 1})
    ->Args({8, 8, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

BENCHMARK(BM_Step3dLarge)
    ->Args({16, 6, 1})
    ->Args({16, 6, 8})
    ->Args({16, 8, 1})
    ->Args({16, 8, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
