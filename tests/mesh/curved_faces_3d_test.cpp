// SPDX-License-Identifier: GPL-2.0-or-later
// Curved faces of hexahedral meshes: the list of faces to curve, arcs through the
// vertices of cylindrical walls (every wall node on the cylinder, rows of one face left
// straight), and volumes of pipes and annular sectors converging exponentially to the exact
// ones.
#include "mesh/curved_faces_3d.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/gll_basis.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/make_jacobians_3d.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh_fixtures.hpp"

namespace {

using dorun::testing::annular_sector_section;
using dorun::testing::disc_section;
using dorun::testing::sweep_along_z;

struct ListCase {
  const char* name;
  std::array<int, 6> bndry;
  std::vector<int> curve;
  std::vector<std::array<int, 3>> expected;  // (face, crvid) of element 0, then element 1
};

const ListCase kLists[] = {
    // Faces 2 and 5 (1-based) on 7 and 3, listed as (3, 7): the list order wins.
    {"ListOrderBeforeFaceOrder", {0, 7, 0, 0, 3, 0}, {3, 7}, {{0, 4, 3}, {0, 1, 7}}},
    {"FaceOrderWithinOneBoundary", {7, 0, 0, 0, 7, 0}, {7}, {{0, 0, 7}, {0, 4, 7}}},
    {"NamedTwiceListedTwice", {0, 7, 0, 0, 0, 0}, {7, 7}, {{0, 1, 7}, {0, 1, 7}}},
    {"NumberNoFaceCarries", {0, 7, 0, 0, 0, 0}, {5}, {}},
};

class CurvedFaceList : public ::testing::TestWithParam<ListCase> {};

TEST_P(CurvedFaceList, FollowsElementThenListThenFaceOrder) {
  const ListCase& c = GetParam();
  dorun::MeshData m = dorun::testing::hex_grid(2, 1, 1, 3);
  m.msh_elems[0].bndry = c.bndry;
  m.msh_elems[1].bndry = {0, 0, 0, 0, 0, 0};
  const auto faces = dorun::list_curved_faces(m, c.curve);
  ASSERT_EQ(faces.size(), c.expected.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    EXPECT_EQ(faces[i].elem, c.expected[i][0]);
    EXPECT_EQ(faces[i].face, c.expected[i][1]);
    EXPECT_EQ(faces[i].crvid, c.expected[i][2]);
  }
}

INSTANTIATE_TEST_SUITE_P(CurvedFaces3d, CurvedFaceList, ::testing::ValuesIn(kLists),
                         [](const auto& i) { return std::string(i.param.name); });

void build(dorun::MeshData& m, const std::vector<int>& curve) {
  dorun::fill_gll_basis(m);
  dorun::make_bmap(m);
  std::ostringstream out;
  dorun::make_jacobians_3d(m, out, curve);
  EXPECT_EQ(out.str(), "");
}

double volume(const dorun::MeshData& m) {
  double v = 0.0;
  for (int e = 0; e < m.nelem; ++e)
    for (int l = 0; l < m.nperel; ++l) {
      const double w = m.wi[m.local_sort_p[l]] * m.wi[m.local_sort_q[l]] * m.wi[m.local_sort_r[l]];
      v += w * m.geom.jacobians[std::size_t(e) * m.nperel + l];
    }
  return v;
}

// Largest distance from the z axis minus r over the nodes of every face on boundary b,
// and the smallest.
std::pair<double, double> radius_range(const dorun::MeshData& m, int b, double r) {
  double lo = 1e300, hi = -1e300;
  for (int e = 0; e < m.nelem; ++e)
    for (int f = 0; f < 6; ++f) {
      if (m.msh_elems[e].bndry[f] != b) continue;
      for (int a = 0; a < m.nqdpts; ++a)
        for (int c = 0; c < m.nqdpts; ++c) {
          const std::size_t k =
              std::size_t(e) * m.nperel + dorun::face_node(m.elem_num_map, f, a, c);
          const double d = std::hypot(m.geom.local_x[k], m.geom.local_y[k]) - r;
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
    }
  return {lo, hi};
}

// The section with the vertex list of element q turned by q places (q mod 4), so that
// neighbouring wall faces sit at different local faces and run in different senses.
dorun::testing::QuadSection turned(dorun::testing::QuadSection sec) {
  for (std::size_t q = 0; q < sec.vert.size(); ++q) {
    const auto v = sec.vert[q];
    const auto b = sec.side_bndry[q];
    for (int i = 0; i < 4; ++i) {
      sec.vert[q][i] = v[(i + q) % 4];
      sec.side_bndry[q][i] = b[(i + q) % 4];
    }
  }
  return sec;
}

// A pipe of radius 1 and length 2 (O-grid, 4 wall faces around, two layers): the wall
// nodes lie on the cylinder, and the volume converges exponentially to 2 pi, whatever the
// elements' vertex order. Straight, the same mesh is the square prism through the wall
// vertices, of volume 4.
class PipeVolume : public ::testing::TestWithParam<bool> {};

TEST_P(PipeVolume, WallOnTheCylinderVolumeConvergesToPiR2L) {
  const auto sec = GetParam() ? turned(disc_section(1, 1, 1.0)) : disc_section(1, 1, 1.0);
  double previous = 1.0;
  for (int n = 3; n <= 11; ++n) {
    dorun::MeshData m = sweep_along_z(sec, 2, 2.0, 2, 3, n);
    build(m, {1});
    const auto [lo, hi] = radius_range(m, 1, 1.0);
    EXPECT_LT(std::max(-lo, hi), 2e-15) << "n=" << n;
    const double err = std::fabs(volume(m) - 2.0 * M_PI);
    // Each order more cuts the error by a factor of at least 20 (geometric decay: 7e-2 at
    // 3 nodes per side, 9e-13 at 8) down to rounding.
    if (n > 3 && n <= 8) EXPECT_LT(err, previous / 20.0) << "n=" << n;
    if (n > 8) EXPECT_LT(err, 1e-12) << "n=" << n;
    previous = err;
  }
  dorun::MeshData straight = sweep_along_z(sec, 2, 2.0, 2, 3, 5);
  build(straight, {});
  EXPECT_NEAR(volume(straight), 4.0, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(CurvedFaces3d, PipeVolume, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Turned" : "AsMeshed"; });

// Annular sector 0.5 <= r <= 1 over a quarter turn, one face per row radially and nth
// around: along the arcs a row of two or more faces follows the circle, a row of one has
// no neighbour to fit a circle with and keeps its chords. With both arcs curved the
// volume tends to the sector's pi/4 (1 - 0.25) L.
TEST(CurvedFaces3d, SectorArcsFollowTheCircleOnceARowHasTwoFaces) {
  const double th = M_PI / 2.0;
  for (int nth : {1, 2, 3, 5}) {
    dorun::MeshData m =
        sweep_along_z(annular_sector_section(nth, 1, 0.5, 1.0, 0.0, th), 3, 1.5, 4, 5, 7);
    build(m, {1, 2});
    const auto [lo, hi] = radius_range(m, 1, 1.0);
    if (nth == 1) {
      // The chord's middle lies cos(th / 2) from the axis.
      EXPECT_NEAR(lo, std::cos(th / 2.0) - 1.0, 1e-14);
      EXPECT_NEAR(hi, 0.0, 1e-14);
      continue;
    }
    EXPECT_LT(std::max(-lo, hi), 2e-15) << nth;
    const auto [lo2, hi2] = radius_range(m, 2, 0.5);
    EXPECT_LT(std::max(-lo2, hi2), 2e-15) << nth;
    const double exact = th / 2.0 * (1.0 - 0.25) * 1.5;
    EXPECT_NEAR(volume(m), exact, 2e-4 * exact) << nth;
  }
}

// Boundary normals on the curved pipe wall: every wall normal points radially out of the
// pipe, and the surface weights sum to the wall's area 2 pi R L, converging exponentially;
// the end discs (boundaries 2, 3) get the axial normals and area pi R^2 each.
TEST(CurvedFaces3d, PipeWallNormalsAreRadialAndTheWallAreaConverges) {
  double previous = 1.0;
  for (int n = 3; n <= 10; ++n) {
    dorun::MeshData m = sweep_along_z(turned(disc_section(2, 1, 1.0)), 3, 2.0, 2, 3, n);
    build(m, {1});
    const dorun::Geometry& g = m.geom;
    dorun::MappingDerivs3d dz;
    const std::vector<double>* d[3][3] = {
        {&g.d1z1, &g.d1z2, &g.d1z3}, {&g.d2z1, &g.d2z2, &g.d2z3}, {&g.d3z1, &g.d3z2, &g.d3z3}};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) dz.d[a][b] = *d[a][b];
    dorun::BoundaryNormals nv;
    dorun::make_normal_vector_3d(nv, m, dz);
    double area[4] = {};
    double maxdev = 0.0;
    for (int e = 0; e < m.nelem; ++e)
      for (int f = 0; f < 6; ++f) {
        const int b = m.msh_elems[e].bndry[f];
        if (b < 1) continue;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) {
            const std::size_t at = nv.at_3d(i, j, f, e);
            area[b] += m.wi[i] * m.wi[j] * nv.n_mag_3d[at];
            const std::size_t k =
                std::size_t(e) * m.nperel + dorun::face_node(m.elem_num_map, f, i, j);
            const double x = g.local_x[k], y = g.local_y[k], r = std::hypot(x, y);
            const double unit[3] = {nv.nx_3d[at] / nv.n_mag_3d[at], nv.ny_3d[at] / nv.n_mag_3d[at],
                                    nv.nz_3d[at] / nv.n_mag_3d[at]};
            if (b == 1) {
              maxdev = std::max(maxdev, std::fabs(unit[0] * x / r + unit[1] * y / r - 1.0));
              ASSERT_NEAR(unit[2], 0.0, 1e-13);
            } else {
              ASSERT_NEAR(unit[2], b == 2 ? -1.0 : 1.0, 1e-13);
            }
          }
      }
    const double err = std::max(
        {std::fabs(area[1] - 4.0 * M_PI), std::fabs(area[2] - M_PI), std::fabs(area[3] - M_PI)});
    // Normals within 1e-4 of radial at 3 nodes per side, to rounding from 7; areas within
    // 9e-3, 1e-5, 8e-8, 3e-11 at 3..6 nodes per side, then to rounding.
    EXPECT_LT(maxdev, n < 7 ? 2e-4 : 1e-13) << "n=" << n;
    if (n > 3 && n <= 7) EXPECT_LT(err, previous / 20.0) << "n=" << n;
    if (n > 7) EXPECT_LT(err, 1e-12) << "n=" << n;
    previous = err;
  }
}

// A boundary named twice lists every face twice: each arc is added and counted twice,
// and the mean is the same arc.
TEST(CurvedFaces3d, BoundaryNamedTwiceGivesTheSameNodes) {
  dorun::MeshData once = sweep_along_z(disc_section(2, 2, 1.5), 3, 1.0, 2, 3, 5);
  dorun::MeshData twice = once;
  build(once, {1});
  build(twice, {1, 1});
  ASSERT_EQ(once.geom.global_x.size(), twice.geom.global_x.size());
  for (std::size_t g = 0; g < once.geom.global_x.size(); ++g) {
    EXPECT_NEAR(once.geom.global_x[g], twice.geom.global_x[g], 1e-14);
    EXPECT_NEAR(once.geom.global_y[g], twice.geom.global_y[g], 1e-14);
    EXPECT_NEAR(once.geom.global_z[g], twice.geom.global_z[g], 1e-14);
  }
}

}  // namespace
