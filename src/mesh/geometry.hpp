// SPDX-License-Identifier: GPL-2.0-or-later
// Node geometry of a mesh: coordinates of every Gauss-Lobatto-Legendre
// node, by geometry node and in element-local order, and the metrics of every element
// mapping at every element node. Built once at start-up by make_jacobians (mesh/
// make_jacobians.hpp) or make_jacobians_3d (mesh/make_jacobians_3d.hpp) and read-only afterwards.
//
// Parametric directions: xi1 runs along the second tensor index q of elem_num_map, xi2
// along the first index p. Physical coordinate 1 is x, 2 is y (the radius in
// axisymmetric runs). Naming: d<i>z<j> = d x_i / d xi_j, z<j>d<i> = d xi_j / d x_i.
#pragma once

#include <vector>

namespace dorun {

/// One side of an element lying on a boundary named for curvature, in the direction of
/// its element's own vertex order (from vertex `side` to vertex `vertex2`).
struct CurvedEdge {
  double x1 = 0, y1 = 0;  ///< first end (element vertex `side`)
  double x2 = 0, y2 = 0;  ///< second end (element vertex `vertex2`)
  double length = 0;      ///< chord length
  double cum_length = 0;  ///< in a curve: sum of the lengths of the edges before it
  int elem = 0;           ///< element, 0-based
  int side = 0;           ///< side 0..3, from vertex side to vertex (side + 1) % 4
  int vertex2 = 0;        ///< (side + 1) % 4
  int bndry_num = 0;      ///< boundary number (as in the mesh file)
};

/// A chain of curved edges, each starting where the previous one ends.
struct CurvedBndry {
  std::vector<CurvedEdge> curve;  ///< edges in chain order
  bool isclosed = false;          ///< a loop found without a start edge
};

/// Everything the geometry build leaves behind. Arrays indexed by geometry node have
/// nglobal_x entries; element-local arrays have nelemental entries, element e at
/// [e * nperel, (e + 1) * nperel) in element-local node order.
struct Geometry {
  std::vector<double> global_x, global_y;  ///< node coordinates by geometry node
  std::vector<double> global_z;            ///< third coordinate (three-dimensional meshes)
  std::vector<double> local_x, local_y;    ///< node coordinates, element-local
  std::vector<double> d1z1;                ///< dx/dxi1
  std::vector<double> d1z2;                ///< dx/dxi2
  std::vector<double> d2z1;                ///< dy/dxi1
  std::vector<double> d2z2;                ///< dy/dxi2
  std::vector<double> jacobians;           ///< d1z1*d2z2 - d1z2*d2z1 (> 0 after the check)
  std::vector<double> z1d1;                ///< dxi1/dx =  d2z2 / J
  std::vector<double> z1d2;                ///< dxi1/dy = -d1z2 / J
  std::vector<double> z2d1;                ///< dxi2/dx = -d2z1 / J
  std::vector<double> z2d2;                ///< dxi2/dy =  d1z1 / J
  std::vector<CurvedBndry> curved_bndrys;  ///< the curves the named boundaries formed

  // Three-dimensional meshes only (empty in 2D): the third coordinate element-locally and
  // the metric entries that involve x_3 or xi3. There jacobians is the 3x3 determinant
  // and z<j>d<i> the entries of the inverse of the matrix d<i>z<j>.
  std::vector<double> local_z;
  std::vector<double> d1z3, d2z3, d3z1, d3z2, d3z3;
  std::vector<double> z1d3, z2d3, z3d1, z3d2, z3d3;
};

}  // namespace dorun
