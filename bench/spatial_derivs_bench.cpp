// x and y derivatives of a field on a curved two-dimensional mesh of 100 x 100 elements,
// by each evaluation method (sparse, dense, tensor product through the dispatching
// functions) and by the tensor-product kernel called directly. Points per second count
// every node of every element once per derivative. The label names the method that the
// timed choice of make_spatial_derivs picked for the same mesh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "../tests/operators/op_test_mesh.hpp"
#include "operators/spatial_derivs.hpp"

namespace {

constexpr int kSide = 100;

struct Setup {
  dorun::MeshData m;
  optest::ParamCsr pc;
  dorun::SpatialDerivs sd;
  std::vector<double> field, out;
  dorun::DerivMethod chosen;
};

const Setup& setup(int n) {
  static std::map<int, std::unique_ptr<Setup>> cache;
  auto& s = cache[n];
  if (!s) {
    s = std::make_unique<Setup>();
    s->m = optest::grid_mesh(n, kSide, kSide, optest::annulus_map(), true);
    optest::build_derivs(s->sd, s->m, s->pc, std::int64_t(1) << 30);
    s->chosen = s->sd.deriv_method;
    // Dense copies for the dense benchmark, whatever the choice and the budget.
    const std::size_t np = s->m.nperel;
    for (int d = 0; d < 2; ++d) {
      auto& f = s->sd.d_full[d];
      f.assign(np * np * s->m.nelem, 0.0);
      for (int e = 0; e < s->m.nelem; ++e) {
        const dorun::CsrView c = s->sd.d_csr(d, e);
        for (std::size_t i = 0; i < np; ++i)
          for (int k = c.rowindex[i]; k < c.rowindex[i + 1]; ++k)
            f[np * np * e + i + np * c.col[k]] = c.val[k];
      }
    }
    s->field.resize(s->m.nelemental);
    for (std::size_t p = 0; p < s->field.size(); ++p)
      s->field[p] = std::sin(s->m.geom.local_x[p]) * std::exp(s->m.geom.local_y[p]);
    s->out.resize(s->m.nelemental);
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

void run(benchmark::State& state, dorun::DerivMethod meth, bool kernel) {
  const Setup& s = setup(static_cast<int>(state.range(0)));
  std::vector<double> out(s.m.nelemental);
  const std::size_t np = s.m.nperel;
  const std::span<const double> f(s.field);
  for (auto _ : state) {
    for (int e = 0; e < s.m.nelem; ++e) {
      const auto a = f.subspan(e * np, np);
      const auto o = std::span(out).subspan(e * np, np);
      for (int d = 0; d < 2; ++d) {
        if (kernel)
          (d == 0 ? dorun::ddx1 : dorun::ddy1)(s.sd.basis, s.sd.metrics, e, a, o);
        else
          dorun::deriv_real(s.sd, meth, d, e, a, o);
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * int64_t(s.m.nelemental));
  state.SetLabel(method_name(s.chosen));
}

void BM_DerivSparse(benchmark::State& st) {
  run(st, dorun::DerivMethod::kSparse, false);
}
void BM_DerivDense(benchmark::State& st) {
  run(st, dorun::DerivMethod::kDense, false);
}
void BM_DerivTensor(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, false);
}
void BM_TensorKernel(benchmark::State& st) {
  run(st, dorun::DerivMethod::kTensor, true);
}

BENCHMARK(BM_DerivSparse)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DerivDense)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DerivTensor)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TensorKernel)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
