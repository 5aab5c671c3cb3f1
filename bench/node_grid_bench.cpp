// SPDX-License-Identifier: GPL-2.0-or-later
// Nearest-node queries of the extremum search: the bucket grid against the full scan on
// square meshes of 10^3 and 10^4 elements of 8 x 8 nodes (about 64 10^3 and 64 10^4 nodes).
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "mesh/domain_interp.hpp"
#include "mesh/node_grid.hpp"

namespace {

struct Nodes {
  int nelem, nperel = 64;
  std::vector<double> x, y;
  explicit Nodes(int side) : nelem(side * side) {
    for (int e = 0; e < nelem; ++e)
      for (int k = 0; k < nperel; ++k) {
        x.push_back(e % side + (k % 8) / 7.0);
        y.push_back(e / side + (k / 8) / 7.0);
      }
  }
};

std::vector<std::array<double, 2>> queries(int side) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(0.0, side);
  std::vector<std::array<double, 2>> q(1000);
  for (auto& p : q) p = {u(gen), u(gen)};
  return q;
}

void BM_NearestNodeGrid(benchmark::State& state) {
  const Nodes n(int(state.range(0)));
  const dorun::NodeGrid grid(2, n.nelem, n.nperel, n.x, n.y, {});
  const auto q = queries(int(state.range(0)));
  for (auto _ : state)
    for (const auto& p : q) benchmark::DoNotOptimize(grid.nearest(p));
  state.SetItemsProcessed(state.iterations() * q.size());
}
BENCHMARK(BM_NearestNodeGrid)->Arg(32)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_NearestNodeFullScan(benchmark::State& state) {
  const Nodes n(int(state.range(0)));
  const auto q = queries(int(state.range(0)));
  for (auto _ : state)
    for (const auto& p : q)
      benchmark::DoNotOptimize(
          dorun::get_closest_el_coord_from_phys(2, n.nelem, n.nperel, n.x, n.y, {}, p));
  state.SetItemsProcessed(state.iterations() * q.size());
}
BENCHMARK(BM_NearestNodeFullScan)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
