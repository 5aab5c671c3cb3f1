// SPDX-License-Identifier: GPL-2.0-or-later
// Point location for many points in one mesh: find_para_coords with its full scans
// replaced by grids. The nearest nodes come from a NodeGrid and the elements whose widened
// bounding box holds a point from a bucket grid of those boxes, so a query costs about the
// same whatever the size of the mesh, and the answers are find_para_coords' own.
#pragma once

#include <iosfwd>
#include <span>
#include <vector>

#include "mesh/domain_interp.hpp"
#include "mesh/node_grid.hpp"

namespace dorun {

class PointLocator {
 public:
  /// Grids for the mesh, whose arrays must outlive the locator.
  explicit PointLocator(const SearchMesh& mesh);

  /// find_para_coords(mesh, phys, -1, warn).
  LocatedPoint locate(std::span<const double> phys, std::ostream* warn = nullptr) const {
    return locate(phys, -1, warn);
  }

  /// The same with element exclude_elem (0-based; -1 none) never chosen, as
  /// find_para_coords(mesh, phys, exclude_elem, warn) (a point whose nearest nodes all lie
  /// in the excluded element is found through the element boxes).
  LocatedPoint locate(std::span<const double> phys, int exclude_elem,
                      std::ostream* warn = nullptr) const;

  /// phys tried first in the element of near (a located point close to it, as a particle's
  /// previous point), from near's parametric point, then, unless that element holds it,
  /// located as by locate(phys, warn). A point moving within its element costs one short
  /// Newton iteration instead of a search; near.elem = -1 skips the first try.
  LocatedPoint locate_near(std::span<const double> phys, const LocatedPoint& near,
                           std::ostream* warn = nullptr) const;

  /// The first try of locate_near alone: phys in the element of near, or not found.
  LocatedPoint locate_in_near(std::span<const double> phys, const LocatedPoint& near) const;

  /// Whether phys lies in the box that holds every element's widened box. A point beyond
  /// it lies in no element, and costs a search as long as its distance from the mesh: a
  /// caller with other places to look (periodic images) skips it.
  bool within_reach(std::span<const double> phys) const;

 private:
  SearchMesh mesh_;
  NodeGrid nodes_;
  double band_ = 0.0;
  int nd_ = 2;
  double lo_[3] = {0, 0, 0}, h_[3] = {1, 1, 1};
  double reach_lo_[3] = {0, 0, 0}, reach_hi_[3] = {0, 0, 0};  ///< box of all element boxes
  int n_[3] = {1, 1, 1};
  std::vector<std::size_t> start_;  ///< cell c lists elems_[start_[c] .. start_[c + 1])
  std::vector<int> elems_;          ///< elements whose widened box meets the cell, ascending
};

}  // namespace dorun
