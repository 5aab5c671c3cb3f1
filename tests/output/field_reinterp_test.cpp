// SPDX-License-Identifier: GPL-2.0-or-later
// Re-interpolation of element-local vectors: to another element order (2D and 3D, raised
// and lowered) a polynomial of the stored degree comes back to round-off and the element
// vertices exactly; onto another mesh located by grids, a polynomial comes back to
// round-off on refined, shifted and curved meshes, nodes outside the stored mesh get 0 and
// are counted, and the grid locator answers exactly as the full-scan search.
#include "output/field_reinterp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../operators/op_test_mesh.hpp"
#include "mesh/point_locator.hpp"
#include "numerics/gll.hpp"

namespace {

using dorun::ElementLattice;
using dorun::ElemNumMap;

// Element-local values of f at the tensor nodes of nelem unit elements of lattice n, the
// element e shifted by e along x (so the field differs between elements).
struct Lattice {
  std::vector<double> xi;
  ElemNumMap map;
  ElementLattice lat;
  Lattice(int d, int n) : xi(std::size_t(n)) {
    dorun::calc_gll_pts(xi);
    dorun::make_elem_num_map(map, d, n);
    lat.ndimension = d;
    lat.n = n;
    lat.num_map = map.map;
    lat.xi = xi;
  }
  template <class F>
  std::vector<double> sample(int nelem, F f) const {
    const int n = lat.n, nr = lat.ndimension == 3 ? n : 1;
    std::vector<double> v(std::size_t(nelem) * lat.nperel());
    for (int e = 0; e < nelem; ++e)
      for (int r = 0; r < nr; ++r)
        for (int q = 0; q < n; ++q)
          for (int p = 0; p < n; ++p)
            v[std::size_t(e) * lat.nperel() + map(p, q, r)] =
                f(e + xi[p], xi[q], lat.ndimension == 3 ? xi[r] : 0.0);
    return v;
  }
};

struct OrderCase {
  int d, old_n, new_n;
};

class OrderReinterp : public testing::TestWithParam<OrderCase> {};

TEST_P(OrderReinterp, ReproducesPolynomialsOfTheStoredDegree) {
  const OrderCase c = GetParam();
  const Lattice old_l(c.d, c.old_n), new_l(c.d, c.new_n);
  const int deg = std::min(c.old_n, c.new_n) - 1;  // exact on both lattices
  auto f = [&](double x, double y, double z) {
    return std::pow(x, deg) - 2.0 * std::pow(y, deg) * x + 0.5 * std::pow(z, deg) + 0.25 * x * y;
  };
  const int nelem = 3;
  const std::vector<double> old_v = old_l.sample(nelem, f);
  std::vector<double> new_v(std::size_t(nelem) * new_l.lat.nperel() + 2, 7.0);
  dorun::reinterpolate_el_vect(old_v, new_v, new_l.lat, nelem, c.old_n);
  const std::vector<double> want = new_l.sample(nelem, f);
  double scale = 1.0;
  for (double w : want) scale = std::max(scale, std::fabs(w));
  for (std::size_t k = 0; k < want.size(); ++k) ASSERT_NEAR(new_v[k], want[k], 1e-13 * scale) << k;
  EXPECT_EQ(new_v[want.size()], 7.0);  // beyond the elements: untouched
  // Vertices sit on points both lattices hold exactly: carried over bit for bit.
  for (int e = 0; e < nelem; ++e)
    for (int v = 0; v < (c.d == 2 ? 4 : 8); ++v)
      EXPECT_EQ(new_v[std::size_t(e) * new_l.lat.nperel() + v],
                old_v[std::size_t(e) * old_l.lat.nperel() + v]);
}

INSTANTIATE_TEST_SUITE_P(Orders, OrderReinterp,
                         testing::Values(OrderCase{2, 7, 9}, OrderCase{2, 9, 7}, OrderCase{2, 2, 5},
                                         OrderCase{2, 6, 6}, OrderCase{3, 4, 6},
                                         OrderCase{3, 6, 3}));

// A smooth field at a low order is only approximated, with an error that falls fast as
// the stored order rises (spectral convergence).
TEST(OrderReinterp, SmoothFieldConvergesExponentially) {
  auto f = [](double x, double y, double) { return std::sin(2.0 * x) * std::exp(y); };
  const Lattice fine(2, 12);
  double previous = std::numeric_limits<double>::infinity();
  for (int old_n : {4, 6, 8}) {
    const Lattice old_l(2, old_n);
    std::vector<double> out(fine.lat.nperel() * 2);
    dorun::reinterpolate_el_vect(old_l.sample(2, f), out, fine.lat, 2, old_n);
    const std::vector<double> want = fine.sample(2, f);
    double err = 0.0;
    for (std::size_t k = 0; k < want.size(); ++k) err = std::max(err, std::fabs(out[k] - want[k]));
    EXPECT_LT(err, previous / 10.0) << old_n;
    previous = err;
  }
  EXPECT_LT(previous, 1e-3);
}

// ---- Another mesh --------------------------------------------------------------------

dorun::StoredMesh stored(const dorun::MeshData& m) {
  return {2, m.nelem, m.nqdpts, m.geom.local_x, m.geom.local_y, {}};
}
dorun::TargetNodes target(const dorun::MeshData& m) {
  return {m.nelem, m.nperel, m.geom.local_x, m.geom.local_y, {}};
}

double poly(double x, double y) {
  return 1.0 + x * x * y - 0.5 * y * y * y + 0.3 * x;
}

TEST(MeshReinterp, PolynomialComesBackOnARefinedMeshAndOutsideNodesGetZero) {
  // Stored: 3 x 2 elements of 6 nodes over an affine image of the unit square. Target: the
  // same domain with 6 x 4 elements of 5 nodes, and a shifted copy that sticks out.
  const auto f = optest::affine_map();
  const dorun::MeshData old_m = optest::grid_mesh(6, 3, 2, f, false);
  std::vector<double> old_v(old_m.geom.local_x.size());
  for (std::size_t k = 0; k < old_v.size(); ++k)
    old_v[k] = poly(old_m.geom.local_x[k], old_m.geom.local_y[k]);

  const dorun::MeshData fine = optest::grid_mesh(5, 6, 4, f, false);
  const dorun::MeshReinterp r(stored(old_m), target(fine), nullptr);
  EXPECT_EQ(r.unlocated(), 0);
  std::vector<double> v(fine.geom.local_x.size());
  r.apply(old_v, v);
  for (std::size_t k = 0; k < v.size(); ++k)
    ASSERT_NEAR(v[k], poly(fine.geom.local_x[k], fine.geom.local_y[k]), 1e-11) << k;

  // Shifted by a quarter of the square along s: the quarter beyond the old mesh gets 0.
  const auto shifted = [&](double s, double t) { return f(s + 0.25, t); };
  const dorun::MeshData moved = optest::grid_mesh(5, 4, 2, shifted, false);
  const dorun::MeshReinterp rm(stored(old_m), target(moved), nullptr);
  std::vector<double> w(moved.geom.local_x.size());
  rm.apply(old_v, w);
  std::int64_t outside = 0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const int e = int(k / moved.nperel), i = e % 4;
    // Element column i covers s in [0.25 + i / 4, 0.5 + i / 4]: the last one lies beyond
    // s = 1 except for its left side.
    const double x = moved.geom.local_x[k], y = moved.geom.local_y[k];
    // s of the node from the affine map (x = 0.3 + 2s + 0.5t, y = -0.2 + 0.4s + 1.5t).
    const double s = (1.5 * (x - 0.3) - 0.5 * (y + 0.2)) / (2.0 * 1.5 - 0.5 * 0.4);
    if (s > 1.0 + 1e-9) {
      ++outside;
      ASSERT_EQ(w[k], 0.0) << k;
    } else {
      ASSERT_NEAR(w[k], poly(x, y), 1e-11) << k << " column " << i;
    }
  }
  EXPECT_GT(outside, 0);
  EXPECT_EQ(rm.unlocated(), outside);
}

TEST(MeshReinterp, CurvedStoredMeshOfAnotherOrderGivesTheSmoothFieldToItsAccuracy) {
  // A quarter annulus stored at 8 nodes per side, carried onto a 3 x 3 mesh of 6 nodes.
  const auto f = optest::annulus_map();
  auto smooth = [](double x, double y) { return std::cos(x) * std::exp(0.5 * y); };
  const dorun::MeshData old_m = optest::grid_mesh(8, 2, 2, f, true);
  std::vector<double> old_v(old_m.geom.local_x.size());
  for (std::size_t k = 0; k < old_v.size(); ++k)
    old_v[k] = smooth(old_m.geom.local_x[k], old_m.geom.local_y[k]);
  const dorun::MeshData new_m = optest::grid_mesh(6, 3, 3, f, true);
  const dorun::MeshReinterp r(stored(old_m), target(new_m), nullptr);
  EXPECT_EQ(r.unlocated(), 0);
  std::vector<double> v(new_m.geom.local_x.size());
  r.apply(old_v, v);
  double err = 0.0;
  for (std::size_t k = 0; k < v.size(); ++k)
    err = std::max(err, std::fabs(v[k] - smooth(new_m.geom.local_x[k], new_m.geom.local_y[k])));
  EXPECT_LT(err, 2e-5);
}

TEST(PointLocator, AnswersAsTheFullScanSearch) {
  const dorun::MeshData m = optest::grid_mesh(6, 5, 4, optest::annulus_map(), true);
  const dorun::SearchMesh sm = dorun::search_mesh_of(m);
  const dorun::PointLocator loc(sm);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-2.3, 2.3);
  std::vector<std::array<double, 2>> pts;
  for (std::size_t k = 0; k < m.geom.local_x.size(); k += 5)
    pts.push_back({m.geom.local_x[k], m.geom.local_y[k]});
  for (int i = 0; i < 500; ++i) pts.push_back({u(gen), u(gen)});
  pts.push_back({std::nan(""), 1.0});
  int found = 0, beyond = 0;
  for (const auto& p : pts) {
    const std::span<const double> ph(p.data(), 2);
    const dorun::LocatedPoint a = loc.locate(ph), b = dorun::find_para_coords(sm, ph);
    ASSERT_EQ(a.elem, b.elem) << p[0] << " " << p[1];
    if (a.found()) {
      ++found;
      EXPECT_EQ(a.para, b.para);
    }
    // What the periodic images skip: a point out of the locator's reach is in no element.
    if (!loc.within_reach(ph)) {
      ++beyond;
      EXPECT_FALSE(b.found()) << p[0] << " " << p[1];
    }
  }
  EXPECT_GT(found, 100);
  EXPECT_GT(beyond, 50);
}

// A point looked for first in a given element is found in an element that holds it, what
// ever the element tried first: the holder itself, a neighbour, one far off, or a start
// on a side. Only on a shared side may the answer be the other owner, mapping to the same
// position.
TEST(PointLocator, NearAnswerHoldsThePointWhicheverElementIsTriedFirst) {
  const dorun::MeshData m = optest::grid_mesh(6, 5, 4, optest::annulus_map(), true);
  const dorun::SearchMesh sm = dorun::search_mesh_of(m);
  const dorun::PointLocator loc(sm);
  const auto phys = [&](int e, const std::array<double, 3>& c) {
    return dorun::get_x_phys_from_para(sm.lat, e, sm.loc_x, sm.loc_y, {},
                                       std::span<const double>(c.data(), 2));
  };
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, m.nelem - 1);
  std::vector<std::pair<int, std::array<double, 3>>> pts;  // holder, parametric point
  for (int i = 0; i < 200; ++i) pts.push_back({pick(gen), {u(gen), u(gen), 0.0}});
  for (double a : {-1.0, 1.0})
    for (double b : {-1.0, 0.3, 1.0}) pts.push_back({7, {a, b, 0.0}});
  int others = 0;
  for (const auto& [e, c] : pts) {
    const auto x = phys(e, c);
    const std::span<const double> ph(x.data(), 2);
    const dorun::LocatedPoint full = loc.locate(ph);
    ASSERT_TRUE(full.found());
    // The holder from the point itself; the holder, a neighbour (across a side or a
    // corner) and an element far off from their middles and from a vertex.
    std::vector<dorun::LocatedPoint> tries = {{e, c}};
    for (int t : {e, e + 1, e - 1, e + 5, e + 6, e - 4, m.nelem - 1 - e})
      if (t >= 0 && t < m.nelem)
        for (const std::array<double, 3>& s :
             {std::array<double, 3>{0.0, 0.0, 0.0}, {1.0, -1.0, 0.0}})
          tries.push_back({t, s});
    for (const dorun::LocatedPoint& hint : tries) {
      const dorun::LocatedPoint lp = loc.locate_near(ph, hint);
      ASSERT_TRUE(lp.found()) << e << " from " << hint.elem;
      EXPECT_LE(std::fabs(lp.para[0]), 1.0 + 1e-11);
      EXPECT_LE(std::fabs(lp.para[1]), 1.0 + 1e-11);
      const auto back = phys(lp.elem, lp.para);
      EXPECT_NEAR(back[0], x[0], 1e-10) << e << " from " << hint.elem;
      EXPECT_NEAR(back[1], x[1], 1e-10) << e << " from " << hint.elem;
      if (lp.elem == full.elem) {
        EXPECT_NEAR(lp.para[0], full.para[0], 1e-10);
        EXPECT_NEAR(lp.para[1], full.para[1], 1e-10);
      } else {
        ++others;
        EXPECT_NEAR(std::max(std::fabs(lp.para[0]), std::fabs(lp.para[1])), 1.0, 1e-9)
            << "a point inside one element was placed in element " << lp.elem;
      }
    }
  }
  EXPECT_GT(others, 0);  // points on shared sides were reached from the other owner
  // Just beyond the outer arc (element 17 lies on it) nothing holds the point, whichever
  // element is tried first.
  const auto out = phys(17, {1.0 + 1e-3, 0.2, 0.0});
  for (const dorun::LocatedPoint& hint : {dorun::LocatedPoint{17, {1.0, 0.2, 0.0}}, {16, {}}})
    EXPECT_FALSE(loc.locate_near(std::span<const double>(out.data(), 2), hint).found());
}

}  // namespace
