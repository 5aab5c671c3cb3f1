// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmarks of the numerical core on condensed 2D Laplacian and Helmholtz systems of a
// structured quadrilateral mesh of order 8 (9 GLL points per side):
//   - factorisation and solve through the DirectSolver facade against plain CHOLMOD on
//     the same matrix (the facade should add under 5% per solve);
//   - one static-condensation solve of the whole field;
//   - the sparse coupling product and a CSR sum of element derivative matrices.
// Sizes: 25 x 25 elements (about 10^4 boundary unknowns) and 80 x 80 (about 10^5); the
// solve also on 32 x 32 elements on 1, 2, 4 and 8 threads (the mesh of the Kovasznay
// benchmark case kovasznay32_9).
#include <benchmark/benchmark.h>
#include <cholmod.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "../tests/numerics/condensation_problem.hpp"
#include "numerics/csr_matrix.hpp"
#include "numerics/direct_solver.hpp"
#include "numerics/element_kernels.hpp"
#include "numerics/static_condensation.hpp"

namespace {

using dorun::testing_problem::CondensationProblem;

constexpr int kOrderPoints = 9;

// Problems are built once per (size, lambda) and shared by the benchmarks.
const CondensationProblem& problem(int elems_per_side, double lambda, int points = kOrderPoints) {
  static std::map<std::tuple<int, double, int>, std::unique_ptr<CondensationProblem>> cache;
  auto& slot = cache[{elems_per_side, lambda, points}];
  if (!slot) {
    slot = std::make_unique<CondensationProblem>(
        dorun::testing_problem::make_problem(elems_per_side, elems_per_side, points, lambda, true));
  }
  return *slot;
}

// Set-up prints its kind and statistics lines; keep them out of the benchmark table.
void quiet_prep(dorun::DirectSolver& h, const dorun::CsrMatrix& a) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dorun::prep_lud_csr(h, a, true, 1);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
}

double lambda_of(const benchmark::State& st) {
  return st.range(1) == 0 ? 0.0 : 10.0;
}

void BM_FacadeFactorise(benchmark::State& st) {
  const CondensationProblem& p = problem(int(st.range(0)), lambda_of(st));
  for (auto _ : st) {
    dorun::DirectSolver h;
    quiet_prep(h, p.ahh);
    benchmark::DoNotOptimize(h.factor_nnz());
  }
  st.counters["unknowns"] = p.sizes.nmh;
}

// Third argument: threads of the tree-parallel substitution; fourth: the right-hand
// sides solved together (velocity components sharing one operator).
void facade_solve(benchmark::State& st, const CondensationProblem& p, int threads, int ncols) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  dorun::DirectSolver h;
  quiet_prep(h, p.ahh);
  const auto b = dorun::testing_problem::random_vector(std::size_t(p.sizes.nmh) * ncols, 1);
  std::vector<double> x(b.size());
  for (auto _ : st) {
    h.solve(b, x, ncols);
    benchmark::DoNotOptimize(x.data());
  }
  st.counters["unknowns"] = p.sizes.nmh;
  st.counters["factor_nnz"] = double(h.factor_nnz());
  omp_set_num_threads(saved);
}

void BM_FacadeSolve(benchmark::State& st) {
  facade_solve(st, problem(int(st.range(0)), lambda_of(st)), int(st.range(2)), int(st.range(3)));
}

// One thread on the mesh and order of the cavity case cavity12 (12 x 12 elements of 8
// points per side), whose solves are small enough that each supernode's fixed costs show.
void BM_SmallFacadeSolve(benchmark::State& st) {
  facade_solve(st, problem(int(st.range(0)), lambda_of(st), 8), 1, int(st.range(2)));
}

// The same factorisation and solve calling CHOLMOD directly, as the reference.
void BM_PlainCholmodSolve(benchmark::State& st) {
  const CondensationProblem& p = problem(int(st.range(0)), lambda_of(st));
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  const int n = p.sizes.nmh;
  // Upper-triangle CSR read as CSC is the lower triangle.
  cholmod_sparse a{};
  a.nrow = a.ncol = std::size_t(n);
  a.nzmax = p.ahh.col.size();
  a.p = const_cast<int*>(p.ahh.rowindex.data());
  a.i = const_cast<int*>(p.ahh.col.data());
  a.x = const_cast<double*>(p.ahh.val.data());
  a.stype = -1;
  a.itype = CHOLMOD_INT;
  a.xtype = CHOLMOD_REAL;
  a.dtype = CHOLMOD_DOUBLE;
  a.sorted = 1;
  a.packed = 1;
  cholmod_factor* l = cholmod_analyze(&a, &c);
  cholmod_factorize(&a, l, &c);
  cholmod_dense* b = cholmod_ones(std::size_t(n), 1, CHOLMOD_REAL, &c);
  cholmod_dense *x = nullptr, *y = nullptr, *e = nullptr;
  for (auto _ : st) {
    cholmod_solve2(CHOLMOD_A, l, b, nullptr, &x, nullptr, &y, &e, &c);
    benchmark::DoNotOptimize(x->x);
  }
  cholmod_free_dense(&x, &c);
  cholmod_free_dense(&y, &c);
  cholmod_free_dense(&e, &c);
  cholmod_free_dense(&b, &c);
  cholmod_free_factor(&l, &c);
  cholmod_finish(&c);
  st.counters["unknowns"] = n;
}

void BM_StatCondReal(benchmark::State& st) {
  const CondensationProblem& p = problem(int(st.range(0)), lambda_of(st));
  dorun::DirectSolver h;
  quiet_prep(h, p.ahh);
  const auto f = dorun::testing_problem::random_vector(p.sizes.nglbl, 2);
  std::vector<double> u(f.size(), 0.0);
  dorun::StatCondWork work;
  double t = 0;
  const bool parallel = st.range(2) != 0;
  for (auto _ : st) {
    dorun::stat_cond_real(f, u, p.sizes, h, p.ahd, p.blocks, p.loc_bmap, t, parallel, work);
    benchmark::DoNotOptimize(u.data());
  }
  st.counters["unknowns"] = p.sizes.nglbl;
  st.counters["solve_share"] = t / (st.iterations() > 0 ? double(st.iterations()) : 1.0);
}

// The element kernels of a condensation solve over a whole mesh of elements, as a step
// runs them: arguments nodes per side, columns (right-hand sides sharing the operator),
// elements. 144 and 256 elements are the cavity and 16 x 16 box meshes, whose blocks
// live in the last-level cache; 4 elements fit the first levels and show the kernel's
// arithmetic alone.
struct ElementBlocks {
  int nb, ni, nelem;
  std::vector<double> inv, lc, fi, ub, ui, prod;
  ElementBlocks(int n, int nc, int nelem_)
      : nb(4 * (n - 1)),
        ni((n - 2) * (n - 2)),
        nelem(nelem_),
        inv(dorun::testing_problem::random_vector(std::size_t(ni) * (ni + 1) / 2 * nelem_, 5)),
        lc(dorun::testing_problem::random_vector(std::size_t(nb) * ni * nelem_, 6)),
        fi(dorun::testing_problem::random_vector(std::size_t(ni) * nelem_ * nc, 7)),
        ub(dorun::testing_problem::random_vector(std::size_t(nb) * nelem_ * nc, 8)),
        ui(fi.size()),
        prod(ub.size()) {}
};

// Column pointers of element e's nc columns of `a` (ld values an element column).
template <class T>
void element_columns(T* a, int ld, int nc, int e, T** out) {
  for (int c = 0; c < nc; ++c) out[c] = a + std::size_t(ld) * (std::size_t(e) * nc + c);
}

void BM_RecoverElements(benchmark::State& st) {
  const int nc = int(st.range(1));
  ElementBlocks b(int(st.range(0)), nc, int(st.range(2)));
  const std::size_t tri = std::size_t(b.ni) * (b.ni + 1) / 2;
  std::vector<const double*> fi(std::size_t(nc) * b.nelem);
  std::vector<double*> ui(fi.size());
  for (int e = 0; e < b.nelem; ++e) {
    element_columns<const double>(b.fi.data(), b.ni, nc, e, fi.data() + std::size_t(e) * nc);
    element_columns<double>(b.ui.data(), b.ni, nc, e, ui.data() + std::size_t(e) * nc);
  }
  for (auto _ : st) {
    for (int e = 0; e < b.nelem; ++e)
      dorun::recover_element_columns(
          b.inv.data() + tri * e, b.lc.data() + std::size_t(b.nb) * b.ni * e, b.nb, b.ni,
          fi.data() + std::size_t(e) * nc, b.ub.data() + std::size_t(b.nb) * e * nc, nc,
          ui.data() + std::size_t(e) * nc);
    benchmark::DoNotOptimize(b.ui.data());
  }
  st.counters["elements/s"] =
      benchmark::Counter(double(b.nelem) * st.iterations(), benchmark::Counter::kIsRate);
}

// The recovery of a mesh whose elements share one pair of blocks (a uniform box), as
// the condensation solve runs it: arguments nodes per side, columns an element, elements,
// and 0 for the kernel of one element's columns element by element, 1 for the shared
// kernel over the elements of a batch at a time.
void BM_RecoverSharedBlocks(benchmark::State& st) {
  const int nc = int(st.range(1));
  ElementBlocks b(int(st.range(0)), nc, int(st.range(2)));
  const bool shared = st.range(3) != 0;
  std::vector<const double*> fi(std::size_t(nc) * b.nelem);
  std::vector<double*> ui(fi.size());
  for (int e = 0; e < b.nelem; ++e) {
    element_columns<const double>(b.fi.data(), b.ni, nc, e, fi.data() + std::size_t(e) * nc);
    element_columns<double>(b.ui.data(), b.ni, nc, e, ui.data() + std::size_t(e) * nc);
  }
  // As the solve batches them: whole elements, at most 32 columns, a multiple of eight
  // columns where one fits.
  int per = std::max(32 / nc, 1);
  for (int m = per; m > 0; --m)
    if (m * nc % dorun::kSharedRecoveryColumns == 0) {
      per = m;
      break;
    }
  std::vector<double> work(std::size_t(2 * b.ni + b.nb) * dorun::kSharedRecoveryColumns);
  for (auto _ : st) {
    for (int e = 0; e < b.nelem; e += shared ? per : 1) {
      const std::size_t c0 = std::size_t(e) * nc;
      const int m = shared ? std::min(per, b.nelem - e) : 1;
      if (shared) {
        dorun::recover_shared_element_columns(b.inv.data(), b.lc.data(), b.nb, b.ni, m * nc,
                                              fi.data() + c0, b.ub.data() + std::size_t(b.nb) * c0,
                                              ui.data() + c0, work.data());
      } else {
        dorun::recover_element_columns(b.inv.data(), b.lc.data(), b.nb, b.ni, fi.data() + c0,
                                       b.ub.data() + std::size_t(b.nb) * c0, nc, ui.data() + c0);
      }
    }
    benchmark::DoNotOptimize(b.ui.data());
  }
  st.counters["elements/s"] =
      benchmark::Counter(double(b.nelem) * st.iterations(), benchmark::Counter::kIsRate);
  st.counters["GFlop/s"] =
      benchmark::Counter(2.0 * b.ni * (b.ni + b.nb) * nc * double(b.nelem) * st.iterations() * 1e-9,
                         benchmark::Counter::kIsRate);
}

void BM_CondenseElements(benchmark::State& st) {
  const int nc = int(st.range(1));
  ElementBlocks b(int(st.range(0)), nc, int(st.range(2)));
  std::vector<const double*> fi(std::size_t(nc) * b.nelem);
  for (int e = 0; e < b.nelem; ++e)
    element_columns<const double>(b.fi.data(), b.ni, nc, e, fi.data() + std::size_t(e) * nc);
  for (auto _ : st) {
    for (int e = 0; e < b.nelem; ++e)
      dorun::condense_element_columns(
          b.lc.data() + std::size_t(b.nb) * b.ni * e, b.nb, b.ni, fi.data() + std::size_t(e) * nc,
          nc, b.prod.data() + std::size_t(b.nb) * e * nc, std::size_t(b.nb));
    benchmark::DoNotOptimize(b.prod.data());
  }
  st.counters["elements/s"] =
      benchmark::Counter(double(b.nelem) * st.iterations(), benchmark::Counter::kIsRate);
}

void element_kernel_args(benchmark::internal::Benchmark* b) {
  for (int n : {6, 8, 9})
    for (int nc : {1, 2})
      for (int nelem : {4, 256}) b->Args({n, nc, nelem});
  b->Unit(benchmark::kMicrosecond);
}

void BM_CsrCouplingProduct(benchmark::State& st) {
  const CondensationProblem& p = problem(int(st.range(0)), 0.0);
  const auto ud = dorun::testing_problem::random_vector(p.sizes.nmd, 3);
  std::vector<double> y(std::size_t(p.sizes.nmh));
  for (auto _ : st) {
    dorun::matmul_csr_vect(p.ahd, ud, p.sizes.nmh, y);
    benchmark::DoNotOptimize(y.data());
  }
  st.counters["nnz"] = p.ahd.nnz();
}

void BM_CsrSystemProduct(benchmark::State& st) {
  const CondensationProblem& p = problem(int(st.range(0)), 0.0);
  const auto x = dorun::testing_problem::random_vector(p.sizes.nmh, 4);
  std::vector<double> y(x.size());
  for (auto _ : st) {
    dorun::matmul_csr_vect(p.ahh, x, p.sizes.nmh, y);
    benchmark::DoNotOptimize(y.data());
  }
  st.counters["nnz"] = p.ahh.nnz();
}

void BM_CsrSumOfScaledDerivatives(benchmark::State& st) {
  // Element derivative operator as the spatial-derivative set-up forms it:
  // diag(z1) D1 + diag(z2) D2 on one element of n x n nodes.
  const int q = int(st.range(0));
  const int npe = q * q;
  dorun::CsrMatrix d1, d2;
  dorun::init_csr(d1, npe);
  dorun::init_csr(d2, npe);
  std::vector<int> cols(q);
  std::vector<double> vals(q, 0.5);
  for (int r = 0; r < npe; ++r) {
    for (int k = 0; k < q; ++k) cols[k] = (r / q) * q + k;
    dorun::set_row_csr(d1, r, cols, vals);
    for (int k = 0; k < q; ++k) cols[k] = k * q + r % q;
    dorun::set_row_csr(d2, r, cols, vals);
  }
  dorun::trim_csr(d1);
  dorun::trim_csr(d2);
  const auto z1 = dorun::testing_problem::random_vector(npe, 5);
  const auto z2 = dorun::testing_problem::random_vector(npe, 6);
  for (auto _ : st) {
    dorun::CsrMatrix a = dorun::matmul_diag_csr(z1, d1, npe);
    dorun::CsrMatrix b = dorun::matmul_diag_csr(z2, d2, npe);
    dorun::CsrMatrix s;
    dorun::csr_plus_csr(a, b, s, npe, npe, 2 * npe * q);
    dorun::trim_csr(s);
    benchmark::DoNotOptimize(s.val.data());
  }
}

}  // namespace

// Arguments: elements per side, Helmholtz (1) or Laplacian (0) [, parallel element loops].
BENCHMARK(BM_FacadeFactorise)
    ->Args({25, 0})
    ->Args({25, 1})
    ->Args({80, 0})
    ->Args({80, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FacadeSolve)
    ->Args({25, 0, 1, 1})
    ->Args({25, 1, 1, 1})
    ->Args({80, 0, 1, 1})
    ->Args({80, 1, 1, 1})
    ->Args({32, 1, 1, 1})
    ->Args({32, 1, 2, 1})
    ->Args({32, 1, 4, 1})
    ->Args({32, 1, 8, 1})
    ->Args({32, 1, 1, 2})
    ->Args({32, 1, 8, 2})
    ->Args({32, 1, 1, 3})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// Arguments: elements per side, Helmholtz or Laplacian, right-hand sides.
BENCHMARK(BM_SmallFacadeSolve)
    ->Args({12, 0, 1})
    ->Args({12, 1, 1})
    ->Args({12, 1, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCholmodSolve)
    ->Args({25, 0})
    ->Args({25, 1})
    ->Args({32, 1})
    ->Args({80, 0})
    ->Args({80, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatCondReal)
    ->Args({25, 1, 0})
    ->Args({25, 1, 1})
    ->Args({80, 1, 0})
    ->Args({80, 1, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecoverElements)->Apply(element_kernel_args);
BENCHMARK(BM_CondenseElements)->Apply(element_kernel_args);
BENCHMARK(BM_RecoverSharedBlocks)
    ->ArgsProduct({{8, 9}, {1, 2, 6}, {256}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CsrCouplingProduct)->Arg(25)->Arg(80)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CsrSystemProduct)->Arg(25)->Arg(80)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CsrSumOfScaledDerivatives)->Arg(5)->Arg(9)->Arg(13)->Unit(benchmark::kMicrosecond);
