// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field numbering on small channels: counts and report, periodic partners sharing
// unknowns, Dirichlet and axis ordering, element lists, cross maps, pairing errors.
#include "mesh/make_var_bmaps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "core/fatal.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/make_jacobians.hpp"
#include "mesh_fixtures.hpp"

namespace {

// nx x ny unit-square channel with boundary codes for bottom, top, left and right sides
// (boundary numbers 1 to 4), its geometry numbering and node coordinates.
dorun::MeshData channel(int nx, int ny, int n, int bottom, int top, int left, int right,
                        double scale = 1.0) {
  dorun::MeshData m = dorun::testing::quad_grid(nx, ny, n);
  for (auto& p : m.msh_nodes) p = {scale * p[0], scale * p[1], 0.0};
  for (int e = 0; e < m.nelem; ++e) {
    const int ex = e % nx, ey = e / nx;
    if (ey == 0) m.msh_elems[e].bndry[0] = 1;
    if (ey == ny - 1) m.msh_elems[e].bndry[2] = 2;
    if (ex == 0) m.msh_elems[e].bndry[3] = 3;
    if (ex == nx - 1) m.msh_elems[e].bndry[1] = 4;
  }
  m.nbndry = 4;
  m.bndry_id = {0, bottom, top, left, right};
  dorun::fill_gll_basis(m);
  dorun::make_bmap(m);
  std::ostringstream quiet;
  dorun::make_jacobians(m, dorun::CurveConfig{}, quiet);
  return m;
}

// Codes: digits s w v u p. Walls: velocity Dirichlet, pressure Neumann; the scalar is
// Dirichlet on the bottom wall and Neumann on the top one.
constexpr int kBottomWall = 11112, kTopWall = 21112, kPeriodic = 44444;

// Velocity boundary functions of the top wall (boundary 2) depend on time.
bool top_is_temporal(int j, int b) {
  return j != 4 && b == 2;
}

TEST(MakeVarBmaps, PeriodicChannelCountsAndReport) {
  dorun::MeshData m = channel(3, 2, 4, kBottomWall, kTopWall, kPeriodic, kPeriodic);
  ASSERT_EQ(m.nbndry_x, 46);
  std::ostringstream out;
  dorun::make_var_bmaps(m, true, top_is_temporal, out);
  std::string expect;
  const char* names[5] = {"u-velocity", "v-velocity", "w-velocity", "pressure", "scalar"};
  for (int j = 0; j < 5; ++j) {
    expect += std::string("     Evaluating global node mapping for ") + names[j] + " field.\n";
    expect += std::string("     Number of periodic \"") + "uvwps"[j] + "\" global node pairs = 7\n";
  }
  expect +=
      "   Global boundary nodes:  Homogeneous:  Dirichlet: (steady/transient):\n"
      "     Vel (u):          39            21          18 (     9/        9)\n"
      "     Vel (v):          39            21          18 (     9/        9)\n"
      "     Vel (w):          39            21          18 (     9/        9)\n"
      "     Pressure:         39            39           0 (     0/        0)\n"
      "     Scalar:           39            30           9 (     9/        0)\n"
      "   Number of global boundary nodes for cylindrical modes requiring zero Dirichlet "
      "boundaries on axis:\n"
      "                 Homogeneous:    Dirichlet:\n"
      "     Vel (u):              21            18\n"
      "     Vel (v):              21            18\n"
      "     Vel (w):              21            18\n"
      "     Pressure:             30             9\n"
      "     Scalar:               30             9\n"
      "   Total degrees of freedom = 252\n";
  EXPECT_EQ(out.str(), expect);
  EXPECT_EQ(m.nglobal_u, 39 + 6 * 4);
  EXPECT_EQ(m.var_bmaps.elems_with_pbc.size(), 6u);
  EXPECT_TRUE(m.var_bmaps.elems_with_outletbc_vel.empty());
  EXPECT_FALSE(m.var_bmaps.symmetry_bndry_present);
}

TEST(MakeVarBmaps, SameCountsAtAnyLengthScale) {
  for (double scale : {1e-6, 1e3}) {
    dorun::MeshData m = channel(3, 2, 4, kBottomWall, kTopWall, kPeriodic, kPeriodic, scale);
    std::ostringstream out;
    dorun::make_var_bmaps(m, true, top_is_temporal, out);
    EXPECT_NE(out.str().find("     Vel (u):          39            21          18 (     9/"
                             "        9)\n"),
              std::string::npos)
        << scale;
    EXPECT_NE(out.str().find("     Pressure:             30             9\n"), std::string::npos)
        << scale;
  }
}

TEST(MakeVarBmaps, PeriodicPartnersShareUnknownsAndOrderHolds) {
  dorun::MeshData m = channel(3, 2, 4, kBottomWall, kTopWall, kPeriodic, kPeriodic);
  std::ostringstream out;
  dorun::make_var_bmaps(m, true, top_is_temporal, out);
  const auto& g = m.geom;
  const auto& ix = m.var_bmaps.indx;
  int pairs = 0;
  for (int a = 0; a < m.nbndry_x; ++a)
    for (int b = 0; b < m.nbndry_x; ++b)
      if (g.global_x[a] == 0.0 && g.global_x[b] == 3.0 && g.global_y[a] == g.global_y[b]) {
        ++pairs;
        EXPECT_EQ(ix.indx_x_to_u[a], ix.indx_x_to_u[b]);
        EXPECT_EQ(ix.indx_x_to_p[a], ix.indx_x_to_p[b]);
        EXPECT_EQ(ix.indx_x_to_s[a], ix.indx_x_to_s[b]);
      }
  EXPECT_EQ(pairs, 7);
  for (int j = 0; j < 5; ++j) {
    const dorun::VarNumbering& f = m.var_bmaps.field(j);
    const std::vector<int>* gn[5] = {&m.global_number_u, &m.global_number_v, &m.global_number_w,
                                     &m.global_number_p, &m.global_number_s};
    const std::vector<int>* to_x[5] = {&ix.indx_u_to_x, &ix.indx_v_to_x, &ix.indx_w_to_x,
                                       &ix.indx_p_to_x, &ix.indx_s_to_x};
    const std::vector<int>* from_x[5] = {&ix.indx_x_to_u, &ix.indx_x_to_v, &ix.indx_x_to_w,
                                         &ix.indx_x_to_p, &ix.indx_x_to_s};
    // Blocks by position: free off the axis (y > 0), free on the axis (y = 0), Dirichlet
    // (on the walls the field is fixed on).
    for (int k = 0; k < f.nbndry; ++k) {
      const int x = (*to_x[j])[k];
      EXPECT_EQ((*from_x[j])[x], k);
      const double y = g.global_y[x];
      const bool fixed = (j < 3 && (y == 0.0 || y == 2.0)) || (j == 4 && y == 0.0);
      EXPECT_EQ(k >= f.nhomog, fixed) << "field " << j << " unknown " << k;
      if (k < f.nhomog) EXPECT_EQ(k >= f.nhomog_axis, y == 0.0) << j << " " << k;
    }
    for (std::size_t l = 0; l < gn[j]->size(); ++l)
      EXPECT_EQ((*from_x[j])[m.global_number[l]], (*gn[j])[l]);
    // Dirichlet lists: every Dirichlet unknown once, split by the top wall's time use.
    std::vector<int> all = f.dirichlet.static_dirichlet_indices;
    all.insert(all.end(), f.dirichlet.transient_dirichlet_indices.begin(),
               f.dirichlet.transient_dirichlet_indices.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(static_cast<int>(all.size()), f.ndirichlet);
    for (int i = 0; i < f.ndirichlet; ++i) EXPECT_EQ(all[i], f.nhomog + i);
    for (int k : f.dirichlet.transient_dirichlet_indices) EXPECT_EQ(g.global_y[(*to_x[j])[k]], 2.0);
  }
}

TEST(MakeVarBmaps, OutletChannelWithoutScalar) {
  constexpr int kInflow = 1112, kOutlet = 3333, kSymmetry = 5552;
  dorun::MeshData m = channel(3, 2, 4, kSymmetry, kBottomWall % 10000, kInflow, kOutlet);
  std::ostringstream out;
  dorun::make_var_bmaps(
      m, false, [](int, int) { return false; }, out);
  EXPECT_EQ(out.str().find("Scalar"), std::string::npos);
  EXPECT_EQ(out.str().find("periodic"), std::string::npos);
  EXPECT_NE(out.str().find("   Total degrees of freedom = 210\n"), std::string::npos);
  EXPECT_EQ(m.var_bmaps.u.nbndry, m.nbndry_x);
  EXPECT_EQ(m.nglobal_u, m.nglobal_x);
  EXPECT_EQ(m.var_bmaps.elems_with_outletbc_vel, (std::vector<int>{2, 5}));
  EXPECT_EQ(m.var_bmaps.elems_with_outletbc_p, (std::vector<int>{2, 5}));
  EXPECT_TRUE(m.var_bmaps.symmetry_bndry_present);
  EXPECT_FALSE(m.var_bmaps.s.built);
  EXPECT_TRUE(m.var_bmaps.indx.indx_x_to_s.empty());
  // Symmetry axis y = 0: free u unknowns there are the axis block.
  const auto& u = m.var_bmaps.u;
  EXPECT_EQ(u.nhomog_axis + u.ndirichlet_axis, u.nbndry);
  EXPECT_LT(u.nhomog_axis, u.nhomog);
  // The axis block takes the free numbers from the top down, in the order met.
  std::vector<int> axis_in_order;
  for (int k : u.bmap)
    if (k >= u.nhomog_axis && k < u.nhomog &&
        std::find(axis_in_order.begin(), axis_in_order.end(), k) == axis_in_order.end())
      axis_in_order.push_back(k);
  ASSERT_EQ(static_cast<int>(axis_in_order.size()), u.nhomog - u.nhomog_axis);
  for (std::size_t i = 0; i < axis_in_order.size(); ++i)
    EXPECT_EQ(axis_in_order[i], u.nhomog - 1 - static_cast<int>(i));
}

// Symmetry sides along y = 0 (the axis), y = 2 and x = 0 hold the velocity component normal
// to them: v's held unknowns end its free range, those on the axis side behind the axis
// block and those of the top side ahead of it (axisymmetric systems of nonzero azimuthal
// number keep these free, those of number 0 hold them with the axis), u's behind its axis
// block; planar systems hold them all.
TEST(MakeVarBmaps, SymmetrySidesHoldTheirNormalComponentLast) {
  constexpr int kSymmetry = 5552, kOutlet = 3333;
  dorun::MeshData m = channel(3, 2, 4, kSymmetry, kSymmetry, kSymmetry, kOutlet);
  std::ostringstream out;
  dorun::make_var_bmaps(
      m, false, [](int, int) { return false; }, out);
  const auto& g = m.geom;
  const auto& ix = m.var_bmaps.indx;
  const dorun::VarNumbering &u = m.var_bmaps.u, &v = m.var_bmaps.v;
  ASSERT_EQ(u.nhomog, u.nbndry);  // no Dirichlet unknowns
  int held_v = 0, held_u = 0, held_v_top = 0;
  for (int k = 0; k < v.nhomog; ++k) {
    const double x = g.global_x[ix.indx_v_to_x[k]], y = g.global_y[ix.indx_v_to_x[k]];
    if (y == 0.0) {
      EXPECT_GE(k, v.nhomog_axis) << k;
    } else if (y == 2.0) {
      EXPECT_GE(k, v.nhomog - v.nheld_planar) << k;
      EXPECT_LT(k, v.nhomog_axis) << k;
      EXPECT_GE(k, v.nhomog_axis - v.nheld_axis_mode0) << k;
      ++held_v_top;
    } else {
      EXPECT_LT(k, v.nhomog - v.nheld_planar) << k << " at " << x << " " << y;
      EXPECT_LT(k, v.nhomog_axis - v.nheld_axis_mode0) << k;
    }
    held_v += y == 0.0 || y == 2.0;
  }
  for (int k = 0; k < u.nhomog; ++k) {
    const double x = g.global_x[ix.indx_u_to_x[k]], y = g.global_y[ix.indx_u_to_x[k]];
    EXPECT_EQ(k >= u.nhomog - u.nheld_planar, x == 0.0) << k;
    if (x != 0.0) EXPECT_EQ(k >= u.nhomog_axis, y == 0.0) << k;
    held_u += x == 0.0;
  }
  EXPECT_EQ(v.nheld_planar, held_v);
  EXPECT_EQ(v.nheld_axisym, 0);
  EXPECT_EQ(v.nheld_axis_mode0, held_v_top);
  EXPECT_EQ(u.nheld_axis_mode0, 0);
  EXPECT_EQ(u.nheld_planar, held_u);
  EXPECT_EQ(u.nheld_axisym, held_u);
  EXPECT_EQ(held_u, 2 * 3 + 1);  // two elements of 4 nodes a side along x = 0
  EXPECT_EQ(m.var_bmaps.w.nheld_planar, 0);
  EXPECT_EQ(m.var_bmaps.p.nheld_planar, 0);
}

TEST(MakeVarBmaps, OutletOfOneVelocityComponentListsItsElements) {
  constexpr int kVOutletOnly = 312;  // v outlet, u Dirichlet, p Neumann
  dorun::MeshData m = channel(3, 2, 4, 1112, 1112, 1112, kVOutletOnly);
  std::ostringstream out;
  dorun::make_var_bmaps(
      m, false, [](int, int) { return false; }, out);
  EXPECT_EQ(m.var_bmaps.elems_with_outletbc_vel, (std::vector<int>{2, 5}));
  EXPECT_TRUE(m.var_bmaps.elems_with_outletbc_p.empty());
  EXPECT_TRUE(m.var_bmaps.elems_with_pbc.size() == 6u);
}

// A box of 2 x 2 x 2 unit cubes periodic in x (faces 4 and 2 of the hexahedra, 0-based,
// hold q = 0 and q = n - 1), walls elsewhere; node coordinates placed directly from the
// cubes' tensor indices.
TEST(MakeVarBmaps, PeriodicBoxInThreeDimensions) {
  const int n = 3;
  dorun::MeshData m = dorun::testing::hex_grid(2, 2, 2, n);
  for (int e = 0; e < m.nelem; ++e) {
    const int ex = e % 2, ey = (e / 2) % 2, ez = e / 4;
    auto& b = m.msh_elems[e].bndry;
    if (ex == 0) b[4] = 3;
    if (ex == 1) b[2] = 4;
    if (ey == 0) b[1] = 1;
    if (ey == 1) b[3] = 1;
    if (ez == 0) b[0] = 2;
    if (ez == 1) b[5] = 2;
  }
  m.nbndry = 4;
  m.bndry_id = {0, 1112, 3333, kPeriodic, kPeriodic};
  dorun::fill_gll_basis(m);
  dorun::make_bmap(m);
  auto& g = m.geom;
  for (auto* c : {&g.global_x, &g.global_y, &g.global_z}) c->assign(m.nglobal_x, 0.0);
  for (int e = 0; e < m.nelem; ++e)
    for (int k = 0; k < m.nperel; ++k) {
      const int x = m.global_number[k + e * m.nperel];
      g.global_x[x] = e % 2 + 0.5 * (m.xi[m.local_sort_q[k]] + 1);
      g.global_y[x] = (e / 2) % 2 + 0.5 * (m.xi[m.local_sort_p[k]] + 1);
      g.global_z[x] = e / 4 + 0.5 * (m.xi[m.local_sort_r[k]] + 1);
    }
  std::ostringstream out;
  dorun::make_var_bmaps(
      m, false, [](int, int) { return false; }, out);
  EXPECT_NE(out.str().find("     Number of periodic \"p\" global node pairs = 25\n"),
            std::string::npos);
  EXPECT_EQ(m.var_bmaps.p.nbndry, m.nbndry_x - 25);
  EXPECT_EQ(m.nglobal_w, m.nglobal_x - 25);
  // Outlet on the z faces: every element touches one.
  EXPECT_EQ(m.var_bmaps.elems_with_outletbc_p.size(), 8u);
  // The total counts w in three dimensions.
  EXPECT_NE(out.str().find(
                "   Total degrees of freedom = " + std::to_string(4LL * (m.nglobal_x - 25)) + "\n"),
            std::string::npos);
  for (int a = 0; a < m.nbndry_x; ++a)
    for (int b = 0; b < m.nbndry_x; ++b)
      if (g.global_x[a] == 0.0 && g.global_x[b] == 2.0 && g.global_y[a] == g.global_y[b] &&
          g.global_z[a] == g.global_z[b])
        EXPECT_EQ(m.var_bmaps.indx.indx_x_to_u[a], m.var_bmaps.indx.indx_x_to_u[b]);
}

TEST(MakeVarBmaps, UnpairablePeriodicNodesStopNamingFieldAndBoundary) {
  struct Case {
    int ny, bottom, top, left, right;
    const char* message;
  };
  const Case cases[] = {
      // Only the left side periodic: nothing faces it across x.
      {2, kBottomWall, kTopWall, kPeriodic, 1112,
       "     ***** ERROR! Periodic boundaries of field \"u\" hold an odd number of nodes (7): "
       "boundary 3 has no matching periodic boundary *****\n"},
      {1, kBottomWall, kTopWall, kPeriodic, 1112,
       "     ***** ERROR! Periodic node at (0, 0) on boundary 3 of field \"u\" has no partner "
       "across x at the same y *****\n"},
      // Periodic in y (bottom 1 and top 2): partners would pair along the walls. The sides
      // along x are named, alone or beside sides that do face each other across x.
      {2, kPeriodic, kPeriodic, 1112, 1112,
       "     ***** ERROR! Periodic boundaries 1 and 2 of field \"u\" run along x, so they are no "
       "translation along x of another side: only x is periodic *****\n"},
      {2, kPeriodic, kPeriodic, kPeriodic, kPeriodic,
       "     ***** ERROR! Periodic boundaries 1 and 2 of field \"u\" run along x, so they are no "
       "translation along x of another side: only x is periodic *****\n"},
      {2, kPeriodic, kTopWall, 1112, 1112,
       "     ***** ERROR! Periodic boundary 1 of field \"u\" runs along x, so it is no "
       "translation along x of another side: only x is periodic *****\n"},
  };
  for (const auto& c : cases) {
    dorun::MeshData m = channel(3, c.ny, 4, c.bottom, c.top, c.left, c.right);
    std::ostringstream out;
    EXPECT_THROW(dorun::make_var_bmaps(
                     m, false, [](int, int) { return false; }, out),
                 dorun::Fatal);
    EXPECT_NE(out.str().find(c.message), std::string::npos) << out.str();
  }
}

}  // namespace
