// SPDX-License-Identifier: GPL-2.0-or-later
// Plotting grid, values at the plotting points and the merge of shared points.
#include "output/tec_plot_points.hpp"

#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/memory_limit.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/interpolation.hpp"

namespace dorun {
namespace {

constexpr double kZeroTol = double(1e-11f);
// The per-coordinate merge tolerance of two-dimensional meshes (an 8-byte constant).
constexpr double kMergeTol2d = 1e-9;

}  // namespace

bool tec_points_fit(double npoints, std::string_view asked, std::ostream& out) {
  const bool numbered = npoints <= double(std::numeric_limits<std::int32_t>::max());
  if (numbered && fits_in_memory(npoints, kTecBytesPerPoint)) return true;
  const MemoryShortfall s = memory_shortfall(npoints * kTecBytesPerPoint);
  out << "     Error! " << asked << " give " << neat_real_number(npoints, 4, true)
      << " plotting points, more than "
      << (numbered ? "the " + s.have + " GB " + s.bound + " hold"
                   : std::string("a Tecplot file can number"))
      << ": no Tecplot file written.\n";
  mark_failed(out);
  return false;
}

TecInterpolation make_tec_interpolation(std::span<const double> xi, int requested) {
  TecInterpolation ti;
  ti.nq = static_cast<int>(xi.size());
  if (requested < 2) {
    ti.n = ti.nq;
    ti.weights.assign(std::size_t(ti.n) * ti.nq, 0.0);
    for (int i = 0; i < ti.n; ++i) ti.weights[std::size_t(i) * ti.nq + i] = 1.0;
    return ti;
  }
  ti.n = requested;
  ti.weights.assign(std::size_t(ti.n) * ti.nq, 0.0);
  std::vector<double> node_vals(ti.nq);
  for (int j = 0; j < ti.nq; ++j) {
    std::fill(node_vals.begin(), node_vals.end(), 0.0);
    node_vals[j] = 1.0;
    for (int i = 0; i < ti.n; ++i) {
      const double point = double(i) * 2.0 / double(ti.n - 1) - 1.0;
      ti.weights[std::size_t(i) * ti.nq + j] =
          std::fabs(xi[j] - point) < kZeroTol ? 1.0 : polint_scalar(xi, node_vals, point);
    }
  }
  return ti;
}

void tec_vec_interp(const MeshData& mesh, const TecInterpolation& ti, int m,
                    std::span<const double> el_vec, std::span<float> out) {
  const int n = ti.n, nq = ti.nq, nq3 = mesh.nqdpts_xi3;
  const bool three_d = mesh.ndimension == 3;
  const std::size_t nperel = mesh.nperel;
  std::vector<double> first(std::size_t(n) * nq * nq3), second(std::size_t(n) * n * nq3),
      third(std::size_t(n) * n * m), vec(nq);
  // One one-dimensional product: row i of the weights times vec, summed in column order.
  auto row_dot = [&](int i) {
    const double* w = ti.weights.data() + std::size_t(i) * nq;
    double s = 0.0;
    for (int j = 0; j < nq; ++j) s += w[j] * vec[j];
    return s;
  };
  for (int e = 0; e < mesh.nelem; ++e) {
    const double* el = el_vec.data() + std::size_t(e) * nperel;
    for (int r = 0; r < nq3; ++r)
      for (int q = 0; q < nq; ++q) {
        for (int i = 0; i < nq; ++i) vec[i] = el[mesh.elem_num_map(i, q, r)];
        for (int p = 0; p < n; ++p)
          first[p + std::size_t(n) * (q + std::size_t(nq) * r)] = row_dot(p);
      }
    for (int r = 0; r < nq3; ++r)
      for (int p = 0; p < n; ++p) {
        for (int j = 0; j < nq; ++j) vec[j] = first[p + std::size_t(n) * (j + std::size_t(nq) * r)];
        for (int q = 0; q < n; ++q)
          second[p + std::size_t(n) * (q + std::size_t(n) * r)] = row_dot(q);
      }
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) {
        if (three_d) {
          for (int k = 0; k < nq; ++k)
            vec[k] = second[p + std::size_t(n) * (q + std::size_t(n) * k)];
          for (int k = 0; k < m; ++k)
            third[p + std::size_t(n) * (q + std::size_t(n) * k)] = row_dot(k);
        } else {
          for (int k = 0; k < m; ++k)
            third[p + std::size_t(n) * (q + std::size_t(n) * k)] = second[p + std::size_t(n) * q];
        }
      }
    float* o = out.data() + std::size_t(e) * n * n * m;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int k = 0; k < m; ++k)
          o[(std::size_t(p) * n + q) * m + k] =
              static_cast<float>(third[p + std::size_t(n) * (q + std::size_t(n) * k)]);
  }
}

namespace {

// Conditions of the three-dimensional boundary tests on a cell index (1-based) along one
// direction with N = n - 1 cells.
enum Cond { kFirst, kLast, kNotFirst, kNotLast };

bool holds(Cond c, int i, int last) {
  switch (c) {
    case kFirst:
      return i == 1;
    case kLast:
      return i == last;
    case kNotFirst:
      return i >= 2;
    default:
      return i < last;
  }
}

// Which corner (row, 1-based) of a cell each test contributes: the vertices, the edge
// points and the face points of the element, each exactly once.
struct BndryTest {
  Cond p, q, r;
  int row;
};
constexpr BndryTest kTests3d[26] = {
    {kFirst, kFirst, kFirst, 1},       {kFirst, kLast, kFirst, 2},
    {kLast, kLast, kFirst, 3},         {kLast, kFirst, kFirst, 4},
    {kFirst, kFirst, kLast, 5},        {kFirst, kLast, kLast, 6},
    {kLast, kLast, kLast, 7},          {kLast, kFirst, kLast, 8},
    {kFirst, kNotFirst, kFirst, 1},    {kNotFirst, kLast, kFirst, 2},
    {kLast, kNotLast, kFirst, 3},      {kNotLast, kFirst, kFirst, 4},
    {kFirst, kNotFirst, kLast, 5},     {kNotFirst, kLast, kLast, 6},
    {kLast, kNotLast, kLast, 7},       {kNotLast, kFirst, kLast, 8},
    {kFirst, kFirst, kNotFirst, 1},    {kFirst, kLast, kNotFirst, 2},
    {kLast, kLast, kNotFirst, 3},      {kLast, kFirst, kNotFirst, 4},
    {kNotFirst, kNotFirst, kFirst, 1}, {kFirst, kNotFirst, kNotFirst, 1},
    {kNotFirst, kLast, kNotFirst, 2},  {kLast, kNotFirst, kNotFirst, 4},
    {kNotFirst, kFirst, kNotFirst, 1}, {kNotFirst, kNotFirst, kLast, 5},
};

}  // namespace

TecCells make_tec_cells(int ndimension, int nelem, int n) {
  TecCells c;
  c.ndimension = ndimension;
  c.n = n;
  c.m = ndimension == 3 ? n : 1;
  const int m = c.m, last = n - 1;
  c.npoints = std::int64_t(nelem) * n * n * m;
  const int corners = ndimension == 3 ? 8 : 4;
  c.ncells = std::int64_t(nelem) * last * last * (ndimension == 3 ? last : 1);
  c.connectivity.resize(std::size_t(c.ncells) * corners);
  c.bndry_interp_nodes.reserve(ndimension == 3
                                   ? std::size_t(nelem) * (n * n * n - (n - 2) * (n - 2) * (n - 2))
                                   : std::size_t(nelem) * 4 * last);
  std::int32_t* col = c.connectivity.data();
  for (int e = 0; e < nelem; ++e) {
    const std::int64_t e1 = std::int64_t(e) * n * n * m;
    for (int p = 1; p <= last; ++p) {
      const std::int64_t p1 = std::int64_t(p - 1) * n * m, p2 = std::int64_t(p) * n * m;
      for (int q = 1; q <= last; ++q) {
        const std::int64_t q1 = std::int64_t(q - 1) * m, q2 = std::int64_t(q) * m;
        // Corners 1 to 4 go once round the face at third offset r; 5 to 8 the face above.
        auto ring = [&](std::int32_t* c4, std::int64_t r) {
          c4[0] = std::int32_t(e1 + p1 + q1 + r);
          c4[1] = std::int32_t(e1 + p1 + q2 + r);
          c4[2] = std::int32_t(e1 + p2 + q2 + r);
          c4[3] = std::int32_t(e1 + p2 + q1 + r);
        };
        if (ndimension != 3) {
          ring(col, 1);
          if (p == 1) c.bndry_interp_nodes.push_back(col[0]);
          if (p == last) c.bndry_interp_nodes.push_back(col[2]);
          if (q == 1) c.bndry_interp_nodes.push_back(col[3]);
          if (q == last) c.bndry_interp_nodes.push_back(col[1]);
          col += 4;
          continue;
        }
        for (int r = 1; r <= last; ++r) {
          ring(col, r);
          ring(col + 4, r + 1);
          const bool touches = p == 1 || p == last || q == 1 || q == last || r == 1 || r == last;
          if (touches)
            for (const BndryTest& t : kTests3d)
              if (holds(t.p, p, last) && holds(t.q, q, last) && holds(t.r, r, last))
                c.bndry_interp_nodes.push_back(col[t.row - 1]);
          col += 8;
        }
      }
    }
  }
  return c;
}

namespace {

// Grid cells of two-dimensional points are 2^-20 (about 1e-6) wide, so a point and the
// points within the tolerance of it nearly always share one cell; the cells within
// kCellReach of the point are searched, which covers every match (a single-precision
// difference below 1e-9 is an exact difference below 1e-9 (1 + 2^-24)). Beyond 2^33 the
// float spacing exceeds the tolerance by far and only equal values match: those cells are
// keyed by the value's bits, outside the range of the ordinary keys.
constexpr double kCellsPerUnit = 1048576.0;
constexpr double kCellReach = 2e-9;
constexpr double kBitsKeyed = 8589934592.0;

std::int64_t cell_2d(double d, float v) {
  if (std::fabs(double(v)) < kBitsKeyed)
    return static_cast<std::int64_t>(std::floor(d * kCellsPerUnit));
  const std::int64_t bits = std::bit_cast<std::uint32_t>(v);
  return v > 0 ? (std::int64_t(1) << 62) + bits : -(std::int64_t(1) << 62) - bits;
}
std::int64_t cell_2d(float v) {
  return cell_2d(double(v), v);
}

// Exact key of a coordinate: its bits, with -0 taken as +0 (they compare equal).
std::int64_t key_exact(float v) {
  return std::bit_cast<std::uint32_t>(v == 0.0f ? 0.0f : v);
}

// An array of n default values in memory the kernel may back with huge pages: the
// table is probed at random, and with small pages nearly every probe of a large table
// also misses the address-translation cache, which made the time per point grow with
// the mesh.
template <class T>
class HugeArray {
 public:
  HugeArray() = default;
  explicit HugeArray(std::size_t n) : n_(n) {
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    const std::size_t bytes = (n * sizeof(T) + kHuge - 1) / kHuge * kHuge;
    p_.reset(static_cast<T*>(std::aligned_alloc(kHuge, bytes)));
    if (!p_) throw std::bad_alloc();
    ::madvise(p_.get(), bytes, MADV_HUGEPAGE);  // a hint; ignored where unsupported
    std::uninitialized_fill_n(p_.get(), n, T{});
  }
  T& operator[](std::size_t i) { return p_.get()[i]; }
  const T& operator[](std::size_t i) const { return p_.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> p_;
  std::size_t n_ = 0;
};

// Open-addressing table from a cell key (three integers) to the boundary-list positions
// that fall in the cell, kept in list order (compressed rows).
class CellTable {
 public:
  using Key = std::array<std::int64_t, 3>;

  void build(const std::vector<Key>& keys, const std::vector<char>& valid) {
    std::size_t cap = 16;
    while (cap < 2 * keys.size() + 16) cap *= 2;
    slots_ = HugeArray<Slot>(cap);
    mask_ = cap - 1;
    bits_.assign(cap / 4, 0);  // 16 bits per slot
    bit_mask_ = cap * 16 - 1;
    cell_of_.assign(keys.size(), -1);
    int ncells = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!valid[k]) continue;
      const std::uint64_t h = hash(keys[k]);
      Slot& sl = slots_[slot(keys[k], h)];
      if (sl.cell < 0) {
        sl.cell = ncells++;
        sl.key = keys[k];
        const std::uint64_t bit = (h >> 17) & bit_mask_;
        bits_[bit >> 6] |= std::uint64_t(1) << (bit & 63);
      }
      cell_of_[k] = sl.cell;
    }
    start_.assign(std::size_t(ncells) + 1, 0);
    for (const int c : cell_of_)
      if (c >= 0) ++start_[std::size_t(c) + 1];
    for (int c = 0; c < ncells; ++c) start_[c + 1] += start_[c];
    entries_.resize(start_[ncells]);
    std::vector<std::int64_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (cell_of_[k] >= 0) entries_[fill[cell_of_[k]]++] = static_cast<std::int32_t>(k);
  }
  /// The cell of list position k (-1 for a point with a NaN coordinate).
  int cell_at(std::size_t k) const { return cell_of_[k]; }
  /// The cell of key, or -1. A bitmap small enough to stay in cache answers most
  /// questions about empty cells without a probe of the table.
  int find_cell(const Key& key) const {
    const std::uint64_t h = hash(key);
    const std::uint64_t bit = (h >> 17) & bit_mask_;
    if (!(bits_[bit >> 6] >> (bit & 63) & 1)) return -1;
    return slots_[slot(key, h)].cell;
  }
  /// List positions in a cell, in list order.
  std::span<const std::int32_t> entries(int c) const {
    if (c < 0) return {};
    return std::span<const std::int32_t>(entries_).subspan(start_[c], start_[c + 1] - start_[c]);
  }

 private:
  // Key and cell side by side: one cache line per probe.
  struct Slot {
    Key key{};
    int cell = -1;
  };
  static std::uint64_t hash(const Key& key) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const auto k : key) {
      h ^= static_cast<std::uint64_t>(k) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h *= 0xBF58476D1CE4E5B9ull;
    }
    return h ^ (h >> 31);
  }
  std::size_t slot(const Key& key, std::uint64_t h) const {
    std::size_t s = static_cast<std::size_t>(h) & mask_;
    while (slots_[s].cell >= 0 &&
           (slots_[s].key[0] != key[0] || slots_[s].key[1] != key[1] || slots_[s].key[2] != key[2]))
      s = (s + 1) & mask_;
    return s;
  }
  HugeArray<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<std::uint64_t> bits_;
  std::uint64_t bit_mask_ = 0;
  std::vector<int> cell_of_;
  std::vector<std::int64_t> start_;
  std::vector<std::int32_t> entries_;
};

}  // namespace

TecMerge merge_tec_points(int ndimension, std::span<const float> x, std::span<const float> y,
                          std::span<const float> z, std::span<const std::int32_t> bndry_list) {
  const std::size_t npts = x.size();
  TecMerge mg;
  mg.inv_filtered_indices.assign(npts, 0);
  if (npts == 0) return mg;
  mg.filtered_indices.reserve(npts);
  const bool three_d = ndimension == 3;
  auto key_of = [&](std::size_t i) -> std::array<std::int64_t, 3> {
    if (three_d) return {key_exact(x[i]), key_exact(y[i]), key_exact(z[i])};
    return {cell_2d(x[i]), cell_2d(y[i]), 0};
  };
  auto finite_key = [&](std::size_t i) {
    return !std::isnan(x[i]) && !std::isnan(y[i]) && !(three_d && std::isnan(z[i]));
  };
  std::vector<std::array<std::int64_t, 3>> keys(bndry_list.size());
  std::vector<char> valid(bndry_list.size());
  // List position of every listed point: a listed point knows its own cell unprobed.
  std::vector<std::int32_t> pos_of(npts, -1);
  for (std::size_t k = 0; k < bndry_list.size(); ++k) {
    const std::size_t b = std::size_t(bndry_list[k]) - 1;
    valid[k] = finite_key(b);
    if (valid[k]) keys[k] = key_of(b);
    pos_of[b] = static_cast<std::int32_t>(k);
  }
  CellTable table;
  table.build(keys, valid);

  auto matches = [&](std::size_t b, std::size_t j) {
    if (three_d) return x[b] == x[j] && y[b] == y[j] && z[b] == z[j];
    const float dx = x[b] - x[j], dy = y[b] - y[j];
    return std::fabs(double(dx)) < kMergeTol2d && std::fabs(double(dy)) < kMergeTol2d;
  };
  mg.filtered_indices.push_back(1);
  mg.inv_filtered_indices[0] = 1;
  for (std::size_t j = 1; j < npts; ++j) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();  // list position
    if (finite_key(j) && (!three_d || pos_of[j] >= 0)) {
      const auto key = key_of(j);
      const int own = pos_of[j] >= 0 ? table.cell_at(std::size_t(pos_of[j])) : -1;
      // The cells a match can lie in: only the point's own in three dimensions.
      std::int64_t x0 = key[0], x1 = key[0], y0 = key[1], y1 = key[1];
      if (!three_d) {
        x0 = cell_2d(double(x[j]) - kCellReach, x[j]);
        x1 = cell_2d(double(x[j]) + kCellReach, x[j]);
        y0 = cell_2d(double(y[j]) - kCellReach, y[j]);
        y1 = cell_2d(double(y[j]) + kCellReach, y[j]);
      }
      for (std::int64_t cx = x0; cx <= x1; ++cx)
        for (std::int64_t cy = y0; cy <= y1; ++cy) {
          const bool own_cell = own >= 0 && cx == key[0] && cy == key[1];
          for (const std::int32_t pos :
               table.entries(own_cell ? own : table.find_cell({cx, cy, key[2]}))) {
            if (pos >= best) break;
            const std::size_t b = std::size_t(bndry_list[pos]) - 1;
            if (b < j && matches(b, j)) {
              best = pos;
              break;
            }
          }
        }
    }
    if (best != std::numeric_limits<std::int64_t>::max()) {
      mg.inv_filtered_indices[j] = mg.inv_filtered_indices[std::size_t(bndry_list[best]) - 1];
    } else {
      mg.filtered_indices.push_back(static_cast<std::int32_t>(j + 1));
      mg.inv_filtered_indices[j] = static_cast<std::int32_t>(mg.filtered_indices.size());
    }
  }
  return mg;
}

void renumber_tec_connectivity(std::span<std::int32_t> connectivity,
                               std::span<const std::int32_t> inv_filtered_indices) {
  for (auto& c : connectivity) c = inv_filtered_indices[std::size_t(c) - 1];
}

std::vector<float> compact_tec_array(std::span<const float> v,
                                     std::span<const std::int32_t> filtered) {
  std::vector<float> out(filtered.size());
  for (std::size_t i = 0; i < filtered.size(); ++i) out[i] = v[std::size_t(filtered[i]) - 1];
  return out;
}

}  // namespace dorun
