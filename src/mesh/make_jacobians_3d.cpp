// SPDX-License-Identifier: GPL-2.0-or-later
// Three-dimensional node geometry. Phases, each over the whole mesh: numbering of every
// element's vertices, edges and faces; vertices and straight edge nodes; the edges of
// curved faces bent onto arcs; face interiors
// (Coons patches of the four edges); element interiors (trilinear transfinite
// interpolation of the six faces); element-local coordinates; metrics. Each phase reads
// only node classes that earlier phases finished.
#include "mesh/make_jacobians_3d.hpp"

#include <array>
#include <ostream>
#include <vector>

#include "mesh/curved_faces_3d.hpp"
#include "mesh/hex_topology.hpp"
#include "mesh/metrics_2d.hpp"
#include "mesh/metrics_3d.hpp"
#include "mesh/transfinite.hpp"

namespace dorun {

void make_jacobians_3d(const MeshData& mesh, std::span<const int> num_map,
                       std::span<const int> global_number, int nglobal_x,
                       std::span<const int> boundary_for_curvature, Geometry& geom,
                       std::ostream& out) {
  const int n = mesh.nqdpts;
  const int nelem = mesh.nelem;
  const std::size_t nperel = static_cast<std::size_t>(n) * n * n;
  const std::size_t nelemental = nperel * nelem;
  const std::span<const double> xi(mesh.xi);
  const HexTables tab = make_hex_tables(nelem, n, num_map, global_number);

  Geometry g;
  std::array<std::vector<double>*, 3> coord = {&g.global_x, &g.global_y, &g.global_z};
  for (int c = 0; c < 3; ++c) coord[c]->assign(nglobal_x, 0.0);

  for (int v = 0; v < 8; ++v)
    for (int e = 0; e < nelem; ++e) {
      const auto& pt = mesh.msh_nodes[mesh.msh_elems[e].vert[v]];
      for (int c = 0; c < 3; ++c) (*coord[c])[tab.gvert(e, v)] = pt[c];
    }
  for (auto* c : coord)
    for (int k = 0; k < 12; ++k)
      for (int e = 0; e < nelem; ++e)
        fill_straight_line(n, xi, [&](int j) -> double& { return (*c)[tab.gedge(e, k, j)]; });
  curve_face_edges(list_curved_faces(mesh, boundary_for_curvature), tab, xi, coord);
  // A face shared by two elements is filled from each; both see the same four edges and
  // the patch does not depend on the grid's orientation, so they agree.
  for (int e = 0; e < nelem; ++e)
    for (int f = 0; f < 6; ++f)
      for (auto* c : coord)
        fill_grid_interior(n, xi,
                           [&](int a, int b) -> double& { return (*c)[tab.gface(e, f, a, b)]; });
  for (int e = 0; e < nelem; ++e) {
    const int* gn = global_number.data() + e * nperel;
    for (auto* c : coord)
      fill_cube_interior(n, xi, [&](int p, int q, int r) -> double& {
        return (*c)[gn[num_map[p + n * (q + n * r)]]];
      });
  }

  std::array<std::vector<double>*, 3> local = {&g.local_x, &g.local_y, &g.local_z};
  for (int c = 0; c < 3; ++c) {
    local[c]->resize(nelemental);
    for (std::size_t i = 0; i < nelemental; ++i) (*local[c])[i] = (*coord[c])[global_number[i]];
  }
  for (auto* a : {&g.d1z1, &g.d1z2, &g.d1z3, &g.d2z1, &g.d2z2, &g.d2z3, &g.d3z1, &g.d3z2, &g.d3z3,
                  &g.jacobians, &g.z1d1, &g.z1d2, &g.z1d3, &g.z2d1, &g.z2d2, &g.z2d3, &g.z3d1,
                  &g.z3d2, &g.z3d3})
    a->assign(nelemental, 0.0);
  make_phys_para_mappings_3d(
      nelem, n, mesh.dij, num_map, g.local_x, g.local_y, g.local_z,
      {g.d1z1, g.d1z2, g.d1z3, g.d2z1, g.d2z2, g.d2z3, g.d3z1, g.d3z2, g.d3z3});
  make_jac_para_phys_3d(
      g.d1z1, g.d1z2, g.d1z3, g.d2z1, g.d2z2, g.d2z3, g.d3z1, g.d3z2, g.d3z3,
      {g.jacobians, g.z1d1, g.z1d2, g.z1d3, g.z2d1, g.z2d2, g.z2d3, g.z3d1, g.z3d2, g.z3d3});
  check_jacobians(nelem, static_cast<int>(nperel), g.jacobians, out, 3);
  geom = std::move(g);
}

void make_jacobians_3d(MeshData& mesh, std::ostream& out,
                       std::span<const int> boundary_for_curvature) {
  make_jacobians_3d(mesh, mesh.elem_num_map.map, mesh.global_number, mesh.nglobal_x,
                    boundary_for_curvature, mesh.geom, out);
}

}  // namespace dorun
