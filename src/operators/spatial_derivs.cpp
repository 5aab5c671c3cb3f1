// Element derivative operators: tensor-product kernels, sparse and dense element
// matrices, the timed choice among them, and the real and complex derivative functions.
#include "operators/spatial_derivs.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "core/io_helpers.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/small_buffer.hpp"
#include "numerics/csr_matrix.hpp"

namespace dorun {

namespace {

// Grid lines hold at most this many nodes without touching the heap.
constexpr std::size_t kLineStack = 64;
// Element work arrays of the tensor-product kernels stay on the stack up to this many
// nodes (32 per side in two dimensions, 10 in three).
constexpr std::size_t kTensorStack = 1024;

// Differentiates along every grid line of direction dir and combines with the metric w of
// element e: the first pass (accumulate false) writes out, later passes add to it. Values
// and results are read and written with stride S (1 real, 2 for one part of a complex
// vector), so a complex caller needs no copy of its parts.
template <int S>
void line_pass(const TensorBasis& tb, int dir, const double* a, const double* w, bool accumulate,
               double* out) {
  const int n = tb.n;
  const std::vector<int>& lines = tb.line[dir];
  const std::size_t nlines = lines.size() / n;
  const double* dijt = tb.dij_t.data();
  SmallBuffer<kLineStack> acc(n);
  for (std::size_t l = 0; l < nlines; ++l) {
    const int* node = lines.data() + l * n;
    // acc = dij * (values along the line), column by column: each acc[i] still sums its
    // products in ascending j, and the inner loop runs over contiguous memory.
    for (int i = 0; i < n; ++i) acc[i] = 0.0;
    for (int j = 0; j < n; ++j) {
      const double aj = a[S * node[j]];
      const double* colj = dijt + static_cast<std::size_t>(j) * n;
      for (int i = 0; i < n; ++i) acc[i] += colj[i] * aj;
    }
    for (int i = 0; i < n; ++i) {
      const int k = node[i];
      const double term = w ? acc[i] * w[k] : acc[i];
      out[S * k] = accumulate ? out[S * k] + term : term;
    }
  }
}

// Tensor-product derivative along physical direction d of element e (sum factorisation).
// The element's values are first put in tensor order, u(p, q, r) at p + n * (q + n * r),
// so that the derivative along every index is a small matrix product whose inner loop
// runs over contiguous p; each parametric derivative still sums its products in
// ascending line position, as a line-by-line product would. The metric combination is
// (d1 z1 + d2 z2) + d3 z3 at every node.
template <int S>
void tensor_deriv(const TensorBasis& tb, const InverseMetrics& m, int d, int e, const double* a,
                  double* out) {
  const int n = tb.n, np = tb.nperel;
  if (d == 2 && tb.ndimension == 2) {
    for (int k = 0; k < np; ++k) out[S * k] = 0.0;
    return;
  }
  const bool three = tb.ndimension != 2;
  const int nr = three ? n : 1;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const int* map = tb.num_map.data();
  const double* dij = tb.dij.data();
  const double* dijt = tb.dij_t.data();
  SmallBuffer<kTensorStack> u(np), d1(np), d2(np), d3(three ? np : 0);
  for (int t = 0; t < np; ++t) u[t] = a[S * map[t]];
  for (int t = 0; t < np; ++t) d1[t] = d2[t] = 0.0;
  for (int r = 0; r < nr; ++r) {
    const double* ur = u.data() + nn * r;
    double* d1r = d1.data() + nn * r;
    double* d2r = d2.data() + nn * r;
    for (int q = 0; q < n; ++q) {
      double* d1c = d1r + static_cast<std::size_t>(n) * q;  // along q: xi1
      double* d2c = d2r + static_cast<std::size_t>(n) * q;  // along p: xi2
      for (int j = 0; j < n; ++j) {
        const double c = dij[q * n + j];
        const double* uj = ur + static_cast<std::size_t>(n) * j;
        for (int p = 0; p < n; ++p) d1c[p] += c * uj[p];
        const double b = ur[static_cast<std::size_t>(n) * q + j];
        const double* col = dijt + static_cast<std::size_t>(j) * n;
        for (int p = 0; p < n; ++p) d2c[p] += col[p] * b;
      }
    }
  }
  if (three) {
    for (int t = 0; t < np; ++t) d3[t] = 0.0;
    for (int r = 0; r < n; ++r)
      for (int j = 0; j < n; ++j) {
        const double c = dij[r * n + j];
        const double* uj = u.data() + nn * j;
        double* d3r = d3.data() + nn * r;
        for (std::size_t pq = 0; pq < nn; ++pq) d3r[pq] += c * uj[pq];
      }
  }
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const double* z1 = m.z[0][d].data() + s;
  const double* z2 = m.z[1][d].data() + s;
  if (three) {
    const double* z3 = m.z[2][d].data() + s;
    for (int t = 0; t < np; ++t) {
      const int k = map[t];
      out[S * k] = (d1[t] * z1[k] + d2[t] * z2[k]) + d3[t] * z3[k];
    }
  } else {
    for (int t = 0; t < np; ++t) {
      const int k = map[t];
      out[S * k] = d1[t] * z1[k] + d2[t] * z2[k];
    }
  }
}

template <int S>
void sparse_deriv(const SpatialDerivs& sd, int d, int e, const double* a, double* out) {
  const double* val = sd.d_val[d].data() + static_cast<std::size_t>(e) * sd.nnz;
  const int* ri = sd.rowindex.data();
  const int* col = sd.col.data();
  int i = 0;
  // Four rows at a time while they have the same length (every row of a tensor-product
  // element does): each row still sums in its own order, but the four running sums are
  // independent, so the additions overlap instead of waiting on one another.
  for (; i + 4 <= sd.nperel; i += 4) {
    const int len = ri[i + 1] - ri[i];
    if (ri[i + 2] - ri[i + 1] != len || ri[i + 3] - ri[i + 2] != len ||
        ri[i + 4] - ri[i + 3] != len)
      break;
    const double *v0 = val + ri[i], *v1 = val + ri[i + 1], *v2 = val + ri[i + 2],
                 *v3 = val + ri[i + 3];
    const int *c0 = col + ri[i], *c1 = col + ri[i + 1], *c2 = col + ri[i + 2],
              *c3 = col + ri[i + 3];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int k = 0; k < len; ++k) {
      s0 += v0[k] * a[S * c0[k]];
      s1 += v1[k] * a[S * c1[k]];
      s2 += v2[k] * a[S * c2[k]];
      s3 += v3[k] * a[S * c3[k]];
    }
    out[S * i] = s0;
    out[S * (i + 1)] = s1;
    out[S * (i + 2)] = s2;
    out[S * (i + 3)] = s3;
  }
  for (; i < sd.nperel; ++i) {
    double s = 0.0;
    for (std::int64_t k = ri[i]; k < ri[i + 1]; ++k) s += val[k] * a[S * col[k]];
    out[S * i] = s;
  }
}

template <int S>
void dense_deriv(const SpatialDerivs& sd, int d, int e, const double* a, double* out) {
  const std::size_t np = sd.nperel;
  const double* blk = sd.d_full[d].data() + np * np * static_cast<std::size_t>(e);
  for (std::size_t i = 0; i < np; ++i) out[S * i] = 0.0;
  for (std::size_t j = 0; j < np; ++j) {
    const double aj = a[S * j];
    const double* colj = blk + j * np;
    for (std::size_t i = 0; i < np; ++i) out[S * i] += colj[i] * aj;
  }
}

template <int S>
void deriv_any(const SpatialDerivs& sd, DerivMethod method, int d, int e, const double* a,
               double* out) {
  if (d == 2 && sd.ndimension == 2) {
    for (int k = 0; k < sd.nperel; ++k) out[S * k] = 0.0;
    return;
  }
  switch (method) {
    case DerivMethod::kDense:
      dense_deriv<S>(sd, d, e, a, out);
      break;
    case DerivMethod::kTensor:
      tensor_deriv<S>(sd.basis, sd.metrics, d, e, a, out);
      break;
    case DerivMethod::kSparse:
    default:
      sparse_deriv<S>(sd, d, e, a, out);
      break;
  }
}

void deriv_cmplx(const SpatialDerivs& sd, int d, int e, std::span<const std::complex<double>> a,
                 std::span<std::complex<double>> out) {
  // std::complex is laid out as two doubles, real part first: each part is a stride-2
  // view of the same array, and the results are written straight into their parts.
  const double* ad = reinterpret_cast<const double*>(a.data());
  double* od = reinterpret_cast<double*>(out.data());
  deriv_any<2>(sd, sd.deriv_method, d, e, ad, od);
  deriv_any<2>(sd, sd.deriv_method, d, e, ad + 1, od + 1);
}

// The union of the parametric patterns, row by row, ascending columns.
void build_pattern(SpatialDerivs& sd, const std::array<CsrView, 3>& dxi, int ndir) {
  const int np = sd.nperel;
  sd.rowindex.assign(np + 1, 0);
  sd.col.clear();
  std::vector<int> cols;
  for (int i = 0; i < np; ++i) {
    cols.clear();
    for (int d = 0; d < ndir; ++d)
      for (std::int64_t k = dxi[d].rowindex[i]; k < dxi[d].rowindex[i + 1]; ++k)
        cols.push_back(dxi[d].col[k]);
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    sd.col.insert(sd.col.end(), cols.begin(), cols.end());
    sd.rowindex[i + 1] = static_cast<int>(sd.col.size());
  }
  sd.nnz = sd.rowindex[np];
}

// Values of every element's matrices: entry (k, l) of direction j is
// sum_i z[i][j](k) * dxi_i(k, l) over the parametric matrices holding (k, l), in order.
void build_values(SpatialDerivs& sd, const std::array<CsrView, 3>& dxi, const InverseMetrics& m,
                  int ndir) {
  const int np = sd.nperel;
  // Position of each parametric entry within the shared pattern, element independent.
  std::array<std::vector<std::int64_t>, 3> slot;
  for (int i = 0; i < ndir; ++i) {
    slot[i].resize(dxi[i].col.size());
    for (int r = 0; r < np; ++r) {
      std::int64_t p = sd.rowindex[r];
      for (std::int64_t k = dxi[i].rowindex[r]; k < dxi[i].rowindex[r + 1]; ++k) {
        while (sd.col[p] != dxi[i].col[k]) ++p;
        slot[i][k] = p;
      }
    }
  }
  std::vector<char> set(sd.nnz);
  for (int j = 0; j < ndir; ++j) {
    std::vector<double>& v = sd.d_val[j];
    v.assign(static_cast<std::size_t>(sd.nelem) * sd.nnz, 0.0);
    for (int e = 0; e < sd.nelem; ++e) {
      double* ve = v.data() + static_cast<std::size_t>(e) * sd.nnz;
      const std::size_t s = static_cast<std::size_t>(e) * np;
      std::fill(set.begin(), set.end(), 0);
      for (int i = 0; i < ndir; ++i) {
        const double* z = m.z[i][j].data() + s;
        for (int r = 0; r < np; ++r)
          for (std::int64_t k = dxi[i].rowindex[r]; k < dxi[i].rowindex[r + 1]; ++k) {
            const double term = z[r] * dxi[i].val[k];
            const std::int64_t p = slot[i][k];
            ve[p] = set[p] ? ve[p] + term : term;
            set[p] = 1;
          }
      }
    }
  }
  for (int j = ndir; j < 3; ++j) sd.d_val[j].clear();
}

void build_dense(SpatialDerivs& sd, int ndir) {
  const std::size_t np = sd.nperel;
  for (int d = 0; d < ndir; ++d) {
    std::vector<double>& f = sd.d_full[d];
    f.assign(np * np * static_cast<std::size_t>(sd.nelem), 0.0);
    for (int e = 0; e < sd.nelem; ++e) {
      const double* ve = sd.d_val[d].data() + static_cast<std::size_t>(e) * sd.nnz;
      double* blk = f.data() + np * np * static_cast<std::size_t>(e);
      for (std::size_t i = 0; i < np; ++i)
        for (std::int64_t k = sd.rowindex[i]; k < sd.rowindex[i + 1]; ++k)
          blk[i + static_cast<std::size_t>(sd.col[k]) * np] = ve[k];
    }
  }
}

void free_dense(SpatialDerivs& sd) {
  for (auto& f : sd.d_full) std::vector<double>().swap(f);
}

// One timed measurement: `reps` repetitions of an untimed by-direction pass followed by a
// timed by-element pass, for each candidate method. Returns the mean by-element times.
std::array<double, 3> time_methods(const SpatialDerivs& sd, const std::vector<double>& test,
                                   std::array<std::vector<double>, 3>& soln, bool dense_ok,
                                   int reps) {
  const int ndir = sd.ndimension == 2 ? 2 : 3;
  const std::size_t np = sd.nperel;
  std::array<double, 3> acc{0.0, 0.0, 0.0};
  auto eval = [&](DerivMethod meth, int d, int e) {
    deriv_real(sd, meth, d, e, std::span(test).subspan(e * np, np),
               std::span(soln[d]).subspan(e * np, np));
  };
  for (int rep = 0; rep < reps; ++rep) {
    for (int mi = 0; mi < 3; ++mi) {
      const DerivMethod meth = static_cast<DerivMethod>(mi + 1);
      if (meth == DerivMethod::kDense && !dense_ok) continue;
      for (int d = 0; d < ndir; ++d)
        for (int e = 0; e < sd.nelem; ++e) eval(meth, d, e);
      const double t0 = omp_get_wtime();
      for (int e = 0; e < sd.nelem; ++e)
        for (int d = 0; d < ndir; ++d) eval(meth, d, e);
      acc[mi] += omp_get_wtime() - t0;
    }
  }
  std::array<double, 3> mean;
  for (int mi = 0; mi < 3; ++mi)
    mean[mi] = (mi == 1 && !dense_ok) ? std::numeric_limits<double>::infinity() : acc[mi] / reps;
  return mean;
}

void report_choice(DerivMethod chosen, const std::array<double, 3>& t, bool dense_ok,
                   std::ostream& out) {
  static const char* const kChosen[3] = {
      "       Evaluation using sparse matrix-vector product method found to be the fastest.",
      "       Evaluation using full matrix-vector product method (using DGEMV) found to be the "
      "fastest.",
      "       Evaluation using tensor-product construction method found to be the fastest."};
  static const char* const kFactor[3] = {
      "         Faster than sparse matrix-vector product method by a factor of ",
      "         Faster than full matrix-vector product method by a factor of   ",
      "         Faster than tensor-product construction method by a factor of  "};
  out << kChosen[static_cast<int>(chosen) - 1] << '\n';
  double f = std::numeric_limits<double>::infinity();
  for (double ti : t)
    if (ti < f) f = ti;
  for (int i = 0; i < 3; ++i) {
    if (i == static_cast<int>(chosen) - 1) continue;
    if (i == 1 && !dense_ok) {
      out << "         Full matrix-vector product method not timed: its dense matrices would "
             "exceed the memory budget.\n";
      continue;
    }
    out << kFactor[i] << neat_real_number(t[i] / f, 3) << '\n';
  }
  out.flush();
}

}  // namespace

void make_tensor_basis(TensorBasis& tb, int ndimension, int n, std::span<const double> dij,
                       std::span<const int> num_map) {
  tb.ndimension = ndimension;
  tb.n = n;
  const int nxi3 = ndimension == 2 ? 1 : n;
  tb.nperel = n * n * nxi3;
  tb.dij.assign(dij.begin(), dij.begin() + static_cast<std::ptrdiff_t>(n) * n);
  tb.num_map.assign(num_map.begin(), num_map.begin() + tb.nperel);
  tb.dij_t.resize(tb.dij.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) tb.dij_t[j * n + i] = tb.dij[i * n + j];
  auto map = [&](int p, int q, int r) { return num_map[p + n * (q + n * r)]; };
  for (auto& l : tb.line) l.clear();
  for (int r = 0; r < nxi3; ++r) {
    for (int p = 0; p < n; ++p)  // xi1: along q
      for (int j = 0; j < n; ++j) tb.line[0].push_back(map(p, j, r));
    for (int q = 0; q < n; ++q)  // xi2: along p
      for (int j = 0; j < n; ++j) tb.line[1].push_back(map(j, q, r));
  }
  if (ndimension != 2)
    for (int p = 0; p < n; ++p)  // xi3: along r
      for (int q = 0; q < n; ++q)
        for (int j = 0; j < n; ++j) tb.line[2].push_back(map(p, q, j));
}

InverseMetrics inverse_metrics_of(const MeshData& mesh) {
  InverseMetrics m;
  m.z[0][0] = mesh.geom.z1d1;
  m.z[0][1] = mesh.geom.z1d2;
  m.z[1][0] = mesh.geom.z2d1;
  m.z[1][1] = mesh.geom.z2d2;
  return m;
}

TensorBasis tensor_basis_of(const MeshData& mesh) {
  TensorBasis tb;
  make_tensor_basis(tb, mesh.ndimension, mesh.nqdpts, mesh.dij, mesh.elem_num_map.map);
  return tb;
}

void ddxi(const TensorBasis& tb, std::span<const double> a, std::span<double> out) {
  line_pass<1>(tb, 0, a.data(), nullptr, false, out.data());
}

void ddyi(const TensorBasis& tb, std::span<const double> a, std::span<double> out) {
  line_pass<1>(tb, 1, a.data(), nullptr, false, out.data());
}

void ddzi(const TensorBasis& tb, std::span<const double> a, std::span<double> out) {
  if (tb.ndimension == 2) {
    std::fill(out.begin(), out.begin() + tb.nperel, 0.0);
    return;
  }
  line_pass<1>(tb, 2, a.data(), nullptr, false, out.data());
}

void ddx1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out) {
  tensor_deriv<1>(tb, m, 0, e, a.data(), out.data());
}

void ddy1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out) {
  tensor_deriv<1>(tb, m, 1, e, a.data(), out.data());
}

void ddz1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out) {
  tensor_deriv<1>(tb, m, 2, e, a.data(), out.data());
}

CsrView csr_view(const CsrMatrix& a) {
  CsrView v;
  v.nrows = a.nrows();
  v.rowindex = a.rowindex;
  v.col = a.col;
  v.val = a.val;
  return v;
}

SpatialDerivsInput spatial_derivs_input_of(const MeshData& mesh) {
  SpatialDerivsInput in;
  in.dxi_csr[0] = csr_view(mesh.dxi1_csr);
  in.dxi_csr[1] = csr_view(mesh.dxi2_csr);
  if (mesh.ndimension != 2) in.dxi_csr[2] = csr_view(mesh.dxi3_csr);
  in.metrics = inverse_metrics_of(mesh);
  in.local_x = mesh.geom.local_x;
  in.local_y = mesh.geom.local_y;
  return in;
}

CsrView SpatialDerivs::d_csr(int d, int e) const {
  CsrView v;
  v.nrows = nperel;
  v.rowindex = rowindex;
  v.col = col;
  v.val = std::span<const double>(d_val[d]).subspan(static_cast<std::size_t>(e) * nnz, nnz);
  return v;
}

DerivMethod choose_deriv_method(const std::array<double, 3>& t) {
  DerivMethod best = DerivMethod::kSparse;
  double best_t = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i)
    if (t[i] < best_t) {
      best_t = t[i];
      best = static_cast<DerivMethod>(i + 1);
    }
  return best;
}

void make_spatial_derivs(SpatialDerivs& sd, const MeshData& mesh, const SpatialDerivsInput& in,
                         std::ostream& out) {
  const int ndir = mesh.ndimension == 2 ? 2 : 3;
  sd.deriv_method = DerivMethod::kSparse;
  sd.ndimension = mesh.ndimension;
  sd.nelem = mesh.nelem;
  sd.nperel = mesh.nperel;
  sd.metrics = in.metrics;
  make_tensor_basis(sd.basis, mesh.ndimension, mesh.nqdpts, mesh.dij, mesh.elem_num_map.map);
  free_dense(sd);
  build_pattern(sd, in.dxi_csr, ndir);
  build_values(sd, in.dxi_csr, in.metrics, ndir);

  out << "       Testing speed of available spatial derivative evaluation methods...\n";
  const std::size_t ne = static_cast<std::size_t>(mesh.nelemental);
  std::vector<double> test(ne);
  for (std::size_t p = 0; p < ne; ++p) test[p] = 1.5 * in.local_x[p] + 2.5 * in.local_y[p];
  if (ndir == 3)
    for (std::size_t p = 0; p < ne; ++p) test[p] = 3.5 * in.local_z[p] + test[p];
  std::array<std::vector<double>, 3> soln;
  for (int d = 0; d < ndir; ++d) soln[d].assign(ne, 0.0);

  // The dense copies cost ndir * nperel^2 * nelem doubles; above the budget they would
  // only be built to lose (or to exhaust memory), so the method is left out.
  const double dense_bytes = 8.0 * ndir * double(mesh.nperel) * double(mesh.nperel) * mesh.nelem;
  const bool dense_ok = dense_bytes <= double(in.dense_budget_bytes);
  if (dense_ok) build_dense(sd, ndir);

  std::array<double, 3> t{};
  const int reps = std::max(1, in.timing_repetitions);
  if (in.time_in_parallel_region) {
#pragma omp parallel
    {
#pragma omp master
      t = time_methods(sd, test, soln, dense_ok, reps);
    }
  } else {
    t = time_methods(sd, test, soln, dense_ok, reps);
  }
  sd.deriv_method = choose_deriv_method(t);
  report_choice(sd.deriv_method, t, dense_ok, out);
  if (sd.deriv_method != DerivMethod::kDense) free_dense(sd);
}

void deriv_real(const SpatialDerivs& sd, DerivMethod method, int d, int e,
                std::span<const double> a, std::span<double> out) {
  deriv_any<1>(sd, method, d, e, a.data(), out.data());
}

void ddx_real(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> out) {
  deriv_any<1>(sd, sd.deriv_method, 0, e, a.data(), out.data());
}

void ddy_real(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> out) {
  deriv_any<1>(sd, sd.deriv_method, 1, e, a.data(), out.data());
}

void ddz(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> out) {
  deriv_any<1>(sd, sd.deriv_method, 2, e, a.data(), out.data());
}

void ddx_cmplx(const SpatialDerivs& sd, int e, std::span<const std::complex<double>> a,
               std::span<std::complex<double>> out) {
  deriv_cmplx(sd, 0, e, a, out);
}

void ddy_cmplx(const SpatialDerivs& sd, int e, std::span<const std::complex<double>> a,
               std::span<std::complex<double>> out) {
  deriv_cmplx(sd, 1, e, a, out);
}

}  // namespace dorun
