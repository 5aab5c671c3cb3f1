// SPDX-License-Identifier: GPL-2.0-or-later
// x and y derivatives of a field on a curved two-dimensional mesh, by each evaluation
// method (sparse, dense, tensor product through the dispatching functions), by the
// tensor-product kernel called directly and by the gradient function that forms both
// together. Points per second count every node of every element once per derivative.
//
// Two families: a 100 x 100 element mesh at 4, 8 and 12 nodes per side (dense copies left
// out there: they would take gigabytes), and
// a sweep over 2 to 16 nodes per side on 32 x 32 elements, the data behind the fixed
// choice of method by element order (deriv_method_for_order). The label names the method
// that choice takes for the order. Beside them the orders of the small runs (6 to 9 nodes)
// on 12 x 12 elements, whose data stay in the caches, curved and as a graded box of
// axis-parallel rectangles (the derivatives there take the diagonal metric terms alone).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "../tests/operators/op_test_mesh.hpp"
#include "numerics/element_kernels.hpp"
#include "operators/spatial_derivs.hpp"

namespace {

struct Setup {
  dorun::MeshData m;
  optest::ParamCsr pc;
  dorun::SpatialDerivs sd;
  std::vector<double> field;
  std::vector<double> global;  ///< a field by geometry node
};

// The curved annulus mesh, or with `box` a graded box of axis-parallel rectangles (whose
// elements take the diagonal metric terms alone).
const Setup& setup(int n, int side, bool dense, bool box = false) {
  static std::map<std::tuple<int, int, bool>, std::unique_ptr<Setup>> cache;
  auto& s = cache[{n, side, box}];
  if (!s) {
    s = std::make_unique<Setup>();
    const optest::Map2 graded = [](double a, double b) -> std::array<double, 2> {
      return {1.5 * a * a, 2.0 * b * (2.0 - b)};
    };
    s->m = box ? optest::grid_mesh(n, side, side, graded, false)
               : optest::grid_mesh(n, side, side, optest::annulus_map(), true);
    optest::build_derivs(s->sd, s->m, s->pc);
    // The sparse method's values stored at every order, as a run choosing it has them.
    dorun::store_deriv_values(s->sd);
    s->global.resize(s->m.nglobal_x);
    for (std::size_t g = 0; g < s->global.size(); ++g)
      s->global[g] = std::sin(s->m.geom.global_x[g]) * std::exp(s->m.geom.global_y[g]);
    s->field.resize(s->m.nelemental);
    for (std::size_t p = 0; p < s->field.size(); ++p)
      s->field[p] = std::sin(s->m.geom.local_x[p]) * std::exp(s->m.geom.local_y[p]);
  }
  if (dense && s->sd.d_full[0].empty()) {
    // Dense copies for the dense benchmark only.
    const std::size_t np = s->m.nperel;
    std::vector<double> vals;
    for (int d = 0; d < 2; ++d) {
      auto& f = s->sd.d_full[d];
      f.assign(np * np * s->m.nelem, 0.0);
      for (int e = 0; e < s->m.nelem; ++e) {
        const dorun::CsrView c = s->sd.d_csr(d, e, vals);
        for (std::size_t i = 0; i < np; ++i)
          for (int k = c.rowindex[i]; k < c.rowindex[i + 1]; ++k)
            f[np * np * e + i + np * c.col[k]] = c.val[k];
      }
    }
  }
  return *s;
}

const char* method_name(dorun::DerivMethod m) {
  switch (m) {
    case dorun::DerivMethod::kDense:
      return "choice: dense";
    case dorun::DerivMethod::kTensor:
      return "choice: tensor";
    default:
      return "choice: sparse";
  }
}

enum class Way { method, kernel, gradient, gathered };

void run(benchmark::State& state, dorun::DerivMethod meth, Way way, bool box = false) {
  const int n = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  const Setup& s = setup(n, side, meth == dorun::DerivMethod::kDense, box);
  dorun::SpatialDerivs& sd = const_cast<dorun::SpatialDerivs&>(s.sd);
  const dorun::DerivMethod fixed = sd.deriv_method;
  sd.deriv_method = meth;
  std::vector<double> out(s.m.nelemental), out2(s.m.nelemental);
  const std::size_t np = s.m.nperel;
  const std::span<const double> f(s.field);
  for (auto _ : state) {
    for (int e = 0; e < s.m.nelem; ++e) {
      const auto a = f.subspan(e * np, np);
      const auto o = std::span(out).subspan(e * np, np);
      const auto o2 = std::span(out2).subspan(e * np, np);
      if (way == Way::gradient) {
        dorun::grad_real(sd, e, a, o, o2);
        continue;
      }
      if (way == Way::gathered) {
        // The field by geometry node, read through the element's global numbers.
        dorun::grad_real_gathered(sd, e, s.global, std::span(s.m.global_number).subspan(e * np, np),
                                  o, o2);
        continue;
      }
      for (int d = 0; d < 2; ++d) {
        if (way == Way::kernel)
          (d == 0 ? dorun::ddx1 : dorun::ddy1)(sd.basis, sd.metrics, e, a, d == 0 ? o : o2);
        else
          dorun::deriv_real(sd, meth, d, e, a, d == 0 ? o : o2);
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(out2.data());
    benchmark::ClobberMemory();
  }
  sd.deriv_method = fixed;
  state.SetItemsProcessed(state.iterations() * 2 * int64_t(s.m.nelemental));
  state.SetLabel(method_name(fixed));
}

void BM_DerivSparse(benchmark::State& st) {
  run(st, dorun::DerivMethod::kSparse, Way::method);
}
void BM_DerivDense(benchmark::State& st) {
  run(st, dorun::DerivMethod::kDense, Way::method);
}
void BM_DerivTensor(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, Way::method);
}
void BM_TensorKernel(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, Way::kernel);
}
void BM_GradSparse(benchmark::State& st) {
  run(st, dorun::DerivMethod::kSparse, Way::gradient);
}
void BM_GradTensor(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, Way::gradient);
}
void BM_GradTensorGathered(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, Way::gathered);
}
void BM_DerivTensorBox(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, Way::method, true);
}
void BM_GradTensorBox(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, Way::gradient, true);
}

// The parametric derivatives alone (both directions of one element in tensor order), over
// the elements of a 12 x 12 mesh, whose values stay in the caches as in a small run's step.
void BM_TensorParam(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Setup& s = setup(n, 12, false);
  const dorun::TensorBasis& tb = s.sd.basis;
  const std::size_t np = s.m.nperel;
  std::vector<double> d1(s.m.nelemental), d2(s.m.nelemental);
  for (auto _ : state) {
    for (int e = 0; e < s.m.nelem; ++e)
      dorun::tensor_param_2d(n, tb.dij.data(), tb.dij_t.data(), s.field.data() + e * np,
                             d1.data() + e * np, d2.data() + e * np);
    benchmark::DoNotOptimize(d1.data());
    benchmark::DoNotOptimize(d2.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * int64_t(s.m.nelemental));
}

// The mass-weighted sums of the x and y derivatives of three fields of one numbering over
// a box of axis-parallel elements (16 x 16 at 9 nodes: the planes of the SE/Fourier box),
// as the nonlinear term forms them on a plane: range(1) = 1 one sweep of the elements for
// the three fields, 0 a sweep per field. The first entry of each unknown is written.
void BM_GatheredSums(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool together = state.range(1) != 0;
  const Setup& s = setup(n, 16, false, true);
  const std::size_t np = s.m.nperel, ng = s.global.size();
  const std::span<const int> gnum(s.m.global_number);
  std::vector<unsigned char> first(gnum.size(), 0);
  std::vector<char> seen(ng, 0);
  for (std::size_t i = 0; i < gnum.size(); ++i)
    if (!seen[gnum[i]]) seen[gnum[i]] = first[i] = 1;
  std::vector<double> w(gnum.size(), 0.25);
  std::array<std::vector<double>, 3> in, sx, sy;
  const double* pin[3];
  double* px[3];
  double* py[3];
  for (int f = 0; f < 3; ++f) {
    in[f] = s.global;
    for (double& v : in[f]) v += f;
    sx[f].resize(ng);
    sy[f].resize(ng);
    pin[f] = in[f].data();
    px[f] = sx[f].data();
    py[f] = sy[f].data();
  }
  for (auto _ : state) {
    for (int f0 = 0; f0 < 3; f0 += together ? 3 : 1)
      for (int e = 0; e < s.m.nelem; ++e)
        dorun::grad_real_gathered_add(s.sd, e, together ? 3 : 1, pin + f0, gnum.subspan(e * np, np),
                                      w.data() + e * np, first.data() + e * np, px + f0, py + f0);
    for (int f = 0; f < 3; ++f) benchmark::DoNotOptimize(sx[f].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 3 * int64_t(s.m.nelemental));
}

void large(benchmark::internal::Benchmark* b) {
  for (int n : {4, 8, 12}) b->Args({n, 100});
  b->Unit(benchmark::kMillisecond);
}
void sweep(benchmark::internal::Benchmark* b, int top) {
  for (int n = 2; n <= top; ++n) b->Args({n, 32});
  b->Unit(benchmark::kMicrosecond);
}
// The orders of the small two-dimensional runs (cylinder 6, cavity 8, Kovasznay 9) on a
// 12 x 12 mesh, whose fields and metrics stay in the caches.
void small(benchmark::internal::Benchmark* b) {
  for (int n = 6; n <= 9; ++n) b->Args({n, 12});
  b->Unit(benchmark::kMicrosecond);
}
void sweep16(benchmark::internal::Benchmark* b) {
  sweep(b, 16);
}
void sweep8(benchmark::internal::Benchmark* b) {
  sweep(b, 8);
}

BENCHMARK(BM_DerivSparse)->Apply(large)->Apply(sweep16);
BENCHMARK(BM_DerivDense)->Apply(sweep8);
BENCHMARK(BM_DerivTensor)->Apply(large)->Apply(sweep16);
BENCHMARK(BM_TensorKernel)->Apply(large);
BENCHMARK(BM_GradSparse)->Apply(sweep16);
BENCHMARK(BM_GradTensor)->Apply(sweep16)->Apply(small);
BENCHMARK(BM_DerivTensor)->Name("BM_DerivTensorSmall")->Apply(small);
BENCHMARK(BM_GradTensorGathered)->Apply(small);
BENCHMARK(BM_DerivTensorBox)->Apply(small);
BENCHMARK(BM_GradTensorBox)->Apply(small);
BENCHMARK(BM_TensorParam)->DenseRange(6, 9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatheredSums)->ArgsProduct({{9}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
