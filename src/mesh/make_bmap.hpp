// SPDX-License-Identifier: GPL-2.0-or-later
// Geometry numbering of element-boundary nodes: one global number per mesh position.
//
// Elements share vertices, edges and faces when they list the same mesh vertex numbers at
// their corners (coordinates are never compared). Nodes are numbered in order of first
// appearance, elements ascending, in three passes: all vertices, then all edge nodes, then
// (3D) all face nodes; a later element copies the number that the lowest earlier element
// holding the node gave it. Matching looks vertices, edges and faces up in hash tables
// keyed by vertex numbers, so the build is linear in the number of elements.
#pragma once

namespace dorun {

struct MeshData;

/// Builds mesh.bmap_x, nbndry_x, nglobal_x and global_number from msh_elems and the
/// element-local numbering (elem_num_map, local_sort_p/q/r must exist; sizes set).
/// A shared 2D edge that runs the same way in both elements, or a shared 3D face that
/// the two elements list with opposite handedness, would leave the elements joined only
/// at their corners: that mesh is refused with a message naming both elements (Fatal).
void make_bmap(MeshData& mesh);

}  // namespace dorun
