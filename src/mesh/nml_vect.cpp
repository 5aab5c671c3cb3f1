// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary normals and face tangents of two- and three-dimensional meshes.
#include "mesh/nml_vect.hpp"

#include <cmath>

#include "mesh/mesh_data.hpp"

namespace dorun {

int side_node(const ElemNumMap& map, int s, int k) {
  const int last = map.n - 1;
  switch (s) {
    case 0:
      return map(0, k);
    case 1:
      return map(k, last);
    case 2:
      return map(last, k);
    default:
      return map(k, 0);
  }
}

int face_node(const ElemNumMap& map, int f, int a, int b) {
  const int last = map.n - 1;
  switch (f) {
    case 0:
      return map(a, b, 0);
    case 1:
      return map(0, a, b);
    case 2:
      return map(a, last, b);
    case 3:
      return map(last, a, b);
    case 4:
      return map(a, 0, b);
    default:
      return map(a, b, last);
  }
}

void make_normal_vector_2d(BoundaryNormals& nv, const MeshData& mesh) {
  nv = BoundaryNormals();
  nv.nqdpts = mesh.nqdpts;
  const std::size_t total = std::size_t(mesh.nqdpts) * 4 * std::size_t(mesh.nelem);
  nv.nx_2d.assign(total, 0.0);
  nv.ny_2d.assign(total, 0.0);
  nv.n_mag_2d.assign(total, 0.0);
  const Geometry& g = mesh.geom;
  for (int e = 0; e < mesh.nelem; ++e) {
    const std::size_t base = std::size_t(e) * mesh.nperel;
    for (int s = 0; s < 4; ++s) {
      if (mesh.msh_elems[e].bndry[s] < 1) continue;
      for (int k = 0; k < mesh.nqdpts; ++k) {
        const std::size_t i = base + side_node(mesh.elem_num_map, s, k);
        const std::size_t at = nv.at_2d(k, s, e);
        // Tangent along xi1 on sides 0 and 2, along xi2 on sides 1 and 3.
        const double tx = (s % 2 == 0) ? g.d1z1[i] : g.d1z2[i];
        const double ty = (s % 2 == 0) ? g.d2z1[i] : g.d2z2[i];
        if (s < 2) {
          nv.nx_2d[at] = ty;
          nv.ny_2d[at] = -tx;
        } else {
          nv.nx_2d[at] = -ty;
          nv.ny_2d[at] = tx;
        }
      }
    }
  }
  for (std::size_t at = 0; at < total; ++at)
    nv.n_mag_2d[at] = std::sqrt(nv.nx_2d[at] * nv.nx_2d[at] + nv.ny_2d[at] * nv.ny_2d[at]);
}

void make_normal_vector_3d(BoundaryNormals& nv, const MeshData& mesh, const MappingDerivs3d& dz) {
  nv = BoundaryNormals();
  const int n = mesh.nqdpts;
  nv.nqdpts = n;
  const std::size_t total = std::size_t(n) * n * 6 * std::size_t(mesh.nelem);
  for (auto* v : {&nv.nx_3d, &nv.ny_3d, &nv.nz_3d, &nv.n_mag_3d, &nv.t1x_3d, &nv.t1y_3d, &nv.t1z_3d,
                  &nv.t2x_3d, &nv.t2y_3d, &nv.t2z_3d})
    v->assign(total, 0.0);
  // Parametric direction (0-based xi index) of T1 and T2 on each face; opposite faces take
  // them in opposite order so that T1 x T2 points out of the element.
  static constexpr int kT1[6] = {1, 0, 1, 2, 2, 0};
  static constexpr int kT2[6] = {0, 2, 2, 0, 1, 1};
  for (int e = 0; e < mesh.nelem; ++e) {
    const std::size_t base = std::size_t(e) * mesh.nperel;
    for (int f = 0; f < 6; ++f) {
      if (mesh.msh_elems[e].bndry[f] < 1) continue;
      for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a) {
          const std::size_t i = base + face_node(mesh.elem_num_map, f, a, b);
          const std::size_t at = nv.at_3d(a, b, f, e);
          const double t1x = dz.d[0][kT1[f]][i], t1y = dz.d[1][kT1[f]][i], t1z = dz.d[2][kT1[f]][i];
          const double t2x = dz.d[0][kT2[f]][i], t2y = dz.d[1][kT2[f]][i], t2z = dz.d[2][kT2[f]][i];
          nv.t1x_3d[at] = t1x;
          nv.t1y_3d[at] = t1y;
          nv.t1z_3d[at] = t1z;
          nv.t2x_3d[at] = t2x;
          nv.t2y_3d[at] = t2y;
          nv.t2z_3d[at] = t2z;
          const double nx = t1y * t2z - t1z * t2y;
          const double ny = t1z * t2x - t1x * t2z;
          const double nz = t1x * t2y - t1y * t2x;
          nv.nx_3d[at] = nx;
          nv.ny_3d[at] = ny;
          nv.nz_3d[at] = nz;
          nv.n_mag_3d[at] = std::sqrt(nx * nx + ny * ny + nz * nz);
        }
    }
  }
}

}  // namespace dorun
