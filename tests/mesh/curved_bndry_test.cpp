// SPDX-License-Identifier: GPL-2.0-or-later
// Curved boundaries: curve chaining and its report, nodes on fitted circles (also for
// arcs of a half turn and more), spectral convergence of the area, blend weights.
#include "mesh/curved_bndry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "mesh/gll_basis.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/make_jacobians.hpp"
#include "mesh_fixtures.hpp"

namespace {

constexpr double kPi = 3.141592653589793;

void finish_geometry_inputs(dorun::MeshData& m, int nbndry) {
  m.nbndry = nbndry;
  m.bndry_id.assign(nbndry + 1, 0);
  dorun::fill_gll_basis(m);
  dorun::make_bmap(m);
}

// Annulus ri < r < ro of nx x ny elements, scaled by `scale`: vertex (i, j) at radius
// ro - j (ro - ri) / ny and angle 2 pi i / nx (counter-clockwise elements). Outer sides
// carry boundary 1, inner sides boundary 2.
dorun::MeshData annulus(int nx, int ny, int n, double ro, double ri, double scale = 1.0) {
  dorun::MeshData m = dorun::testing::quad_grid(nx, ny, n, true);
  for (auto& p : m.msh_nodes) {
    const double r = ro - p[1] * (ro - ri) / ny, th = 2 * kPi * p[0] / nx;
    p = {scale * r * std::cos(th), scale * r * std::sin(th), 0.0};
  }
  for (int e = 0; e < m.nelem; ++e) {
    if (e / nx == 0) m.msh_elems[e].bndry[0] = 1;
    if (e / nx == ny - 1) m.msh_elems[e].bndry[2] = 2;
  }
  finish_geometry_inputs(m, 2);
  return m;
}

double area(const dorun::MeshData& m) {
  double a = 0;
  for (int e = 0; e < m.nelem; ++e)
    for (int p = 0; p < m.nqdpts; ++p)
      for (int q = 0; q < m.nqdpts; ++q)
        a += m.geom.jacobians[e * m.nperel + m.elem_num_map(p, q)] * m.wi[p] * m.wi[q];
  return a;
}

const std::vector<int> kBothCircles = {1, 2};

TEST(CurvedBndry, AnnulusNodesOnCirclesAndReport) {
  dorun::MeshData m = annulus(4, 2, 6, 2.0, 1.0);
  std::ostringstream out;
  dorun::make_jacobians(m, dorun::CurveConfig{kBothCircles, {}}, out);
  EXPECT_EQ(out.str(),
            "     Number of edges in closed curve 1 = 4\n"
            "     Number of edges in closed curve 2 = 4\n");
  ASSERT_EQ(m.geom.curved_bndrys.size(), 2u);
  // Every node of an outer or inner side lies on its circle to round-off.
  for (int e = 0; e < m.nelem; ++e)
    for (int q = 0; q < m.nqdpts; ++q) {
      for (auto [p, r] : {std::pair{0, 2.0}, std::pair{m.nqdpts - 1, 1.0}}) {
        if ((p == 0 && e / 4 != 0) || (p != 0 && e / 4 != 1)) continue;
        const int l = e * m.nperel + m.elem_num_map(p, q);
        EXPECT_NEAR(std::hypot(m.geom.local_x[l], m.geom.local_y[l]), r, 2e-15);
      }
    }
}

TEST(CurvedBndry, BoundaryListedTwiceAveragesIdenticalPlacements) {
  dorun::MeshData m = annulus(4, 1, 6, 2.0, 1.0);
  std::ostringstream out;
  const std::vector<int> twice = {1, 2, 1};
  dorun::make_jacobians(m, dorun::CurveConfig{twice, {}}, out);
  // Every side is in the edge list twice; each copy lands in exactly one curve.
  std::size_t edges = 0;
  for (const auto& c : m.geom.curved_bndrys) edges += c.curve.size();
  EXPECT_EQ(edges, 12u);
  for (int e = 0; e < m.nelem; ++e)
    for (int q = 0; q < m.nqdpts; ++q) {
      const int l = e * m.nperel + m.elem_num_map(0, q);
      EXPECT_NEAR(std::hypot(m.geom.local_x[l], m.geom.local_y[l]), 2.0, 2e-15);
    }
}

TEST(CurvedBndry, KinkOpensAClosedLoop) {
  dorun::MeshData m = annulus(4, 1, 6, 2.0, 1.0);
  std::ostringstream out;
  dorun::make_jacobians(m, dorun::CurveConfig{{1}, {{2, 0}}}, out);
  EXPECT_EQ(out.str(), "     Number of edges in open curve 1 = 4\n");
  ASSERT_EQ(m.geom.curved_bndrys.size(), 1u);
  EXPECT_EQ(m.geom.curved_bndrys[0].curve.front().elem, 2);
  EXPECT_EQ(m.geom.curved_bndrys[0].curve.back().elem, 1);
  // All four vertices lie on one circle, so every window is that circle.
  for (int e = 0; e < m.nelem; ++e)
    for (int q = 0; q < m.nqdpts; ++q) {
      const int l = e * m.nperel + m.elem_num_map(0, q);
      EXPECT_NEAR(std::hypot(m.geom.local_x[l], m.geom.local_y[l]), 2.0, 2e-15);
    }
}

TEST(CurvedBndry, SideReachedByTwoOneEdgeCurvesStaysOnItsChord) {
  dorun::MeshData m;
  m.msh_nodes = {{0, 0, 0}, {2, 0.5, 0}, {2, 2, 0}, {0, 1, 0}};
  m.msh_elems.resize(1);
  m.msh_elems[0].vert = {0, 1, 2, 3, 0, 0, 0, 0};
  m.msh_elems[0].bndry = {1, 0, 0, 0, 0, 0};
  dorun::testing::finish_sizes(m, 2, 6);
  finish_geometry_inputs(m, 1);
  std::ostringstream out;
  const std::vector<int> twice = {1, 1};
  dorun::make_jacobians(m, dorun::CurveConfig{twice, {}}, out);
  EXPECT_EQ(out.str(),
            "     Number of edges in open curve 1 = 1\n"
            "     Number of edges in open curve 2 = 1\n");
  for (int q = 0; q < m.nqdpts; ++q) {
    const int l = m.elem_num_map(0, q);
    const double s = 0.5 * (m.xi[q] + 1);
    EXPECT_NEAR(m.geom.local_x[l], 2 * s, 1e-15);
    EXPECT_NEAR(m.geom.local_y[l], 0.5 * s, 1e-15);
  }
}

TEST(CurvedBndry, AnnulusAreaConvergesExponentially) {
  const double exact = kPi * (4.0 - 1.0);
  // Errors seen: 1.1e-1, 1.6e-5, 4.2e-10, 1.1e-14, 8.9e-15 (round-off).
  double previous = 1e300;
  for (int n : {3, 5, 7, 9, 11}) {
    dorun::MeshData m = annulus(4, 1, n, 2.0, 1.0);
    std::ostringstream out;
    dorun::make_jacobians(m, dorun::CurveConfig{kBothCircles, {}}, out);
    const double err = std::fabs(area(m) - exact);
    // Each step of two in the order gains more than two digits until round-off.
    EXPECT_LT(err, std::max(previous * 1e-2, 1e-13)) << n;
    previous = err;
  }
  EXPECT_LT(previous, 1e-12);
}

TEST(CurvedBndry, ToleranceFollowsTheMeshScale) {
  for (double scale : {1e-6, 1.0, 1e3}) {
    dorun::MeshData m = annulus(4, 1, 7, 2.0, 1.0, scale);
    std::ostringstream out;
    dorun::make_jacobians(m, dorun::CurveConfig{kBothCircles, {}}, out);
    EXPECT_EQ(m.geom.curved_bndrys.size(), 2u) << scale;
    EXPECT_NEAR(area(m) / (scale * scale), 3 * kPi, 1e-6) << scale;
  }
}

// Two elements covering three quarters of an annulus: the outer curve runs 0, 180, 270
// degrees (its first edge a half turn), the inner one 270, 180, 0 (its second edge a
// half turn, clockwise).
dorun::MeshData three_quarter_annulus(int n) {
  dorun::MeshData m;
  const double ro = 2.0, ri = 1.0;
  for (double deg : {0.0, 180.0, 270.0})
    for (double r : {ro, ri})
      m.msh_nodes.push_back({r * std::cos(deg * kPi / 180), r * std::sin(deg * kPi / 180), 0});
  // Nodes: 0 (ro, 0deg), 1 (ri, 0), 2 (ro, 180), 3 (ri, 180), 4 (ro, 270), 5 (ri, 270).
  dorun::MshElem a, b;
  a.vert = {0, 2, 3, 1, 0, 0, 0, 0};
  a.bndry = {1, 0, 2, 3, 0, 0};
  b.vert = {2, 4, 5, 3, 0, 0, 0, 0};
  b.bndry = {1, 3, 2, 0, 0, 0};
  m.msh_elems = {a, b};
  dorun::testing::finish_sizes(m, 2, n);
  finish_geometry_inputs(m, 3);
  return m;
}

TEST(CurvedBndry, HalfTurnArcsGetTheRightNodes) {
  // Area errors seen: 4.8e-2, 4.5e-5, 9.6e-9, 7.2e-13, 8.9e-16.
  double previous = 1e300;
  for (int n : {4, 6, 8, 10, 12}) {
    dorun::MeshData m = three_quarter_annulus(n);
    std::ostringstream out;
    dorun::make_jacobians(m, dorun::CurveConfig{kBothCircles, {}}, out);
    EXPECT_EQ(out.str(),
              "     Number of edges in open curve 1 = 2\n"
              "     Number of edges in open curve 2 = 2\n");
    for (std::size_t i = 0; i < m.geom.global_x.size(); ++i) {
      ASSERT_TRUE(std::isfinite(m.geom.global_x[i]) && std::isfinite(m.geom.global_y[i]));
    }
    // Outer and inner side nodes on their circles, at the GLL fractions of the angle.
    for (int e = 0; e < 2; ++e)
      for (int q = 0; q < n; ++q) {
        const double start = e == 0 ? 0.0 : kPi, span = e == 0 ? kPi : kPi / 2;
        const double th = start + span * 0.5 * (m.xi[q] + 1);
        for (auto [p, r] : {std::pair{0, 2.0}, std::pair{n - 1, 1.0}}) {
          const int l = e * m.nperel + m.elem_num_map(p, q);
          EXPECT_NEAR(m.geom.local_x[l], r * std::cos(th), 1e-14);
          EXPECT_NEAR(m.geom.local_y[l], r * std::sin(th), 1e-14);
        }
      }
    const double err = std::fabs(area(m) - 0.75 * kPi * 3.0);
    EXPECT_LT(err, std::max(previous * 1e-2, 1e-12)) << n;
    previous = err;
  }
}

TEST(CurvedBndry, OpenRunKinksAndSeparateBoundaries) {
  // A 4 x 1 strip on the x axis: bottom sides on boundary 1, bent onto the circle through
  // their vertices (collinear here, so they stay straight), top sides on boundary 2.
  dorun::MeshData m = dorun::testing::quad_grid(4, 1, 5);
  for (int e = 0; e < 4; ++e) m.msh_elems[e].bndry[0] = 1, m.msh_elems[e].bndry[2] = 2;
  finish_geometry_inputs(m, 2);
  struct Case {
    std::vector<int> curve;
    std::vector<dorun::KinkVertex> kinks;
    const char* report;
  };
  const Case cases[] = {
      {{1}, {}, "     Number of edges in open curve 1 = 4\n"},
      {{1},
       {{2, 0}},
       "     Number of edges in open curve 1 = 2\n     Number of edges in open curve 2 = 2\n"},
      {{1, 2},
       {},
       "     Number of edges in open curve 1 = 4\n     Number of edges in open curve 2 = 4\n"},
      {{3}, {}, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    dorun::make_jacobians(m, dorun::CurveConfig{c.curve, c.kinks}, out);
    EXPECT_EQ(out.str(), c.report);
    // Collinear windows leave every node where the straight mesh has it.
    for (std::size_t i = 0; i < m.geom.local_y.size(); ++i)
      EXPECT_TRUE(m.geom.local_y[i] >= -1e-15 && m.geom.local_y[i] <= 1 + 1e-15);
  }
}

TEST(CurvedBndry, BlendWeightsShareEveryNodeOut) {
  const std::vector<double> xi = {-1.0, -std::sqrt(3.0 / 7.0), 0.0, std::sqrt(3.0 / 7.0), 1.0};
  const dorun::BlendWeights w = dorun::make_blend_weights(xi);
  const double expect[6][3] = {{0, 0, 0.241874},          {0.241874, 0, 0},
                               {0.627218, 0.5, 0.130908}, {0.130908, 0.5, 0.627218},
                               {1, 1, 0.758126},          {0.758126, 1, 1}};
  const std::vector<double>* tables[6] = {&w.left_edge_wt,    &w.right_edge_wt, &w.middlel_edge_wt,
                                          &w.middler_edge_wt, &w.left_bndry_wt, &w.right_bndry_wt};
  for (int t = 0; t < 6; ++t)
    for (int j = 1; j < 4; ++j) EXPECT_NEAR((*tables[t])[j], expect[t][j - 1], 1e-6);
  for (int j = 0; j < 5; ++j) {
    EXPECT_NEAR(w.left_bndry_wt[j] + w.left_edge_wt[j], 1.0, 1e-15);
    EXPECT_NEAR(w.right_bndry_wt[j] + w.right_edge_wt[j], 1.0, 1e-15);
    EXPECT_NEAR(
        w.right_edge_wt[j] + w.middlel_edge_wt[j] + w.middler_edge_wt[j] + w.left_edge_wt[j], 1.0,
        1e-15);
  }
}

}  // namespace
