// SPDX-License-Identifier: GPL-2.0-or-later
// Symmetry correction in three dimensions on one affine hexahedron (non-orthogonal
// faces): a symmetry face ends with no normal velocity and no tangential vorticity at
// its nodes; where two symmetry faces meet, both normal components are gone along the
// edge; a corner of three symmetry faces is at rest.
#include <gtest/gtest.h>

#include <cmath>

#include "hex_problem.hpp"
#include "timeint/ti_symmetry.hpp"

namespace {

using substep_test::Hex;

std::array<std::vector<double>, 3> test_field(const Hex& h) {
  std::array<std::vector<double>, 3> u;
  for (auto& c : u) c.resize(h.m.nperel);
  for (int k = 0; k < h.m.nperel; ++k) {
    const double x = h.x[k], y = h.y[k], z = h.z[k];
    u[0][k] = std::sin(x + 0.4 * y) + z;
    u[1][k] = std::cos(0.7 * z) + x * y;
    u[2][k] = 0.5 + y * z - x;
  }
  return u;
}

TEST(Symmetry3d, FaceHasNoNormalFlowAndNoTangentialVorticity) {
  const int n = 5, f = 2;
  Hex h(n, {f});
  auto u = test_field(h);
  dorun::symmetry_bndry_correction_3d(h.sy, u[0], u[1], u[2]);
  const int np = h.m.nperel;
  std::array<std::array<std::vector<double>, 3>, 3> d;  // d[c][dir] = d u_c / d x_dir
  for (int c = 0; c < 3; ++c)
    for (int dir = 0; dir < 3; ++dir) {
      d[c][dir].resize(np);
      dorun::deriv_real(h.sd, h.sd.deriv_method, dir, 0, u[c], d[c][dir]);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(h.normal_velocity(f, i, j, u), 0.0, 1e-12);
      const int l = dorun::face_node(h.m.elem_num_map, f, i, j);
      const std::array<double, 3> w = {d[2][1][l] - d[1][2][l], d[0][2][l] - d[2][0][l],
                                       d[1][0][l] - d[0][1][l]};
      const std::size_t at = h.nv.at_3d(i, j, f, 0);
      const double t1 = h.nv.t1x_3d[at] * w[0] + h.nv.t1y_3d[at] * w[1] + h.nv.t1z_3d[at] * w[2];
      const double t2 = h.nv.t2x_3d[at] * w[0] + h.nv.t2y_3d[at] * w[1] + h.nv.t2z_3d[at] * w[2];
      EXPECT_NEAR(t1, 0.0, 1e-9);
      EXPECT_NEAR(t2, 0.0, 1e-9);
    }
}

TEST(Symmetry3d, EdgeSatisfiesBothFacesAndTripleCornerIsAtRest) {
  const int n = 4;
  // Faces 0 (xi3 = -1), 1 (xi2 = -1) and 4 (xi1 = -1) meet at the corner (0, 0, 0).
  Hex h(n, {0, 1, 4});
  auto u = test_field(h);
  dorun::symmetry_bndry_correction_3d(h.sy, u[0], u[1], u[2]);
  for (int f : {0, 1, 4})
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) EXPECT_NEAR(h.normal_velocity(f, i, j, u), 0.0, 1e-12) << f;
  const int corner = h.m.elem_num_map(0, 0, 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(u[c][corner], 0.0);
}

}  // namespace
