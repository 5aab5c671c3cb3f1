// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up driver of the per-field numbering (see mesh/var_bmaps.hpp for what it builds).
#pragma once

#include <functional>
#include <iosfwd>

namespace dorun {

struct MeshData;

/// Builds mesh.var_bmaps and the per-field global numberings mesh.global_number_u ..
/// global_number_s with their counts nglobal_u .. nglobal_s, from the geometry numbering
/// (bmap_x, global_number), the node coordinates (mesh.geom) and the boundary codes
/// (bndry_id). Fields u, v, w, p always; s when scalar_active. fn_is_temporal(j, b) tells
/// whether field j's (0..4 = u, v, w, p, s) boundary function of boundary b depends on
/// time. Prints one line per field, the periodic pair counts and the node-count report
/// on out. Stops the run (Fatal, after a message naming the field and boundary) when
/// periodic nodes cannot be paired: an odd count, or a node without a partner at the same
/// y (and z) across the periodic direction x, within 1e-6 of the smallest element side.
void make_var_bmaps(MeshData& mesh, bool scalar_active,
                    const std::function<bool(int, int)>& fn_is_temporal, std::ostream& out);

}  // namespace dorun
