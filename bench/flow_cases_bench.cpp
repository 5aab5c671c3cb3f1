// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-run benchmark cases of bench/cases/cases.txt (the lid-driven cavity on 12 x 12 and
// 16 x 16 elements at 8 nodes per side, Kovasznay flow on 16 x 16 to 64 x 64 elements at
// 9 and 13 nodes, the cylinder wake on 80 and 212 elements): each case is set up once per
// thread count (1, 2, 4, 8), then a block of its time steps is timed per iteration.
// Reports wall time per step. scripts/bench_cases runs the same cases through the dorun
// binary and adds init time and peak memory.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/get_cfg_info.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"

namespace {

namespace fs = std::filesystem;

// The cases beside this source; a relative source path (a compiler cache may shorten it)
// is taken from the build directory, where the benchmark binary lives.
fs::path cases_dir() {
  const fs::path src = fs::path(__FILE__).parent_path() / "cases";
  if (src.is_absolute()) return src;
  return fs::canonical("/proc/self/exe").parent_path() / src;
}

const fs::path kCases = cases_dir();

struct Case {
  std::string name, folder, mesh;
  int n = 0, steps = 0;
  std::string commands;  // before init, ";" separated
};

std::vector<Case> read_cases() {
  std::vector<Case> cases;
  std::ifstream in(kCases / "cases.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    Case c;
    row >> c.name >> c.folder >> c.mesh >> c.n >> c.steps;
    std::getline(row >> std::ws, c.commands);
    if (c.commands == "-") c.commands.clear();
    cases.push_back(c);
  }
  return cases;
}

// A scratch directory with the case's configuration (mesh and order set) and mesh.
fs::path prepare(const Case& c) {
  const fs::path dir = fs::temp_directory_path() / ("dorun_bench_" + c.name);
  fs::create_directories(dir);
  fs::copy_file(kCases / c.folder / c.mesh, dir / c.mesh, fs::copy_options::overwrite_existing);
  std::ifstream in(kCases / c.folder / "dorun.cfg");
  std::ofstream out(dir / "dorun.cfg");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("mesh_file ", 0) == 0) line = "mesh_file " + c.mesh;
    if (line.rfind("gvar_n ", 0) == 0) line = "gvar_n " + std::to_string(c.n);
    out << line << '\n';
  }
  return dir;
}

void BM_FlowCase(benchmark::State& state, const Case& c) {
  omp_set_num_threads(static_cast<int>(state.range(0)));
  const fs::path here = fs::current_path();
  fs::current_path(prepare(c));
  auto run = std::make_unique<dorun::Run>();
  std::ostringstream out;
  run->input.set_output(out);
  std::string commands = c.commands;
  for (char& ch : commands)
    if (ch == ';') ch = '\n';
  std::istringstream console;
  dorun::get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input,
                      run->flow, console);
  // The cases' commands only set the advection form and the time order.
  if (commands.find("advect convective") != std::string::npos)
    run->state.advection_form = dorun::kAdvConvective;
  if (commands.find("order -v 2") != std::string::npos) {
    run->state.ti_order = 2;
    run->state.ti_order_m1 = 1;
  }
  dorun::init_for_stepping(*run, out);
  run->state.initialised = true;
  fs::current_path(here);
  for (auto _ : state) {
    dorun::time_step_2d(*run, c.steps, true, out);
    out.str("");
  }
  state.counters["s_per_step"] =
      benchmark::Counter(double(state.iterations()) * c.steps,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool registered = [] {
  for (const Case& c : read_cases()) {
    auto* b = benchmark::RegisterBenchmark(("BM_FlowCase/" + c.name).c_str(),
                                           [c](benchmark::State& s) { BM_FlowCase(s, c); });
    b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return true;
}();

}  // namespace
