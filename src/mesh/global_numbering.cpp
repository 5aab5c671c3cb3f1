// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field global numbering and node-to-element lists.
#include "mesh/global_numbering.hpp"

#include <string>

#include "mesh/elem_num_map.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

void make_var_global_number(std::vector<int>& global_number_i, int nbndry_i,
                            std::span<const int> bmap_i, const MeshData& mesh) {
  const std::int64_t nperel = mesh.nperel, nbperel = mesh.nbperel, niperel = mesh.niperel;
  const std::int64_t nelem = mesh.nelem > 0 ? mesh.nelem : 0;
  global_number_i.assign(static_cast<std::size_t>(nelem * nperel), 0);
  for (std::int64_t e = 0; e < nelem; ++e) {
    int* column = global_number_i.data() + e * nperel;
    const int* bmap = bmap_i.data() + e * nbperel;
    for (std::int64_t k = 0; k < nbperel; ++k) column[k] = bmap[k];
    const std::int64_t first_interior = nbndry_i + e * niperel;
    for (std::int64_t j = 0; j < niperel; ++j)
      column[nbperel + j] = static_cast<int>(first_interior + j);
  }
}

void make_node_elem_lists(NodeElemLists& lists, std::span<const int> global_number_i, int nglobal_i,
                          const MeshData& mesh) {
  const std::size_t nglobal = nglobal_i > 0 ? static_cast<std::size_t>(nglobal_i) : 0;
  const int nperel = mesh.nperel;
  lists.sort_nentries.assign(nglobal, 0);
  lists.sort_indices.assign(nglobal, 0);
  lists.sort_elem.assign(global_number_i.size(), 0);
  lists.sort_node.assign(global_number_i.size(), 0);
  for (const int n : global_number_i) {
    if (n < 0 || static_cast<std::size_t>(n) >= nglobal)
      numbering_fatal("Internal: global number " + std::to_string(n) + " outside the field's " +
                      std::to_string(nglobal) + " unknowns");
    ++lists.sort_nentries[n];
  }
  std::int64_t start = 0;
  for (std::size_t n = 0; n < nglobal; ++n) {
    lists.sort_indices[n] = start;
    start += lists.sort_nentries[n];
  }
  // Walking the pairs element by element, local nodes ascending, fills each list in the
  // order the assembly sums it.
  std::vector<std::int64_t> cursor(lists.sort_indices);
  for (std::size_t pos = 0; pos < global_number_i.size(); ++pos) {
    const std::int64_t slot = cursor[global_number_i[pos]]++;
    lists.sort_elem[slot] = static_cast<int>(pos / nperel);
    lists.sort_node[slot] = static_cast<int>(pos % nperel);
  }
}

void make_global_indices(MeshData& mesh, bool scalar_active) {
  make_node_elem_lists(mesh.glbl_u_sort, mesh.global_number_u, mesh.nglobal_u, mesh);
  make_node_elem_lists(mesh.glbl_v_sort, mesh.global_number_v, mesh.nglobal_v, mesh);
  make_node_elem_lists(mesh.glbl_w_sort, mesh.global_number_w, mesh.nglobal_w, mesh);
  make_node_elem_lists(mesh.glbl_p_sort, mesh.global_number_p, mesh.nglobal_p, mesh);
  if (scalar_active)
    make_node_elem_lists(mesh.glbl_s_sort, mesh.global_number_s, mesh.nglobal_s, mesh);
  else
    mesh.glbl_s_sort = NodeElemLists{};
}

}  // namespace dorun
