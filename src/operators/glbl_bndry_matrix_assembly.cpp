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

// Capacity estimate of a block: its share of the element-block entries, as a count that
// init_csr accepts (a NaN or out-of-range estimate falls back to the minimum).
std::optional<int> capacity_estimate(double est) {
  if (!(est >= 0.0) || est > 2147483646.0) return std::nullopt;
  return int(est);
}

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

// Rows of a block in the order they were gathered: their columns and values back to back.
struct RowStore {
  std::vector<std::int64_t> start{0};
  std::vector<int> col;
  std::vector<double> val;

  void append(std::span<const int> c, std::span<const double> v) {
    col.insert(col.end(), c.begin(), c.end());
    val.insert(val.end(), v.begin(), v.end());
    start.push_back(std::int64_t(col.size()));
  }
  std::int64_t size() const { return std::int64_t(col.size()); }
  std::span<const int> cols(int r) const {
    return {col.data() + start[r], std::size_t(start[r + 1] - start[r])};
  }
  std::span<const double> vals(int r) const {
    return {val.data() + start[r], std::size_t(start[r + 1] - start[r])};
  }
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

  // The rows are gathered first and the two blocks then built at their exact size. The
  // element-block estimate undercounts the stored entries (a bordered matrix keeps both
  // triangles, and shared nodes couple to more than one element's block), and a block
  // grown row by row from a low estimate is copied again every thousand entries, which
  // makes a large assembly quadratic in its size.
  RowStore hh_rows, hd_rows;
  hh_rows.start.reserve(std::size_t(std::max(nmh, 0)) + 1);
  hd_rows.start.reserve(std::size_t(std::max(nmh, 0)) + 1);
  const int ncoupling = std::max(ntot - nmh, 0);
  RowAccumulator hh(nmh), hd(ncoupling);
  const NodeElemLists& sort = *num.sort;
  for (int row = 0; row < nmh; ++row) {
    hh.add(row, 0.0);  // the diagonal is stored in every row
    const std::int64_t first = sort.sort_indices[row];
    for (int k = 0; k < sort.sort_nentries[row]; ++k) {
      const int e = sort.sort_elem[first + k];
      const int i = sort.sort_node[first + k];
      const int* bmap_e = num.bmap.data() + std::size_t(e) * nb;
      for (int j = 0; j < nb; ++j) {
        const double v = a(i, j, e);
        if (!(std::abs(v) > kAssemblyDropTol)) continue;
        const int col = bmap_e[j];
        if (col < nmh) {
          if (col >= row || bordered) hh.add(col, v);
        } else if (col < ntot) {
          hd.add(col - nmh, v);
        }
      }
    }
    hh.gather(bordered ? std::optional<std::pair<int, double>>({nmh, 1.0}) : std::nullopt);
    hh_rows.append(hh.touched, hh.out_vals);
    hh.touched.clear();
    if (!hd.touched.empty()) {
      hd.gather(std::nullopt);
      hd_rows.append(hd.touched, hd.out_vals);
      hd.touched.clear();
    } else {
      hd_rows.append({}, {});
    }
  }

  flush_csr(ahh);
  flush_csr(ahd);
  const std::int64_t border_len = bordered ? std::int64_t(nmh) + 1 : 0;
  init_csr(ahh, bordered ? nmh + 1 : nmh,
           capacity_estimate(double(hh_rows.size() + border_len) + 1));
  init_csr(ahd, nmh, capacity_estimate(double(hd_rows.size()) + 1));
  for (int row = 0; row < nmh; ++row) {
    set_row_csr(ahh, row, hh_rows.cols(row), hh_rows.vals(row));
    if (!hd_rows.cols(row).empty()) set_row_csr(ahd, row, hd_rows.cols(row), hd_rows.vals(row));
  }
  if (bordered) {
    // The border row pins the last free unknown against the Lagrange multiplier.
    std::vector<int> cols(std::size_t(nmh) + 1);
    std::vector<double> vals(cols.size(), 0.0);
    for (int c = 0; c <= nmh; ++c) cols[c] = c;
    vals[nmh - 1] = 1.0;
    vals[nmh] = 1.0;
    set_row_csr(ahh, nmh, cols, vals);
  }
  trim_csr(ahh);
  trim_csr(ahd);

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
