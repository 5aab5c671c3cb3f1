// SPDX-License-Identifier: GPL-2.0-or-later
// Two-dimensional node geometry of straight-sided elements: exact bilinear node
// positions, metrics against the mapping's own derivatives, and the element checks.
#include "mesh/make_jacobians.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/fatal.hpp"
#include "mesh/elem_num_map.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/metrics_2d.hpp"

namespace {

using Quad = std::array<std::array<double, 2>, 4>;

// One element with the given vertices; its geometry numbering is the identity.
dorun::MeshData one_quad(const Quad& v, int n) {
  dorun::MeshData m;
  m.nqdpts = n;
  m.nelem = 1;
  m.nperel = n * n;
  m.niperel = (n - 2) * (n - 2);
  m.nbperel = m.nperel - m.niperel;
  m.nelemental = m.nperel;
  for (int k = 0; k < 4; ++k) m.msh_nodes.push_back({v[k][0], v[k][1], 0.0});
  m.msh_elems.resize(1);
  for (int k = 0; k < 4; ++k) m.msh_elems[0].vert[k] = k;
  dorun::fill_gll_basis(m);
  dorun::make_elem_num_map(m.elem_num_map, 2, n);
  m.nglobal_x = m.nperel;
  for (int l = 0; l < m.nperel; ++l) m.global_number.push_back(l);
  return m;
}

// Bilinear map of the vertices at (s, t) in [0, 1]^2 (s along xi1, t along xi2) and its
// derivatives with respect to xi1 = 2s - 1 and xi2 = 2t - 1.
struct Bilinear {
  Quad v;
  std::array<double, 2> at(double s, double t) const {
    std::array<double, 2> r{};
    for (int c = 0; c < 2; ++c)
      r[c] = (1 - s) * (1 - t) * v[0][c] + s * (1 - t) * v[1][c] + s * t * v[2][c] +
             (1 - s) * t * v[3][c];
    return r;
  }
  std::array<double, 2> d_xi1(double s, double t) const {
    std::array<double, 2> r{};
    for (int c = 0; c < 2; ++c)
      r[c] = 0.5 * ((1 - t) * (v[1][c] - v[0][c]) + t * (v[2][c] - v[3][c]));
    return r;
  }
  std::array<double, 2> d_xi2(double s, double t) const {
    std::array<double, 2> r{};
    for (int c = 0; c < 2; ++c)
      r[c] = 0.5 * ((1 - s) * (v[3][c] - v[0][c]) + s * (v[2][c] - v[1][c]));
    return r;
  }
};

TEST(MakeJacobians, StraightQuadNodesAndMetricsAreTheBilinearMap) {
  const Quad v = {{{0.0, 0.0}, {2.0, 0.3}, {2.5, 2.0}, {-0.2, 1.5}}};
  const Bilinear map{v};
  for (int n : {2, 3, 5, 8}) {
    dorun::MeshData m = one_quad(v, n);
    std::ostringstream out;
    dorun::make_jacobians(m, dorun::CurveConfig{}, out);
    EXPECT_EQ(out.str(), "");
    const dorun::Geometry& g = m.geom;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        const int l = m.elem_num_map(p, q);
        const double s = 0.5 * (m.xi[q] + 1), t = 0.5 * (m.xi[p] + 1);
        const auto x = map.at(s, t), dx1 = map.d_xi1(s, t), dx2 = map.d_xi2(s, t);
        EXPECT_NEAR(g.local_x[l], x[0], 1e-14);
        EXPECT_NEAR(g.local_y[l], x[1], 1e-14);
        EXPECT_NEAR(g.d1z1[l], dx1[0], 1e-12);
        EXPECT_NEAR(g.d2z1[l], dx1[1], 1e-12);
        EXPECT_NEAR(g.d1z2[l], dx2[0], 1e-12);
        EXPECT_NEAR(g.d2z2[l], dx2[1], 1e-12);
        // Central differences of the mapping agree to their own truncation error.
        const double h = 1e-6;
        const auto fp = map.at(s + h / 2, t), fm = map.at(s - h / 2, t);
        EXPECT_NEAR(g.d1z1[l], (fp[0] - fm[0]) / (2 * h), 1e-8);
        const auto gp = map.at(s, t + h / 2), gm = map.at(s, t - h / 2);
        EXPECT_NEAR(g.d2z2[l], (gp[1] - gm[1]) / (2 * h), 1e-8);
        // Inverse metrics times mapping derivatives give the identity.
        EXPECT_NEAR(g.z1d1[l] * g.d1z1[l] + g.z1d2[l] * g.d2z1[l], 1.0, 1e-13);
        EXPECT_NEAR(g.z1d1[l] * g.d1z2[l] + g.z1d2[l] * g.d2z2[l], 0.0, 1e-13);
        EXPECT_NEAR(g.z2d1[l] * g.d1z1[l] + g.z2d2[l] * g.d2z1[l], 0.0, 1e-13);
        EXPECT_NEAR(g.z2d1[l] * g.d1z2[l] + g.z2d2[l] * g.d2z2[l], 1.0, 1e-13);
        EXPECT_GT(g.jacobians[l], 0.0);
      }
    // Sum of Jacobian times weights is the element area (exact for the bilinear map).
    double area = 0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) area += g.jacobians[m.elem_num_map(p, q)] * m.wi[p] * m.wi[q];
    const double exact =
        0.5 * ((v[0][0] * v[1][1] - v[1][0] * v[0][1]) + (v[1][0] * v[2][1] - v[2][0] * v[1][1]) +
               (v[2][0] * v[3][1] - v[3][0] * v[2][1]) + (v[3][0] * v[0][1] - v[0][0] * v[3][1]));
    EXPECT_NEAR(area, exact, 1e-13) << n;
  }
}

TEST(MakeJacobians, RectangleMetrics) {
  dorun::MeshData m = one_quad({{{0, 0}, {2, 0}, {2, 1}, {0, 1}}}, 4);
  std::ostringstream out;
  dorun::make_jacobians(m, dorun::CurveConfig{}, out);
  for (int l = 0; l < m.nperel; ++l) {
    EXPECT_NEAR(m.geom.jacobians[l], 0.5, 1e-14);
    EXPECT_NEAR(m.geom.z1d1[l], 1.0, 1e-14);
    EXPECT_NEAR(m.geom.z2d2[l], 2.0, 1e-14);
    EXPECT_NEAR(m.geom.z1d2[l], 0.0, 1e-14);
    EXPECT_NEAR(m.geom.z2d1[l], 0.0, 1e-14);
  }
}

TEST(MakeJacParaPhys2d, InverseOfTheMappingDerivatives) {
  const std::vector<double> d11 = {1, 2, 0.5}, d12 = {0, 0.5, -1}, d21 = {0, -1, 0.25},
                            d22 = {0.5, 1, 2};
  std::vector<double> jac(3), z11(3), z12(3), z21(3), z22(3);
  dorun::make_jac_para_phys_2d(d11, d12, d21, d22, jac, z11, z12, z21, z22);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(jac[i], d11[i] * d22[i] - d12[i] * d21[i]);
    EXPECT_NEAR(z11[i] * d11[i] + z12[i] * d21[i], 1.0, 1e-15);
    EXPECT_NEAR(z11[i] * d12[i] + z12[i] * d22[i], 0.0, 1e-15);
    EXPECT_NEAR(z21[i] * d11[i] + z22[i] * d21[i], 0.0, 1e-15);
    EXPECT_NEAR(z21[i] * d12[i] + z22[i] * d22[i], 1.0, 1e-15);
  }
  // A zero off-diagonal derivative gives +0, never -0.
  EXPECT_FALSE(std::signbit(z12[0]));
  EXPECT_FALSE(std::signbit(z21[0]));
}

struct BadCase {
  Quad v;
  const char* message;
};

TEST(MakeJacobians, BadElementsStopNamingTheElement) {
  const BadCase cases[] = {
      {{{{0, 0}, {0, 1}, {2, 1}, {2, 0}}},
       "Element 1 is listed clockwise (negative Jacobian): list its vertices "
       "counter-clockwise"},
      {{{{0, 0}, {2, 0}, {0.3, 0.3}, {0, 2}}},
       "Element 1 has a zero or sign-changing Jacobian: its mapping is degenerate or "
       "folded"},
      {{{{0, 0}, {2, 0}, {1, 1}, {0, 2}}},  // vertex 3 on the diagonal: J = 0 there
       "Element 1 has a zero or sign-changing Jacobian: its mapping is degenerate or "
       "folded"},
      {{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
       "Element 1 has a zero or sign-changing Jacobian: its mapping is degenerate or "
       "folded"},
  };
  for (const auto& c : cases) {
    dorun::MeshData m = one_quad(c.v, 5);
    std::ostringstream out;
    EXPECT_THROW(dorun::make_jacobians(m, dorun::CurveConfig{}, out), dorun::Fatal);
    // The framed report of every fatal stop.
    EXPECT_EQ(out.str(), std::string("\n     ***** ERROR! ") + c.message +
                             " *****\n     *****        Dorun terminating. *****\n\n");
  }
}

TEST(MakeJacobians, MicronScaleElementIsAcceptedLikeUnitScale) {
  for (double scale : {1e-6, 1.0, 1e4}) {
    dorun::MeshData m = one_quad({{{0, 0}, {2 * scale, 0}, {2 * scale, scale}, {0, scale}}}, 5);
    std::ostringstream out;
    EXPECT_NO_THROW(dorun::make_jacobians(m, dorun::CurveConfig{}, out));
    EXPECT_NEAR(m.geom.jacobians[0] / (scale * scale), 0.5, 1e-14);
  }
}

}  // namespace
