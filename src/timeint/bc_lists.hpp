// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary-condition node lists: the nodes at which the time step applies the
// high-order pressure condition, prescribed Neumann conditions and outlet conditions.
//
// Eleven kinds, each with an own field (whose numbering identifies nodes):
//   1 high-order pressure (p; sides whose p condition is none of Dirichlet, Neumann,
//     periodic, element-interior sides included), 2..6 prescribed Neumann u, v, w, p, s
//   (that field's digit 2), 7..11 outlet u, v, w, p, s (digit 3).
// A list holds every node that lies on a selected side (2D) or face (3D) and is a free
// (non-Dirichlet) unknown of the own field, exactly once per own-field number: in the
// first element (ascending) that has it, within an element in ascending element-local
// number. Periodic partners inside one element share one number and are listed once
// (the first local node). Per node the list may hold:
//   indx_u .. indx_s  its numbers in the u, v, w, p, s numberings (0-based; taken in the
//                     listing element, Dirichlet numbers of other fields unchanged);
//   indx_el           its element-local vector position e * nperel + i (0-based);
//   nml_x, nml_y, nml_z  the quadrature-weighted normal summed over every selected side
//                     or face through it (wi[k] * nx_2d, or wi[a] * wi[b] * nx_3d);
//   nml_mag           the same sum of surface weights (its share of boundary length/area);
//   nml_bndrynum      the boundary number of the last selected side or face through it
//                     (elements ascending, sides/faces ascending);
//   side_*            its boundary-integral contributions element by element (below).
// A term that differs between the elements sharing a node (a derivative taken inside each
// element) must be integrated over each element's own boundary sides with that element's
// trace, not taken from the listing element: otherwise the result depends on the element
// numbering and breaks the symmetries of the problem. For such terms a list can hold, per
// node i, the contributions side_start[i] .. side_start[i + 1] - 1: each the element-local
// position side_el of the node in one element having domain-boundary sides through it
// (elements ascending; each element once, periodic partners within it apart) and the
// quadrature-weighted normal side_nml_x/y/z summed over that element's selected sides
// through the node. Over a node's contributions side_nml sums to nml (up to rounding);
// side_elems lists the elements that occur, ascending.
// Boundary numbers below 1 (or without a code) are looked up as boundary 0.
#pragma once

#include <array>
#include <iosfwd>
#include <span>
#include <vector>

#include "timeint/open_sides.hpp"

namespace dorun {

struct MeshData;
struct BoundaryNormals;

/// List kinds, numbered as the console report and the readers know them.
enum BcKind {
  kBcPbc = 1,
  kBcUnbc = 2,
  kBcVnbc = 3,
  kBcWnbc = 4,
  kBcPnbc = 5,
  kBcSnbc = 6,
  kBcUoutlet = 7,
  kBcVoutlet = 8,
  kBcWoutlet = 9,
  kBcPoutlet = 10,
  kBcSoutlet = 11
};

/// One list: n nodes; every requested array has exactly n entries (others stay empty).
struct BcList {
  int n = 0;
  std::vector<double> nml_x, nml_y, nml_z, nml_mag;
  std::vector<int> nml_bndrynum;
  std::vector<int> indx_u, indx_v, indx_w, indx_p, indx_s, indx_el;
  std::vector<int> side_start, side_el, side_elems;
  std::vector<double> side_nml_x, side_nml_y, side_nml_z;
};

/// Which arrays a build fills.
struct BcOutputs {
  bool nml_x = false, nml_y = false, nml_z = false, nml_mag = false, nml_bndrynum = false;
  bool indx_u = false, indx_v = false, indx_w = false, indx_p = false, indx_s = false,
       indx_el = false;
  bool sides = false;  ///< the per-element contributions side_* (nml_z of them in 3D)
};

/// The arrays each kind's readers use (nml_z only on hexahedral meshes): kind 1 nml_x/y(/z),
/// indx_u/v/w/p/el and the side contributions; 2..4 nml_mag, nml_bndrynum, indx_u, indx_p, indx_el;
/// 5 the same without indx_u; 6 nml_mag, nml_bndrynum, indx_p, indx_s, indx_el; 7..9 nml_x/y(/z),
/// indx_u, indx_el; 10 nml_x/y(/z), indx_p, indx_el; 11 nothing (the count only).
BcOutputs standard_bc_outputs(int bc_kind, int ndimension);

/// True when a side or face with boundary code `code` is selected for bc_kind (1..11;
/// any other kind selects nothing).
bool bc_side_selected(int bc_kind, int code);

/// MAKE_NEUMANN_BC_VECTORS_2D / _3D (by mesh.ndimension): builds the list of bc_kind into
/// `list`, replacing what it held. global_num is the own field's numbering (nelemental
/// entries), nbndry_field its boundary unknowns and nhomog_field its free ones. The list
/// grows as nodes are found, so it never overflows whatever the numbering holds.
void make_neumann_bc_vectors(int bc_kind, std::span<const int> global_num, int nbndry_field,
                             int nhomog_field, const BcOutputs& want, BcList& list,
                             const MeshData& mesh, const BoundaryNormals& nv);

/// The eleven lists of a run, by kind (index kind - 1): pbc, unbc, vnbc, wnbc, pnbc, snbc,
/// uoutletbc, voutletbc, woutletbc, poutletbc, soutletbc. Counts: kind(k).n (N_PBC ...).
struct BcLists {
  std::array<BcList, 11> lists;
  BcList& kind(int bc_kind) { return lists[bc_kind - 1]; }
  const BcList& kind(int bc_kind) const { return lists[bc_kind - 1]; }
  BcList& pbc() { return kind(kBcPbc); }
  BcList& unbc() { return kind(kBcUnbc); }
  BcList& vnbc() { return kind(kBcVnbc); }
  BcList& wnbc() { return kind(kBcWnbc); }
  BcList& pnbc() { return kind(kBcPnbc); }
  BcList& snbc() { return kind(kBcSnbc); }
  BcList& uoutletbc() { return kind(kBcUoutlet); }
  BcList& voutletbc() { return kind(kBcVoutlet); }
  BcList& woutletbc() { return kind(kBcWoutlet); }
  BcList& poutletbc() { return kind(kBcPoutlet); }
  BcList& soutletbc() { return kind(kBcSoutlet); }
  /// The open sides (held pressure, free velocity), built with the lists, of each kind of
  /// field: the base flow's (whole element sides kept plain at corners of two open
  /// sides), the perturbation fields' (their w tangential, so free or not; the corner
  /// nodes alone kept plain) and the SE/Fourier modes' (w free too; whole sides), the last
  /// two on planar and axisymmetric meshes only.
  OpenSides open;
  OpenSides open_perturbation;
  OpenSides open_modes;
};

/// The boundary numbers (ascending) of the mesh's sides that let the flow leave with no
/// pressure condition of their own: every velocity component (u, v, and w on hexahedral
/// meshes) takes a normal gradient there (a Neumann or outlet digit), and the pressure is
/// held neither by a value nor as an outlet. The pressure is then left to the high-order
/// normal gradient the steps feed back to themselves, with no level where the flow leaves.
std::vector<int> open_sides_without_pressure(const MeshData& mesh);

/// Whether a side of the mesh is open (open_side: the pressure held, the velocity free,
/// w too when `with_w`).
bool has_open_sides(const MeshData& mesh, bool with_w);

/// The init call: builds every kind in order 1..11 with its standard outputs from the
/// mesh's per-field numberings and counts (kind 6 only when scalar_active; kind 11 then
/// too, else its count is 0), and the open sides' nodes. Normals must be those of the same
/// init.
void make_bc_lists(BcLists& bl, const MeshData& mesh, const BoundaryNormals& nv,
                   bool scalar_active);

}  // namespace dorun
