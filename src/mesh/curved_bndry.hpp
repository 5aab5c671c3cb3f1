// SPDX-License-Identifier: GPL-2.0-or-later
// Curved boundaries of a two-dimensional mesh: element sides on the boundaries named for
// curvature are chained into curves, and their side nodes are put on circular arcs
// fitted through consecutive curve vertices, blended from one circle to the next.
#pragma once

#include <iosfwd>
#include <span>
#include <vector>

#include "mesh/geom_tables.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

/// A vertex at which curves are broken: element and its local vertex 0..3 (0-based).
struct KinkVertex {
  int elem = 0;
  int vertex = 0;
};

/// What the configuration says about curvature: the boundary numbers whose sides are
/// bent onto arcs (gvar_curve, in the order read, duplicates kept) and the kink vertices
/// at which curves break (gvar_kink).
struct CurveConfig {
  std::vector<int> boundary_for_curvature;
  std::vector<KinkVertex> kinks;
};

/// Collects the sides on the listed boundaries, chains them into curves (open curves
/// first, grown from their start edges, then the remaining loops as closed curves) and
/// prints one line per curve: "     Number of edges in open curve <i> = <n>" (or closed).
/// Edges chain when they lie on the same boundary in different elements and the next
/// one starts at the mesh vertex (or, within 1e-11 of the edge lengths, at the point)
/// where the previous one ends; a curve never continues through a kink vertex.
/// A kink naming an element or vertex outside the mesh stops the run (Fatal).
std::vector<CurvedBndry> make_curved_bndrys(const MeshData& mesh, const GeomTables& tab,
                                            const CurveConfig& cfg, std::ostream& out);

/// Blend weights by node position j along an edge (in the curve's direction), which
/// share each edge node between the two circles that cover it.
struct BlendWeights {
  std::vector<double> left_edge_wt, right_edge_wt, middlel_edge_wt, middler_edge_wt, left_bndry_wt,
      right_bndry_wt;
};

/// The six weight tables on the points xi (with c = cos(pi/2 xi)).
BlendWeights make_blend_weights(std::span<const double> xi);

/// Puts the interior nodes of every curved edge on the fitted arcs, in global_x and
/// global_y (which hold the straight-sided positions): each curve of three or more
/// edges takes every window of three consecutive vertices, whose circle contributes to
/// its two edges with the blend weights; a curve of two edges lies on the circle through
/// its three vertices; a curve of one edge stays straight. A side reached by several
/// curves ends at the mean of their placements. Vertices never move.
void place_curved_edges(const std::vector<CurvedBndry>& curves, const GeomTables& tab,
                        std::span<const double> xi, std::vector<double>& global_x,
                        std::vector<double>& global_y);

}  // namespace dorun
