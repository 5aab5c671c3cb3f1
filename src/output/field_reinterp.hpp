// SPDX-License-Identifier: GPL-2.0-or-later
// Re-interpolation of loaded element-local vectors onto the current discretisation, for
// the restart and field file readers.
//
// Another element order on the same elements: every element's stored values are the
// tensor-product polynomial through its nodes at the stored order, sampled at the current
// nodes, one direction at a time with one 1D interpolation matrix.
//
// Another mesh, known by the node coordinates stored with the data: every current node
// is located once in the stored mesh (rebuilt from those coordinates at its own order,
// through grids rather than scans) and each vector is then the stored element's
// polynomial at the located point. A node that no stored element holds gets 0.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "mesh/domain_interp.hpp"
#include "mesh/elem_num_map.hpp"

namespace dorun {

/// Interpolation from old_n nodes per side to the nodes of new_lat, on the same elements.
class OrderReinterp {
 public:
  OrderReinterp(const ElementLattice& new_lat, int old_n);
  /// REINTERPOLATE_EL_VECT for one vector: old_vect holds num_elems elements of old_n^d
  /// values, new_vect receives num_elems elements of new_lat's nodes (later entries kept).
  void apply(std::span<const double> old_vect, std::span<double> new_vect, int num_elems) const;

 private:
  ElementLattice new_lat_;
  int old_n_ = 0;
  ElemNumMap old_map_;
  std::vector<double> matrix_;  ///< row-major new_n x old_n: weight of old point i at new j
};

/// reinterpolate_el_vect: OrderReinterp(new_lat, old_n).apply(old_vect, new_vect, num_elems).
void reinterpolate_el_vect(std::span<const double> old_vect, std::span<double> new_vect,
                           const ElementLattice& new_lat, int num_elems, int old_n);

/// The stored (old) mesh of a file: dimension, element count, nodes per side and
/// element-local node coordinates (z only in three dimensions).
struct StoredMesh {
  int ndimension = 2;
  int nelem = 0;
  int n = 0;
  std::span<const double> x, y, z;
};

/// The current nodes a stored mesh is carried onto: element-local coordinates of nelem
/// elements of nperel nodes (z only in three dimensions).
struct TargetNodes {
  int nelem = 0;
  int nperel = 0;
  std::span<const double> x, y, z;
};

/// Location of every target node in the stored mesh, made once and used for every vector.
class MeshReinterp {
 public:
  /// Rebuilds the stored elements' mappings and locates every target node (in parallel;
  /// the result does not depend on the thread count). Divergence warnings of the search
  /// go to warn when given.
  MeshReinterp(const StoredMesh& old_mesh, const TargetNodes& target, std::ostream* warn);
  MeshReinterp(const MeshReinterp&) = delete;
  MeshReinterp& operator=(const MeshReinterp&) = delete;

  /// REINTERP_PHYS_VECT for one vector of the stored layout: new_vect receives the target
  /// layout (entries beyond it kept); unlocated nodes get 0.
  void apply(std::span<const double> old_vect, std::span<double> new_vect) const;

  /// Target nodes that no stored element holds.
  std::int64_t unlocated() const { return unlocated_; }
  /// Their positions in the target layout, ascending.
  std::vector<std::int64_t> unlocated_positions() const;

 private:
  std::vector<double> old_xi_;
  ElemNumMap old_map_;
  ElementLattice old_lat_;
  std::vector<int> elem_;                    ///< per target node, -1 when unlocated
  std::vector<std::array<double, 3>> para_;  ///< its parametric coordinates there
  std::int64_t unlocated_ = 0;
};

}  // namespace dorun
