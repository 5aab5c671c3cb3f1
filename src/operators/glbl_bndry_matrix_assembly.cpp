// SPDX-License-Identifier: GPL-2.0-or-later
// Global boundary Schur-complement assembly (see the header for the method and storage).
#include "operators/glbl_bndry_matrix_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/io_helpers.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {
namespace {

// One row under construction: accumulated values and the columns touched, each once.
struct RowAccumulator {
  std::vector<double> vals;
  std::vector<char> mask;
  std::vector<int> touched;
  std::vector<double> out_vals;

  explicit RowAccumulator(int n) : vals(std::size_t(std::max(n, 0)), 0.0), mask(vals.size(), 0) {}

  void add(int c, double v) {
    if (!mask[c]) {
      mask[c] = 1;
      touched.push_back(c);
    }
    vals[c] += v;
  }
  // The number of columns touched; clears the row for the next one.
  std::size_t count_and_clear() {
    for (int c : touched) {
      vals[c] = 0.0;
      mask[c] = 0;
    }
    const std::size_t n = touched.size();
    touched.clear();
    return n;
  }
  // Sorts the touched columns, gathers their values (plus an optional trailing entry)
  // and clears the row for the next one.
  void gather(std::optional<std::pair<int, double>> extra) {
    std::sort(touched.begin(), touched.end());
    out_vals.clear();
    for (int c : touched) {
      out_vals.push_back(vals[c]);
      vals[c] = 0.0;
      mask[c] = 0;
    }
    if (extra) {
      touched.push_back(extra->first);
      out_vals.push_back(extra->second);
    }
  }
};

// Rows of a block in the order they are gathered: their columns and values back to back,
// in storage reserved at the block's exact size (counted beforehand), so that the block
// takes it over without a copy and no storage outgrown on the way is left behind.
struct RowStore {
  std::vector<std::int64_t> start{0};
  std::vector<int> col;
  std::vector<double> val;

  explicit RowStore(std::span<const std::int64_t> lengths) {
    start.reserve(lengths.size() + 1);
    for (std::int64_t n : lengths) start.push_back(start.back() + n);
    col.reserve(std::size_t(start.back()));
    val.reserve(std::size_t(start.back()));
  }
  void append(std::span<const int> c, std::span<const double> v) {
    col.insert(col.end(), c.begin(), c.end());
    val.insert(val.end(), v.begin(), v.end());
  }
  void into(CsrMatrix& a) { adopt_rows_csr(a, start, std::move(col), std::move(val)); }
};

std::string statistics_line(std::string_view opening, std::int64_t nnz, std::int64_t n) {
  const double nd = double(n);
  const double filled = n > 0 ? 100.0 * double(nnz) / (nd * nd) : 0.0;
  const double per_row = n > 0 ? double(nnz) / nd : 0.0;
  std::string line(opening);
  line += std::to_string(nnz);
  line += " non-zeroes (";
  line += neat_real_number(filled, 2);
  line += "% filled); ";
  line += neat_real_number(per_row, 1);
  line += " cells per row.";
  return line;
}

}  // namespace

bool pressure_needs_border(int nmh, int nmd, double mode_freq) {
  return nmd == 0 && nmh >= 1 && !(std::abs(mode_freq) > kAssemblyDropTol);
}

std::string global_schur_compl(CsrMatrix& ahh, CsrMatrix& ahd, const SchurBlocksView& a, int ntot,
                               int nmh, int nmd, bool bordered, const AssemblyNumbering& num,
                               std::string_view opening) {
  bordered = bordered && nmh >= 1;
  const int nb = a.nbperel;

  // Two passes over the rows: the first counts each row's entries, the second gathers
  // them into storage of the blocks' exact size. (The element-block estimate undercounts
  // the stored entries: a bordered matrix keeps both triangles, and shared nodes couple to
  // more than one element's block; growing to fit would leave the outgrown storage
  // behind, the size of the block again.)
  const int ncoupling = std::max(ntot - nmh, 0);
  RowAccumulator hh(nmh), hd(ncoupling);
  const NodeElemLists& sort = *num.sort;
  // Relative to the largest contribution: the blocks scale with a power of the mesh's
  // length unit, so a fixed threshold would drop whole couplings of a mesh written in small
  // units (and leave the system singular) while keeping round-off of one in large units.
  double largest = 0.0;
  // A comparison, not std::fmax (a call into the maths library per entry): the same value,
  // a NaN entry left out as fmax leaves it.
  for (const double v : a.a) {
    const double m = std::abs(v);
    largest = m > largest ? m : largest;
  }
  const double drop_tol = kAssemblyDropTol * largest;
  auto accumulate = [&](int row) {
    hh.add(row, 0.0);  // the diagonal is stored in every row
    const std::int64_t first = sort.sort_indices[row];
    for (int k = 0; k < sort.sort_nentries[row]; ++k) {
      const int e = sort.sort_elem[first + k];
      const int i = sort.sort_node[first + k];
      const int* bmap_e = num.bmap.data() + std::size_t(e) * nb;
      for (int j = 0; j < nb; ++j) {
        const double v = a(i, j, e);
        if (!(std::abs(v) > drop_tol)) continue;
        const int col = bmap_e[j];
        if (col < nmh) {
          if (col >= row || bordered) hh.add(col, v);
        } else if (col < ntot) {
          hd.add(col - nmh, v);
        }
      }
    }
  };
  const std::size_t nrows_hh = std::size_t(std::max(nmh, 0)) + (bordered ? 1 : 0);
  std::vector<std::int64_t> hh_len(nrows_hh, 0), hd_len(std::size_t(std::max(nmh, 0)), 0);
  for (int row = 0; row < nmh; ++row) {
    accumulate(row);
    hh_len[row] = std::int64_t(hh.count_and_clear()) + (bordered ? 1 : 0);
    hd_len[row] = std::int64_t(hd.count_and_clear());
  }
  if (bordered) hh_len[nmh] = std::int64_t(nmh) + 1;

  RowStore hh_rows(hh_len), hd_rows(hd_len);
  for (int row = 0; row < nmh; ++row) {
    accumulate(row);
    hh.gather(bordered ? std::optional<std::pair<int, double>>({nmh, 1.0}) : std::nullopt);
    hh_rows.append(hh.touched, hh.out_vals);
    hh.touched.clear();
    if (!hd.touched.empty()) {
      hd.gather(std::nullopt);
      hd_rows.append(hd.touched, hd.out_vals);
      hd.touched.clear();
    }
  }
  if (bordered) {
    // The border row pins the last free unknown against the Lagrange multiplier.
    std::vector<int> cols(std::size_t(nmh) + 1);
    std::vector<double> vals(cols.size(), 0.0);
    for (int c = 0; c <= nmh; ++c) cols[c] = c;
    vals[nmh - 1] = 1.0;
    vals[nmh] = 1.0;
    hh_rows.append(cols, vals);
  }
  flush_csr(ahh);
  flush_csr(ahd);
  hh_rows.into(ahh);
  hd_rows.into(ahd);

  const std::int64_t stored = ahh.nnz();
  if (bordered) return statistics_line(opening, stored, std::int64_t(nmh) + 1);
  return statistics_line(opening, std::int64_t(nmh) + 2 * (stored - nmh), nmh);
}

std::string global_laplacian_schur_compl(CsrMatrix& lhh, CsrMatrix& lhd, const SchurBlocksView& a,
                                         int nbndry_p, int nmh, int nmd, bool bordered,
                                         const AssemblyNumbering& num) {
  return global_schur_compl(lhh, lhd, a, nbndry_p, nmh, nmd, bordered, num, kPressureLaplaceStats);
}

std::string global_helmholtzian_schur_compl(CsrMatrix& hhh, CsrMatrix& hhd,
                                            const SchurBlocksView& a, int nbndry, int nmh, int nmd,
                                            const AssemblyNumbering& num, bool scalar) {
  return global_schur_compl(hhh, hhd, a, nbndry, nmh, nmd, false, num,
                            scalar ? kScalarHelmholtzStats : kViscousHelmholtzStats);
}

}  // namespace dorun
