// SPDX-License-Identifier: GPL-2.0-or-later
// The two-dimensional geometry build: node coordinates with curved boundaries, and the
// metrics of every element, made once at start-up.
#pragma once

#include <iosfwd>
#include <span>

#include "mesh/curved_bndry.hpp"
#include "mesh/geometry.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

/// Builds geom for a two-dimensional mesh: vertices at their mesh coordinates, side nodes
/// on the straight sides or, on boundaries named in cfg, on fitted arcs; element
/// interiors by transfinite (Gordon-Hall) interpolation from the four sides; element-local
/// copies; then mapping derivatives, Jacobians and inverse metrics. Every element's
/// Jacobian is checked (check_jacobians): a degenerate, folded or clockwise element stops
/// the run naming it. Prints one line per curve on out.
/// Reads mesh sizes, msh_nodes, msh_elems, xi and dij; num_map[p + q * nqdpts] is the
/// element-local node at tensor index (p, q) and global_number[l + e * nperel] the
/// geometry node (0..nglobal_x-1) of local node l of element e.
void make_jacobians(const MeshData& mesh, std::span<const int> num_map,
                    std::span<const int> global_number, int nglobal_x, const CurveConfig& cfg,
                    Geometry& geom, std::ostream& out);

/// The start-up call: make_jacobians on mesh's own numbering (elem_num_map,
/// global_number, nglobal_x), leaving the result in mesh.geom.
void make_jacobians(MeshData& mesh, const CurveConfig& cfg, std::ostream& out);

}  // namespace dorun
