// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field helpers of the boundary numbering: which boundary a node on two boundaries
// obeys, the renumbering that puts a field's Dirichlet unknowns last, and the lists of
// fixed and time-dependent Dirichlet unknowns. Boundary numbers below 1 (and beyond the
// last boundary) mean "no boundary" throughout and are never used as an index.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace dorun {

/// Updates the boundary number stored for one element-boundary node of a field when a
/// side or face with boundary number met_bndry is found to contain it: a boundary that is
/// Dirichlet for the field (digit 1 of bndry_id[b] for field_name, decoded by this_id)
/// wins over any other; otherwise the number met replaces the stored one. A met number
/// without a boundary-code entry is stored as 0 (no boundary).
void get_boundary_number(std::string_view field_name, int& stored_bndry, int met_bndry,
                         std::span<const int> bndry_id);

/// Renumbers a field's boundary map (entries 0 .. M-1, every number present) so that the
/// numbers marked in isdirichlet (indexed by old number, M entries) come after the others:
/// free numbers 0 .. NH-1 and Dirichlet numbers NH .. M-1, each block in order of first
/// appearance element by element. Entries that shared a number still share one.
void renumber_bmap_for_dirichlet(std::span<int> bmap_i, const std::vector<bool>& isdirichlet);

/// Dirichlet lists of one field, 0-based global numbers.
struct DirichletLists {
  /// Boundary number recorded for Dirichlet unknown g (nhomog <= g < nbndry), at g - nhomog.
  std::vector<int> global_dirichlet_boundary_types;
  /// Dirichlet unknowns whose boundary function does not depend on time, ascending.
  std::vector<int> static_dirichlet_indices;
  /// Dirichlet unknowns whose boundary function depends on time, ascending.
  std::vector<int> transient_dirichlet_indices;
};

/// Sorts the Dirichlet unknowns nhomog_i .. nbndry_i-1 of one field ("u", "v", "w", "p" or
/// "s") into static and transient lists and records their boundaries. global_bndry_elem,
/// global_bndry_node and global_bndry_nums give, per boundary unknown, an element and local
/// node holding it and its recorded boundary number (below 1: none). fn_is_temporal(b)
/// tells whether the field's boundary function of boundary b uses time (asked once per
/// boundary). Sets symmetry_bndry_present (never clears it) when a boundary node of u, v
/// or w has a boundary with the symmetry condition for that field.
void build_boundary_indexing_vectors(std::string_view field_name, int nbndry_i, int nhomog_i,
                                     std::span<const int> bmap_i,
                                     std::span<const int> global_bndry_elem,
                                     std::span<const int> global_bndry_node,
                                     std::span<const int> global_bndry_nums,
                                     std::span<const int> bndry_id, int nbperel,
                                     const std::function<bool(int)>& fn_is_temporal,
                                     DirichletLists& lists, bool& symmetry_bndry_present);

}  // namespace dorun
