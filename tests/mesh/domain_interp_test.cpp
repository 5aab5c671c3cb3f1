// SPDX-License-Identifier: GPL-2.0-or-later
// Point location and elemental interpolation: exactness for polynomials, round trips
// parametric -> physical -> parametric on curved elements (also at edges and vertices),
// points outside the mesh, non-finite points, and a point whose nearest nodes belong
// only to another element.
#include "mesh/domain_interp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "../operators/op_test_mesh.hpp"

namespace {

TEST(ElementalInterp, ReproducesPolynomialsOfTheElementDegreeAlsoOutside) {
  for (int n : {2, 4, 7}) {
    const dorun::MeshData m = optest::grid_mesh(n, 1, 1, optest::affine_map(), false);
    const dorun::ElementLattice lat = dorun::lattice_of(m);
    // Degree n-1 in each parametric coordinate (entry 0 along index p, 1 along q).
    auto f = [&](double a, double b) {
      return std::pow(a - 0.3, n - 1) * (1 + std::pow(b, n - 1)) + b;
    };
    std::vector<double> vals(m.nperel);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) vals[m.elem_num_map(p, q)] = f(m.xi[p], m.xi[q]);
    // The basis of a point interpolates as the tableau does, to rounding, also complex
    // values (f and 2 f as real and imaginary parts).
    dorun::LatticeBasis basis(lat);
    std::vector<std::complex<double>> cvals;
    for (double v : vals) cvals.emplace_back(v, 2.0 * v);
    for (auto c : {std::array<double, 3>{0.1, -0.7, 99.0},
                   {-1.0, 1.0, 0.0},
                   {1.5, 0.2, 0.0},
                   {m.xi[1], 0.6, 0.0}}) {
      EXPECT_NEAR(dorun::elemental_interp(m, c, vals), f(c[0], c[1]), 1e-12) << "n = " << n;
      EXPECT_EQ(dorun::gen_elemental_interp(lat, c, vals), dorun::elemental_interp(m, c, vals));
      basis.at(c);
      EXPECT_NEAR(basis.of(vals), f(c[0], c[1]), 1e-12) << "n = " << n;
      const std::complex<double> z = basis.of(cvals);
      EXPECT_NEAR(z.real(), f(c[0], c[1]), 1e-12);
      EXPECT_NEAR(z.imag(), 2.0 * f(c[0], c[1]), 2e-12);
    }
    // The four vertices in the numbering's order; the basis gives their values exactly.
    const double corners[4][3] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
    for (int v = 0; v < 4; ++v) {
      EXPECT_NEAR(dorun::elemental_interp(m, corners[v], vals), vals[v], 1e-13);
      basis.at(corners[v]);
      EXPECT_EQ(basis.of(vals), vals[v]);
    }
  }
}

TEST(ParaToPhys, AffineElementsMapThroughTheirAffineMap) {
  const dorun::MeshData m = optest::grid_mesh(5, 2, 1, optest::affine_map(), false);
  const dorun::ElementLattice lat = dorun::lattice_of(m);
  const auto f = optest::affine_map();
  // Element 1 covers s in [0.5, 1]: s = 0.5 + (xi1 + 1) / 4 with xi1 = entry 1 (along q).
  for (auto c : {std::array<double, 2>{0.3, -0.4}, {1.5, -1.2}}) {
    const auto x = dorun::get_x_phys_from_para(lat, 1, m.geom.local_x, m.geom.local_y, {}, c);
    const auto want = f(0.5 + (c[1] + 1) / 4, (c[0] + 1) / 2);
    EXPECT_NEAR(x[0], want[0], 1e-13);
    EXPECT_NEAR(x[1], want[1], 1e-13);
  }
}

TEST(BndryIntersect, StrictToleranceAndNaNInside) {
  EXPECT_FALSE(dorun::is_bndry_intersect(1.00000000001, 0.0));
  EXPECT_TRUE(dorun::is_bndry_intersect(-1.0000000001, 0.0));
  EXPECT_TRUE(dorun::is_bndry_intersect(0.0, 0.0, 2.0));
  EXPECT_FALSE(dorun::is_bndry_intersect(0.0, 0.0));
  EXPECT_FALSE(dorun::is_bndry_intersect(std::nan(""), 0.0));
}

class FindParaCoords : public ::testing::Test {
 protected:
  dorun::MeshData m = optest::grid_mesh(6, 3, 3, optest::annulus_map(), true);
  dorun::SearchMesh sm = dorun::search_mesh_of(m);

  std::array<double, 3> phys(int e, double a, double b) const {
    const std::array<double, 2> c{a, b};
    return dorun::get_x_phys_from_para(sm.lat, e, sm.loc_x, sm.loc_y, {}, c);
  }
};

TEST_F(FindParaCoords, RoundTripsOnCurvedElementsIncludingEdgesAndVertices) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::array<double, 2>> pts;
  for (int k = 0; k < 40; ++k) pts.push_back({u(rng), u(rng)});
  for (double a : {-1.0, 1.0, -1.0 + 1e-12, 1.0 - 1e-9})
    for (double b : {-1.0, 0.37, 1.0}) pts.push_back({a, b});
  for (int e = 0; e < m.nelem; ++e)
    for (const auto& c : pts) {
      const auto x = phys(e, c[0], c[1]);
      const dorun::LocatedPoint lp = dorun::find_para_coords(sm, std::span(x).first(2));
      ASSERT_TRUE(lp.found()) << "element " << e << " at " << c[0] << ", " << c[1];
      // On a shared side or vertex any owner will do: compare the mapped position.
      const auto back = phys(lp.elem, lp.para[0], lp.para[1]);
      EXPECT_NEAR(back[0], x[0], 1e-10);
      EXPECT_NEAR(back[1], x[1], 1e-10);
      if (lp.elem == e) {
        EXPECT_NEAR(lp.para[0], c[0], 1e-8);
        EXPECT_NEAR(lp.para[1], c[1], 1e-8);
      }
    }
}

TEST_F(FindParaCoords, SharedNodeGoesToLowestElementUnlessExcluded) {
  // Vertex 2 of element 0 is shared by elements 0, 1, 3 and 4.
  const std::array<double, 2> x{m.geom.local_x[2], m.geom.local_y[2]};
  dorun::LocatedPoint lp = dorun::find_para_coords(sm, x);
  EXPECT_EQ(lp.elem, 0);
  EXPECT_NEAR(lp.para[0], 1.0, 1e-14);
  EXPECT_NEAR(lp.para[1], 1.0, 1e-14);
  lp = dorun::find_para_coords(sm, x, 0);
  EXPECT_EQ(lp.elem, 1);
  lp = dorun::find_para_coords(sm, x, -5);
  EXPECT_EQ(lp.elem, 0);
}

TEST_F(FindParaCoords, OutsideAndNonFinitePointsAreNotFound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y;
  } cases[] = {{0.1, 0.1}, {3.0, 0.5}, {-0.5, 1.5}, {1.5, -0.01}, {nan, 1.0}, {1.0, inf}};
  for (const Case& c : cases) {
    const std::array<double, 2> x{c.x, c.y};
    std::ostringstream warn;
    const dorun::LocatedPoint lp = dorun::find_para_coords(sm, x, -1, &warn);
    EXPECT_FALSE(lp.found()) << c.x << ", " << c.y;
    for (double v : lp.para) EXPECT_TRUE(std::isfinite(v));
  }
  // Just outside the outer arc, between two of its nodes.
  const auto on = phys(7, 1.0, 0.41);
  const std::array<double, 2> out{on[0] * (1 + 1e-7), on[1] * (1 + 1e-7)};
  EXPECT_FALSE(dorun::find_para_coords(sm, out).found());
}

TEST(FindParaCoordsFallback, PointWhoseNearestNodeBelongsOnlyToANeighbour) {
  // Element 0 is a skewed neighbour whose middle node lies closer to the point than any
  // node of element 1, which holds the point.
  dorun::MeshData m;
  optest::set_sizes(m, 3, 2);
  m.msh_nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1.1, 0.25, 0}, {1.1, 1.25, 0}};
  m.msh_elems.resize(2);
  m.msh_elems[0].vert = {1, 4, 5, 2, 0, 0, 0, 0};
  m.msh_elems[1].vert = {0, 1, 2, 3, 0, 0, 0, 0};
  optest::finish_mesh(m);
  const dorun::SearchMesh sm = dorun::search_mesh_of(m);
  const std::array<double, 2> x{0.999, 0.625};
  const dorun::NearestNode nn =
      dorun::get_closest_el_coord_from_phys(2, m.nelem, m.nperel, sm.loc_x, sm.loc_y, {}, x);
  ASSERT_EQ(nn.elem, 0);
  ASSERT_GE(nn.node, m.nbperel);  // an interior node of the neighbour
  const dorun::LocatedPoint lp = dorun::find_para_coords(sm, x);
  ASSERT_EQ(lp.elem, 1);
  const auto back =
      dorun::get_x_phys_from_para(sm.lat, 1, sm.loc_x, sm.loc_y, {}, std::span(lp.para).first(2));
  EXPECT_NEAR(back[0], x[0], 1e-12);
  EXPECT_NEAR(back[1], x[1], 1e-12);
  // Excluding the holder leaves nothing.
  EXPECT_FALSE(dorun::find_para_coords(sm, x, 1).found());
}

TEST(ClosestNode, TiesExclusionNaNAndOneElement) {
  const dorun::MeshData m = optest::grid_mesh(3, 2, 1, optest::affine_map(), false);
  const int np = m.nperel;
  std::span<const double> lx = m.geom.local_x, ly = m.geom.local_y;
  // Vertex 1 of element 0 is vertex 0 of element 1.
  const std::array<double, 2> x{lx[1] + 1e-3, ly[1]};
  dorun::NearestNode nn = dorun::get_closest_el_coord_from_phys(2, 2, np, lx, ly, {}, x);
  EXPECT_EQ(nn.elem, 0);
  EXPECT_EQ(nn.node, 1);
  nn = dorun::get_closest_el_coord_from_phys(2, 2, np, lx, ly, {}, x, 0);
  EXPECT_EQ(nn.elem, 1);
  EXPECT_EQ(nn.node, 0);
  nn = dorun::get_closest_el_coord_from_phys(2, 2, np, lx, ly, {}, x, 7);
  EXPECT_EQ(nn.elem, 0);
  const std::array<double, 2> bad{std::nan(""), 0.0};
  nn = dorun::get_closest_el_coord_from_phys(2, 2, np, lx, ly, {}, bad);
  EXPECT_EQ(nn.elem, 0);
  EXPECT_EQ(nn.node, 0);
  nn = dorun::get_closest_el_coord_from_phys(2, 1, np, lx, ly, {}, x, 0);
  EXPECT_EQ(nn.elem, 0);
  EXPECT_EQ(nn.node, 0);
}

}  // namespace
