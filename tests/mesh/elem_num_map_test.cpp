// SPDX-License-Identifier: GPL-2.0-or-later
// Element-local numbering: hand-derived maps, block structure and the inverse tables.
#include "mesh/elem_num_map.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/fatal.hpp"
#include "mesh/mesh_data.hpp"

namespace {

using dorun::ElemNumMap;

// grid[r][p][q] holds 1-based local numbers as a user would read them.
using Grid = std::vector<std::vector<std::vector<int>>>;

void expect_map(int d, int n, const Grid& grid) {
  ElemNumMap map;
  dorun::make_elem_num_map(map, d, n);
  ASSERT_EQ(map.nxi3, d == 3 ? n : 1);
  for (int r = 0; r < map.nxi3; ++r)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        EXPECT_EQ(map(p, q, r) + 1, grid[r][p][q])
            << "d=" << d << " n=" << n << " at " << p << "," << q << "," << r;
}

TEST(ElemNumMap, MatchesHandTables) {
  expect_map(2, 2, {{{1, 2}, {4, 3}}});
  expect_map(2, 3, {{{1, 5, 2}, {8, 9, 6}, {4, 7, 3}}});
  expect_map(2, 4, {{{1, 5, 6, 2}, {12, 13, 14, 7}, {11, 15, 16, 8}, {4, 10, 9, 3}}});
  expect_map(3, 2, {{{1, 2}, {4, 3}}, {{5, 6}, {8, 7}}});
  expect_map(3, 3,
             {{{1, 9, 2}, {12, 21, 10}, {4, 11, 3}},
              {{17, 22, 18}, {25, 27, 23}, {20, 24, 19}},
              {{5, 13, 6}, {16, 26, 14}, {8, 15, 7}}});
  expect_map(3, 4,
             {{{1, 9, 10, 2}, {16, 33, 34, 11}, {15, 35, 36, 12}, {4, 14, 13, 3}},
              {{25, 37, 39, 27}, {49, 57, 59, 41}, {51, 61, 63, 43}, {31, 45, 47, 29}},
              {{26, 38, 40, 28}, {50, 58, 60, 42}, {52, 62, 64, 44}, {32, 46, 48, 30}},
              {{5, 17, 18, 6}, {24, 53, 54, 19}, {23, 55, 56, 20}, {8, 22, 21, 7}}});
}

// For every order: a bijection onto 0..n^d-1, boundary nodes exactly below nbperel, the
// inverse tables invert it both ways, and interior nodes run p slowest.
TEST(ElemNumMap, BlocksAndInverseForManyOrders) {
  for (int d : {2, 3})
    for (int n = 2; n <= 8; ++n) {
      dorun::MeshData mesh;
      dorun::make_elem_num_map(mesh.elem_num_map, d, n);
      dorun::make_local_sort(mesh);
      const ElemNumMap& map = mesh.elem_num_map;
      const int nperel = d == 2 ? n * n : n * n * n;
      const int m = n - 2;
      const int niperel = d == 2 ? m * m : m * m * m;
      const int nbperel = nperel - niperel;
      ASSERT_EQ(static_cast<int>(mesh.local_sort_p.size()), nperel);
      std::vector<int> seen(nperel, 0);
      for (int r = 0; r < map.nxi3; ++r)
        for (int q = 0; q < n; ++q)
          for (int p = 0; p < n; ++p) {
            const int k = map(p, q, r);
            ASSERT_GE(k, 0);
            ASSERT_LT(k, nperel);
            ++seen[k];
            const bool on_boundary =
                p == 0 || p == n - 1 || q == 0 || q == n - 1 || (d == 3 && (r == 0 || r == n - 1));
            EXPECT_EQ(on_boundary, k < nbperel);
            EXPECT_EQ(mesh.local_sort_p[k], p);
            EXPECT_EQ(mesh.local_sort_q[k], q);
            EXPECT_EQ(mesh.local_sort_r[k], r);
          }
      for (int k = 0; k < nperel; ++k) {
        EXPECT_EQ(seen[k], 1);
        EXPECT_EQ(map(mesh.local_sort_p[k], mesh.local_sort_q[k], mesh.local_sort_r[k]), k);
      }
      // Interior block: p slowest, then q, r fastest.
      int expect = nbperel;
      for (int p = 1; p <= m; ++p)
        for (int q = 1; q <= m; ++q)
          for (int r = (d == 3 ? 1 : 0); r <= (d == 3 ? m : 0); ++r)
            EXPECT_EQ(map(p, q, r), expect++);
    }
}

TEST(ElemNumMap, InverseTablesOfSmallOrders) {
  struct Case {
    int d, n;
    std::vector<int> p, q, r;  // 1-based, as listed for users
  };
  const Case cases[] = {
      {2, 2, {1, 1, 2, 2}, {1, 2, 2, 1}, {1, 1, 1, 1}},
      {3, 2, {1, 1, 2, 2, 1, 1, 2, 2}, {1, 2, 2, 1, 1, 2, 2, 1}, {1, 1, 1, 1, 2, 2, 2, 2}},
      {2, 3, {1, 1, 3, 3, 1, 2, 3, 2, 2}, {1, 3, 3, 1, 2, 3, 2, 1, 2}, std::vector<int>(9, 1)},
      {3,
       3,
       {1, 1, 3, 3, 1, 1, 3, 3, 1, 2, 3, 2, 1, 2, 3, 2, 1, 1, 3, 3, 2, 1, 2, 3, 2, 2, 2},
       {1, 3, 3, 1, 1, 3, 3, 1, 2, 3, 2, 1, 2, 3, 2, 1, 1, 3, 3, 1, 2, 2, 3, 2, 1, 2, 2},
       {1, 1, 1, 1, 3, 3, 3, 3, 1, 1, 1, 1, 3, 3, 3, 3, 2, 2, 2, 2, 1, 2, 2, 2, 2, 3, 2}},
  };
  for (const Case& c : cases) {
    dorun::MeshData mesh;
    dorun::make_elem_num_map(mesh.elem_num_map, c.d, c.n);
    dorun::make_local_sort(mesh);
    ASSERT_EQ(mesh.local_sort_p.size(), c.p.size());
    for (std::size_t k = 0; k < c.p.size(); ++k) {
      EXPECT_EQ(mesh.local_sort_p[k] + 1, c.p[k]) << "d=" << c.d << " n=" << c.n << " k=" << k;
      EXPECT_EQ(mesh.local_sort_q[k] + 1, c.q[k]) << "d=" << c.d << " n=" << c.n << " k=" << k;
      EXPECT_EQ(mesh.local_sort_r[k] + 1, c.r[k]) << "d=" << c.d << " n=" << c.n << " k=" << k;
    }
  }
}

TEST(ElemNumMap, RebuildReplacesExtents) {
  ElemNumMap map;
  dorun::make_elem_num_map(map, 3, 5);
  dorun::make_elem_num_map(map, 2, 3);
  EXPECT_EQ(map.map.size(), 9u);
  EXPECT_EQ(map.nxi3, 1);
  EXPECT_EQ(map(1, 1), 8);
}

TEST(ElemNumMap, RefusesUnusableOrders) {
  ElemNumMap map;
  for (int n : {-3, 0, 1}) EXPECT_THROW(dorun::make_elem_num_map(map, 2, n), dorun::Fatal);
  EXPECT_THROW(dorun::make_elem_num_map(map, 4, 3), dorun::Fatal);
  EXPECT_THROW(dorun::make_elem_num_map(map, 3, 2000), dorun::Fatal);  // 8e9 nodes
}

}  // namespace
