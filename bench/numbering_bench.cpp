// SPDX-License-Identifier: GPL-2.0-or-later
// Geometry numbering of large structured hexahedral meshes: the vertex, edge and face
// matching passes must grow linearly with the element count.
#include <benchmark/benchmark.h>

#include "../tests/mesh/mesh_fixtures.hpp"
#include "mesh/global_numbering.hpp"
#include "mesh/make_bmap.hpp"

namespace {

// Argument: elements along each side (side^3 hexahedra), five nodes per element side.
void BM_MakeBmap3d(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  dorun::MeshData mesh = dorun::testing::hex_grid(side, side, side, 5);
  for (auto _ : state) {
    dorun::make_bmap(mesh);
    benchmark::DoNotOptimize(mesh.global_number.data());
  }
  state.counters["elements"] = mesh.nelem;
  state.SetComplexityN(mesh.nelem);
}
BENCHMARK(BM_MakeBmap3d)->Arg(10)->Arg(22)->Arg(47)->Unit(benchmark::kMillisecond)->Complexity();

// Node-to-element lists of one field on the same meshes.
void BM_NodeElemLists3d(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  dorun::MeshData mesh = dorun::testing::hex_grid(side, side, side, 5);
  dorun::make_bmap(mesh);
  dorun::NodeElemLists lists;
  for (auto _ : state) {
    dorun::make_node_elem_lists(lists, mesh.global_number, mesh.nglobal_x, mesh);
    benchmark::DoNotOptimize(lists.sort_elem.data());
  }
  state.counters["elements"] = mesh.nelem;
}
BENCHMARK(BM_NodeElemLists3d)->Arg(22)->Arg(47)->Unit(benchmark::kMillisecond);

}  // namespace
