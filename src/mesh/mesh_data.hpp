// SPDX-License-Identifier: GPL-2.0-or-later
// The mesh as every later unit sees it: sizes, the mesh file contents, the basis, the
// element-local and global numberings, node coordinates and metrics.
//
// Memory layout (0-based everywhere):
//  - element-local vectors hold nelemental = nelem * nperel values, element e at
//    [e * nperel, (e + 1) * nperel), element-boundary nodes first, interior nodes last;
//  - per-node numbering tables indexed (local node i, element e) are stored at
//    i + e * nperel (the local node runs fastest, as in the Fortran layout);
//  - boundary numbers keep their meaning: 0 (or below) is "not on a boundary".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/elem_num_map.hpp"
#include "mesh/geometry.hpp"
#include "mesh/var_bmaps.hpp"
#include "numerics/csr_matrix.hpp"

namespace dorun {

/// Per element: 8 vertex node indices (0-based; 4 used in 2D), 6 side boundary numbers
/// (4 used in 2D; < 1 means none) and the region number.
struct MshElem {
  std::array<int, 8> vert{};
  std::array<int, 6> bndry{};
  int region = 1;
};

/// For every global unknown of one field, the (element, local node) pairs that carry it:
/// the pairs of unknown n stand at positions sort_indices[n] .. sort_indices[n] +
/// sort_nentries[n] - 1 of sort_elem and sort_node, in ascending element order (local node
/// order within one element). Together the lists hold every one of the nelemental pairs.
struct NodeElemLists {
  std::vector<int> sort_nentries;          ///< pairs per unknown (nglobal entries)
  std::vector<std::int64_t> sort_indices;  ///< first position of each unknown's list
  std::vector<int> sort_elem;              ///< element of each pair (nelemental entries)
  std::vector<int> sort_node;              ///< local node of each pair (nelemental entries)
};

struct MeshData {
  // Discretisation sizes.
  int ndimension = 2;
  int nqdpts = 5;
  int nelem = 0;
  int nperel = 0;   // nqdpts^ndimension
  int niperel = 0;  // (nqdpts - 2)^ndimension
  int nbperel = 0;  // nperel - niperel
  std::int64_t nelemental = 0;
  int nqdpts_xi3 = 1;  // nqdpts^(ndimension - 2): third extent of elem_num_map

  // Mesh file contents.
  std::vector<std::array<double, 3>> msh_nodes;  // coordinates by node index
  std::vector<MshElem> msh_elems;
  int nbndry = 0;
  // Boundary-condition code by boundary number 0..nbndry (entry 0: no boundary, holds 0);
  // decode with this_id (mesh/bndry_id.hpp). Look up sides with b < 1 as entry 0.
  std::vector<int> bndry_id;

  // Basis on [-1, 1]: xi points, wi weights, dij(i, j) = d l_j / d xi at xi_i, stored
  // row-major: dij[i * nqdpts + j].
  std::vector<double> xi, wi, dij;

  // Element-local numbering (make_elem_num_map with ndimension, nqdpts) and its inverse
  // (make_local_sort): local node n has tensor indices (local_sort_p[n], local_sort_q[n],
  // local_sort_r[n]); nperel entries each, local_sort_r all 0 in two dimensions.
  ElemNumMap elem_num_map;
  std::vector<int> local_sort_p, local_sort_q, local_sort_r;

  // Parametric derivative matrices (make_dxis): nperel x nperel, element-local rows and
  // columns, differentiating one element's values along xi1 (tensor index q), xi2 (p) and,
  // in three dimensions only, xi3 (r); no metric factors. dxi3_csr stays unallocated in 2D.
  CsrMatrix dxi1_csr, dxi2_csr, dxi3_csr;

  // Geometry numbering (make_bmap). bmap_x holds nelem * nbperel entries: entry
  // k + e * nbperel is the global number (0 .. nbndry_x - 1) of element-boundary node k of
  // element e, one number per distinct mesh position. global_number (nelemental entries,
  // (k, e) at k + e * nperel) extends it to all nodes, interior nodes numbered after all
  // boundary nodes element by element: nglobal_x = nbndry_x + nelem * niperel.
  std::vector<int> bmap_x;
  int nbndry_x = 0;
  int nglobal_x = 0;
  std::vector<int> global_number;

  // Node coordinates, curved boundaries and element metrics of a two-dimensional mesh
  // (make_jacobians, mesh/make_jacobians.hpp): geom.global_x, geom.local_x, geom.jacobians,
  // geom.z1d1, geom.d1z1, ...
  Geometry geom;

  // Per-field numberings (make_var_global_number, called by the per-field boundary maps
  // once per field; the s entries only when a scalar is solved). Same layout and rule as
  // global_number with the field's boundary map: free boundary unknowns, Dirichlet
  // unknowns, then interior unknowns. nglobal_<f> = nbndry_<f> + nelem * niperel.
  int nglobal_u = 0, nglobal_v = 0, nglobal_w = 0, nglobal_p = 0, nglobal_s = 0;
  std::vector<int> global_number_u, global_number_v, global_number_w, global_number_p,
      global_number_s;

  // Boundary maps, counts, Dirichlet lists, element lists and cross maps of the fields
  // (make_var_bmaps, mesh/make_var_bmaps.hpp); see mesh/var_bmaps.hpp for the names.
  VarBmaps var_bmaps;
  // Raised by every `init`: the work storage of the steps keeps inverses of these maps
  // (numerics/ordered_assembly.hpp) and rebuilds one made in an older generation, whether or
  // not the new map sits in the old one's storage.
  std::uint64_t numbering_generation = 0;

  // Node-to-element lists of every field (make_global_indices), read by the assembly of
  // the global boundary systems.
  NodeElemLists glbl_u_sort, glbl_v_sort, glbl_w_sort, glbl_p_sort, glbl_s_sort;
};

}  // namespace dorun
