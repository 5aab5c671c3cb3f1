// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field Dirichlet helpers of the boundary numbering.
#include "mesh/dirichlet_numbering.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/io_helpers.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/elem_num_map.hpp"

namespace dorun {
namespace {

// Boundary code of boundary number b; 0 ("no condition") for b without an entry.
int code_of(std::span<const int> bndry_id, int b) {
  return b >= 1 && static_cast<std::size_t>(b) < bndry_id.size() ? bndry_id[b] : 0;
}

bool is_dirichlet(std::string_view field_name, std::span<const int> bndry_id, int b) {
  return holds_dirichlet(field_name, code_of(bndry_id, b));
}

}  // namespace

void get_boundary_number(std::string_view field_name, int& stored_bndry, int met_bndry,
                         std::span<const int> bndry_id) {
  const bool has_entry = met_bndry >= 1 && static_cast<std::size_t>(met_bndry) < bndry_id.size();
  const int met = has_entry ? met_bndry : 0;
  if (is_dirichlet(field_name, bndry_id, met) || !is_dirichlet(field_name, bndry_id, stored_bndry))
    stored_bndry = met;
}

void renumber_bmap_for_dirichlet(std::span<int> bmap_i, const std::vector<bool>& isdirichlet) {
  int max_old = -1;
  for (const int n : bmap_i) max_old = std::max(max_old, n);
  const std::size_t count = static_cast<std::size_t>(max_old + 1);
  if (isdirichlet.size() < count ||
      std::any_of(bmap_i.begin(), bmap_i.end(), [](int n) { return n < 0; }))
    numbering_fatal("Internal: boundary map and Dirichlet marks do not match");
  const int nh =
      static_cast<int>(std::count(isdirichlet.begin(), isdirichlet.begin() + count, false));
  // A table by old number replaces the look-back search: same numbers, one pass.
  std::vector<int> new_number(count, -1);
  int homogeneous_node = 0;
  int dirichlet_node = nh;
  for (int& n : bmap_i) {
    int& fresh = new_number[n];
    if (fresh < 0) fresh = isdirichlet[n] ? dirichlet_node++ : homogeneous_node++;
    n = fresh;
  }
}

void build_boundary_indexing_vectors(std::string_view field_name, int nbndry_i, int nhomog_i,
                                     std::span<const int> bmap_i,
                                     std::span<const int> global_bndry_elem,
                                     std::span<const int> global_bndry_node,
                                     std::span<const int> global_bndry_nums,
                                     std::span<const int> bndry_id, int nbperel,
                                     const std::function<bool(int)>& fn_is_temporal,
                                     DirichletLists& lists, bool& symmetry_bndry_present) {
  const std::string_view field = trim(field_name);
  const bool velocity = field == "u" || field == "v" || field == "w";
  // The time test depends only on the boundary: ask once per boundary (-1: not asked).
  std::vector<std::int8_t> temporal(bndry_id.size(), -1);
  auto position = [&](int g) {
    return static_cast<std::int64_t>(global_bndry_elem[g]) * nbperel + global_bndry_node[g];
  };

  lists.static_dirichlet_indices.clear();
  lists.transient_dirichlet_indices.clear();
  for (int g = 0; g < nbndry_i; ++g) {
    const int b = global_bndry_nums[g];
    if (b < 1 || static_cast<std::size_t>(b) >= bndry_id.size())
      continue;  // no boundary: neither tested nor listed
    const int code = bndry_id[b];
    if (velocity && this_id(field_name, "symmetry", code)) symmetry_bndry_present = true;
    if (!holds_dirichlet(field_name, code)) continue;
    if (temporal[b] < 0) temporal[b] = fn_is_temporal(b) ? 1 : 0;
    auto& list = temporal[b] ? lists.transient_dirichlet_indices : lists.static_dirichlet_indices;
    list.push_back(bmap_i[position(g)]);
  }

  const int ndirichlet = std::max(0, nbndry_i - nhomog_i);
  lists.global_dirichlet_boundary_types.assign(static_cast<std::size_t>(ndirichlet), 0);
  for (int g = nhomog_i; g < nbndry_i; ++g) {
    const int this_glbl_pos = bmap_i[position(g)];
    if (this_glbl_pos < nhomog_i || this_glbl_pos >= nbndry_i)
      numbering_fatal("Internal: Dirichlet node " + std::to_string(g + 1) +
                      " is not recorded where the boundary map holds it");
    lists.global_dirichlet_boundary_types[this_glbl_pos - nhomog_i] = global_bndry_nums[g];
  }
}

}  // namespace dorun
