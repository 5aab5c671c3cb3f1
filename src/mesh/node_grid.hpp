// SPDX-License-Identifier: GPL-2.0-or-later
// Nearest element node by a uniform bucket grid: the answer of the full scan
// (get_closest_el_coord_from_phys: smallest squared distance, ties to the lowest
// element-local index) at a cost that does not grow with the mesh for points in or near
// it. Built once for a set of element-local node coordinates, queried many times.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "mesh/domain_interp.hpp"

namespace dorun {

class NodeGrid {
 public:
  /// Buckets the nodes (ndimension 2 or 3; z read only in 3D) of nelem elements of nperel
  /// nodes each, about one node per cell. The spans must outlive the grid.
  NodeGrid(int ndimension, int nelem, int nperel, std::span<const double> loc_x,
           std::span<const double> loc_y, std::span<const double> loc_z);

  /// Element (0-based) and local node of the node nearest to phys (ndimension entries):
  /// the same node as the full scan, a NaN coordinate giving element 0, node 0.
  NearestNode nearest(std::span<const double> phys) const;

  /// Every node (element-local position) whose squared distance to phys exceeds the
  /// smallest one by at most band, with its squared distance, nearest first and, at equal
  /// distance, lowest position first. Empty for a NaN coordinate or an empty grid.
  std::vector<std::pair<double, std::size_t>> nearest_within(std::span<const double> phys,
                                                             double band) const;

 private:
  double dist2(std::size_t i, std::span<const double> p) const;
  /// Query cell of phys, then visit(cell) on rings of cells around it until the nearest
  /// cell not yet visited lies farther than sqrt(limit()) (limit read after each ring).
  template <typename Visit, typename Limit>
  void scan_rings(std::span<const double> phys, Visit visit, Limit limit) const;

  int nd_, nperel_;
  std::size_t total_;
  std::span<const double> x_[3];
  double lo_[3] = {0, 0, 0}, h_[3] = {1, 1, 1};
  int n_[3] = {1, 1, 1};
  std::vector<std::size_t> start_;  ///< cell c holds nodes_[start_[c] .. start_[c + 1])
  std::vector<std::size_t> nodes_;  ///< node indices, ascending within each cell
};

}  // namespace dorun
