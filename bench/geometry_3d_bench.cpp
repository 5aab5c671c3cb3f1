// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up of hexahedral meshes: geometry numbering, derivative matrices, node geometry
// with curved faces and Jacobians, and the per-field numberings, on pipes of growing
// length at 7 nodes per element side (order 6). The cost must grow linearly with the
// element count; the largest case has 10^4 elements.
#include <benchmark/benchmark.h>

#include <sstream>

#include "../tests/mesh/mesh_fixtures.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/make_dxis.hpp"
#include "mesh/make_jacobians_3d.hpp"
#include "mesh/make_var_bmaps.hpp"

namespace {

// Argument: layers along the pipe, each an O-grid of 80 elements (4 x 4 square, 4 rings
// of 16) whose 16 wall faces are curved.
void BM_Startup3dPipe(benchmark::State& state) {
  const int nz = static_cast<int>(state.range(0));
  const dorun::MeshData mesh0 =
      dorun::testing::sweep_along_z(dorun::testing::disc_section(4, 4, 1.0), nz, 10.0, 2, 3, 7);
  const std::vector<int> curve = {1};
  std::ostringstream out;
  for (auto _ : state) {
    state.PauseTiming();
    dorun::MeshData mesh = mesh0;
    state.ResumeTiming();
    dorun::make_bmap(mesh);
    dorun::fill_gll_basis(mesh);
    dorun::make_dxis(mesh);
    dorun::make_jacobians_3d(mesh, out, curve);
    dorun::make_var_bmaps(
        mesh, false, [](int, int) { return false; }, out);
    benchmark::DoNotOptimize(mesh.geom.jacobians.data());
    out.str("");
  }
  state.counters["elements"] = mesh0.nelem;
  state.SetComplexityN(mesh0.nelem);
}
BENCHMARK(BM_Startup3dPipe)
    ->Arg(16)
    ->Arg(32)
    ->Arg(63)
    ->Arg(125)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
