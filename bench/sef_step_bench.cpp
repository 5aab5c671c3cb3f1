// SPDX-License-Identifier: GPL-2.0-or-later
// SE/Fourier time steps: a Taylor-Green vortex in the x-z plane on a 16 x 16 element box
// (256 elements, 8 nodes per side) with 32 and 128 Fourier planes, set up once per case,
// then a block of steps per iteration, serial and on 8 threads. Reports the time per step,
// the share of the spanwise transforms (FFT) and of the nonlinear term as a whole, and the
// mode-loop time per step that the phase accumulators give.
//
// The nonlinear term on its own, serial and on 8 threads. The mode loop on its own: its
// wall time per step on 1, 2, 4 and 8 threads (the speed-up is the 1-thread value over the
// n-thread one) and the cost of single modes run alone (mode 0 with the bordered pressure
// system, a middle mode, the highest mode). The memory-bandwidth bound is triad_bench's.
// On a shared machine run it with GOMP_SPINCOUNT=3000, as the program itself sets it:
// idle threads that spin long at a join otherwise take cores from the busy ones.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "fourier/se_fourier.hpp"
#include "fourier/sef_step_internal.hpp"
#include "fourier/span_dft.hpp"
#include "run/run.hpp"
#include "run/sef_driver.hpp"
#include "run/views.hpp"
#include "step_check_share.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 5;

std::unique_ptr<dorun::Run> sef_run(int planes) {
  const fs::path here = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("dorun_sef_bench_" + std::to_string(planes));
  fs::create_directories(dir);
  fs::current_path(dir);
  const fs::path script = fs::path(DORUN_SOURCE_DIR) / "scripts" / "make_box_mesh";
  const std::string mesh =
      "'" + script.string() + "' 16 16 --size 6.283185307179586 1 --grade 0 > box.msh";
  if (std::system(mesh.c_str()) != 0) std::abort();
  std::ofstream("dorun.cfg") << "mesh_file box.msh\ngvar_n 8\ngvar_rkv 100\ngvar_dt 0.002\n"
                                "btag 1 vel 1 'sin(x)*cos(z)' 0.0 '-cos(x)*sin(z)'\n"
                                "btag 3 vel 1 'sin(x)*cos(z)' 0.0 '-cos(x)*sin(z)'\n"
                                "btag 2 vel 4\nbtag 4 vel 4\nbtag 2 p 4\nbtag 4 p 4\n"
                                "gvar_init_field 'sin(x)*cos(z)' 0.0 '-cos(x)*sin(z)' 0.0\n";
  auto run = std::make_unique<dorun::Run>();
  std::istringstream console;
  std::ostringstream out;
  run->input.set_output(out);
  dorun::get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input,
                      run->flow, console);
  std::istringstream commands("fourier -n " + std::to_string(planes) + "\ninit\n");
  dorun::Interpreter ip(*run, commands, out);
  ip.read_commands();
  fs::current_path(here);
  fs::remove_all(dir);
  return run;
}

// The run of a case (planes, threads) on that many threads, stepped once: the work
// arrays of the nonlinear term and of the mode loop are sized (and their pages touched)
// by the first step, which the timed steps should not carry.
std::unique_ptr<dorun::Run> stepped_run(const benchmark::State& state) {
  omp_set_num_threads(static_cast<int>(state.range(1)));
  auto run = sef_run(static_cast<int>(state.range(0)));
  std::ostringstream out;
  dorun::time_step_fourier3d(*run, 1, out);
  return run;
}

void BM_SeFourierSteps(benchmark::State& state) {
  auto run = stepped_run(state);
  std::ostringstream out;
  run->state.timers = dorun::StepTimers{};
  double wall = 0.0;
  for (auto _ : state) {
    const double t0 = omp_get_wtime();
    dorun::time_step_fourier3d(*run, kSteps, out);
    wall += omp_get_wtime() - t0;
    out.str("");
  }
  const double steps = double(state.iterations()) * kSteps;
  const auto& tm = run->state.timers;
  state.counters["s_per_step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["fft_share"] = tm.time_dft / wall;
  // The nonlinear term (its transforms included) is timed into time_adv by the driver,
  // the explicit substeps of the modes add a little to it.
  state.counters["nonlinear_share"] = tm.time_adv / wall;
  state.counters["mode_loop_s_per_step"] = (tm.time_press + tm.time_diff) / steps;
  state.counters["modes"] = run->state.nfourier_planes / 2 + 1;
}
BENCHMARK(BM_SeFourierSteps)
    ->Args({32, 1})
    ->Args({32, 8})
    ->Args({128, 1})
    ->Args({128, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The divergence check's share of a step (step_check_share.hpp): the modes' real and
// imaginary parts as reals.
void BM_SeFourierStepCheck(benchmark::State& state) {
  auto run = stepped_run(state);
  std::ostringstream out;
  const auto reals = [](const dorun::ModeArray& m) {
    return std::span<const double>(reinterpret_cast<const double*>(m.a.data()), 2 * m.a.size());
  };
  dorun::SeFourier& sef = run->sef;
  dorun::bench::step_check_share(
      state, *run, kSteps,
      [&] {
        dorun::time_step_fourier3d(*run, kSteps, out);
        out.str("");
      },
      [&] {
        dorun::bench::LevelPairs p;
        for (const dorun::ModeLevels* l : {&sef.u, &sef.v, &sef.w})
          p.emplace_back(reals(l->g[3]), reals(l->g[2]));
        return p;
      });
}
BENCHMARK(BM_SeFourierStepCheck)
    ->Args({32, 1})
    ->Args({32, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU time of the calling thread (time it ran, whatever else the machine runs).
double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The mode loop alone, the nonlinear term of a step in place: wall time per loop on the
// given threads, as the step runs it (the task list); the phase shares of a serial pass
// and the serial cost of single modes (mode 0 with the bordered pressure system, a middle
// mode, the highest mode), from which the loop's ideal speed-up can be judged.
void BM_SeFourierModeLoop(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  auto run = stepped_run(state);
  const int nm = run->sef.nmodes(run->state.nfourier_planes);
  dorun::SefStepCall c(run->state, run->state.timers, dorun::mesh_ops_of(*run), run->cfg, run->sef);
  dorun::prepare_step_call(c, *run, nm);
  dorun::SeFourier& sef = run->sef;
  dorun::advection_rhs_se_fourier(c.state, c.timers, c.mesh_ops, c.sef, sef.u.g[3], sef.v.g[3],
                                  sef.w.g[3], c.fu, c.fv, c.fw);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  std::vector<dorun::SefModeWork> works(static_cast<std::size_t>(threads));
  dorun::mode_loop(c, works, nm);  // sizes the work sets
  for (auto _ : state) dorun::mode_loop(c, works, nm);
  omp_set_num_threads(saved);
  run->state.timers = dorun::StepTimers{};
  const double s0 = thread_cpu(), w0 = omp_get_wtime();
  for (int k = 0; k < nm; ++k) dorun::advance_mode(c, k, works[0]);
  const double serial = thread_cpu() - s0, serial_wall = omp_get_wtime() - w0;
  const dorun::StepTimers& tm = run->state.timers;
  state.counters["modes"] = nm;
  state.counters["serial_cpu_ms"] = 1e3 * serial;
  state.counters["explicit_share"] = tm.time_adv / serial_wall;
  state.counters["press_share"] = tm.time_press / serial_wall;
  state.counters["diff_share"] = tm.time_diff / serial_wall;
  state.counters["solve_share"] = (tm.time_solve_press + tm.time_solve_diff) / serial_wall;
  for (const auto& [name, k] : {std::pair<const char*, int>{"mode0_cpu_ms", 0},
                                {"mode_mid_cpu_ms", nm / 2},
                                {"mode_last_cpu_ms", nm - 1}}) {
    const int reps = 5;
    const double t0 = thread_cpu();
    for (int r = 0; r < reps; ++r) dorun::advance_mode(c, k, works[0]);
    state.counters[name] = 1e3 * (thread_cpu() - t0) / reps;
  }
}
BENCHMARK(BM_SeFourierModeLoop)
    ->ArgsProduct({{32, 128}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The nonlinear term alone (transforms, in-plane derivatives on the planes and products)
// of the box's first step, on 1 and 8 threads: wall time per call.
void BM_SeFourierNonlinear(benchmark::State& state) {
  auto run = stepped_run(state);
  const int nm = run->sef.nmodes(run->state.nfourier_planes);
  dorun::SefStepCall c(run->state, run->state.timers, dorun::mesh_ops_of(*run), run->cfg, run->sef);
  dorun::prepare_step_call(c, *run, nm);
  dorun::SeFourier& sef = run->sef;
  for (auto _ : state)
    dorun::advection_rhs_se_fourier(c.state, c.timers, c.mesh_ops, c.sef, sef.u.g[3], sef.v.g[3],
                                    sef.w.g[3], c.fu, c.fv, c.fw);
  benchmark::DoNotOptimize(c.fu.a.data());
}
BENCHMARK(BM_SeFourierNonlinear)
    ->ArgsProduct({{32, 128}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The spanwise transforms of the nonlinear term for one field of the 16 x 16 box at 9
// nodes (16641 unknowns), serial: the values and z derivatives to the planes and the
// products back, by the direct sums (range(1) = 1) or by FFTW as the nonlinear term used
// it (0: spectra filled from the modes, two backward transforms, one forward and the kept
// modes copied out). range(0) is L: 18 and 34 planes for 16 and 32 (NF + 2), 49 for 32
// under the two-thirds rule.
void BM_SpanTransforms(benchmark::State& state) {
  const int l = static_cast<int>(state.range(0)), n = 16641;
  const int nm = l % 2 == 0 ? l / 2 : (l - 1) / 3 + 1, lc = l / 2 + 1;
  const bool direct = state.range(1) != 0;
  std::vector<double> kappa(static_cast<std::size_t>(nm));
  for (int m = 0; m < nm; ++m) kappa[std::size_t(m)] = m;
  std::vector<dorun::Complex> modes(std::size_t(n) * nm), back(modes.size()),
      c0(std::size_t(n) * lc), c3(c0.size());
  for (std::size_t i = 0; i < modes.size(); ++i)
    modes[i] = dorun::Complex(std::sin(0.1 * double(i)), std::cos(0.3 * double(i)));
  std::vector<double> f(std::size_t(n) * l), fz(f.size());
  dorun::SpanDft dft;
  dft.make(l, nm, kappa);
  dorun::PlaneTransform fft;
  if (!fft.make(n, l)) std::abort();
  for (auto _ : state) {
    if (direct) {
      dft.to_planes(modes.data(), std::size_t(n), 0, n, f.data(), fz.data());
      dft.to_modes(f.data(), std::size_t(n), 0, n, back.data());
    } else {
      for (int k = 0; k < lc; ++k)
        for (int j = 0; j < n; ++j) {
          const std::size_t i = std::size_t(k) * n + j;
          c0[i] = k < nm ? modes[i] : dorun::Complex(0.0, 0.0);
          c3[i] = k < nm ? dorun::Complex(0.0, kappa[std::size_t(k)]) * modes[i]
                         : dorun::Complex(0.0, 0.0);
        }
      fft.backward(c0.data(), f.data());
      fft.backward(c3.data(), fz.data());
      fft.forward(f.data(), c0.data());
      std::copy_n(c0.begin(), back.size(), back.begin());
    }
    benchmark::DoNotOptimize(back.data());
  }
}
BENCHMARK(BM_SpanTransforms)
    ->ArgsProduct({{18, 34, 49}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
