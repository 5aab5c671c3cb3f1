// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field numbering of the unknowns of u, v, w, p and s: boundary maps, counts, the
// ordering of boundary unknowns (free off the axis, free on the axis, Dirichlet),
// periodic pairing, Dirichlet lists, element lists by boundary condition and the cross
// maps between numberings. Built once at start-up by make_var_bmaps, read-only after.
//
// All numbers are 0-based. Names of the per-field data (f one of u, v, w, p, s):
//   bmap_f                       -> var.f.bmap (nelem * nbperel entries, position
//                                   k + e * nbperel; values 0 .. nbndry_f - 1)
//   nbndry_f, ndirichlet_f, nhomog_f, nhomog_axis_f, ndirichlet_axis_f
//                                -> var.f.nbndry, .ndirichlet, .nhomog, .nhomog_axis,
//                                   .ndirichlet_axis
//   global_number_f, nglobal_f   -> mesh.global_number_f, mesh.nglobal_f (MeshData)
//   static_f_dirichlet_indices, transient_f_dirichlet_indices, global_f_dirichlet_types
//                                -> var.f.dirichlet.static_dirichlet_indices,
//                                   .transient_dirichlet_indices,
//                                   .global_dirichlet_boundary_types (at g - nhomog_f)
//   n_static_f_dirichlet, n_transient_f_dirichlet
//                                -> var.f.n_static_dirichlet(), n_transient_dirichlet()
// Order of the unknowns of a field: 0 .. nhomog_axis-1 free off the axis; nhomog_axis ..
// nhomog-1 free on the axis (y below the axis threshold); nhomog .. nbndry-1 Dirichlet;
// nbndry .. nglobal-1 interior nodes, niperel per element in element order. A velocity
// component whose normal a symmetry side lies along has the free unknowns on that side
// held at zero by the viscous solves: they end the free range (v in 2D: those off the
// axis ahead of the axis block, see make_var_bmaps), and nheld_planar / nheld_axisym of
// them, the last free unknowns, are fixed by planar and axisymmetric systems;
// nheld_axis_mode0 of them, ahead of the axis block, by axisymmetric v systems of azimuthal
// number 0.
#pragma once

#include <array>
#include <vector>

#include "mesh/dirichlet_numbering.hpp"

namespace dorun {

/// Numbering data of one field (the global numbering itself lives in MeshData).
struct VarNumbering {
  bool built = false;       ///< false for s when no scalar is solved
  std::vector<int> bmap;    ///< field unknown of every element-boundary node position
  int nbndry = 0;           ///< boundary unknowns
  int ndirichlet = 0;       ///< Dirichlet boundary unknowns
  int nhomog = 0;           ///< free (homogeneous) boundary unknowns
  int nhomog_axis = 0;      ///< free boundary unknowns off the axis
  int ndirichlet_axis = 0;  ///< free unknowns on the axis plus all Dirichlet unknowns
  int nheld_planar = 0;     ///< last free unknowns a planar (or 3D) system holds at zero
  int nheld_axisym = 0;     ///< the same for axisymmetric systems that leave the axis free
  /// Free unknowns just ahead of the axis block that symmetry sides hold (v in 2D): the
  /// axisymmetric v systems of azimuthal number 0, which solve v alone, fix them with the
  /// axis.
  int nheld_axis_mode0 = 0;
  DirichletLists dirichlet;
  int n_static_dirichlet() const {
    return static_cast<int>(dirichlet.static_dirichlet_indices.size());
  }
  int n_transient_dirichlet() const {
    return static_cast<int>(dirichlet.transient_dirichlet_indices.size());
  }
};

/// Cross maps between numberings: indx_a_to_b[i] is the index in numbering b of the node
/// with index i in numbering a (x: geometry nodes, el: element-local positions). Where
/// several nodes share an index of a (periodic partners, shared nodes), the last in
/// element-then-local-node order stands. The maps with s are empty unless a scalar is
/// solved.
struct IndxMaps {
  std::vector<int> indx_u_to_x, indx_v_to_x, indx_w_to_x, indx_p_to_x;
  std::vector<int> indx_u_to_p, indx_v_to_p;
  std::vector<int> indx_x_to_u, indx_x_to_v, indx_x_to_w, indx_x_to_p;
  std::vector<int> indx_u_to_el, indx_v_to_el, indx_w_to_el, indx_p_to_el;
  std::vector<int> indx_el_to_x;
  std::vector<int> indx_u_to_s, indx_s_to_x, indx_s_to_u, indx_s_to_v, indx_s_to_w, indx_x_to_s,
      indx_s_to_el;
};

/// Everything the per-field numbering leaves besides the global numberings.
struct VarBmaps {
  VarNumbering u, v, w, p, s;
  /// Elements (0-based, ascending) with a side or face whose pressure condition is none of
  /// Dirichlet, Neumann and periodic (interior sides included): where the high-order
  /// pressure boundary terms are evaluated.
  std::vector<int> elems_with_pbc;
  /// Elements with a side or face whose u, v or w condition is outlet.
  std::vector<int> elems_with_outletbc_vel;
  /// Elements with a side or face whose pressure condition is outlet.
  std::vector<int> elems_with_outletbc_p;
  /// True when a side or face of the mesh carries a symmetry condition for u, v or w.
  bool symmetry_bndry_present = false;
  IndxMaps indx;

  /// Field j = 0..4 in the order u, v, w, p, s.
  VarNumbering& field(int j) { return *fields()[j]; }
  const VarNumbering& field(int j) const { return *const_cast<VarBmaps*>(this)->fields()[j]; }

 private:
  std::array<VarNumbering*, 5> fields() { return {&u, &v, &w, &p, &s}; }
};

}  // namespace dorun
