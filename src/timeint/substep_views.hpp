// SPDX-License-Identifier: GPL-2.0-or-later
// Read-only views that the elliptic substeps of a time step (pressure, viscous, scalar)
// take as input, so that each substep can be driven from the run's owners or, in tests,
// from a small hand-made problem without the whole program state.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "mesh/bndry_id.hpp"
#include "numerics/csr_matrix.hpp"
#include "numerics/direct_solver.hpp"
#include "numerics/static_condensation.hpp"

namespace dorun {

struct ConfigData;
struct FnFault;
struct FunctionStore;
struct MeshData;
struct SpatialDerivs;

/// One field's condensed global system as the solver preparation left it: counts, the
/// factorised free-free boundary system, the free-to-fixed coupling, the element blocks
/// of one field index and the field's boundary map. sizes.nmh/nmd are the free/fixed
/// counts of that field index (axis unknowns count as fixed where the operator says so).
struct CondensedSystem {
  StatCondSizes sizes;
  DirectSolver* handle = nullptr;
  const CsrMatrix* ahd = nullptr;
  ElementBlocksView blocks;
  std::span<const int> loc_bmap;
};

/// A boundary node list (Neumann, outlet or high-order pressure list) seen through the
/// arrays the substeps read. indx_el is the node's element-local position e * nperel + k
/// (0-based) in the element through which it was listed; the substeps take the node's
/// number in any numbering from that position (global_number_f[indx_el]), so each term
/// lands in its own field's numbering. nml_x/y/z are quadrature-weighted outward normals
/// summed over the listed sides through the node, nml_mag the summed surface weights,
/// nml_bndrynum the boundary whose function applies at the node.
///
/// side_start, side_el, side_nml_x/y/z (the high-order pressure list only) give each node's
/// contributions element by element, for terms whose value differs between the elements
/// sharing the node (see bc_lists.hpp): node i's are side_start[i] .. side_start[i + 1] - 1,
/// and side_elems are the elements that occur.
struct BcListView {
  int n = 0;
  std::span<const int> indx_el, nml_bndrynum;
  std::span<const double> nml_x, nml_y, nml_z, nml_mag;
  std::span<const int> side_start, side_el, side_elems;
  std::span<const double> side_nml_x, side_nml_y, side_nml_z;

  BcListView() = default;
  /// A view of any list type with members of these names (the init's BcList).
  template <class List>
  BcListView(const List& l)  // NOLINT: implicit on purpose, a view of the owner
      : n(l.n),
        indx_el(l.indx_el),
        nml_bndrynum(l.nml_bndrynum),
        nml_x(l.nml_x),
        nml_y(l.nml_y),
        nml_z(l.nml_z),
        nml_mag(l.nml_mag),
        side_start(l.side_start),
        side_el(l.side_el),
        side_elems(l.side_elems),
        side_nml_x(l.side_nml_x),
        side_nml_y(l.side_nml_y),
        side_nml_z(l.side_nml_z) {}

  /// The boundary integral at node i of an element-local vector field (fx, fy[, fz]):
  /// each element's weighted normal through the node times that element's value there,
  /// summed over the elements in ascending order (fz empty in 2D). Real or complex values.
  template <class T>
  T side_flux(int i, std::span<const T> fx, std::span<const T> fy,
              std::span<const T> fz = {}) const {
    T sum{};
    for (int k = side_start[i]; k < side_start[i + 1]; ++k) {
      const int el = side_el[k];
      T term = side_nml_x[k] * fx[el] + side_nml_y[k] * fy[el];
      if (!fz.empty()) term = term + side_nml_z[k] * fz[el];
      sum = sum + term;
    }
    return sum;
  }
};

/// The compiled boundary functions of one field: handle[b] is the function of boundary
/// number b (entry 0 unused; 0 names no function). Each is compiled over the variable
/// list "t x y z p rkv sr".
struct BoundaryFunctions {
  const FunctionStore* store = nullptr;
  std::span<const int> handle;
  /// Alternatively the run's configuration: when set, the handle of boundary b is
  /// cfg->usr_def_num(field, b) and `handle` is not used.
  const ConfigData* cfg = nullptr;
  BcField field = BcField::p;
  /// Where the first unusable value (a domain error, not finite) is noted, if anywhere;
  /// three_d: the variables' z is worth reporting.
  FnFault* fault = nullptr;
  bool three_d = false;

  /// Value of boundary b's function for the seven variable values; 0 when the boundary
  /// has no function (or the handle names none), as the evaluator defines it.
  double eval(int bndrynum, std::span<const double> vars) const;
};

/// Where and how prescribed normal derivatives are integrated over the boundary.
struct NeumannSides {
  BcField field = BcField::p;     ///< whose digit selects the Neumann (2) sides or faces
  std::span<const double> n_mag;  ///< surface weights: n_mag_2d (2D) or n_mag_3d (3D)
  std::span<const int> gnum;      ///< the field's numbering (nelemental)
  int nhomog = 0;                 ///< the field's free boundary unknowns
};

/// Adds the boundary integral of the prescribed normal derivative g to b: for every side
/// (face) whose field digit is Neumann, at each of its nodes that is a free unknown n,
///   b[n] += r * (wi * n_mag) * g(t, x, y, z, p, rkv, 0),
/// with r the node's y in axisymmetric runs (volume element r dx dr) and 1 otherwise, z
/// from local_z in 3D and 0 in 2D, p = p_g[gnum_p[node]] (0 when p_g is empty). Each side
/// contributes with its own boundary's function, so a node where two Neumann boundaries
/// meet receives both integrals. local_x/y/z are element-local coordinates.
void add_neumann_side_terms(const MeshData& m, const NeumannSides& sides,
                            const BoundaryFunctions& fns, double t, double rkv,
                            std::span<const double> local_x, std::span<const double> local_y,
                            std::span<const double> local_z, std::span<const double> p_g,
                            std::span<const int> gnum_p, bool axisymmetric, std::span<double> b);

/// A node of a Neumann side (face) at a free unknown, as add_neumann_side_terms visits it:
/// the unknown g, the element-local node el, the side's boundary number and the node's
/// surface weight wi n_mag (without the radius of axisymmetric runs).
struct NeumannNode {
  int g = 0, el = 0, bndry = 0;
  double weight = 0.0;
};

/// The nodes add_neumann_side_terms adds to, in its order, into out (emptied first).
void neumann_side_nodes(const MeshData& m, const NeumannSides& sides,
                        std::vector<NeumannNode>& out);

/// Adds the outlet flux terms of field f (global values through gnum, nelemental
/// entries): its gradient is taken on every element of `elems` into grad[0..2] (element-
/// local, zero where no element of `elems` writes; grad[2] only in 3D), then at every
/// entry of `list`
///   b[gnum[el]] += r * (nml . grad f)(el),
/// the gradient of the one listed element, r as for the Neumann terms.
void add_outlet_terms(const MeshData& m, const SpatialDerivs& sd, std::span<const int> gnum,
                      std::span<const double> f, std::span<const int> elems, const BcListView& list,
                      std::span<const double> local_y, bool axisymmetric,
                      std::array<std::vector<double>, 3>& grad, std::span<double> b);

}  // namespace dorun
