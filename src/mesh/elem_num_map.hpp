// SPDX-License-Identifier: GPL-2.0-or-later
// Element-local node numbering of quadrilaterals and hexahedra and its inverse tables.
//
// Every element carries n Gauss-Lobatto-Legendre nodes along each parametric direction.
// A node is addressed by tensor indices (p, q, r) (0-based, r = 0 in two dimensions) or
// by one element-local number. The local numbering puts everything an element can share
// with a neighbour first (vertices, then inner edge nodes, then in 3D inner face nodes)
// and its private interior nodes last, so that static condensation eliminates a trailing
// block. The first parametric direction xi1 runs along q, xi2 along p and xi3 along r:
// node (p, q, r) sits at the reference point (xi[q], xi[p], xi[r]).
#pragma once

#include <string>
#include <vector>

namespace dorun {

struct MeshData;

/// Map from tensor indices to element-local node numbers for n nodes per side.
/// Entry (p, q, r) is stored at p + n * (q + n * r); all indices and values 0-based.
struct ElemNumMap {
  int n = 0;     ///< nodes per element side
  int nxi3 = 0;  ///< extent of the third index: 1 in two dimensions, n in three
  std::vector<int> map;

  int operator()(int p, int q, int r = 0) const { return map[p + n * (q + n * r)]; }
};

/// Builds the element-local numbering for dimension d (2 or 3) and n nodes per side into
/// num_map, replacing what it held. Vertices take 0..3 (0..7), counter-clockwise at
/// (0,0), (0,n-1), (n-1,n-1), (n-1,0) (then the same at r = n-1); edge nodes follow edge by
/// edge, each from its first vertex to its second; then face nodes face by face; interior
/// nodes last. Prints a message and throws Fatal when d is not 2 or 3 or n lies outside
/// the point counts a basis accepts (check_gll_point_count).
void make_elem_num_map(ElemNumMap& num_map, int d, int n);

/// Builds mesh.local_sort_p, local_sort_q, local_sort_r (nperel entries each): the tensor
/// indices of every local node, the exact inverse of mesh.elem_num_map.
void make_local_sort(MeshData& mesh);

/// Prints the message on the console and throws Fatal with it: the one error path of
/// the numbering builders.
[[noreturn]] void numbering_fatal(const std::string& message);

}  // namespace dorun
