// SPDX-License-Identifier: GPL-2.0-or-later
// Nearest-node queries: rings of cells around the query's cell are scanned until no
// unvisited cell can hold a node at or below the best squared distance found.
#include "mesh/node_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorun {

NodeGrid::NodeGrid(int ndimension, int nelem, int nperel, std::span<const double> loc_x,
                   std::span<const double> loc_y, std::span<const double> loc_z)
    : nd_(ndimension), nperel_(nperel), total_(std::size_t(std::max(nelem, 0)) * nperel) {
  x_[0] = loc_x;
  x_[1] = loc_y;
  x_[2] = loc_z;
  if (total_ == 0) {
    start_.assign(2, 0);
    return;
  }
  const double per_dim = std::pow(double(total_), 1.0 / nd_);
  for (int d = 0; d < nd_; ++d) {
    const auto [mn, mx] = std::minmax_element(x_[d].begin(), x_[d].begin() + total_);
    lo_[d] = *mn;
    n_[d] = std::max(1, std::min(int(std::ceil(per_dim)), 1 << 20));
    h_[d] = (*mx - *mn) / n_[d];
    if (!(h_[d] > 0.0)) {
      n_[d] = 1;
      h_[d] = 1.0;
    }
  }
  const std::size_t ncells = std::size_t(n_[0]) * n_[1] * n_[2];
  std::vector<std::size_t> cell_of(total_);
  start_.assign(ncells + 1, 0);
  for (std::size_t i = 0; i < total_; ++i) {
    std::size_t c = 0;
    for (int d = nd_ - 1; d >= 0; --d) {
      const int k = std::clamp(int((x_[d][i] - lo_[d]) / h_[d]), 0, n_[d] - 1);
      c = c * n_[d] + k;
    }
    cell_of[i] = c;
    ++start_[c + 1];
  }
  for (std::size_t c = 0; c < ncells; ++c) start_[c + 1] += start_[c];
  nodes_.resize(total_);
  std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
  for (std::size_t i = 0; i < total_; ++i) nodes_[fill[cell_of[i]]++] = i;
}

double NodeGrid::dist2(std::size_t i, std::span<const double> p) const {
  // The same operations in the same order as the full scan, so equal distances tie alike.
  double d = (x_[0][i] - p[0]) * (x_[0][i] - p[0]) + (x_[1][i] - p[1]) * (x_[1][i] - p[1]);
  if (nd_ == 3) d += (x_[2][i] - p[2]) * (x_[2][i] - p[2]);
  return d;
}

template <typename Visit, typename Limit>
void NodeGrid::scan_rings(std::span<const double> phys, Visit visit, Limit limit) const {
  int c[3] = {0, 0, 0};
  for (int d = 0; d < nd_; ++d) {
    const double k = std::floor((phys[d] - lo_[d]) / h_[d]);
    c[d] = k < 0 ? 0 : k >= n_[d] ? n_[d] - 1 : int(k);
  }
  for (int r = 0;; ++r) {
    int lo[3], hi[3];
    for (int d = 0; d < 3; ++d) {
      lo[d] = d < nd_ ? c[d] - r : 0;
      hi[d] = d < nd_ ? c[d] + r : 0;
    }
    // The cells at Chebyshev distance r from the query's cell.
    for (int k = std::max(lo[2], 0); k <= std::min(hi[2], n_[2] - 1); ++k)
      for (int j = std::max(lo[1], 0); j <= std::min(hi[1], n_[1] - 1); ++j)
        for (int i = std::max(lo[0], 0); i <= std::min(hi[0], n_[0] - 1); ++i) {
          const bool on_ring = i == lo[0] || i == hi[0] || j == lo[1] || j == hi[1] ||
                               (nd_ == 3 && (k == lo[2] || k == hi[2]));
          if (on_ring) visit((std::size_t(k) * n_[1] + j) * n_[0] + i);
        }
    // Nodes not visited yet lie beyond a face of the block that does not reach the edge
    // of the grid: the nearest such face bounds their distance from below.
    // A small slack covers nodes that rounding put into a cell next to the one their
    // coordinate falls in.
    double bound = std::numeric_limits<double>::infinity();
    for (int d = 0; d < nd_; ++d) {
      const double slack = 1e-9 * h_[d];
      if (lo[d] > 0) bound = std::min(bound, phys[d] - (lo_[d] + lo[d] * h_[d]) - slack);
      if (hi[d] < n_[d] - 1)
        bound = std::min(bound, lo_[d] + (hi[d] + 1) * h_[d] - phys[d] - slack);
    }
    if (bound == std::numeric_limits<double>::infinity()) break;  // every cell visited
    if (bound > 0.0 && bound * bound > limit()) break;
  }
}

NearestNode NodeGrid::nearest(std::span<const double> phys) const {
  for (int d = 0; d < nd_; ++d)
    if (std::isnan(phys[d])) return {0, 0};
  if (total_ == 0) return {0, 0};
  double best = std::numeric_limits<double>::infinity();
  std::size_t bi = 0;
  scan_rings(
      phys,
      [&](std::size_t cell) {
        for (std::size_t q = start_[cell]; q < start_[cell + 1]; ++q) {
          const std::size_t n = nodes_[q];
          const double dd = dist2(n, phys);
          if (dd < best || (dd == best && n < bi)) {
            best = dd;
            bi = n;
          }
        }
      },
      [&] { return best; });
  return {int(bi / nperel_), int(bi % nperel_)};
}

std::vector<std::pair<double, std::size_t>> NodeGrid::nearest_within(std::span<const double> phys,
                                                                     double band) const {
  std::vector<std::pair<double, std::size_t>> found;
  for (int d = 0; d < nd_; ++d)
    if (std::isnan(phys[d])) return found;
  if (total_ == 0) return found;
  const NearestNode nn = nearest(phys);
  const double limit = dist2(std::size_t(nn.elem) * nperel_ + nn.node, phys) + band;
  scan_rings(
      phys,
      [&](std::size_t cell) {
        for (std::size_t q = start_[cell]; q < start_[cell + 1]; ++q) {
          const double dd = dist2(nodes_[q], phys);
          if (dd <= limit) found.emplace_back(dd, nodes_[q]);
        }
      },
      [&] { return limit; });
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace dorun
