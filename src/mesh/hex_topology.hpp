// SPDX-License-Identifier: GPL-2.0-or-later
// Local topology of a hexahedral element (its 8 vertices, 12 edges and 6 faces and where
// they sit in the element's tensor grid of nodes) and the geometry node numbers of every
// element's vertices, edges and faces. All indices 0-based.
//
// Tensor indices (p, q, r) run 0..n-1; node (p, q, r) sits at (xi[q], xi[p], xi[r]).
// Vertices 0..3 at (0,0,0), (0,m,0), (m,m,0), (m,0,0) and 4..7 the same at r = m
// (m = n - 1). Every edge runs in the direction of increasing tensor index; every face is
// a grid plane indexed (a, b) by its two free tensor indices in the order of kHexFaces.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace dorun {

/// Which tensor index varies along a line or face direction.
enum class HexAxis { p, q, r };

/// Tensor position of a node on an edge or face: fixed indices and the free ones.
struct HexEdgeDef {
  HexAxis along;  ///< index that runs 0..n-1 along the edge
  int from, to;   ///< local vertices at index 0 and at index n-1
};

struct HexFaceDef {
  HexAxis a, b;             ///< the face's first and second grid index
  HexAxis fixed;            ///< the index held constant
  bool at_end;              ///< fixed index is n-1 (else 0)
  std::array<int, 4> vert;  ///< corners (0,0), (m,0), (m,m), (0,m)
  std::array<int, 4> edge;  ///< borders b = 0, a = m, b = m, a = 0
};

inline constexpr std::array<std::array<int, 3>, 8> kHexVertices = {
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}};

inline constexpr std::array<HexEdgeDef, 12> kHexEdges = {{{HexAxis::q, 0, 1},
                                                          {HexAxis::p, 1, 2},
                                                          {HexAxis::q, 3, 2},
                                                          {HexAxis::p, 0, 3},
                                                          {HexAxis::q, 4, 5},
                                                          {HexAxis::p, 5, 6},
                                                          {HexAxis::q, 7, 6},
                                                          {HexAxis::p, 4, 7},
                                                          {HexAxis::r, 0, 4},
                                                          {HexAxis::r, 1, 5},
                                                          {HexAxis::r, 2, 6},
                                                          {HexAxis::r, 3, 7}}};

inline constexpr std::array<HexFaceDef, 6> kHexFaces = {{
    {HexAxis::p, HexAxis::q, HexAxis::r, false, {0, 3, 2, 1}, {3, 2, 1, 0}},
    {HexAxis::q, HexAxis::r, HexAxis::p, false, {0, 1, 5, 4}, {0, 9, 4, 8}},
    {HexAxis::p, HexAxis::r, HexAxis::q, true, {1, 2, 6, 5}, {1, 10, 5, 9}},
    {HexAxis::q, HexAxis::r, HexAxis::p, true, {3, 2, 6, 7}, {2, 10, 6, 11}},
    {HexAxis::p, HexAxis::r, HexAxis::q, false, {0, 3, 7, 4}, {3, 11, 7, 8}},
    {HexAxis::p, HexAxis::q, HexAxis::r, true, {4, 7, 6, 5}, {7, 6, 5, 4}},
}};

/// Tensor indices (p, q, r) of node j of edge k.
std::array<int, 3> hex_edge_node(int n, int k, int j);
/// Tensor indices (p, q, r) of node (a, b) of face f.
std::array<int, 3> hex_face_node(int n, int f, int a, int b);

/// Geometry node numbers of every element's vertices, edges and faces.
struct HexTables {
  int nelem = 0;
  int n = 0;               ///< nodes per element side
  std::vector<int> verts;  ///< [e * 8 + v]
  std::vector<int> edges;  ///< [(e * 12 + k) * n + j]
  std::vector<int> faces;  ///< [((e * 6 + f) * n + b) * n + a]

  int gvert(int e, int v) const { return verts[e * 8 + v]; }
  int gedge(int e, int k, int j) const { return edges[(e * 12 + k) * n + j]; }
  int gface(int e, int f, int a, int b) const { return faces[((e * 6 + f) * n + b) * n + a]; }
};

/// Builds the tables from the element numbering map (num_map[p + n * (q + n * r)] = local
/// node of tensor index (p, q, r)) and the geometry numbering (global_number[l + e * n^3]).
HexTables make_hex_tables(int nelem, int n, std::span<const int> num_map,
                          std::span<const int> global_number);

}  // namespace dorun
