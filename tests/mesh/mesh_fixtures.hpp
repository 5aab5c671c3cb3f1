// Small meshes built in memory for the numbering tests and benchmarks: structured
// quadrilateral and hexahedral grids, with the element-local numbering already built.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "mesh/elem_num_map.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun::testing {

/// Sets the discretisation sizes for the elements in mesh.msh_elems and builds the
/// element-local numbering, as start-up does before the geometry numbering.
inline void finish_sizes(MeshData& mesh, int ndimension, int nqdpts) {
  mesh.ndimension = ndimension;
  mesh.nqdpts = nqdpts;
  mesh.nelem = static_cast<int>(mesh.msh_elems.size());
  const int m = nqdpts - 2;
  mesh.nperel = ndimension == 2 ? nqdpts * nqdpts : nqdpts * nqdpts * nqdpts;
  mesh.niperel = ndimension == 2 ? m * m : m * m * m;
  mesh.nbperel = mesh.nperel - mesh.niperel;
  mesh.nqdpts_xi3 = ndimension == 2 ? 1 : nqdpts;
  mesh.nelemental = static_cast<std::int64_t>(mesh.nelem) * mesh.nperel;
  make_elem_num_map(mesh.elem_num_map, ndimension, nqdpts);
  make_local_sort(mesh);
}

/// nx x ny unit squares, vertices counter-clockwise; vertex (i, j) is node i + (nx+1) j.
/// With wrap_x the last column of vertices is the first one (a periodic strip: a ring).
inline MeshData quad_grid(int nx, int ny, int nqdpts, bool wrap_x = false) {
  MeshData mesh;
  const int row = wrap_x ? nx : nx + 1;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i < row; ++i) mesh.msh_nodes.push_back({double(i), double(j), 0.0});
  auto id = [&](int i, int j) { return (wrap_x ? i % nx : i) + row * j; };
  for (int ey = 0; ey < ny; ++ey)
    for (int ex = 0; ex < nx; ++ex) {
      MshElem el;
      el.vert = {id(ex, ey), id(ex + 1, ey), id(ex + 1, ey + 1), id(ex, ey + 1), 0, 0, 0, 0};
      mesh.msh_elems.push_back(el);
    }
  finish_sizes(mesh, 2, nqdpts);
  return mesh;
}

/// nx x ny x nz unit cubes, right-handed: slots 1-4 counter-clockwise at the bottom
/// (seen from above), 5-8 above them.
inline MeshData hex_grid(int nx, int ny, int nz, int nqdpts) {
  MeshData mesh;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) mesh.msh_nodes.push_back({double(i), double(j), double(k)});
  auto id = [&](int i, int j, int k) { return i + (nx + 1) * (j + (ny + 1) * k); };
  for (int ez = 0; ez < nz; ++ez)
    for (int ey = 0; ey < ny; ++ey)
      for (int ex = 0; ex < nx; ++ex) {
        MshElem el;
        for (int top = 0; top < 2; ++top) {
          el.vert[4 * top + 0] = id(ex, ey, ez + top);
          el.vert[4 * top + 1] = id(ex + 1, ey, ez + top);
          el.vert[4 * top + 2] = id(ex + 1, ey + 1, ez + top);
          el.vert[4 * top + 3] = id(ex, ey + 1, ez + top);
        }
        mesh.msh_elems.push_back(el);
      }
  finish_sizes(mesh, 3, nqdpts);
  return mesh;
}

}  // namespace dorun::testing
