// SPDX-License-Identifier: GPL-2.0-or-later
// Supernodal factor L J L^T of a symmetric quasi-definite matrix (see
// quasi_definite_factor.hpp).
#include "numerics/quasi_definite_factor.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dorun {
namespace {

// The columns a supernode factorises at a time: those of one block are made column by
// column (rank-one updates over the supernode's rows), and their product with the later
// columns is one BLAS call.
constexpr int kColumnBlock = 64;

// w = rows [r0, r0 + m) of the columns [c0, c0 + nc) of the block l (leading dimension ld),
// each column times its sign (w: m x nc, leading dimension m).
void signed_copy(const double* l, std::int64_t ld, int r0, int m, int c0, int nc,
                 const double* signs, std::vector<double>& w) {
  w.resize(std::size_t(m) * std::size_t(nc));
  for (int j = 0; j < nc; ++j) {
    const double s = signs[c0 + j];
    const double* col = l + std::int64_t(c0 + j) * ld + r0;
    double* out = w.data() + std::int64_t(j) * m;
    for (int i = 0; i < m; ++i) out[i] = s * col[i];
  }
}

}  // namespace

int factorise_quasi_definite(const SupernodalFactorView& f, const LowerColumns& a,
                             std::span<double> x, std::span<double> signs) {
  const int n = f.n, ns = f.nsuper;
  std::vector<int> super_of(std::size_t(std::max(n, 0)), 0), map(std::size_t(std::max(n, 0)), 0);
  // head[s]: the supernodes below s whose next rows to update lie in s, linked by next;
  // pos[d]: the position in d's rows of the first row it has still to update.
  std::vector<int> head(std::size_t(std::max(ns, 0)), -1), next(head.size(), -1),
      pos(head.size(), 0);
  for (int s = 0; s < ns; ++s)
    for (int k = f.super[s]; k < f.super[s + 1]; ++k) super_of[std::size_t(k)] = s;
  std::vector<double> c, w;
  for (int s = 0; s < ns; ++s) {
    const int k1 = f.super[s], k2 = f.super[s + 1], nscol = k2 - k1;
    const int psi = f.pi[s], nsrow = f.pi[s + 1] - psi;
    const int* rows = f.s_rows + psi;
    double* ls = x.data() + f.px[s];
    double* sg = signs.data() + k1;
    for (int i = 0; i < nsrow; ++i) map[std::size_t(rows[i])] = i;
    std::fill(ls, ls + std::int64_t(nsrow) * nscol, 0.0);
    for (int k = k1; k < k2; ++k) {
      double* col = ls + std::int64_t(k - k1) * nsrow;
      for (int p = a.start[std::size_t(k)]; p < a.start[std::size_t(k) + 1]; ++p) {
        const int r = a.rows[std::size_t(p)];
        const int i = map[std::size_t(r)];
        // An entry outside the structure of the analysis: not the matrix analysed.
        if (r < k || i >= nsrow || rows[i] != r) return 1 + k;
        col[i] += a.vals[std::size_t(p)];
      }
    }
    // The products of the supernodes below: C = L_d(rows from k1) J_d L_d(rows in s)^T.
    for (int d = head[std::size_t(s)]; d >= 0;) {
      const int after = next[std::size_t(d)];
      const int pdi = f.pi[d], pdend = f.pi[d + 1], ndrow = pdend - pdi;
      const int d1 = f.super[d], ndcol = f.super[d + 1] - d1;
      const int p1 = pdi + pos[std::size_t(d)];
      int p2 = p1;
      while (p2 < pdend && f.s_rows[p2] < k2) ++p2;
      const int m1 = p2 - p1, m2 = pdend - p1;
      const double* ld = x.data() + f.px[d];
      signed_copy(ld, ndrow, p1 - pdi, m1, 0, ndcol, signs.data() + d1, w);
      c.resize(std::size_t(m2) * std::size_t(m1));
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, m2, m1, ndcol, 1.0, ld + (p1 - pdi),
                  ndrow, w.data(), m1, 0.0, c.data(), m2);
      for (int j = 0; j < m1; ++j) {
        double* col = ls + std::int64_t(f.s_rows[p1 + j] - k1) * nsrow;
        const double* cj = c.data() + std::int64_t(j) * m2;
        for (int i = j; i < m2; ++i) col[map[std::size_t(f.s_rows[p1 + i])]] -= cj[i];
      }
      pos[std::size_t(d)] = p2 - pdi;
      if (p2 < pdend) {
        const int to = super_of[std::size_t(f.s_rows[p2])];
        next[std::size_t(d)] = head[std::size_t(to)];
        head[std::size_t(to)] = d;
      }
      d = after;
    }
    // The supernode's own columns, a block at a time.
    for (int j0 = 0; j0 < nscol; j0 += kColumnBlock) {
      const int jb = std::min(kColumnBlock, nscol - j0);
      for (int j = j0; j < j0 + jb; ++j) {
        double* lj = ls + std::int64_t(j) * nsrow;
        for (int k = j0; k < j; ++k) {
          const double* lk = ls + std::int64_t(k) * nsrow;
          const double t = sg[k] * lk[j];
          for (int i = j; i < nsrow; ++i) lj[i] -= t * lk[i];
        }
        const double piv = lj[j];
        if (!(piv != 0.0) || !std::isfinite(piv)) return 1 + k1 + j;
        sg[j] = piv > 0.0 ? 1.0 : -1.0;
        const double l = std::sqrt(std::fabs(piv));
        lj[j] = l;
        const double inv = sg[j] / l;
        for (int i = j + 1; i < nsrow; ++i) lj[i] *= inv;
      }
      const int c0 = j0 + jb, nc = nscol - c0, m = nsrow - c0;
      if (nc > 0) {
        signed_copy(ls, nsrow, c0, nc, j0, jb, sg, w);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, m, nc, jb, -1.0,
                    ls + std::int64_t(j0) * nsrow + c0, nsrow, w.data(), nc, 1.0,
                    ls + std::int64_t(c0) * nsrow + c0, nsrow);
      }
    }
    // The diagonal block's upper triangle holds no factor entries.
    for (int j = 1; j < nscol; ++j)
      std::fill(ls + std::int64_t(j) * nsrow, ls + std::int64_t(j) * nsrow + j, 0.0);
    if (nsrow > nscol) {
      pos[std::size_t(s)] = nscol;
      const int to = super_of[std::size_t(rows[nscol])];
      next[std::size_t(s)] = head[std::size_t(to)];
      head[std::size_t(to)] = s;
    }
  }
  return 0;
}

}  // namespace dorun
