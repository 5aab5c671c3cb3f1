// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary-condition node lists on channels: a channel with an inlet, a wall, an outlet
// and a periodic pair (every kind's contents, sums, boundary numbers and index
// consistency), and strips one element wide whose periodic partners share an element.
#include "timeint/bc_lists.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>

#include "../operators/solver_test_mesh.hpp"
#include "mesh/nml_vect.hpp"

namespace {

// Digits s w v u p. Inlet (bottom of the first column): u Dirichlet, v and p Neumann.
// Wall (the rest of the bottom): u, v Dirichlet, p Neumann. Outlet (top): u, v, p outlet.
// Left and right: one periodic pair.
constexpr int kInlet = 212, kWall = 112, kOutlet = 333, kPeriodic = 44444;

struct Built {
  dorun::MeshData m;
  dorun::BoundaryNormals nv;
  dorun::BcLists bl;
};

Built build(int nx, int ny, int n, std::array<int, 4> codes, int wall = -1) {
  Built b{sptest::channel(nx, ny, n, codes, false, wall), {}, {}};
  dorun::make_normal_vector_2d(b.nv, b.m);
  dorun::make_bc_lists(b.bl, b.m, b.nv, false);
  return b;
}

double sum(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0);
}

// Own-field numbers of the free nodes on sides selected for `kind`, by brute force.
std::set<int> expected_nodes(const dorun::MeshData& m, int kind, const std::vector<int>& gnum,
                             int nhomog) {
  std::set<int> s;
  for (int e = 0; e < m.nelem; ++e)
    for (int side = 0; side < 4; ++side) {
      const int b = std::max(m.msh_elems[e].bndry[side], 0);
      if (!dorun::bc_side_selected(kind, m.bndry_id[b])) continue;
      for (int k = 0; k < m.nqdpts; ++k) {
        const int g = gnum[std::size_t(e) * m.nperel + dorun::side_node(m.elem_num_map, side, k)];
        if (g < nhomog) s.insert(g);
      }
    }
  return s;
}

// Every listed node once, exactly the expected ones, own numbers consistent with indx_el,
// listed element by element.
void check_list(const dorun::MeshData& m, const dorun::BcList& l, const std::vector<int>& own,
                const std::vector<int>& own_gnum, int nhomog, int kind) {
  const std::set<int> listed(own.begin(), own.end());
  EXPECT_EQ(int(listed.size()), l.n) << "kind " << kind << ": a node listed twice";
  EXPECT_EQ(listed, expected_nodes(m, kind, own_gnum, nhomog)) << "kind " << kind;
  for (int k = 0; k < l.n; ++k) EXPECT_EQ(own_gnum[l.indx_el[k]], own[k]);
  for (int k = 1; k < l.n; ++k) EXPECT_LE(l.indx_el[k - 1] / m.nperel, l.indx_el[k] / m.nperel);
}

TEST(BcLists, ChannelWithInletWallOutletAndPeriodicPair) {
  const int n = 4;
  Built b = build(3, 2, n, {kInlet, kOutlet, kPeriodic, kPeriodic}, kWall);
  const dorun::MeshData& m = b.m;
  const auto& var = m.var_bmaps;

  // Kind 1, high-order pressure: every side inside the mesh, but not the outlet, whose
  // flux is the outlet term's alone. Only boundary sides carry normals, so all are zero.
  const dorun::BcList& pbc = b.bl.pbc();
  check_list(m, pbc, pbc.indx_p, m.global_number_p, var.p.nhomog, dorun::kBcPbc);
  EXPECT_FALSE(dorun::bc_side_selected(dorun::kBcPbc, kOutlet));
  ASSERT_EQ(pbc.nml_x.size(), std::size_t(pbc.n));
  EXPECT_NEAR(sum(pbc.nml_x), 0.0, 1e-14);
  EXPECT_NEAR(sum(pbc.nml_y), 0.0, 1e-14);
  for (int k = 0; k < pbc.n; ++k) {
    EXPECT_EQ(m.global_number_u[pbc.indx_el[k]], pbc.indx_u[k]);
    EXPECT_EQ(m.global_number_w[pbc.indx_el[k]], pbc.indx_w[k]);
  }
  EXPECT_TRUE(pbc.nml_mag.empty());

  // Kinds 2 and 4: no u or w Neumann side anywhere.
  EXPECT_EQ(b.bl.unbc().n, 0);
  EXPECT_TRUE(b.bl.unbc().indx_el.empty());
  EXPECT_EQ(b.bl.wnbc().n, 0);

  // Kind 3, v Neumann on the inlet: its end nodes are v Dirichlet (the wall, and across
  // the periodic pair the wall again), so only the n - 2 inner nodes, each of weight
  // wi / 2, with the inlet's boundary number.
  const dorun::BcList& vnbc = b.bl.vnbc();
  ASSERT_EQ(vnbc.n, n - 2);
  EXPECT_NEAR(sum(vnbc.nml_mag), 1.0 - m.wi[0], 1e-14);
  for (int k = 0; k < vnbc.n; ++k) {
    EXPECT_EQ(vnbc.nml_bndrynum[k], 1);
    EXPECT_GE(vnbc.indx_u[k], var.u.nhomog);  // u is Dirichlet there: its number as it is
    EXPECT_EQ(m.global_number_p[vnbc.indx_el[k]], vnbc.indx_p[k]);
    EXPECT_LT(m.global_number_v[vnbc.indx_el[k]], var.v.nhomog);
  }

  // Kind 5, p Neumann: the whole bottom (inlet and wall), 3 (n - 1) + 1 positions of which
  // the two periodic corners share a number; the weights sum to the length 3.
  const dorun::BcList& pnbc = b.bl.pnbc();
  check_list(m, pnbc, pnbc.indx_p, m.global_number_p, var.p.nhomog, dorun::kBcPnbc);
  EXPECT_EQ(pnbc.n, 3 * (n - 1));
  EXPECT_NEAR(sum(pnbc.nml_mag), 3.0, 1e-14);
  // The vertex between inlet and wall takes the wall's number (the later side).
  for (int k = 0; k < pnbc.n; ++k) {
    const int g = m.global_number[pnbc.indx_el[k]];
    if (m.geom.global_x[g] == 1.0) EXPECT_EQ(pnbc.nml_bndrynum[k], 5);
    if (m.geom.global_x[g] == 0.5) EXPECT_EQ(pnbc.nml_bndrynum[k], 1);
  }

  // Kinds 7 and 8, velocity outlets: the top, n - 1 nodes per element with the periodic
  // corners shared; outward normal sums (0, length).
  for (int kind : {dorun::kBcUoutlet, dorun::kBcVoutlet}) {
    const dorun::BcList& l = b.bl.kind(kind);
    EXPECT_EQ(l.n, 3 * (n - 1)) << kind;
    EXPECT_NEAR(sum(l.nml_x), 0.0, 1e-14);
    EXPECT_NEAR(sum(l.nml_y), 3.0, 1e-14);
    EXPECT_TRUE(l.nml_mag.empty());
  }
  // Kind 10: an outlet holds the pressure, so its 3 (n - 1) pressure nodes are fixed
  // unknowns and no free node is left for the outlet pressure list.
  EXPECT_EQ(var.p.ndirichlet, 3 * (n - 1));
  EXPECT_EQ(b.bl.poutletbc().n, 0);
  check_list(m, b.bl.poutletbc(), b.bl.poutletbc().indx_p, m.global_number_p, var.p.nhomog,
             dorun::kBcPoutlet);
  check_list(m, b.bl.uoutletbc(), b.bl.uoutletbc().indx_u, m.global_number_u, var.u.nhomog,
             dorun::kBcUoutlet);
  EXPECT_EQ(b.bl.woutletbc().n, 0);
  EXPECT_EQ(b.bl.soutletbc().n, 0);  // no scalar
  EXPECT_EQ(b.bl.snbc().n, 0);

  // A negative boundary number marks a side inside the mesh as 0 does.
  dorun::MeshData m2 = m;
  for (auto& el : m2.msh_elems)
    for (int s = 0; s < 4; ++s)
      if (el.bndry[s] == 0) el.bndry[s] = -1;
  dorun::BcList again;
  dorun::make_neumann_bc_vectors(dorun::kBcPbc, m2.global_number_p, var.p.nbndry, var.p.nhomog,
                                 dorun::standard_bc_outputs(dorun::kBcPbc, 2), again, m2, b.nv);
  EXPECT_EQ(again.indx_el, pbc.indx_el);
  EXPECT_EQ(again.nml_y, pbc.nml_y);
}

// A strip one element wide, periodic across: the two side nodes of each periodic pair lie
// in the same element and share one pressure number. The list must hold that number
// once, and hold no more entries than there are boundary unknowns.
class PeriodicInOneElement : public ::testing::TestWithParam<int> {};

TEST_P(PeriodicInOneElement, EveryNumberListedOnce) {
  const int n = GetParam();
  constexpr int kWallNoP = 110;  // u, v Dirichlet, no pressure condition: selected for kind 1
  Built b = build(1, 4, n, {kWallNoP, kWallNoP, kPeriodic, kPeriodic});
  const dorun::MeshData& m = b.m;
  const dorun::BcList& pbc = b.bl.pbc();
  check_list(m, pbc, pbc.indx_p, m.global_number_p, m.var_bmaps.p.nhomog, dorun::kBcPbc);
  EXPECT_LE(pbc.n, m.var_bmaps.p.nbndry);
  // Walls and the element sides between: (4 + 1) rows of n - 1 distinct numbers each.
  EXPECT_EQ(pbc.n, 5 * (n - 1));
  // The wall normals, -1 at the bottom and +1 at the top, cancel.
  EXPECT_NEAR(sum(pbc.nml_x), 0.0, 1e-14);
  EXPECT_NEAR(sum(pbc.nml_y), 0.0, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Orders, PeriodicInOneElement, ::testing::Values(2, 3, 5),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

}  // namespace
