// SPDX-License-Identifier: GPL-2.0-or-later
// The machine's streaming bandwidth, as the STREAM triad a[i] = b[i] + s * c[i] on
// 1, 2, 4 and 8 threads (static schedule, each thread touching first the part it then
// streams), against which the time-step kernels' own rates are judged. Three sizes:
// arrays of 48 KiB each (the three in a core's L2 cache), of 2 MiB (in the shared L3
// cache, as the operators of the small 2D meshes are) and of 128 MiB (from memory, as
// the operators of the SE/Fourier modes are). The rate counts 24 bytes an entry, two
// read and one written, as STREAM does; the write also reads its line first unless the
// processor sees that it is written whole, so the memory may carry up to 4/3 of it.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstddef>
#include <memory>

namespace {

struct Arrays {
  std::unique_ptr<double[]> a, b, c;
  std::size_t n;
};

Arrays make_arrays(std::size_t n, int threads) {
  Arrays r{std::unique_ptr<double[]>(new double[n]), std::unique_ptr<double[]>(new double[n]),
           std::unique_ptr<double[]>(new double[n]), n};
  double *a = r.a.get(), *b = r.b.get(), *c = r.c.get();
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i) {
    a[i] = 0.0;
    b[i] = 1.0 + double(i % 7);
    c[i] = 2.0 - double(i % 5);
  }
  return r;
}

void BM_Triad(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0)) / sizeof(double);
  const int threads = int(state.range(1));
  Arrays r = make_arrays(n, threads);
  double* a = r.a.get();
  const double *b = r.b.get(), *c = r.c.get();
  const double s = 3.0;
  for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i) a[i] = b[i] + s * c[i];
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * n * sizeof(double)));
}

void triad_args(benchmark::internal::Benchmark* b) {
  for (long bytes : {48L << 10, 2L << 20, 128L << 20})
    for (long t : {1, 2, 4, 8}) b->Args({bytes, t});
}

// Real time: the threads' own time is what the rate is over.
BENCHMARK(BM_Triad)->Apply(triad_args)->ArgNames({"bytes", "threads"})->UseRealTime();

}  // namespace
