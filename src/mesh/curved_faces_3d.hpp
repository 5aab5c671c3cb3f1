// SPDX-License-Identifier: GPL-2.0-or-later
// Curved boundary faces of hexahedral meshes: the faces on the boundaries named for
// curvature, and the bending of their edges onto circular arcs fitted through
// consecutive vertices along the surface's grid lines.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "mesh/mesh_data.hpp"

namespace dorun {

struct HexTables;

/// A face on a boundary named for curvature: element (0-based), local face 0..5 and the
/// boundary number.
struct CurvedFace {
  int elem = 0;
  int face = 0;
  int crvid = 0;
};

/// Every element face whose boundary number is listed in boundary_for_curvature: in
/// element order, within an element in the order of the list, then by face. A number
/// listed twice lists its faces twice.
std::vector<CurvedFace> list_curved_faces(const MeshData& mesh,
                                          std::span<const int> boundary_for_curvature);

/// Bends the edges of the curved faces onto circular arcs. coord[c] holds coordinate c of
/// every geometry node, with vertices and straight edge nodes set; on return the interior
/// nodes of curved edges are moved, nothing else.
///
/// Along each grid line of a curved surface the consecutive edges of curved faces of one
/// boundary (in different elements) form a chain. Each circle through three consecutive
/// chain vertices is shared by the chain's two edges it spans, blended smoothly into the
/// next circle (weight 1 at the vertex it shares with no other circle, 1/2 mid-edge); an
/// end edge lies on its one circle, an edge with no neighbour on either side stays
/// straight. An edge on several curved faces ends at the mean of their arcs. Neighbours
/// are found through a hash of the faces' edges, so the cost is linear in the number of
/// curved faces; faces meeting along a side are neighbours only when they share that
/// whole edge.
void curve_face_edges(const std::vector<CurvedFace>& faces, const HexTables& tab,
                      std::span<const double> xi, const std::array<std::vector<double>*, 3>& coord);

}  // namespace dorun
