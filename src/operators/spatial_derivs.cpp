// SPDX-License-Identifier: GPL-2.0-or-later
// Element derivative operators: tensor-product kernels, sparse and dense element
// matrices, the choice among them by element order, and the real and complex derivative
// functions.
#include "operators/spatial_derivs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "mesh/mesh_data.hpp"
#include "mesh/small_buffer.hpp"
#include "numerics/csr_matrix.hpp"
#include "numerics/element_kernels.hpp"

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

// u[t + f * ustride] = a[f][idx[map[t]]] for t < np and the NF fields f of one numbering,
// one node at a time, each index looked up once for all the fields: the compiler's
// vectors of this double indirection took longer than the scalar loads (the indices went
// through vector registers one by one).
template <int NF>
#if !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void gather_fields_through(int np, const int* map, const int* idx, const double* const* a,
                           double* u, std::size_t ustride) {
  const double* af[NF];
  for (int f = 0; f < NF; ++f) af[f] = a[f];
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
  for (int t = 0; t < np; ++t) {
    const int i = idx[map[t]];
    for (int f = 0; f < NF; ++f) u[t + f * ustride] = af[f][i];
  }
}

// u[t] = a[idx[map[t]]] for t < np: the gather of one field.
void gather_through(int np, const int* map, const int* idx, const double* a, double* u) {
  gather_fields_through<1>(np, map, idx, &a, u, 0);
}

// Three element arrays of a two-dimensional tensor kernel: on the stack at a fixed order
// N, in SmallBuffers (on the heap above kTensorStack nodes) at the run-time order (N = 0).
template <int N>
struct TensorArrays3 {
  static constexpr std::size_t kCap = N > 0 ? std::size_t(N) * N : 1;
  std::array<std::array<double, kCap>, 3> fixed;
  SmallBuffer<(N > 0 ? 1 : kTensorStack)> h0, h1, h2;
  explicit TensorArrays3(int np) : h0(N > 0 ? 0 : np), h1(N > 0 ? 0 : np), h2(N > 0 ? 0 : np) {}
  double* at(int i) {
    if constexpr (N > 0) return fixed[static_cast<std::size_t>(i)].data();
    return i == 0 ? h0.data() : i == 1 ? h1.data() : h2.data();
  }
};

// Gathers element e's values into tensor order (local node k's value is a[idx[k]] with
// idx, else a[S * k]), forms d1 and d2 and combines them with the metrics of the requested
// directions: out_x (if not null) gets d1 z11 + d2 z21 and out_y (if not null)
// d1 z12 + d2 z22 at every node. Asking for both costs one parametric pass. On an element
// with `diagonal` metrics (see SpatialDerivs::diagonal_metrics) out_x gets d1 z11 and
// out_y d2 z22, and a single direction forms only its own parametric derivative.
template <int S, int N>
void tensor_grad_2d(const TensorBasis& tb, const InverseMetrics& m, int e, const double* a,
                    const int* idx, bool diagonal, double* out_x, double* out_y) {
  const int n = N > 0 ? N : tb.n;
  const int np = n * n;
  const int* map = tb.num_map.data();
  TensorArrays3<N> arrays(np);
  double *u = arrays.at(0), *d1 = arrays.at(1), *d2 = arrays.at(2);
  if (idx) {
    gather_through(np, map, idx, a, u);
  } else {
    for (int t = 0; t < np; ++t) u[t] = a[S * map[t]];
  }
  // The metric combination runs in local node order: the metrics are read and the
  // results written in sequence, and only d1, d2 are looked up by tensor index.
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const int* tpos = tb.tensor_of.data();
  if (diagonal) {
    const double *z11 = m.z[0][0].data() + s, *z22 = m.z[1][1].data() + s;
    if (out_x && out_y) {
      tensor_param_2d(n, tb.dij.data(), tb.dij_t.data(), u, d1, d2);
    } else if (out_x) {
      tensor_param_2d_one(n, tb.dij.data(), tb.dij_t.data(), u, 0, d1);
    } else {
      tensor_param_2d_one(n, tb.dij.data(), tb.dij_t.data(), u, 1, d2);
    }
    if (out_x)
      for (int k = 0; k < np; ++k) out_x[S * k] = d1[tpos[k]] * z11[k];
    if (out_y)
      for (int k = 0; k < np; ++k) out_y[S * k] = d2[tpos[k]] * z22[k];
    return;
  }
  tensor_param_2d(n, tb.dij.data(), tb.dij_t.data(), u, d1, d2);
  if (out_x && out_y) {
    // Both directions in one pass: each node's d1, d2 are looked up once.
    const double *zx1 = m.z[0][0].data() + s, *zx2 = m.z[1][0].data() + s;
    const double *zy1 = m.z[0][1].data() + s, *zy2 = m.z[1][1].data() + s;
    for (int k = 0; k < np; ++k) {
      const int t = tpos[k];
      const double a1 = d1[t], a2 = d2[t];
      out_x[S * k] = a1 * zx1[k] + a2 * zx2[k];
      out_y[S * k] = a1 * zy1[k] + a2 * zy2[k];
    }
    return;
  }
  for (int d = 0; d < 2; ++d) {
    double* out = d == 0 ? out_x : out_y;
    if (!out) continue;
    const double* z1 = m.z[0][d].data() + s;
    const double* z2 = m.z[1][d].data() + s;
    for (int k = 0; k < np; ++k) {
      const int t = tpos[k];
      out[S * k] = d1[t] * z1[k] + d2[t] * z2[k];
    }
  }
}

using TensorGrad2d = void (*)(const TensorBasis&, const InverseMetrics&, int, const double*,
                              const int*, bool, double*, double*);

// f(std::integral_constant<int, N>()) for the fixed order N = n of the common orders (3 to
// 16 nodes per side), N = 0 (the run-time order) otherwise: the kernel instance to take.
template <class F>
auto for_tensor_order(int n, F f) {
  switch (n) {
#define DORUN_TENSOR_CASE(K) \
  case K:                    \
    return f(std::integral_constant<int, K>());
    DORUN_TENSOR_CASE(3)
    DORUN_TENSOR_CASE(4)
    DORUN_TENSOR_CASE(5)
    DORUN_TENSOR_CASE(6)
    DORUN_TENSOR_CASE(7)
    DORUN_TENSOR_CASE(8)
    DORUN_TENSOR_CASE(9)
    DORUN_TENSOR_CASE(10)
    DORUN_TENSOR_CASE(11)
    DORUN_TENSOR_CASE(12)
    DORUN_TENSOR_CASE(13)
    DORUN_TENSOR_CASE(14)
    DORUN_TENSOR_CASE(15)
    DORUN_TENSOR_CASE(16)
#undef DORUN_TENSOR_CASE
    default:
      return f(std::integral_constant<int, 0>());
  }
}

// The kernel for the basis's order.
template <int S>
TensorGrad2d tensor_grad_2d_for(int n) {
  return for_tensor_order(n, [](auto k) -> TensorGrad2d { return tensor_grad_2d<S, k.value>; });
}

// Tensor-product derivative along physical direction d of element e (sum factorisation).
// The element's values are first put in tensor order, u(p, q, r) at p + n * (q + n * r),
// so that the derivative along every index is a small matrix product whose inner loop
// runs over contiguous p; each parametric derivative still sums its products in
// ascending line position, as a line-by-line product would. The metric combination is
// (d1 z1 + d2 z2) + d3 z3 at every node.
template <int S>
void tensor_deriv(const TensorBasis& tb, const InverseMetrics& m, int d, int e, const double* a,
                  bool diagonal, double* out) {
  const int n = tb.n, np = tb.nperel;
  if (d == 2 && tb.ndimension == 2) {
    for (int k = 0; k < np; ++k) out[S * k] = 0.0;
    return;
  }
  if (tb.ndimension == 2) {
    tensor_grad_2d_for<S>(n)(tb, m, e, a, nullptr, diagonal, d == 0 ? out : nullptr,
                             d == 1 ? out : nullptr);
    return;
  }
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const int* map = tb.num_map.data();
  const double* dij = tb.dij.data();
  SmallBuffer<kTensorStack> u(np), d1(np), d2(np), d3(np);
  for (int t = 0; t < np; ++t) u[t] = a[S * map[t]];
  for (int r = 0; r < n; ++r)
    tensor_param_2d(n, dij, tb.dij_t.data(), u.data() + nn * r, d1.data() + nn * r,
                    d2.data() + nn * r);
  for (int t = 0; t < np; ++t) d3[t] = 0.0;
  for (int r = 0; r < n; ++r)
    for (int j = 0; j < n; ++j) {
      const double c = dij[r * n + j];
      const double* uj = u.data() + nn * j;
      double* d3r = d3.data() + nn * r;
      for (std::size_t pq = 0; pq < nn; ++pq) d3r[pq] += c * uj[pq];
    }
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const double* z1 = m.z[0][d].data() + s;
  const double* z2 = m.z[1][d].data() + s;
  const double* z3 = m.z[2][d].data() + s;
  for (int t = 0; t < np; ++t) {
    const int k = map[t];
    out[S * k] = (d1[t] * z1[k] + d2[t] * z2[k]) + d3[t] * z3[k];
  }
}

void element_values(const SpatialDerivs& sd, int d, int e, double* ve);

bool diagonal(const SpatialDerivs& sd, int e) {
  return !sd.diagonal_metrics.empty() && sd.diagonal_metrics[static_cast<std::size_t>(e)] != 0;
}

// One element's sparse product with its values val (nnz, in the shared pattern).
template <int S>
void sparse_rows(const SpatialDerivs& sd, const double* val, const double* a, double* out) {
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
void sparse_deriv(const SpatialDerivs& sd, int d, int e, const double* a, double* out) {
  if (!sd.d_val[d].empty()) {
    sparse_rows<S>(sd, sd.d_val[d].data() + static_cast<std::size_t>(e) * sd.nnz, a, out);
    return;
  }
  // Values not stored (another method is the chosen one): this element's are formed
  // here, the same bits as stored ones.
  std::vector<double> formed(static_cast<std::size_t>(sd.nnz));
  element_values(sd, d, e, formed.data());
  sparse_rows<S>(sd, formed.data(), a, out);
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
      tensor_deriv<S>(sd.basis, sd.metrics, d, e, a, diagonal(sd, e), out);
      break;
    case DerivMethod::kSparse:
    default:
      sparse_deriv<S>(sd, d, e, a, out);
      break;
  }
}

// Entry l of tensor_deriv's result in each direction d < ndir (values and results read
// with stride S), at the fixed order N (0: the run-time order): the same sums in the same
// order, over the lines through l only.
template <int S, int N>
void tensor_at_node(const SpatialDerivs& sd, int e, int l, const double* a, int ndir, double* out) {
  const TensorBasis& tb = sd.basis;
  const int n = N > 0 ? N : tb.n;
  const std::size_t k = static_cast<std::size_t>(e) * sd.nperel + static_cast<std::size_t>(l);
  const int* map = tb.num_map.data();
  const double* dij = tb.dij.data();
  const int t = tb.tensor_of[static_cast<std::size_t>(l)];
  const int p = t % n, q = (t / n) % n, r = t / (n * n);
  const int* line1 = map + p + n * n * r;      // along q (xi1), stride n
  const int* line2 = map + n * q + n * n * r;  // along p (xi2), stride 1
  const double *c1 = dij + q * n, *c2 = dij + p * n;
  // Along q, p (and r), as tensor_param_2d and tensor_deriv sum them.
  double d1 = 0.0, d2 = 0.0;
  for (int j = 0; j < n; ++j) d1 += c1[j] * a[S * line1[n * j]];
  for (int j = 0; j < n; ++j) d2 += c2[j] * a[S * line2[j]];
  const InverseMetrics& m = sd.metrics;
  if (sd.ndimension == 2) {
    const bool diag = diagonal(sd, e);
    for (int d = 0; d < ndir; ++d)
      out[S * d] = d == 2 ? 0.0
                   : diag ? (d == 0 ? d1 * m.z[0][0][k] : d2 * m.z[1][1][k])
                          : d1 * m.z[0][d][k] + d2 * m.z[1][d][k];
    return;
  }
  const int* line3 = map + p + n * q;  // along r (xi3), stride n * n
  const double* c3 = dij + r * n;
  double d3 = 0.0;
  for (int j = 0; j < n; ++j) d3 += c3[j] * a[S * line3[n * n * j]];
  for (int d = 0; d < ndir; ++d)
    out[S * d] = (d1 * m.z[0][d][k] + d2 * m.z[1][d][k]) + d3 * m.z[2][d][k];
}

// Entries ls[i] of deriv_any's result in each direction d < ndir, into out[S * (ndir * i + d)]
// (values read with stride S): the same sums in the same order, over the lines through each
// node only.
template <int S>
void grad_at_nodes_any(const SpatialDerivs& sd, int e, std::span<const int> ls, const double* a,
                       int ndir, double* out) {
  const std::size_t np = static_cast<std::size_t>(sd.nperel);
  const std::size_t nd = static_cast<std::size_t>(ndir);
  if (sd.deriv_method == DerivMethod::kTensor) {
    for_tensor_order(sd.basis.n, [&](auto o) {
      for (std::size_t i = 0; i < ls.size(); ++i)
        tensor_at_node<S, o.value>(sd, e, ls[i], a, ndir, out + S * nd * i);
    });
    return;
  }
  std::vector<double> formed;
  for (int d = 0; d < ndir; ++d) {
    if (d == 2 && sd.ndimension == 2) {
      for (std::size_t i = 0; i < ls.size(); ++i) out[S * (nd * i + 2)] = 0.0;
      continue;
    }
    const double* val = nullptr;
    if (sd.deriv_method != DerivMethod::kDense) {
      if (!sd.d_val[d].empty()) {
        val = sd.d_val[d].data() + static_cast<std::size_t>(e) * sd.nnz;
      } else {
        formed.resize(static_cast<std::size_t>(sd.nnz));
        element_values(sd, d, e, formed.data());
        val = formed.data();
      }
    }
    for (std::size_t n = 0; n < ls.size(); ++n) {
      const int l = ls[n];
      double s = 0.0;
      if (sd.deriv_method == DerivMethod::kDense) {
        const double* blk = sd.d_full[d].data() + np * np * static_cast<std::size_t>(e);
        for (std::size_t j = 0; j < np; ++j)
          s += blk[j * np + static_cast<std::size_t>(l)] * a[S * j];
      } else {
        for (int i = sd.rowindex[l]; i < sd.rowindex[l + 1]; ++i) s += val[i] * a[S * sd.col[i]];
      }
      out[S * (nd * n + std::size_t(d))] = s;
    }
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

// The recipe of the element values: entry (k, l) of direction j is
// sum_i z[i][j](k) * dxi_i(k, l) over the parametric matrices holding (k, l), in order of
// i, the first term of an entry writing it and later ones adding to it. The recipe is
// element independent; only the metrics differ between elements.
void build_terms(SpatialDerivs& sd, const std::array<CsrView, 3>& dxi, int ndir) {
  const int np = sd.nperel;
  sd.term_start.fill(0);
  sd.term_row.clear();
  sd.term_slot.clear();
  sd.term_val.clear();
  sd.term_first.clear();
  std::vector<char> set(sd.nnz, 0);
  for (int i = 0; i < ndir; ++i) {
    for (int r = 0; r < np; ++r) {
      std::int64_t p = sd.rowindex[r];
      for (std::int64_t k = dxi[i].rowindex[r]; k < dxi[i].rowindex[r + 1]; ++k) {
        while (sd.col[p] != dxi[i].col[k]) ++p;
        sd.term_row.push_back(r);
        sd.term_slot.push_back(static_cast<int>(p));
        sd.term_val.push_back(dxi[i].val[k]);
        sd.term_first.push_back(set[p] ? 0 : 1);
        set[p] = 1;
      }
    }
    for (int j = i + 1; j < 4; ++j) sd.term_start[j] = static_cast<int>(sd.term_row.size());
  }
}

// Element e's values of direction d (nnz of them, in the shared pattern) into ve.
void element_values(const SpatialDerivs& sd, int d, int e, double* ve) {
  const std::size_t s = static_cast<std::size_t>(e) * sd.nperel;
  const int ndir = sd.ndimension == 2 ? 2 : 3;
  for (int i = 0; i < ndir; ++i) {
    const double* z = sd.metrics.z[i][d].data() + s;
    for (int t = sd.term_start[i]; t < sd.term_start[i + 1]; ++t) {
      const double term = z[sd.term_row[t]] * sd.term_val[t];
      const int p = sd.term_slot[t];
      ve[p] = sd.term_first[t] ? term : ve[p] + term;
    }
  }
}

}  // namespace

void store_deriv_values(SpatialDerivs& sd) {
  const int ndir = sd.ndimension == 2 ? 2 : 3;
  for (int j = 0; j < ndir; ++j) {
    std::vector<double>& v = sd.d_val[j];
    v.assign(static_cast<std::size_t>(sd.nelem) * sd.nnz, 0.0);
    for (int e = 0; e < sd.nelem; ++e)
      element_values(sd, j, e, v.data() + static_cast<std::size_t>(e) * sd.nnz);
  }
  for (int j = ndir; j < 3; ++j) sd.d_val[j].clear();
}

namespace {

void free_dense(SpatialDerivs& sd) {
  for (auto& f : sd.d_full) std::vector<double>().swap(f);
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
  tb.tensor_of.assign(tb.nperel, 0);
  for (int t = 0; t < tb.nperel; ++t) tb.tensor_of[tb.num_map[t]] = t;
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
  if (mesh.ndimension == 3) {
    m.z[0][2] = mesh.geom.z1d3;
    m.z[1][2] = mesh.geom.z2d3;
    m.z[2][0] = mesh.geom.z3d1;
    m.z[2][1] = mesh.geom.z3d2;
    m.z[2][2] = mesh.geom.z3d3;
  }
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
  tensor_deriv<1>(tb, m, 0, e, a.data(), false, out.data());
}

void ddy1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out) {
  tensor_deriv<1>(tb, m, 1, e, a.data(), false, out.data());
}

void ddz1(const TensorBasis& tb, const InverseMetrics& m, int e, std::span<const double> a,
          std::span<double> out) {
  tensor_deriv<1>(tb, m, 2, e, a.data(), false, out.data());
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
  in.local_z = mesh.geom.local_z;
  return in;
}

CsrView SpatialDerivs::d_csr(int d, int e, std::vector<double>& scratch) const {
  CsrView v;
  v.nrows = nperel;
  v.rowindex = rowindex;
  v.col = col;
  if (!d_val[d].empty()) {
    v.val = std::span<const double>(d_val[d]).subspan(static_cast<std::size_t>(e) * nnz, nnz);
  } else {
    scratch.resize(static_cast<std::size_t>(nnz));
    element_values(*this, d, e, scratch.data());
    v.val = scratch;
  }
  return v;
}

namespace {

// Fills sd.diagonal_metrics (sd.nelem, sd.nperel and sd.basis set) from the element-local
// coordinates of a two-dimensional mesh; make_spatial_derivs does so when it chooses the
// tensor-product method.
void mark_diagonal_metrics(SpatialDerivs& sd, std::span<const double> local_x,
                           std::span<const double> local_y) {
  const int n = sd.basis.n;
  const std::vector<int>& map = sd.basis.num_map;
  const std::size_t np = static_cast<std::size_t>(sd.nperel);
  sd.diagonal_metrics.assign(static_cast<std::size_t>(sd.nelem), 0);
  for (int e = 0; e < sd.nelem; ++e) {
    const double* x = local_x.data() + np * e;
    const double* y = local_y.data() + np * e;
    // Node (p, q) at map[p + n q]: x follows q (xi1) alone and y p (xi2) alone, to within
    // the round-off of placing the nodes (a few units in the last place of the
    // coordinates); a side that is not straight or not along an axis moves nodes by far
    // more. The element must not be degenerate along either direction.
    double scale = 0.0;
    for (std::size_t k = 0; k < np; ++k)
      scale = std::max({scale, std::fabs(x[k]), std::fabs(y[k])});
    const double tol = 64.0 * std::numeric_limits<double>::epsilon() * scale;
    const auto at = [&](const double* c, int p, int q) { return c[map[p + n * q]]; };
    bool rect = std::fabs(at(x, 0, n - 1) - at(x, 0, 0)) > 1e6 * tol &&
                std::fabs(at(y, n - 1, 0) - at(y, 0, 0)) > 1e6 * tol;
    for (int q = 0; q < n && rect; ++q)
      for (int p = 0; p < n && rect; ++p)
        rect = std::fabs(at(x, p, q) - at(x, 0, q)) <= tol &&
               std::fabs(at(y, p, q) - at(y, p, 0)) <= tol;
    sd.diagonal_metrics[static_cast<std::size_t>(e)] = rect ? 1 : 0;
  }
}

}  // namespace

DerivMethod deriv_method_for_order(int n, int ndimension) {
  const int from = ndimension == 3 ? kTensorFromOrder3d : kTensorFromOrder;
  return n >= from ? DerivMethod::kTensor : DerivMethod::kSparse;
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
  build_terms(sd, in.dxi_csr, ndir);

  // The method follows from the element order alone, so that the same input gives the
  // same round-off on every run and a restarted run continues bit for bit; a choice by
  // timing depended on how busy the machine was.
  sd.deriv_method = deriv_method_for_order(mesh.nqdpts, mesh.ndimension);
  // Stored values serve the sparse method's every derivative; under the tensor-product
  // method the few other users (element operators at init, output) form an element's
  // values when they need them, the same bits without nelem * nnz doubles per direction.
  for (auto& v : sd.d_val) std::vector<double>().swap(v);
  if (sd.deriv_method == DerivMethod::kSparse) store_deriv_values(sd);
  sd.diagonal_metrics.clear();
  if (sd.deriv_method == DerivMethod::kTensor && mesh.ndimension == 2)
    mark_diagonal_metrics(sd, in.local_x, in.local_y);
  static const char* const kChosen[3] = {
      "       Evaluation using sparse matrix-vector product method",
      "       Evaluation using full matrix-vector product method (using DGEMV)",
      "       Evaluation using tensor-product construction method"};
  out << kChosen[static_cast<int>(sd.deriv_method) - 1] << " (fixed for " << mesh.nqdpts
      << " nodes per element side).\n";
  out.flush();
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

void grad_real(const SpatialDerivs& sd, int e, std::span<const double> a, std::span<double> dx,
               std::span<double> dy) {
  if (sd.deriv_method == DerivMethod::kTensor && sd.ndimension == 2) {
    tensor_grad_2d_for<1>(sd.basis.n)(sd.basis, sd.metrics, e, a.data(), nullptr, diagonal(sd, e),
                                      dx.data(), dy.data());
    return;
  }
  deriv_any<1>(sd, sd.deriv_method, 0, e, a.data(), dx.data());
  deriv_any<1>(sd, sd.deriv_method, 1, e, a.data(), dy.data());
}

void grad_real_gathered(const SpatialDerivs& sd, int e, std::span<const double> field,
                        std::span<const int> gnum, std::span<double> dx, std::span<double> dy) {
  double* ox = dx.empty() ? nullptr : dx.data();
  double* oy = dy.empty() ? nullptr : dy.data();
  if (!ox && !oy) return;
  if (sd.deriv_method == DerivMethod::kTensor && sd.ndimension == 2) {
    tensor_grad_2d_for<1>(sd.basis.n)(sd.basis, sd.metrics, e, field.data(), gnum.data(),
                                      diagonal(sd, e), ox, oy);
    return;
  }
  SmallBuffer<kTensorStack> a(static_cast<std::size_t>(sd.nperel));
  for (int k = 0; k < sd.nperel; ++k) a[k] = field[gnum[k]];
  if (ox) deriv_any<1>(sd, sd.deriv_method, 0, e, a.data(), ox);
  if (oy) deriv_any<1>(sd, sd.deriv_method, 1, e, a.data(), oy);
}

namespace {

// sum = (first ? 0.0 : sum) + w * d: the first term of an unknown lands on an exact zero,
// as it would on a zeroed sum.
inline void add_weighted(double& sum, bool first, double w, double d) {
  sum = (first ? 0.0 : sum) + w * d;
}

// The sum so far where keep is all ones, +0.0 where it is zero: a mask, not a branch, for
// the marks of the first entries follow no pattern a predictor learns.
inline double kept(double sum, std::uint64_t keep) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(sum) & keep);
}

// The metric combination and weighted sums of tensor_grad_2d_add for NF fields, both
// directions, at the np nodes of an element in local node order: d1[f], d2[f] are field
// f's parametric derivatives in tensor order; the x and y derivatives are combined as
// tensor_grad_2d combines them (the diagonal terms alone where DIAG).
template <int NF, bool DIAG>
void combine_add_both(int np, const int* tpos, const int* ge, const double* w,
                      const unsigned char* first, const double* const* d1p,
                      const double* const* d2p, const double* zx1, const double* zx2,
                      const double* zy1, const double* zy2, double* const* sxp,
                      double* const* syp) {
  const double* d1[NF];
  const double* d2[NF];
  double* sx[NF];
  double* sy[NF];
  for (int f = 0; f < NF; ++f) {
    d1[f] = d1p[f];
    d2[f] = d2p[f];
    sx[f] = sxp[f];
    sy[f] = syp[f];
  }
  for (int k = 0; k < np; ++k) {
    const int t = tpos[k];
    const std::size_t g = static_cast<std::size_t>(ge[k]);
    const std::uint64_t keep = first ? std::uint64_t(first[k]) - 1 : ~std::uint64_t(0);
    const double wk = w[k];
    const double x1 = zx1[k], y2 = zy2[k];
    const double x2 = DIAG ? 0.0 : zx2[k], y1 = DIAG ? 0.0 : zy1[k];
    for (int f = 0; f < NF; ++f) {
      const double a1 = d1[f][t], a2 = d2[f][t];
      const double dx = DIAG ? a1 * x1 : a1 * x1 + a2 * x2;
      const double dy = DIAG ? a2 * y2 : a1 * y1 + a2 * y2;
      sx[f][g] = kept(sx[f][g], keep) + wk * dx;
      sy[f][g] = kept(sy[f][g], keep) + wk * dy;
    }
  }
}

using CombineAddBoth = void (*)(int, const int*, const int*, const double*, const unsigned char*,
                                const double* const*, const double* const*, const double*,
                                const double*, const double*, const double*, double* const*,
                                double* const*);

// The instance for nf fields (1 .. kGatheredAddFields) and diagonal metrics or not.
CombineAddBoth combine_add_both_for(int nf, bool diag) {
  static constexpr CombineAddBoth kTable[2][kGatheredAddFields] = {
      {combine_add_both<1, false>, combine_add_both<2, false>, combine_add_both<3, false>},
      {combine_add_both<1, true>, combine_add_both<2, true>, combine_add_both<3, true>}};
  return kTable[diag ? 1 : 0][nf - 1];
}

// grad_real_gathered_add by the two-dimensional tensor-product kernel of N nodes per side
// (0: the run-time order): each field's parametric derivatives are formed as
// tensor_grad_2d forms them, then one pass in local node order combines them with the
// metrics, as tensor_grad_2d does, and adds the weighted results of every field at the
// node's unknown.
template <int N>
void tensor_grad_2d_add(const TensorBasis& tb, const InverseMetrics& m, int e, bool diag, int nf,
                        const double* const* fields, const int* ge, const double* w,
                        const unsigned char* first, double* const* sx, double* const* sy) {
  const int n = N > 0 ? N : tb.n;
  const int np = n * n;
  const int* map = tb.num_map.data();
  const int* tpos = tb.tensor_of.data();
  const bool want_x = sx != nullptr, want_y = sy != nullptr;
  // Three element arrays per field: on the stack at a fixed order, else in a SmallBuffer.
  constexpr std::size_t kFixed = N > 0 ? 3 * kGatheredAddFields * std::size_t(N) * N : 1;
  std::array<double, kFixed> fixed;
  SmallBuffer<(N > 0 ? 1 : kTensorStack)> held(N > 0 ? 0 : std::size_t(3 * nf * np));
  double* arrays = N > 0 ? fixed.data() : held.data();
  // Field f's values at arrays + f * np, its parametric derivatives after all the values.
  if (nf == 3) {
    gather_fields_through<3>(np, map, ge, fields, arrays, std::size_t(np));
  } else if (nf == 2) {
    gather_fields_through<2>(np, map, ge, fields, arrays, std::size_t(np));
  } else {
    gather_fields_through<1>(np, map, ge, fields, arrays, std::size_t(np));
  }
  std::array<const double*, kGatheredAddFields> d1{}, d2{};
  for (int f = 0; f < nf; ++f) {
    const double* u = arrays + std::size_t(f) * np;
    double* a1 = arrays + std::size_t(nf + 2 * f) * np;
    double* a2 = a1 + np;
    if (!diag || (want_x && want_y)) {
      tensor_param_2d(n, tb.dij.data(), tb.dij_t.data(), u, a1, a2);
    } else {
      tensor_param_2d_one(n, tb.dij.data(), tb.dij_t.data(), u, want_x ? 0 : 1, want_x ? a1 : a2);
    }
    d1[f] = a1;
    d2[f] = a2;
  }
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const double *zx1 = m.z[0][0].data() + s, *zy2 = m.z[1][1].data() + s;
  const double* zx2 = diag ? nullptr : m.z[1][0].data() + s;
  const double* zy1 = diag ? nullptr : m.z[0][1].data() + s;
  if (want_x && want_y) {
    combine_add_both_for(nf, diag)(np, tpos, ge, w, first, d1.data(), d2.data(), zx1, zx2, zy1, zy2,
                                   sx, sy);
    return;
  }
  for (int k = 0; k < np; ++k) {
    const int t = tpos[k];
    const std::size_t g = static_cast<std::size_t>(ge[k]);
    const bool fk = first && first[k];
    const double wk = w[k];
    for (int f = 0; f < nf; ++f) {
      const double a1 = d1[f][t], a2 = d2[f][t];
      if (want_x) add_weighted(sx[f][g], fk, wk, diag ? a1 * zx1[k] : a1 * zx1[k] + a2 * zx2[k]);
      if (want_y) add_weighted(sy[f][g], fk, wk, diag ? a2 * zy2[k] : a1 * zy1[k] + a2 * zy2[k]);
    }
  }
}

}  // namespace

void grad_real_gathered_add(const SpatialDerivs& sd, int e, int nf, const double* const* fields,
                            std::span<const int> gnum, const double* w, const unsigned char* first,
                            double* const* sx, double* const* sy) {
  if (nf < 1 || nf > kGatheredAddFields)
    throw std::invalid_argument("grad_real_gathered_add: 1 to 3 fields");
  if (!sx && !sy) return;
  if (sd.deriv_method == DerivMethod::kTensor && sd.ndimension == 2) {
    const bool diag = diagonal(sd, e);
    for_tensor_order(sd.basis.n, [&](auto k) {
      tensor_grad_2d_add<k.value>(sd.basis, sd.metrics, e, diag, nf, fields, gnum.data(), w, first,
                                  sx, sy);
    });
    return;
  }
  // The other methods as grad_real_gathered takes them: the values gathered, then each
  // direction asked for.
  const std::size_t np = static_cast<std::size_t>(sd.nperel);
  SmallBuffer<kTensorStack> a(np), gx(np), gy(np);
  for (int f = 0; f < nf; ++f) {
    for (std::size_t k = 0; k < np; ++k) a[k] = fields[f][gnum[k]];
    if (sx) deriv_any<1>(sd, sd.deriv_method, 0, e, a.data(), gx.data());
    if (sy) deriv_any<1>(sd, sd.deriv_method, 1, e, a.data(), gy.data());
    for (std::size_t k = 0; k < np; ++k) {
      const std::size_t g = static_cast<std::size_t>(gnum[k]);
      const bool fk = first && first[k];
      if (sx) add_weighted(sx[f][g], fk, w[k], gx[k]);
      if (sy) add_weighted(sy[f][g], fk, w[k], gy[k]);
    }
  }
}

namespace {

// out = Dx^T ax + Dy^T ay on element e in tensor order u(p, q) at p + n q: the metric
// combination b1 = z11 ax + z12 ay, b2 = z21 ax + z22 ay at every node (the diagonal
// terms alone on an element with `diagonal` metrics), then D1^T along q and D2^T along
// p, each an inner loop over contiguous memory. ax or ay null: zero.
template <int N>
void tensor_grad_transposed_2d(const TensorBasis& tb, const InverseMetrics& m, int e,
                               const double* ax, const double* ay, bool diagonal, double* out) {
  const int n = N > 0 ? N : tb.n;
  const int np = n * n;
  TensorArrays3<N> arrays(np);
  double *b1 = arrays.at(0), *b2 = arrays.at(1), *r = arrays.at(2);
  const int* map = tb.num_map.data();
  const std::size_t s = static_cast<std::size_t>(e) * np;
  const double *z11 = m.z[0][0].data() + s, *z12 = m.z[0][1].data() + s;
  const double *z21 = m.z[1][0].data() + s, *z22 = m.z[1][1].data() + s;
  for (int t = 0; t < np; ++t) {
    const int k = map[t];
    const double x = ax ? ax[k] : 0.0, y = ay ? ay[k] : 0.0;
    b1[t] = diagonal ? z11[k] * x : z11[k] * x + z12[k] * y;
    b2[t] = diagonal ? z22[k] * y : z21[k] * x + z22[k] * y;
    r[t] = 0.0;
  }
  const double* dij = tb.dij.data();
  // D1^T: r(p, j) += D(i, j) b1(p, i).
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double c = dij[i * n + j];
      const double* bi = b1 + i * n;
      double* rj = r + j * n;
      for (int p = 0; p < n; ++p) rj[p] += c * bi[p];
    }
  // D2^T: r(j, q) += D(i, j) b2(i, q).
  for (int q = 0; q < n; ++q) {
    const double* bq = b2 + q * n;
    double* rq = r + q * n;
    for (int i = 0; i < n; ++i) {
      const double bi = bq[i];
      const double* row = dij + i * n;
      for (int j = 0; j < n; ++j) rq[j] += row[j] * bi;
    }
  }
  for (int t = 0; t < np; ++t) out[map[t]] = r[t];
}

using TensorGradTransposed2d = void (*)(const TensorBasis&, const InverseMetrics&, int,
                                        const double*, const double*, bool, double*);

TensorGradTransposed2d tensor_grad_transposed_2d_for(int n) {
  return for_tensor_order(
      n, [](auto k) -> TensorGradTransposed2d { return tensor_grad_transposed_2d<k.value>; });
}

}  // namespace

void grad_transposed_real(const SpatialDerivs& sd, int e, std::span<const double> ax,
                          std::span<const double> ay, std::span<double> out) {
  if (sd.ndimension != 2)
    throw std::logic_error("grad_transposed_real: a two-dimensional mesh is needed");
  tensor_grad_transposed_2d_for(sd.basis.n)(
      sd.basis, sd.metrics, e, ax.empty() ? nullptr : ax.data(), ay.empty() ? nullptr : ay.data(),
      diagonal(sd, e), out.data());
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

void grad_at_nodes(const SpatialDerivs& sd, int e, std::span<const int> ls,
                   std::span<const double> a, int ndir, std::span<double> out) {
  grad_at_nodes_any<1>(sd, e, ls, a.data(), ndir, out.data());
}

void grad_at_nodes_cmplx(const SpatialDerivs& sd, int e, std::span<const int> ls,
                         std::span<const std::complex<double>> a, int ndir,
                         std::span<std::complex<double>> out) {
  const double* ad = reinterpret_cast<const double*>(a.data());
  double* od = reinterpret_cast<double*>(out.data());
  grad_at_nodes_any<2>(sd, e, ls, ad, ndir, od);
  grad_at_nodes_any<2>(sd, e, ls, ad + 1, ndir, od + 1);
}

void grad_cmplx(const SpatialDerivs& sd, int e, std::span<const std::complex<double>> a,
                std::span<std::complex<double>> dx, std::span<std::complex<double>> dy) {
  if (sd.deriv_method != DerivMethod::kTensor || sd.ndimension != 2) {
    deriv_cmplx(sd, 0, e, a, dx);
    deriv_cmplx(sd, 1, e, a, dy);
    return;
  }
  // Each part a stride-2 view, as in deriv_cmplx.
  const double* ad = reinterpret_cast<const double*>(a.data());
  double* ox = reinterpret_cast<double*>(dx.data());
  double* oy = reinterpret_cast<double*>(dy.data());
  const TensorGrad2d grad = tensor_grad_2d_for<2>(sd.basis.n);
  const bool diag = diagonal(sd, e);
  grad(sd.basis, sd.metrics, e, ad, nullptr, diag, ox, oy);
  grad(sd.basis, sd.metrics, e, ad + 1, nullptr, diag, ox + 1, oy + 1);
}

}  // namespace dorun
