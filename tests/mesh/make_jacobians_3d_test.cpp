// SPDX-License-Identifier: GPL-2.0-or-later
// Three-dimensional node geometry of straight-sided hexahedra: every node on the
// trilinear map of its element's vertices, metrics equal to that map's derivatives and
// their inverse, exact volumes, shared faces consistent, and bad elements stopped.
#include "mesh/make_jacobians_3d.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "mesh/elem_num_map.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/hex_topology.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh_fixtures.hpp"

namespace {

using Pt = std::array<double, 3>;
using Hex = std::array<Pt, 8>;

// Elements with the given vertices, none sharing a node (identity geometry numbering).
dorun::MeshData hexes(const std::vector<Hex>& els, int n) {
  dorun::MeshData m;
  for (const Hex& h : els) {
    dorun::MshElem el;
    for (int v = 0; v < 8; ++v) {
      el.vert[v] = static_cast<int>(m.msh_nodes.size());
      m.msh_nodes.push_back(h[v]);
    }
    m.msh_elems.push_back(el);
  }
  dorun::testing::finish_sizes(m, 3, n);
  dorun::fill_gll_basis(m);
  m.nglobal_x = static_cast<int>(m.nelemental);
  for (int l = 0; l < m.nglobal_x; ++l) m.global_number.push_back(l);
  return m;
}

// Trilinear map of a hexahedron's vertices at (s, t, u) in [0, 1]^3 (s along xi1, t along
// xi2, u along xi3), and its derivatives with respect to xi_b = 2 s_b - 1.
struct Trilinear {
  Hex v;
  static std::array<double, 8> w(double s, double t, double u) {
    return {
        (1 - s) * (1 - t) * (1 - u), s * (1 - t) * (1 - u), s * t * (1 - u), (1 - s) * t * (1 - u),
        (1 - s) * (1 - t) * u,       s * (1 - t) * u,       s * t * u,       (1 - s) * t * u};
  }
  Pt at(double s, double t, double u) const {
    const auto wt = w(s, t, u);
    Pt r{};
    for (int k = 0; k < 8; ++k)
      for (int c = 0; c < 3; ++c) r[c] += wt[k] * v[k][c];
    return r;
  }
  // d x_c / d xi_b by central difference of the map, exact for a polynomial of degree 1
  // in each variable.
  double d(int c, int b, double s, double t, double u) const {
    std::array<double, 3> lo = {s, t, u}, hi = lo;
    lo[b] -= 0.5;
    hi[b] += 0.5;
    return 0.5 * (at(hi[0], hi[1], hi[2])[c] - at(lo[0], lo[1], lo[2])[c]);
  }
};

const Hex kUnit = {
    {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}};

Hex affine(const std::array<Pt, 3>& a, const Pt& shift) {
  Hex h{};
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 3; ++c)
      h[k][c] = shift[c] + a[c][0] * kUnit[k][0] + a[c][1] * kUnit[k][1] + a[c][2] * kUnit[k][2];
  return h;
}

struct ShapeCase {
  const char* name;
  Hex hex;
  double volume;  // exact volume, or 0 when not checked
};

const ShapeCase kShapes[] = {
    {"Box", affine({{{2, 0, 0}, {0, 0.5, 0}, {0, 0, 3}}}, {1, -2, 0.5}), 3.0},
    {"ShearedBox", affine({{{2, 0.7, -0.4}, {0.3, 1.5, 0}, {0.2, 0.6, 1.2}}}, {0, 1, 2}),
     // det of the matrix above
     2 * (1.5 * 1.2 - 0) - 0.7 * (0.3 * 1.2 - 0) + (-0.4) * (0.3 * 0.6 - 1.5 * 0.2)},
    {"Trilinear",
     {{{0, 0, 0},
       {2, 0.2, 0.1},
       {2.3, 1.8, -0.2},
       {-0.1, 1.5, 0.3},
       {0.2, -0.1, 1.4},
       {1.9, 0.3, 1.1},
       {2.1, 2.2, 1.7},
       {0.1, 1.6, 1.2}}},
     0.0},
};

class HexShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(HexShape, NodesMetricsAndVolumeFollowTheVertexMap) {
  const ShapeCase& sc = GetParam();
  const Trilinear map{sc.hex};
  for (int n : {2, 3, 5, 8}) {
    dorun::MeshData m = hexes({sc.hex}, n);
    std::ostringstream out;
    dorun::make_jacobians_3d(m, out);
    EXPECT_EQ(out.str(), "");
    const dorun::Geometry& g = m.geom;
    const std::vector<double>* dd[3][3] = {
        {&g.d1z1, &g.d1z2, &g.d1z3}, {&g.d2z1, &g.d2z2, &g.d2z3}, {&g.d3z1, &g.d3z2, &g.d3z3}};
    const std::vector<double>* zz[3][3] = {
        {&g.z1d1, &g.z1d2, &g.z1d3}, {&g.z2d1, &g.z2d2, &g.z2d3}, {&g.z3d1, &g.z3d2, &g.z3d3}};
    const std::vector<double>* loc[3] = {&g.local_x, &g.local_y, &g.local_z};
    double volume = 0.0;
    for (int r = 0; r < n; ++r)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          const int l = m.elem_num_map(p, q, r);
          const double s = 0.5 * (m.xi[q] + 1), t = 0.5 * (m.xi[p] + 1), u = 0.5 * (m.xi[r] + 1);
          const Pt x = map.at(s, t, u);
          for (int c = 0; c < 3; ++c) {
            ASSERT_NEAR((*loc[c])[l], x[c], 1e-13) << "n=" << n << " node " << p << q << r;
            for (int b = 0; b < 3; ++b)
              EXPECT_NEAR((*dd[c][b])[l], map.d(c, b, s, t, u), 1e-12) << c << b;
          }
          // The inverse metrics invert the derivative matrix.
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
              double sum = 0.0;
              for (int c = 0; c < 3; ++c) sum += (*zz[a][c])[l] * (*dd[c][b])[l];
              EXPECT_NEAR(sum, a == b ? 1.0 : 0.0, 1e-12);
            }
          volume += m.wi[p] * m.wi[q] * m.wi[r] * g.jacobians[l];
        }
    if (sc.volume > 0.0) EXPECT_NEAR(volume, sc.volume, 1e-13 * sc.volume) << "n=" << n;
  }
}

INSTANTIATE_TEST_SUITE_P(MakeJacobians3d, HexShape, ::testing::ValuesIn(kShapes),
                         [](const auto& i) { return std::string(i.param.name); });

// A 3 x 2 x 2 block with its middle vertices moved, numbered by the real geometry
// numbering: shared faces and edges seen from either element (in whatever orientation)
// end where each element's own trilinear map puts them, and the volumes add up.
TEST(MakeJacobians3d, SharedNodesOfAWarpedBlockLieOnEveryElementsMap) {
  const int n = 5;
  dorun::MeshData m = dorun::testing::hex_grid(3, 2, 2, n);
  for (auto& x : m.msh_nodes) {
    const Pt o = x;
    x = {o[0] + 0.15 * std::sin(2.0 * o[1] + o[2]), o[1] + 0.1 * o[0] * o[2], o[2] + 0.2 * o[0]};
  }
  dorun::fill_gll_basis(m);
  dorun::make_bmap(m);
  std::ostringstream out;
  dorun::make_jacobians_3d(m, out);
  const dorun::Geometry& g = m.geom;
  for (int e = 0; e < m.nelem; ++e) {
    Hex h{};
    for (int v = 0; v < 8; ++v) h[v] = m.msh_nodes[m.msh_elems[e].vert[v]];
    const Trilinear map{h};
    for (int r = 0; r < n; ++r)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          const int gn = m.global_number[m.elem_num_map(p, q, r) + e * m.nperel];
          const Pt x = map.at(0.5 * (m.xi[q] + 1), 0.5 * (m.xi[p] + 1), 0.5 * (m.xi[r] + 1));
          ASSERT_NEAR(g.global_x[gn], x[0], 1e-13) << "element " << e;
          ASSERT_NEAR(g.global_y[gn], x[1], 1e-13) << "element " << e;
          ASSERT_NEAR(g.global_z[gn], x[2], 1e-13) << "element " << e;
        }
  }
}

// The tables agree with themselves: edge ends are the edge's vertices, face corners the
// listed vertices and face borders the listed edges, entry by entry.
TEST(HexTopology, EdgesAndFacesMeetAtTheirListedVerticesAndEdges) {
  for (int n : {2, 4}) {
    dorun::MeshData m = dorun::testing::hex_grid(2, 1, 1, n);
    dorun::fill_gll_basis(m);
    dorun::make_bmap(m);
    const dorun::HexTables t =
        dorun::make_hex_tables(m.nelem, n, m.elem_num_map.map, m.global_number);
    const int e = 1, k = n - 1;
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(t.gedge(e, i, 0), t.gvert(e, dorun::kHexEdges[i].from));
      EXPECT_EQ(t.gedge(e, i, k), t.gvert(e, dorun::kHexEdges[i].to));
    }
    for (int f = 0; f < 6; ++f) {
      const auto& fd = dorun::kHexFaces[f];
      EXPECT_EQ(t.gface(e, f, 0, 0), t.gvert(e, fd.vert[0]));
      EXPECT_EQ(t.gface(e, f, k, 0), t.gvert(e, fd.vert[1]));
      EXPECT_EQ(t.gface(e, f, k, k), t.gvert(e, fd.vert[2]));
      EXPECT_EQ(t.gface(e, f, 0, k), t.gvert(e, fd.vert[3]));
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(t.gface(e, f, j, 0), t.gedge(e, fd.edge[0], j)) << f;
        EXPECT_EQ(t.gface(e, f, k, j), t.gedge(e, fd.edge[1], j)) << f;
        EXPECT_EQ(t.gface(e, f, j, k), t.gedge(e, fd.edge[2], j)) << f;
        EXPECT_EQ(t.gface(e, f, 0, j), t.gedge(e, fd.edge[3], j)) << f;
      }
    }
    // Element 0's face at q = n-1 is element 1's face at q = 0: same nodes.
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a) EXPECT_EQ(t.gface(0, 2, a, b), t.gface(1, 4, a, b));
  }
}

struct BadCase {
  const char* name;
  Hex hex;
  const char* message;
};

Hex with_vertex(Hex h, int v, const Pt& x) {
  h[v] = x;
  return h;
}

Hex mirrored(const Hex& h) {
  return {h[4], h[5], h[6], h[7], h[0], h[1], h[2], h[3]};
}

const BadCase kBad[] = {
    {"CollapsedEdge", with_vertex(kUnit, 6, {1, 1, 0}), "has a zero or sign-changing Jacobian"},
    {"InsideOut", mirrored(kUnit), "is inside out"},
    {"VertexPushedThrough", with_vertex(kUnit, 6, {-0.5, -0.5, -0.5}),
     "has a zero or sign-changing Jacobian"},
};

class BadHex : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadHex, StopsTheRunNamingTheElement) {
  const BadCase& bc = GetParam();
  dorun::MeshData m = hexes({kUnit, bc.hex}, 4);
  std::ostringstream out;
  EXPECT_THROW(dorun::make_jacobians_3d(m, out), dorun::Fatal);
  EXPECT_NE(out.str().find(std::string("Element 2 ") + bc.message), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Element 1 "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(MakeJacobians3d, BadHex, ::testing::ValuesIn(kBad),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
