// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary normals: at every node of every element side (2D) or face (3D) that lies on a
// domain boundary (boundary number 1 or more), the outward normal scaled by the node's
// surface weight, that weight, and in 3D the two face tangents it is made from.
//
// The weight is the length of the mapping tangent along a side (arc length per unit of
// the parametric coordinate) or the length of the cross product of the two face tangents
// (area per unit parametric area), so a boundary integral is a plain Gauss-Lobatto-
// Legendre sum: over side s of element e, sum_k wi[k] f_k n_mag_2d(k, s, e) is the
// integral of f along the side, and sum_k wi[k] (fx nx_2d + fy ny_2d) the flux of (fx, fy)
// out through it; on a face, the same with wi[a] wi[b]. Nothing divides by the weight.
// Entries of sides and faces that are not on a boundary are exactly 0 (readers rely on
// it). Normals point out of elements with counter-clockwise (2D) or right-handed (3D)
// vertex order, which the node geometry has checked.
//
// Layout (0-based): 2D entry (k, s, e) at k + nqdpts * (s + 4 * e), node k of side s in
// the order of side_node; 3D entry (a, b, f, e) at a + nqdpts * (b + nqdpts * (f + 6 * e)),
// face node (a, b) = face_node(f, a, b).
#pragma once

#include <span>
#include <vector>

namespace dorun {

struct MeshData;
struct ElemNumMap;

/// Element-local node at place k (0-based) of side s (0..3) of a quadrilateral: side 0
/// joins vertices 1-2 (first index 0, second = k), side 1 vertices 2-3 (second index n-1,
/// first = k), side 2 vertices 4-3 (first index n-1), side 3 vertices 1-4 (second index 0);
/// every side runs in increasing index.
int side_node(const ElemNumMap& map, int s, int k);

/// Element-local node (a, b) of face f (0..5) of a hexahedron: faces xi3 = -1, xi2 = -1,
/// xi1 = +1, xi2 = +1, xi1 = -1, xi3 = +1 with (a, b) along (first, second), (second, third),
/// (first, third), (second, third), (first, third), (first, second) index of elem_num_map.
int face_node(const ElemNumMap& map, int f, int a, int b);

struct BoundaryNormals {
  /// 2D: scaled outward normal and surface weight, nqdpts * 4 * nelem entries each.
  std::vector<double> nx_2d, ny_2d, n_mag_2d;
  /// 3D: scaled outward normal N = T1 x T2, its length, and the tangents T1, T2,
  /// nqdpts^2 * 6 * nelem entries each.
  std::vector<double> nx_3d, ny_3d, nz_3d, n_mag_3d;
  std::vector<double> t1x_3d, t1y_3d, t1z_3d, t2x_3d, t2y_3d, t2z_3d;
  int nqdpts = 0;

  std::size_t at_2d(int k, int s, int e) const {
    return std::size_t(k) + std::size_t(nqdpts) * (std::size_t(s) + 4 * std::size_t(e));
  }
  std::size_t at_3d(int a, int b, int f, int e) const {
    return std::size_t(a) +
           std::size_t(nqdpts) * (std::size_t(b) + std::size_t(nqdpts) * (f + 6 * std::size_t(e)));
  }
};

/// MAKE_NORMAL_VECTOR_2D: rebuilds nx_2d, ny_2d, n_mag_2d from mesh.geom's mapping
/// derivatives (d1z1 = dx/dxi1, d2z1 = dy/dxi1, d1z2 = dx/dxi2, d2z2 = dy/dxi2): the side
/// tangent turned by a right angle, clockwise on sides 0 and 1, counter-clockwise on 2
/// and 3. The 3D arrays are released.
void make_normal_vector_2d(BoundaryNormals& nv, const MeshData& mesh);

/// The nine mapping derivatives of a hexahedral mesh, d[alpha][beta] = d x_alpha /
/// d xi_beta (element-local, nelemental entries each).
struct MappingDerivs3d {
  std::span<const double> d[3][3];
};

/// MAKE_NORMAL_VECTOR_3D: rebuilds the ten 3D arrays: T1, T2 copied from the face's two
/// mapping derivatives (face 0: dx/dxi2, dx/dxi1; 1: dx/dxi1, dx/dxi3; 2: dx/dxi2, dx/dxi3;
/// 3: dx/dxi3, dx/dxi1; 4: dx/dxi3, dx/dxi2; 5: dx/dxi1, dx/dxi2), N = T1 x T2, n_mag = |N|.
/// The 2D arrays are released.
void make_normal_vector_3d(BoundaryNormals& nv, const MeshData& mesh, const MappingDerivs3d& dz);

}  // namespace dorun
