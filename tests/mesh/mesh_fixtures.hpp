// SPDX-License-Identifier: GPL-2.0-or-later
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

/// A planar mesh of quadrilaterals: vertex points, and per element its vertices
/// (counter-clockwise) and the boundary number of each side (side s joins vertices s and
/// s + 1; 0 inside).
struct QuadSection {
  std::vector<std::array<double, 2>> pts;
  std::vector<std::array<int, 4>> vert;
  std::vector<std::array<int, 4>> side_bndry;
};

/// The section swept along z into nz layers of hexahedra over 0 <= z <= length: the
/// wall above side s is face s + 1, the bottom face (z = 0) carries `bottom` and the top
/// face (z = length) `top`.
inline MeshData sweep_along_z(const QuadSection& sec, int nz, double length, int bottom, int top,
                              int nqdpts) {
  MeshData mesh;
  const int np = static_cast<int>(sec.pts.size());
  for (int iz = 0; iz <= nz; ++iz)
    for (const auto& p : sec.pts) mesh.msh_nodes.push_back({p[0], p[1], length * iz / nz});
  for (int iz = 0; iz < nz; ++iz)
    for (std::size_t q = 0; q < sec.vert.size(); ++q) {
      MshElem el;
      for (int v = 0; v < 4; ++v) {
        el.vert[v] = sec.vert[q][v] + np * iz;
        el.vert[v + 4] = sec.vert[q][v] + np * (iz + 1);
        el.bndry[v + 1] = sec.side_bndry[q][v];
      }
      el.bndry[0] = iz == 0 ? bottom : 0;
      el.bndry[5] = iz == nz - 1 ? top : 0;
      mesh.msh_elems.push_back(el);
    }
  finish_sizes(mesh, 3, nqdpts);
  return mesh;
}

/// O-grid of a disc of radius r: a central square of k x k elements (corners at radius
/// 0.6 r) and nr rings of 4k elements out to the circle, whose sides are boundary 1.
/// Vertices of the rings are spaced evenly in angle on the circle and blended linearly
/// from the square inwards.
inline QuadSection disc_section(int k, int nr, double r) {
  QuadSection sec;
  const double h = 0.6 * r / std::sqrt(2.0);
  auto sq = [&](int i, int j) { return i + (k + 1) * j; };
  for (int j = 0; j <= k; ++j)
    for (int i = 0; i <= k; ++i) sec.pts.push_back({-h + 2 * h * i / k, -h + 2 * h * j / k});
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      sec.vert.push_back({sq(i, j), sq(i + 1, j), sq(i + 1, j + 1), sq(i, j + 1)});
      sec.side_bndry.push_back({0, 0, 0, 0});
    }
  const int nring = 4 * k;
  // Point m of the square's outline, counter-clockwise from (-h, -h).
  auto outline = [&](int m) {
    const int side = m / k, s = m % k;
    const int ij[4][2] = {{s, 0}, {k, s}, {k - s, k}, {0, k - s}};
    return sq(ij[side][0], ij[side][1]);
  };
  const int first_ring = static_cast<int>(sec.pts.size());
  for (int l = 1; l <= nr; ++l)
    for (int m = 0; m < nring; ++m) {
      const double th = -0.75 * M_PI + 2.0 * M_PI * m / nring;
      const auto& p = sec.pts[outline(m)];
      const double f = double(l) / nr;
      sec.pts.push_back(
          {p[0] + f * (r * std::cos(th) - p[0]), p[1] + f * (r * std::sin(th) - p[1])});
    }
  auto ring = [&](int l, int m) {
    m %= nring;
    return l == 0 ? outline(m) : first_ring + (l - 1) * nring + m;
  };
  for (int l = 0; l < nr; ++l)
    for (int m = 0; m < nring; ++m) {
      sec.vert.push_back({ring(l, m), ring(l + 1, m), ring(l + 1, m + 1), ring(l, m + 1)});
      sec.side_bndry.push_back({0, l == nr - 1 ? 1 : 0, 0, 0});
    }
  return sec;
}

/// An annular sector r1 <= r <= r2, th0 <= theta <= th1 of nth x nr polar elements: the
/// outer arc is boundary 1, the inner arc 2, the radial sides 3.
inline QuadSection annular_sector_section(int nth, int nr, double r1, double r2, double th0,
                                          double th1) {
  QuadSection sec;
  for (int l = 0; l <= nr; ++l)
    for (int m = 0; m <= nth; ++m) {
      const double r = r1 + (r2 - r1) * l / nr, th = th0 + (th1 - th0) * m / nth;
      sec.pts.push_back({r * std::cos(th), r * std::sin(th)});
    }
  auto id = [&](int l, int m) { return m + (nth + 1) * l; };
  for (int l = 0; l < nr; ++l)
    for (int m = 0; m < nth; ++m) {
      sec.vert.push_back({id(l, m), id(l + 1, m), id(l + 1, m + 1), id(l, m + 1)});
      sec.side_bndry.push_back(
          {m == 0 ? 3 : 0, l == nr - 1 ? 1 : 0, m == nth - 1 ? 3 : 0, l == 0 ? 2 : 0});
    }
  return sec;
}

}  // namespace dorun::testing
