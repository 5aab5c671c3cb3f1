// SPDX-License-Identifier: GPL-2.0-or-later
// Re-interpolation of loaded fields: a field set on a square mesh of side x side elements
// of 7 x 7 nodes carried onto the mesh refined twice in each direction (4 side^2 elements),
// side 50 and 100 (2500 and 10^4 stored elements, 0.25 and 1 million target nodes): the
// location of every target node (once per load) and one field evaluated at the located
// points; then the change of order 7 -> 9 on 10^4 elements. Time per target node is
// reported: it stays about constant as the mesh grows (the search is not quadratic).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "mesh/elem_num_map.hpp"
#include "numerics/gll.hpp"
#include "output/field_reinterp.hpp"

namespace {

constexpr int kN = 7;

// Element-local coordinates of a side x side mesh of the unit square, n nodes per side,
// every element a slightly sheared square so that the mapping is not the identity.
struct SquareMesh {
  int nelem, n;
  std::vector<double> x, y;
  SquareMesh(int side, int n) : nelem(side * side), n(n) {
    std::vector<double> xi(static_cast<std::size_t>(n));
    dorun::calc_gll_pts(xi);
    dorun::ElemNumMap map;
    dorun::make_elem_num_map(map, 2, n);
    x.resize(std::size_t(nelem) * n * n);
    y.resize(x.size());
    for (int e = 0; e < nelem; ++e)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          const double s = (e % side + 0.5 * (xi[q] + 1.0)) / side;
          const double t = (e / side + 0.5 * (xi[p] + 1.0)) / side;
          const std::size_t k = std::size_t(e) * n * n + map(p, q);
          x[k] = s + 0.1 * t;
          y[k] = t;
        }
  }
  dorun::StoredMesh stored() const { return {2, nelem, n, x, y, {}}; }
  dorun::TargetNodes target() const { return {nelem, n * n, x, y, {}}; }
};

void BM_LocateOnRefinedMesh(benchmark::State& state) {
  const int side = int(state.range(0));
  const SquareMesh old_m(side, kN), new_m(2 * side, kN);
  std::int64_t missed = 0;
  for (auto _ : state) {
    const dorun::MeshReinterp r(old_m.stored(), new_m.target(), nullptr);
    missed = r.unlocated();
  }
  state.counters["unlocated"] = double(missed);
  state.counters["target_nodes"] = double(new_m.x.size());
  state.counters["per_node"] =
      benchmark::Counter(double(new_m.x.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_LocateOnRefinedMesh)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvaluateOneFieldOnRefinedMesh(benchmark::State& state) {
  const int side = int(state.range(0));
  const SquareMesh old_m(side, kN), new_m(2 * side, kN);
  const dorun::MeshReinterp r(old_m.stored(), new_m.target(), nullptr);
  std::vector<double> field(old_m.x.size()), out(new_m.x.size());
  for (std::size_t k = 0; k < field.size(); ++k) field[k] = std::sin(3.0 * old_m.x[k]) * old_m.y[k];
  for (auto _ : state) {
    r.apply(field, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["per_node"] =
      benchmark::Counter(double(new_m.x.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvaluateOneFieldOnRefinedMesh)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReinterpolateOrder7To9(benchmark::State& state) {
  const int nelem = int(state.range(0));
  std::vector<double> xi(9);
  dorun::calc_gll_pts(xi);
  dorun::ElemNumMap map;
  dorun::make_elem_num_map(map, 2, 9);
  const dorun::ElementLattice lat{2, 9, map.map, xi};
  const dorun::OrderReinterp order(lat, kN);
  std::vector<double> old_v(std::size_t(nelem) * kN * kN, 1.0), new_v(std::size_t(nelem) * 81);
  for (std::size_t k = 0; k < old_v.size(); ++k) old_v[k] = std::cos(0.001 * double(k));
  for (auto _ : state) {
    order.apply(old_v, new_v, nelem);
    benchmark::DoNotOptimize(new_v.data());
  }
  state.SetItemsProcessed(state.iterations() * nelem);
}
BENCHMARK(BM_ReinterpolateOrder7To9)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
