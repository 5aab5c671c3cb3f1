// SPDX-License-Identifier: GPL-2.0-or-later
// The bucket grid answers nearest-node queries exactly as the full scan: on a curved mesh
// whose nodes are shared by several elements (ties to the lowest index), at nodes, between
// them, outside the mesh and far away, in two and three dimensions, and with NaN.
#include "mesh/node_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../operators/op_test_mesh.hpp"

namespace {

void expect_same_as_full_scan(int nd, int nelem, int nperel, const std::vector<double>& x,
                              const std::vector<double>& y, const std::vector<double>& z,
                              const std::vector<std::array<double, 3>>& queries) {
  const dorun::NodeGrid grid(nd, nelem, nperel, x, y, z);
  for (const auto& q : queries) {
    const std::span<const double> p(q.data(), nd);
    const auto a = grid.nearest(p);
    const auto b = dorun::get_closest_el_coord_from_phys(nd, nelem, nperel, x, y, z, p);
    ASSERT_EQ(a.elem, b.elem) << q[0] << " " << q[1] << " " << q[2];
    ASSERT_EQ(a.node, b.node) << q[0] << " " << q[1] << " " << q[2];
  }
}

TEST(NodeGrid, MatchesTheFullScanOnACurvedMesh) {
  const dorun::MeshData m = optest::grid_mesh(6, 4, 3, optest::affine_map(), true);
  const auto& x = m.geom.local_x;
  const auto& y = m.geom.local_y;
  std::vector<std::array<double, 3>> q;
  for (std::size_t i = 0; i < x.size(); i += 7) q.push_back({x[i], y[i], 0.0});  // at nodes
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 4.0);
  for (int i = 0; i < 400; ++i) q.push_back({u(gen), u(gen), 0.0});
  q.push_back({1e6, -1e6, 0.0});
  q.push_back({std::nan(""), 0.5, 0.0});
  expect_same_as_full_scan(2, m.nelem, m.nperel, x, y, {}, q);
}

TEST(NodeGrid, MatchesTheFullScanIn3DAndOnALattice) {
  // A 3 x 3 x 3 lattice of elements of 8 nodes each, every interior vertex shared by 8.
  std::vector<double> x, y, z;
  for (int e = 0; e < 27; ++e)
    for (int k = 0; k < 8; ++k) {
      x.push_back(e % 3 + (k & 1));
      y.push_back(e / 3 % 3 + (k >> 1 & 1));
      z.push_back(e / 9 + (k >> 2 & 1));
    }
  std::vector<std::array<double, 3>> q = {{1, 1, 1}, {1.5, 1.5, 1.5}, {0.5, 2, 3}, {-2, 1, 9}};
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> h(-2, 8);
  for (int i = 0; i < 300; ++i) q.push_back({h(gen) * 0.5, h(gen) * 0.5, h(gen) * 0.5});
  expect_same_as_full_scan(3, 27, 8, x, y, z, q);
}

}  // namespace
