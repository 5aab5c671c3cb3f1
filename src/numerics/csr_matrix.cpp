// SPDX-License-Identifier: GPL-2.0-or-later
// Compressed-sparse-row storage and its products, scalings and sums.
#include "numerics/csr_matrix.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/fatal.hpp"

namespace dorun {

namespace {

constexpr std::int64_t kMinCapacity = 1023;

// Row start that stays right while trailing row starts are still deferred.
inline int row_start(const CsrMatrix& a, int r) {
  return r <= a.settled ? a.rowindex[std::size_t(r)] : a.nnz();
}

void refuse_size(std::int64_t entries) {
  std::fflush(stdout);
  fatal_report(std::cout, "Sparse matrix of " + std::to_string(entries) +
                              " entries exceeds the 32-bit index range");
}

void reserve_exact(CsrMatrix& a, std::int64_t cap) {
  if (cap >= std::int64_t(INT_MAX)) refuse_size(cap);
  if (std::size_t(cap) == a.col.capacity() && std::size_t(cap) == a.val.capacity()) return;
  std::vector<int> c;
  std::vector<double> v;
  c.reserve(std::size_t(cap));
  v.reserve(std::size_t(cap));
  c.assign(a.col.begin(), a.col.end());
  v.assign(a.val.begin(), a.val.end());
  a.col.swap(c);
  a.val.swap(v);
}

}  // namespace

void init_csr(CsrMatrix& a, int nrows, std::optional<int> nzmax) {
  a.rowindex.assign(std::size_t(std::max(nrows, 0)) + 1, 0);
  a.settled = 0;
  a.col = {};
  a.val = {};
  reserve_exact(a, std::max<std::int64_t>(nzmax.value_or(0), kMinCapacity));
}

void settle_csr(CsrMatrix& a) {
  if (!a.allocated()) return;
  const int nr = a.nrows();
  std::fill(a.rowindex.begin() + a.settled + 1, a.rowindex.end(), a.nnz());
  a.settled = nr;
}

const CsrMatrix& settled_csr(const CsrMatrix& a, std::optional<CsrMatrix>& copy) {
  if (!a.allocated() || a.settled == a.nrows()) return a;
  copy = a;
  settle_csr(*copy);
  return *copy;
}

void reallocate_csr(CsrMatrix& a, std::optional<std::int64_t> extra) {
  settle_csr(a);
  const std::int64_t nnz = a.nnz();
  const std::int64_t cap =
      extra ? std::max<std::int64_t>(std::int64_t(a.col.capacity()) + *extra, nnz) : nnz;
  reserve_exact(a, cap);
}

void set_row_csr(CsrMatrix& a, int row, std::span<const int> cols, std::span<const double> vals) {
  const std::int64_t new_len = std::int64_t(cols.size());
  const std::int64_t nnz = a.nnz();
  const bool append = row >= a.settled;  // every row from `settled` on is empty
  const std::int64_t old_len = append ? 0 : row_start(a, row + 1) - row_start(a, row);
  const std::int64_t diff = new_len - old_len;
  const std::int64_t cap = std::int64_t(a.col.capacity());
  if (nnz + diff >= cap) {
    const std::int64_t extra = std::max(nnz + diff + 1 - cap, kMinCapacity);
    if (nnz + diff >= std::int64_t(INT_MAX) - 1) refuse_size(nnz + diff);
    reserve_exact(a, cap + extra);
  }
  if (append) {
    // Rows settled .. row - 1 stay empty: their starts are the current end.
    std::fill(a.rowindex.begin() + a.settled + 1, a.rowindex.begin() + row + 1, int(nnz));
    a.col.insert(a.col.end(), cols.begin(), cols.end());
    a.val.insert(a.val.end(), vals.begin(), vals.begin() + std::ptrdiff_t(new_len));
    a.rowindex[std::size_t(row) + 1] = a.nnz();
    a.settled = row + 1;
    return;
  }
  settle_csr(a);
  const int begin = a.rowindex[std::size_t(row)];
  const int end = a.rowindex[std::size_t(row) + 1];
  // Replace the row's entries in place; vector insert/erase make the overlapping move of
  // the later rows.
  const std::int64_t common = std::min(old_len, new_len);
  std::copy(cols.begin(), cols.begin() + common, a.col.begin() + begin);
  std::copy(vals.begin(), vals.begin() + common, a.val.begin() + begin);
  if (diff > 0) {
    a.col.insert(a.col.begin() + end, cols.begin() + common, cols.end());
    a.val.insert(a.val.begin() + end, vals.begin() + common, vals.begin() + new_len);
  } else if (diff < 0) {
    a.col.erase(a.col.begin() + begin + new_len, a.col.begin() + end);
    a.val.erase(a.val.begin() + begin + new_len, a.val.begin() + end);
  }
  for (std::size_t r = std::size_t(row) + 1; r < a.rowindex.size(); ++r) {
    a.rowindex[r] += int(diff);
  }
}

void trim_csr(CsrMatrix& a) {
  if (!a.allocated()) return;
  reallocate_csr(a);
}

void adopt_rows_csr(CsrMatrix& a, std::span<const std::int64_t> start, std::vector<int>&& col,
                    std::vector<double>&& val) {
  const std::int64_t nnz = start.empty() ? 0 : start.back();
  if (nnz >= std::int64_t(INT_MAX)) refuse_size(nnz);
  a.rowindex.assign(start.begin(), start.end());
  if (a.rowindex.empty()) a.rowindex.push_back(0);
  a.col = std::move(col);
  a.val = std::move(val);
  a.settled = a.nrows();
}

void flush_csr(CsrMatrix& a) {
  a.rowindex = {};
  a.col = {};
  a.val = {};
  a.settled = 0;
}

void matmul_csr_vect(const CsrMatrix& a, std::span<const double> b, int n, std::span<double> y) {
  matmul_csr_rows(a, b, 0, n, y);
}

void matmul_csr_rows(const CsrMatrix& a, std::span<const double> b, int row0, int row1,
                     std::span<double> y) {
  for (int i = row0; i < row1; ++i) {
    const int k1 = row_start(a, i + 1);
    double s = 0.0;
    for (int k = row_start(a, i); k < k1; ++k)
      s += a.val[std::size_t(k)] * b[std::size_t(a.col[std::size_t(k)])];
    y[std::size_t(i)] = s;
  }
}

std::vector<double> matmul_csr_vect(const CsrMatrix& a, std::span<const double> b, int n) {
  std::vector<double> y(std::size_t(std::max(n, 0)));
  matmul_csr_vect(a, b, n, y);
  return y;
}

void mat_conv_csr_to_real_matrix(const CsrMatrix& a, std::span<double> b, int n, int ldb) {
  std::fill(b.begin(), b.end(), 0.0);
  for (int i = 0; i < n; ++i) {
    const int k1 = row_start(a, i + 1);
    for (int k = row_start(a, i); k < k1; ++k) {
      b[std::size_t(i) + std::size_t(a.col[std::size_t(k)]) * std::size_t(ldb)] =
          a.val[std::size_t(k)];
    }
  }
}

CsrMatrix matmul_diag_csr(std::span<const double> a, const CsrMatrix& b, int nrows) {
  CsrMatrix r;
  r.rowindex.resize(std::size_t(std::max(nrows, 0)) + 1);
  for (int i = 0; i <= nrows; ++i) r.rowindex[std::size_t(i)] = row_start(b, i);
  r.settled = std::max(nrows, 0);
  const int nnz = row_start(b, nrows);
  r.col.reserve(std::size_t(nnz));
  r.val.reserve(std::size_t(nnz));
  r.col.assign(b.col.begin(), b.col.begin() + nnz);
  r.val.resize(std::size_t(nnz));
  for (int row = 0; row < nrows; ++row) {
    const int lst = r.rowindex[std::size_t(row) + 1];
    for (int k = r.rowindex[std::size_t(row)]; k < lst; ++k) {
      r.val[std::size_t(k)] = b.val[std::size_t(k)] * a[std::size_t(row)];
    }
  }
  return r;
}

namespace {

// Sum of summands row by row through a dense work row: the first summand's values are
// stored, the later ones added, in summand order; columns come out ascending from the
// scan of the work row.
void csr_sum(std::span<const CsrMatrix* const> terms, CsrMatrix& out, int nrows, int ncols,
             std::optional<int> nzmax) {
  const std::size_t nc = std::size_t(std::max(ncols, 0));
  std::vector<char> mask(nc);
  std::vector<double> vals(nc);
  std::vector<int> cols_out;
  std::vector<double> vals_out;
  cols_out.reserve(nc);
  vals_out.reserve(nc);
  init_csr(out, nrows, nzmax);
  for (int row = 0; row < nrows; ++row) {
    std::fill(mask.begin(), mask.end(), 0);
    std::fill(vals.begin(), vals.end(), 0.0);
    bool first = true;
    for (const CsrMatrix* t : terms) {
      const int k1 = row_start(*t, row + 1);
      for (int k = row_start(*t, row); k < k1; ++k) {
        const std::size_t c = std::size_t(t->col[std::size_t(k)]);
        vals[c] = first ? t->val[std::size_t(k)] : vals[c] + t->val[std::size_t(k)];
        mask[c] = 1;
      }
      first = false;
    }
    cols_out.clear();
    vals_out.clear();
    for (std::size_t c = 0; c < nc; ++c) {
      if (!mask[c]) continue;
      cols_out.push_back(int(c));
      vals_out.push_back(vals[c]);
    }
    set_row_csr(out, row, cols_out, vals_out);
  }
  settle_csr(out);
}

}  // namespace

void csr_plus_csr(const CsrMatrix& a, const CsrMatrix& b, CsrMatrix& c, int nrows, int ncols,
                  std::optional<int> nzmax) {
  const CsrMatrix* terms[] = {&a, &b};
  csr_sum(terms, c, nrows, ncols, nzmax);
}

void csr_plus_csr_plus_csr(const CsrMatrix& a, const CsrMatrix& b, const CsrMatrix& c, CsrMatrix& d,
                           int nrows, int ncols, std::optional<int> nzmax) {
  const CsrMatrix* terms[] = {&a, &b, &c};
  csr_sum(terms, d, nrows, ncols, nzmax);
}

}  // namespace dorun
