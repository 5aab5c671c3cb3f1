// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary normals: the unit square's values, a curved (quarter-annulus) mesh whose
// normals are radial and whose weights integrate the arc lengths, a parallelogram whose
// weights integrate the perimeter exactly with the divergence theorem holding, interior
// sides left at zero, and hexahedral faces with their tangents, normals and areas.
#include "mesh/nml_vect.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../operators/op_test_mesh.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh_fixtures.hpp"

namespace {

// Marks the outer sides of an nx x ny grid: boundary numbers 1 bottom, 2 right, 3 top,
// 4 left (side s of an element joins its vertices s and s + 1).
void mark_outer_sides(dorun::MeshData& m, int nx, int ny) {
  for (int e = 0; e < m.nelem; ++e) {
    const int ex = e % nx, ey = e / nx;
    if (ey == 0) m.msh_elems[e].bndry[0] = 1;
    if (ex == nx - 1) m.msh_elems[e].bndry[1] = 2;
    if (ey == ny - 1) m.msh_elems[e].bndry[2] = 3;
    if (ex == 0) m.msh_elems[e].bndry[3] = 4;
  }
}

TEST(NmlVect, UnitSquareSidesCarryHalfLengthOutwardNormals) {
  dorun::MeshData m = optest::grid_mesh(
      5, 1, 1,
      [](double s, double t) {
        return std::array<double, 2>{s, t};
      },
      false);
  mark_outer_sides(m, 1, 1);
  dorun::BoundaryNormals nv;
  dorun::make_normal_vector_2d(nv, m);
  const double expect[4][2] = {{0.0, -0.5}, {0.5, 0.0}, {0.0, 0.5}, {-0.5, 0.0}};
  for (int s = 0; s < 4; ++s) {
    double length = 0.0;
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(nv.nx_2d[nv.at_2d(k, s, 0)], expect[s][0], 1e-14) << s << " " << k;
      EXPECT_NEAR(nv.ny_2d[nv.at_2d(k, s, 0)], expect[s][1], 1e-14);
      EXPECT_NEAR(nv.n_mag_2d[nv.at_2d(k, s, 0)], 0.5, 1e-14);
      length += m.wi[k] * nv.n_mag_2d[nv.at_2d(k, s, 0)];
    }
    EXPECT_NEAR(length, 1.0, 1e-14);
  }
  // Side nodes run in increasing tensor index along the side, from the side's table.
  EXPECT_EQ(dorun::side_node(m.elem_num_map, 0, 0), 0);
  EXPECT_EQ(dorun::side_node(m.elem_num_map, 0, 4), 1);
  EXPECT_EQ(dorun::side_node(m.elem_num_map, 1, 4), 2);
  EXPECT_EQ(dorun::side_node(m.elem_num_map, 2, 0), 3);
  EXPECT_EQ(dorun::side_node(m.elem_num_map, 3, 4), 3);
}

TEST(NmlVect, QuarterAnnulusNormalsAreRadialAndWeightsGiveTheArcs) {
  const int nx = 4, ny = 2, n = 12;
  dorun::MeshData m = optest::grid_mesh(n, nx, ny, optest::annulus_map(), true);
  mark_outer_sides(m, nx, ny);
  dorun::BoundaryNormals nv;
  dorun::make_normal_vector_2d(nv, m);
  double inner = 0.0, outer = 0.0;
  for (int e = 0; e < m.nelem; ++e)
    for (int s : {0, 2}) {
      if (m.msh_elems[e].bndry[s] < 1) continue;
      for (int k = 0; k < n; ++k) {
        const std::size_t at = nv.at_2d(k, s, e);
        const std::size_t l = std::size_t(e) * m.nperel + dorun::side_node(m.elem_num_map, s, k);
        const double x = m.geom.local_x[l], y = m.geom.local_y[l], r = std::hypot(x, y);
        const double sign = s == 2 ? 1.0 : -1.0;  // outward: away from the centre on r = 2
        EXPECT_NEAR(nv.nx_2d[at] / nv.n_mag_2d[at], sign * x / r, 1e-9);
        EXPECT_NEAR(nv.ny_2d[at] / nv.n_mag_2d[at], sign * y / r, 1e-9);
        (s == 2 ? outer : inner) += m.wi[k] * nv.n_mag_2d[at];
      }
    }
  EXPECT_NEAR(outer, M_PI, 1e-9);
  EXPECT_NEAR(inner, 0.5 * M_PI, 1e-9);
}

TEST(NmlVect, ParallelogramPerimeterAndDivergenceTheoremAreExact) {
  const int nx = 3, ny = 2, n = 4;
  dorun::MeshData m = optest::grid_mesh(n, nx, ny, optest::affine_map(), false);
  mark_outer_sides(m, nx, ny);
  dorun::BoundaryNormals nv;
  dorun::make_normal_vector_2d(nv, m);
  double perimeter = 0.0, flux_const = 0.0, flux_x = 0.0;
  for (int e = 0; e < m.nelem; ++e)
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < n; ++k) {
        const std::size_t at = nv.at_2d(k, s, e);
        if (m.msh_elems[e].bndry[s] < 1) {
          // Sides inside the mesh stay exactly zero.
          EXPECT_EQ(nv.nx_2d[at], 0.0);
          EXPECT_EQ(nv.ny_2d[at], 0.0);
          EXPECT_EQ(nv.n_mag_2d[at], 0.0);
          continue;
        }
        const std::size_t l = std::size_t(e) * m.nperel + dorun::side_node(m.elem_num_map, s, k);
        perimeter += m.wi[k] * nv.n_mag_2d[at];
        flux_const += m.wi[k] * (1.0 * nv.nx_2d[at] + 2.0 * nv.ny_2d[at]);
        flux_x += m.wi[k] * (m.geom.local_x[l] * nv.nx_2d[at] + m.geom.local_y[l] * nv.ny_2d[at]);
      }
  EXPECT_NEAR(perimeter, 2.0 * (std::sqrt(4.16) + std::sqrt(2.5)), 1e-13);
  EXPECT_NEAR(flux_const, 0.0, 1e-13);
  EXPECT_NEAR(flux_x, 2.0 * 2.8, 1e-13);  // div (x, y) = 2 over the area 2.8

  // A second build gives the same arrays (nothing accumulates).
  dorun::BoundaryNormals again = nv;
  dorun::make_normal_vector_2d(again, m);
  EXPECT_EQ(again.nx_2d, nv.nx_2d);
  EXPECT_EQ(again.n_mag_2d, nv.n_mag_2d);
}

TEST(NmlVect, BoxOfHexahedraHasOutwardFaceNormalsAndItsSurfaceArea) {
  const int nx = 2, ny = 1, nz = 1, n = 4;
  dorun::MeshData m = dorun::testing::hex_grid(nx, ny, nz, n);
  m.wi.resize(n);
  // GLL weights of 4 points.
  m.wi = {1.0 / 6.0, 5.0 / 6.0, 5.0 / 6.0, 1.0 / 6.0};
  for (int e = 0; e < m.nelem; ++e) {
    const int ex = e % nx;
    auto& b = m.msh_elems[e].bndry;
    b = {1, 1, ex == nx - 1 ? 1 : 0, 1, ex == 0 ? 1 : 0, 1};
  }
  // Unit cubes mapped affinely: dx_alpha/dxi_beta = delta_alpha_beta / 2.
  const std::vector<double> half(m.nelemental, 0.5), zero(m.nelemental, 0.0);
  dorun::MappingDerivs3d dz;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) dz.d[a][b] = a == b ? std::span<const double>(half) : zero;
  dorun::BoundaryNormals nv;
  dorun::make_normal_vector_3d(nv, m, dz);
  const double expect[6][3] = {{0, 0, -0.25}, {0, -0.25, 0}, {0.25, 0, 0},
                               {0, 0.25, 0},  {-0.25, 0, 0}, {0, 0, 0.25}};
  // The fixed tensor index of each face (p, q, r order) and its value.
  const int fixed_index[6] = {2, 0, 1, 0, 1, 2};
  const int fixed_value[6] = {0, 0, n - 1, n - 1, 0, n - 1};
  double area = 0.0;
  for (int e = 0; e < m.nelem; ++e)
    for (int f = 0; f < 6; ++f)
      for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a) {
          const std::size_t at = nv.at_3d(a, b, f, e);
          const int local = dorun::face_node(m.elem_num_map, f, a, b);
          const int tensor[3] = {m.local_sort_p[local], m.local_sort_q[local],
                                 m.local_sort_r[local]};
          EXPECT_EQ(tensor[fixed_index[f]], fixed_value[f]);
          if (m.msh_elems[e].bndry[f] < 1) {
            EXPECT_EQ(nv.nx_3d[at], 0.0);
            EXPECT_EQ(nv.t1y_3d[at], 0.0);
            EXPECT_EQ(nv.n_mag_3d[at], 0.0);
            continue;
          }
          EXPECT_EQ(nv.nx_3d[at], expect[f][0]) << f;
          EXPECT_EQ(nv.ny_3d[at], expect[f][1]) << f;
          EXPECT_EQ(nv.nz_3d[at], expect[f][2]) << f;
          EXPECT_EQ(nv.n_mag_3d[at], 0.25);
          // T1, T2 span the face: both orthogonal to the normal.
          EXPECT_EQ(nv.t1x_3d[at] * nv.nx_3d[at] + nv.t1y_3d[at] * nv.ny_3d[at] +
                        nv.t1z_3d[at] * nv.nz_3d[at],
                    0.0);
          area += m.wi[a] * m.wi[b] * nv.n_mag_3d[at];
        }
  EXPECT_NEAR(area, 10.0, 1e-13);  // 2 x 1 x 1 box
  // Face 0 (xi3 = -1): T1 along xi2 (y), T2 along xi1 (x).
  EXPECT_EQ(nv.t1y_3d[nv.at_3d(1, 1, 0, 0)], 0.5);
  EXPECT_EQ(nv.t2x_3d[nv.at_3d(1, 1, 0, 0)], 0.5);
}

}  // namespace
