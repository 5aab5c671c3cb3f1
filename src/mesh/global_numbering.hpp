// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field global numbering and the node-to-element lists that the assembly walks.
#pragma once

#include <span>
#include <vector>

namespace dorun {

struct MeshData;
struct NodeElemLists;

/// Completes one field's numbering from its boundary map: global_number_i gets nelemental
/// entries, (k, e) at k + e * nperel; element-boundary node k < nbperel takes
/// bmap_i[k + e * nbperel], interior node nbperel + j takes nbndry_i + e * niperel + j
/// (all 0-based). Used for the geometry numbering and for every field (u, v, w, p, s).
void make_var_global_number(std::vector<int>& global_number_i, int nbndry_i,
                            std::span<const int> bmap_i, const MeshData& mesh);

/// Inverts one numbering (values 0 .. nglobal - 1) into node-to-element lists: a stable
/// counting sort of the nelemental (element, local node) pairs by unknown. A value out of
/// range is an internal error (message, then Fatal).
void make_node_elem_lists(NodeElemLists& lists, std::span<const int> global_number_i, int nglobal_i,
                          const MeshData& mesh);

/// Builds glbl_u_sort, glbl_v_sort, glbl_w_sort, glbl_p_sort and, when scalar_active,
/// glbl_s_sort from the per-field numberings and counts of mesh (the scalar lists are
/// cleared otherwise). Run once at start-up after the per-field boundary maps.
void make_global_indices(MeshData& mesh, bool scalar_active);

}  // namespace dorun
