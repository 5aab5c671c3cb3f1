// SPDX-License-Identifier: GPL-2.0-or-later
// The solver preparation of `init` on a planar 2D channel of side x side elements with 9
// Gauss-Lobatto-Legendre points per side (order 8), walls Dirichlet in velocity, an
// outlet, pressure Neumann elsewhere (p, u, v systems of one field):
//   BM_MakeInvMatrices/side/threads     the whole sequence (mass, derivatives, element
//                                       operators, condensation, assembly, factorisation);
//   BM_GlobalSystems/side/threads       assembly plus factorisation of the three systems;
//   BM_AssembleOnly/side                the assembly of the three systems alone.
// The factorisation share is (GlobalSystems - AssembleOnly) / MakeInvMatrices. The
// default sides are 16 and 32 (10^3 elements); DORUN_PREP_SIDE=100 adds the 10^4-element
// mesh.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "../tests/operators/op_test_mesh.hpp"
#include "../tests/operators/solver_test_mesh.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"

namespace {

constexpr int kPoints = 9;

struct Case {
  dorun::MeshData m;
  optest::ParamCsr pc;
  dorun::SpatialDerivsInput sd_in;
  dorun::LeInput le;
  // Condensed element boundary blocks of p, u, v (for the assembly-only benchmarks).
  std::array<std::vector<double>, 3> schur;
  std::array<std::vector<int>, 3> nmh, nmd;
};

// Silences the console (the solver prints to stdout) for the duration of a call.
template <class F>
void quietly(F&& f) {
  std::cout.flush();
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  f();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
}

const Case& get_case(int side) {
  static std::map<int, std::unique_ptr<Case>> cache;
  auto& c = cache[side];
  if (c) return *c;
  c = std::make_unique<Case>();
  // Bottom and top walls, inlet left, outlet right (digits s w v u p).
  c->m = sptest::channel(side, side, kPoints, {112, 112, 112, 332});
  optest::build_param_csr(c->pc, c->m);
  c->sd_in.dxi_csr = c->pc.views;
  c->sd_in.metrics = dorun::inverse_metrics_of(c->m);
  c->sd_in.local_x = c->m.geom.local_x;
  c->sd_in.local_y = c->m.geom.local_y;
  c->le.dt = 0.01;
  c->le.rkv = 100.0;
  c->le.counts = dorun::boundary_counts_of(c->m);
  // The condensed blocks of L (p) and L + lambda M (u, v), as the preparation forms them.
  const double lambda = 11.0 / 6.0 * 100.0 / 0.01;
  const dorun::VarNumbering* var[3] = {&c->m.var_bmaps.p, &c->m.var_bmaps.u, &c->m.var_bmaps.v};
  for (int v = 0; v < 3; ++v) {
    sptest::SplitBlocks s = sptest::split_operator(c->m, v == 0 ? 0.0 : lambda);
    dorun::BlockArray l;
    dorun::CondensationBlocks cb{s.ii, s.bb, s.bi, s.ib, &l, dorun::kInteriorInversionFailure[v]};
    std::ostringstream quiet;
    dorun::condense_element_blocks({&cb, nullptr, nullptr, nullptr, nullptr}, c->m.nbperel,
                                   c->m.niperel, c->m.nelem, 1, quiet);
    c->schur[v] = std::move(s.bb);
    c->nmh[v] = {var[v]->nhomog};
    c->nmd[v] = {var[v]->ndirichlet};
  }
  return *c;
}

std::array<dorun::SystemInput, 3> inputs(const Case& c) {
  const dorun::VarNumbering* var[3] = {&c.m.var_bmaps.p, &c.m.var_bmaps.u, &c.m.var_bmaps.v};
  const dorun::NodeElemLists* sort[3] = {&c.m.glbl_p_sort, &c.m.glbl_u_sort, &c.m.glbl_v_sort};
  std::array<dorun::SystemInput, 3> in;
  for (int v = 0; v < 3; ++v)
    in[v] = {c.schur[v],
             c.m.nbperel,
             c.m.nelem,
             var[v]->nbndry,
             c.nmh[v],
             c.nmd[v],
             {var[v]->bmap, sort[v]}};
  return in;
}

void BM_MakeInvMatrices(benchmark::State& st) {
  const Case& c = get_case(int(st.range(0)));
  const int threads = int(st.range(1));
  omp_set_num_threads(threads);
  dorun::Operators ops;
  dorun::SolverPrep sp;
  for (auto _ : st) {
    std::ostringstream out;
    quietly([&] { dorun::make_inv_matrices(sp, ops, c.m, {&c.sd_in, &c.le, threads}, out); });
  }
  st.counters["elements"] = c.m.nelem;
  st.counters["threads"] = threads;
  omp_set_num_threads(omp_get_num_procs());
}

void BM_GlobalSystems(benchmark::State& st) {
  const Case& c = get_case(int(st.range(0)));
  const int threads = int(st.range(1));
  omp_set_num_threads(threads);
  const auto in = inputs(c);
  const std::vector<double> freq{0.0};
  dorun::GlobalSystems gs;
  for (auto _ : st) {
    std::ostringstream out;
    quietly([&] {
      dorun::make_global_systems(gs, 0, 1, {&in[0], &in[1], &in[2], nullptr, nullptr}, freq,
                                 threads, out);
    });
  }
  st.counters["free_p"] = c.nmh[0][0];
  omp_set_num_threads(omp_get_num_procs());
}

void BM_AssembleOnly(benchmark::State& st) {
  const Case& c = get_case(int(st.range(0)));
  const auto in = inputs(c);
  dorun::CsrMatrix hh, hd;
  for (auto _ : st)
    for (int v = 0; v < 3; ++v) {
      const dorun::SchurBlocksView a{in[v].schur, in[v].nbperel, in[v].nelem};
      benchmark::DoNotOptimize(dorun::global_schur_compl(hh, hd, a, in[v].ntot, in[v].nmh[0],
                                                         in[v].nmd[0], v == 0 && in[v].nmd[0] == 0,
                                                         in[v].num, dorun::kViscousHelmholtzStats));
    }
}

// Sides 16 and 32 by default; the environment variable DORUN_PREP_SIDE adds one more
// (100 gives the 10^4-element case).
void sizes(benchmark::internal::Benchmark* b, bool with_threads) {
  std::vector<int> sides = {16, 32};
  if (const char* env = std::getenv("DORUN_PREP_SIDE")) sides.push_back(std::atoi(env));
  for (int side : sides) {
    if (with_threads) {
      b->Args({side, 1});
      b->Args({side, 8});
    } else {
      b->Args({side});
    }
  }
  b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_MakeInvMatrices)->Apply([](auto* b) { sizes(b, true); });
BENCHMARK(BM_GlobalSystems)->Apply([](auto* b) { sizes(b, true); });
BENCHMARK(BM_AssembleOnly)->Apply([](auto* b) { sizes(b, false); });

}  // namespace
