// SPDX-License-Identifier: GPL-2.0-or-later
// Two-dimensional node geometry. Steps: curves of the named boundaries; straight-sided
// vertices and side nodes; curved side nodes on fitted arcs; element interiors by linear
// transfinite interpolation (Gordon & Hall, Int. J. Numer. Meth. Eng. 7, 1973): the
// bilinear map of the corners plus each side's deviation from its chord carried
// linearly across the element; element-local coordinates; metrics.
#include "mesh/make_jacobians.hpp"

#include <ostream>

#include "mesh/geom_tables.hpp"
#include "mesh/metrics_2d.hpp"
#include "mesh/transfinite.hpp"

namespace dorun {
namespace {

// Vertices at their mesh coordinates, side nodes at the Gauss-Lobatto-Legendre fractions
// of the straight side; everything else 0 until the interior blend.
void place_straight_nodes(const MeshData& mesh, const GeomTables& tab, std::span<const double> xi,
                          Geometry& g) {
  const int n = tab.n;
  for (int e = 0; e < tab.nelem; ++e)
    for (int k = 0; k < 4; ++k) {
      const auto& p = mesh.msh_nodes[mesh.msh_elems[e].vert[k]];
      g.global_x[tab.gvert(e, k)] = p[0];
      g.global_y[tab.gvert(e, k)] = p[1];
    }
  for (auto* c : {&g.global_x, &g.global_y})
    for (int k = 0; k < 4; ++k)
      for (int e = 0; e < tab.nelem; ++e)
        fill_straight_line(n, xi, [&](int j) -> double& { return (*c)[tab.gedge(e, k, j)]; });
}

// Interior nodes of every element from its four sides (one coordinate array g).
void blend_element_interiors(const GeomTables& tab, std::span<const double> xi,
                             std::vector<double>& g) {
  for (int e = 0; e < tab.nelem; ++e)
    fill_grid_interior(tab.n, xi, [&](int p, int q) -> double& { return g[tab.gface(e, p, q)]; });
}

}  // namespace

void make_jacobians(const MeshData& mesh, std::span<const int> num_map,
                    std::span<const int> global_number, int nglobal_x, const CurveConfig& cfg,
                    Geometry& geom, std::ostream& out) {
  const int n = mesh.nqdpts;
  const int nelem = mesh.nelem;
  const std::size_t nperel = static_cast<std::size_t>(n) * n;
  const std::size_t nelemental = nperel * nelem;
  const std::span<const double> xi(mesh.xi);
  const GeomTables tab = make_geom_tables(nelem, n, num_map, global_number);

  Geometry g;
  g.curved_bndrys = make_curved_bndrys(mesh, tab, cfg, out);
  g.global_x.assign(nglobal_x, 0.0);
  g.global_y.assign(nglobal_x, 0.0);
  place_straight_nodes(mesh, tab, xi, g);
  place_curved_edges(g.curved_bndrys, tab, xi, g.global_x, g.global_y);
  blend_element_interiors(tab, xi, g.global_x);
  blend_element_interiors(tab, xi, g.global_y);

  g.local_x.resize(nelemental);
  g.local_y.resize(nelemental);
  for (std::size_t i = 0; i < nelemental; ++i) {
    g.local_x[i] = g.global_x[global_number[i]];
    g.local_y[i] = g.global_y[global_number[i]];
  }
  for (auto* a :
       {&g.d1z1, &g.d1z2, &g.d2z1, &g.d2z2, &g.jacobians, &g.z1d1, &g.z1d2, &g.z2d1, &g.z2d2})
    a->assign(nelemental, 0.0);
  make_phys_para_mappings_2d(nelem, n, mesh.dij, num_map, g.local_x, g.local_y, g.d1z1, g.d1z2,
                             g.d2z1, g.d2z2);
  make_jac_para_phys_2d(g.d1z1, g.d1z2, g.d2z1, g.d2z2, g.jacobians, g.z1d1, g.z1d2, g.z2d1,
                        g.z2d2);
  check_jacobians(nelem, static_cast<int>(nperel), g.jacobians, out);
  geom = std::move(g);
}

void make_jacobians(MeshData& mesh, const CurveConfig& cfg, std::ostream& out) {
  make_jacobians(mesh, mesh.elem_num_map.map, mesh.global_number, mesh.nglobal_x, cfg, mesh.geom,
                 out);
}

}  // namespace dorun
