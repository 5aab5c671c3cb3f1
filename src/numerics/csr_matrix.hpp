// SPDX-License-Identifier: GPL-2.0-or-later
// Compressed-sparse-row matrices: the storage type of every sparse operator (derivative
// matrices, global boundary systems and their Dirichlet couplings) and its operations.
//
// Layout (0-based throughout, the three-array CSR of the sparse libraries):
//   rowindex  nrows + 1 row starts; row r holds entries rowindex[r] .. rowindex[r+1]-1;
//   col, val  the stored entries, col[k] the 0-based column of val[k].
// col and val always have exactly nnz elements (their vector capacity is the spare room
// that keeps appending cheap); rowindex empty means "not allocated". Entries of a row keep
// the order their builder gave; nothing sorts or merges them. The number of columns is
// not stored: builder and readers agree on it. Symmetric systems handed to the direct
// solver store their upper triangle (col >= row).
//
// Life of a matrix: init_csr, set_row_csr for each row (any order, a row may be set again),
// trim_csr once complete, then read-only use by any number of threads, flush_csr before
// rebuilding. Rows set in ascending order into an empty matrix are appended in time
// proportional to their length: the starts of the rows not yet set are filled in by
// trim_csr (or by any later operation here that needs them). So a builder must call
// trim_csr (or settle_csr) before anyone reads rowindex directly.
//
// Row starts and column numbers are 32-bit: a matrix whose entry count would pass
// INT32_MAX - 1 is refused (Fatal) before any allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dorun {

struct CsrMatrix {
  std::vector<int> rowindex;  // nrows + 1 row starts (0-based); empty: not allocated
  std::vector<int> col;       // column of each stored entry (0-based)
  std::vector<double> val;    // value of each stored entry
  // rowindex[0 .. settled] are exact and rows settled .. nrows-1 are empty; starts beyond
  // `settled` are filled in lazily. Not for readers: use trim_csr/settle_csr.
  int settled = 0;

  bool allocated() const { return !rowindex.empty(); }
  int nrows() const { return rowindex.empty() ? 0 : int(rowindex.size()) - 1; }
  int nnz() const { return int(col.size()); }
  std::size_t capacity() const { return col.capacity(); }
};

/// Gives `a` nrows empty rows and room for max(nzmax, 1023) entries (new storage).
void init_csr(CsrMatrix& a, int nrows, std::optional<int> nzmax = std::nullopt);

/// Replaces row `row` (0-based) by the entries (cols[k], vals[k]), k < cols.size(), in the
/// order given. An empty `cols` empties the row. Grows the storage by at least 1023
/// entries when it runs out.
void set_row_csr(CsrMatrix& a, int row, std::span<const int> cols, std::span<const double> vals);

/// Makes every row start exact (after appending rows in ascending order).
void settle_csr(CsrMatrix& a);

/// `a` with every row start exact, for reading: `a` itself when its starts already are
/// (a trimmed or settled matrix, so no copy is made), else a settled copy held in `copy`.
const CsrMatrix& settled_csr(const CsrMatrix& a, std::optional<CsrMatrix>& copy);

/// Capacity becomes the number of stored entries; row starts are made exact.
void trim_csr(CsrMatrix& a);

/// `a` becomes the matrix of the rows given back to back (row r: entries start[r] ..
/// start[r + 1] - 1 of col and val; start holds nrows + 1 offsets from 0), taking their
/// storage as it is (no copy; the capacity stays what the vectors have). Row starts are
/// exact. Fatal beyond the 32-bit index range.
void adopt_rows_csr(CsrMatrix& a, std::span<const std::int64_t> start, std::vector<int>&& col,
                    std::vector<double>&& val);

/// Capacity becomes max(capacity + extra, nnz) (nnz when `extra` is absent).
void reallocate_csr(CsrMatrix& a, std::optional<std::int64_t> extra = std::nullopt);

/// Releases all storage; the matrix is then not allocated. Safe on an empty matrix.
void flush_csr(CsrMatrix& a);

/// y[i] = sum over row i of val * b[col], i < n (rows beyond n ignored; columns index b,
/// so rectangular couplings work). y must hold n values. Allocation-free.
void matmul_csr_vect(const CsrMatrix& a, std::span<const double> b, int n, std::span<double> y);
/// The same for rows row0 <= i < row1 only (y indexed by row, the other entries kept).
void matmul_csr_rows(const CsrMatrix& a, std::span<const double> b, int row0, int row1,
                     std::span<double> y);
std::vector<double> matmul_csr_vect(const CsrMatrix& a, std::span<const double> b, int n);

/// Zeroes b (column-major, leading dimension ldb rows) and places row i < n of `a` into
/// it: b[i + col * ldb] = val (a repeated column leaves the later entry).
void mat_conv_csr_to_real_matrix(const CsrMatrix& a, std::span<double> b, int n, int ldb);

/// diag(a) * b on exactly the pattern of b's first nrows rows (zero products stay
/// stored); the result has no spare capacity.
CsrMatrix matmul_diag_csr(std::span<const double> a, const CsrMatrix& b, int nrows);

/// c = a + b over the first nrows rows; each result row holds the union of the summands'
/// columns in ascending order (values a, then + b), zero sums included. Columns must lie
/// in [0, ncols). c receives new storage (init_csr with nzmax) and is not trimmed.
void csr_plus_csr(const CsrMatrix& a, const CsrMatrix& b, CsrMatrix& c, int nrows, int ncols,
                  std::optional<int> nzmax = std::nullopt);

/// d = a + b + c, summed in that order per entry; otherwise as csr_plus_csr.
void csr_plus_csr_plus_csr(const CsrMatrix& a, const CsrMatrix& b, const CsrMatrix& c, CsrMatrix& d,
                           int nrows, int ncols, std::optional<int> nzmax = std::nullopt);

}  // namespace dorun
