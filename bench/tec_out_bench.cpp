// SPDX-License-Identifier: GPL-2.0-or-later
// The Tecplot flow-field writer (`tecp` with its default variables: velocity, pressure,
// vorticity) on channels of 50 x 50 and 100 x 100 elements at order 8 (9 nodes per
// side), at the element nodes and on 12 plotting points per edge; and the merge of
// shared plotting points alone, whose time per point must not grow with the mesh (the
// literal scan would grow with the square of the element count).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "../tests/output/tec_field_fixture.hpp"
#include "core/owner_views.hpp"
#include "output/tec_field.hpp"
#include "output/tec_plot_points.hpp"
#include "run/views.hpp"

namespace {

constexpr int kNodes = 9;

dorun::Run& field_run(int side) {
  static std::map<int, std::unique_ptr<dorun::Run>> cache;
  auto& r = cache[side];
  if (!r) {
    r = std::make_unique<dorun::Run>();
    tectest::prepare_field_run(*r, {.nx = side, .ny = side, .n = kNodes});
    tectest::set_flow(
        *r, [](double x, double y) { return std::sin(x) * std::cos(y); },
        [](double x, double y) { return -std::cos(x) * std::sin(y); }, {},
        [](double x, double y) { return x * y; });
  }
  return *r;
}

void BM_Tecp(benchmark::State& state) {
  dorun::Run& run = field_run(static_cast<int>(state.range(0)));
  dorun::TecBinRequest req;
  req.file_name = (std::filesystem::temp_directory_path() / "dorun_tecp_bench.plt").string();
  req.interp_pts = static_cast<int>(state.range(1));
  for (auto _ : state) {
    std::ostringstream out;
    if (!dorun::tec_bin(run.state, dorun::mesh_ops_of(run), dorun::fields_read_of(run),
                        run.functions, run.usrvars, run.tec, run.input_files, req, out))
      state.SkipWithError("no file written");
  }
  std::filesystem::remove(req.file_name);
  state.counters["elements"] = run.mesh.nelem;
}
BENCHMARK(BM_Tecp)
    ->ArgNames({"side", "points"})
    ->Args({50, -1})
    ->Args({100, -1})
    ->Args({100, 12})
    ->Unit(benchmark::kMillisecond);

void BM_MergePlottingPoints(benchmark::State& state) {
  const dorun::Run& run = field_run(static_cast<int>(state.range(0)));
  const dorun::MeshData& m = run.mesh;
  const dorun::TecInterpolation ti = dorun::make_tec_interpolation(m.xi, -1);
  const dorun::TecCells cells = dorun::make_tec_cells(2, m.nelem, ti.n);
  std::vector<float> x(cells.npoints), y(cells.npoints);
  dorun::tec_vec_interp(m, ti, 1, m.geom.local_x, x);
  dorun::tec_vec_interp(m, ti, 1, m.geom.local_y, y);
  for (auto _ : state)
    benchmark::DoNotOptimize(dorun::merge_tec_points(2, x, y, {}, cells.bndry_interp_nodes));
  // Seconds per plotting point: the same at both sizes when the merge is linear.
  state.counters["per_point"] =
      benchmark::Counter(double(cells.npoints), benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_MergePlottingPoints)
    ->ArgName("side")
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
