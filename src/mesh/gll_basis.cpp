// SPDX-License-Identifier: GPL-2.0-or-later
// The mesh's Gauss–Lobatto–Legendre basis, from the rules of numerics/gll.hpp.
#include "mesh/gll_basis.hpp"

#include <cstddef>

#include "mesh/mesh_data.hpp"
#include "numerics/gll.hpp"

namespace dorun {

void fill_gll_basis(MeshData& mesh) {
  check_gll_point_count(mesh.nqdpts, "gvar_n");
  const std::size_t q = std::size_t(mesh.nqdpts);
  mesh.xi.assign(q, 0.0);
  mesh.wi.assign(q, 0.0);
  mesh.dij.assign(q * q, 0.0);
  get_gll_pts(mesh.xi, mesh.wi, mesh.dij);
}

}  // namespace dorun
