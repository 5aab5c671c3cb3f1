// SPDX-License-Identifier: GPL-2.0-or-later
// Reader of the text mesh file: vertex count and vertex lines (x, y, [z], index), element
// count and element lines of 10 items (quadrilaterals) or 16 items (hexahedra).
#pragma once

namespace dorun {

struct ConfigData;
struct MeshData;
class LineReader;

/// Largest boundary number a mesh file may use. Boundary codes are kept in a table indexed
/// by boundary number, so an absurd number must not size it.
inline constexpr int kMaxBndryNum = 99999;

/// Reads the mesh file named by cfg.mesh_filename into mesh (msh_nodes, msh_elems, nelem,
/// nbndry, ndimension), line by line through input, and prints its three lines. Every malformed,
/// inconsistent or out-of-range entry stops the run with a message naming the file and the line.
void read_mesh_file(MeshData& mesh, const ConfigData& cfg, LineReader& input);

/// Every element side (2D) or face (3D) whose boundary number is below 1, meaning interior,
/// must be shared with another element; a side that no other element has (a hanging node, a
/// gap) would silently become a natural boundary, and a shared side that one or both of its
/// two elements give a boundary number would become a wall, so the run stops naming
/// element(s) and side(s).
/// Sides collapsed into a vertex (2D) or an edge (3D) need no neighbour.
void check_interior_sides(const MeshData& mesh, const ConfigData& cfg);

}  // namespace dorun
