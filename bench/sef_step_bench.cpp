// SE/Fourier time steps: a Taylor-Green vortex in the x-z plane on a 16 x 16 element box
// (256 elements, 8 nodes per side) with 32 and 128 Fourier planes, set up once per case,
// then a block of steps per iteration, serial and on 8 threads. Reports the time per step,
// the share of the spanwise transforms (FFT) and of the nonlinear term as a whole, and the
// wall time of the mode loop per step (its speed-up is the serial value over the 8-thread
// one).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "core/run.hpp"
#include "fourier/se_fourier.hpp"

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
  dorun::get_cfg_info(*run, console);
  std::istringstream commands("fourier -n " + std::to_string(planes) + "\ninit\n");
  dorun::Interpreter ip(*run, commands, out);
  ip.read_commands();
  fs::current_path(here);
  fs::remove_all(dir);
  return run;
}

void BM_SeFourierSteps(benchmark::State& state) {
  const int planes = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  auto run = sef_run(planes);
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

}  // namespace
