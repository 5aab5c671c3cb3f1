// SPDX-License-Identifier: GPL-2.0-or-later
// Transfinite (Gordon-Hall) filling of node grids from their borders, shared by the two-
// and three-dimensional geometry builds (Gordon & Hall, Int. J. Numer. Meth. Eng. 7,
// 1973). Each accessor returns a reference to the coordinate of a grid node; grids have n
// nodes per side at the Gauss-Lobatto-Legendre points xi, and the weight of index i is
// (xi[i] + 1) / 2. Straight borders make every correction term vanish, so the fill is then
// the bilinear (trilinear) map of the corners.
#pragma once

#include <span>

namespace dorun {

/// Nodes 1..n-2 of a line on the straight segment between nodes 0 and n-1.
template <class Ref>
void fill_straight_line(int n, std::span<const double> xi, Ref&& c) {
  const double c1 = c(0);
  const double cn = c(n - 1);
  for (int j = 1; j < n - 1; ++j) c(j) = 0.5 * (xi[j] + 1.0) * (cn - c1) + c1;
}

/// Interior of an n x n grid c(a, b) from its four borders (the Coons patch).
template <class Ref>
void fill_grid_interior(int n, std::span<const double> xi, Ref&& c) {
  const int m = n - 1;
  const double p1 = c(0, 0), p2 = c(0, m), p3 = c(m, m), p4 = c(m, 0);
  for (int a = 1; a < m; ++a) {
    const double t = 0.5 * (xi[a] + 1.0);
    for (int b = 1; b < m; ++b) {
      const double s = 0.5 * (xi[b] + 1.0);
      const double sides = (1.0 - t) * c(0, b) + t * c(m, b) + (1.0 - s) * c(a, 0) + s * c(a, m);
      const double corners =
          (1.0 - s) * (1.0 - t) * p1 + s * (1.0 - t) * p2 + s * t * p3 + (1.0 - s) * t * p4;
      c(a, b) = sides - corners;
    }
  }
}

/// Interior of an n x n x n grid c(p, q, r) from its six faces: the faces blended across,
/// less the edges, plus the corners (the trilinear Boolean sum).
template <class Ref>
void fill_cube_interior(int n, std::span<const double> xi, Ref&& c) {
  const int m = n - 1;
  const int end[2] = {0, m};
  for (int r = 1; r < m; ++r)
    for (int q = 1; q < m; ++q)
      for (int p = 1; p < m; ++p) {
        const double wp[2] = {0.5 * (1.0 - xi[p]), 0.5 * (1.0 + xi[p])};
        const double wq[2] = {0.5 * (1.0 - xi[q]), 0.5 * (1.0 + xi[q])};
        const double wr[2] = {0.5 * (1.0 - xi[r]), 0.5 * (1.0 + xi[r])};
        double faces = 0.0, edges = 0.0, verts = 0.0;
        for (int i = 0; i < 2; ++i) {
          faces += wp[i] * c(end[i], q, r) + wq[i] * c(p, end[i], r) + wr[i] * c(p, q, end[i]);
          for (int j = 0; j < 2; ++j) {
            edges += wp[i] * wq[j] * c(end[i], end[j], r) + wp[i] * wr[j] * c(end[i], q, end[j]) +
                     wq[i] * wr[j] * c(p, end[i], end[j]);
            for (int k = 0; k < 2; ++k) verts += wp[i] * wq[j] * wr[k] * c(end[i], end[j], end[k]);
          }
        }
        c(p, q, r) = faces - edges + verts;
      }
}

}  // namespace dorun
