// SPDX-License-Identifier: GPL-2.0-or-later
// The three-dimensional geometry build: node coordinates of hexahedral meshes and the
// metrics of every element, made once at start-up.
#pragma once

#include <iosfwd>
#include <span>

#include "mesh/geometry.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

/// Builds geom for a hexahedral mesh: vertices at their mesh coordinates, edge nodes on
/// the straight edges, except that the edges of faces on the boundaries listed in
/// boundary_for_curvature are bent onto circular arcs (curve_face_edges); face interiors
/// blended from their four edges, element interiors by transfinite interpolation from the
/// six faces (so a straight-sided element is the trilinear map of its vertices);
/// element-local copies; then mapping derivatives, Jacobians and inverse metrics. Every element's
/// Jacobian is checked (check_jacobians): a degenerate, folded or inside-out element stops the run
/// naming it. Reads mesh sizes, msh_nodes, msh_elems, xi and dij; num_map[p + n * (q + n * r)] is
/// the element-local node at tensor index (p, q, r) and global_number[l + e * n^3] the
/// geometry node (0..nglobal_x-1) of local node l of element e.
void make_jacobians_3d(const MeshData& mesh, std::span<const int> num_map,
                       std::span<const int> global_number, int nglobal_x,
                       std::span<const int> boundary_for_curvature, Geometry& geom,
                       std::ostream& out);

/// The start-up call: make_jacobians_3d on mesh's own numbering, result in mesh.geom.
void make_jacobians_3d(MeshData& mesh, std::ostream& out,
                       std::span<const int> boundary_for_curvature = {});

}  // namespace dorun
