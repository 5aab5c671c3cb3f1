// SPDX-License-Identifier: GPL-2.0-or-later
// The numbering inverse of the ordered assemblies: every unknown's positions in ascending
// order, the positions that alone carry their unknown and the unknowns left to gather;
// and the blocks of several passes in one region cover each pass once whatever the team.
#include "numerics/ordered_assembly.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <vector>

namespace dorun {
namespace {

TEST(OrderedAssembly, InverseMarksTheUnknownsOfOnePosition) {
  // Unknown 0 at two positions, 1 at one, 2 at none, 3 at three; -1 and 7 are left out.
  const std::vector<int> map = {3, 0, 1, -1, 3, 0, 7, 3};
  ScatterInverse inv;
  inv.build_for(map, 4, 1);
  EXPECT_EQ(inv.start, (std::vector<std::int64_t>{0, 2, 3, 3, 6}));
  EXPECT_EQ(inv.pos, (std::vector<std::int64_t>{1, 5, 2, 0, 4, 7}));
  EXPECT_EQ(inv.alone, (std::vector<unsigned char>{0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(inv.gathered, (std::vector<int>{0, 2, 3}));
  const std::vector<double> slots = {1, 2, 4, 8, 16, 32, 64, 128};
  EXPECT_EQ(inv.sum(slots, 3, 0.5), 0.5 + 1 + 16 + 128);
  EXPECT_EQ(inv.sum(slots, 2, 0.25), 0.25);

  // The same storage with another count of unknowns is a new inverse.
  inv.build_for(map, 2, 1);
  EXPECT_EQ(inv.alone, (std::vector<unsigned char>{0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(inv.gathered, (std::vector<int>{0}));
}

// A numbering rebuilt in the storage of the old one, with the same size (what a second
// `init` may leave): the inverse is that of the new map once the generation is raised.
TEST(OrderedAssembly, InverseOfANewMapInTheOldStorageIsRebuilt) {
  std::vector<int> map = {0, 1, 1, 2};
  ScatterInverse inv;
  inv.build_for(map, 3, 1);
  EXPECT_EQ(inv.gathered, (std::vector<int>{1}));
  const int* storage = map.data();
  map.assign({2, 2, 0, 1});
  ASSERT_EQ(map.data(), storage);
  inv.build_for(map, 3, 2);
  EXPECT_EQ(inv.start, (std::vector<std::int64_t>{0, 1, 2, 4}));
  EXPECT_EQ(inv.pos, (std::vector<std::int64_t>{2, 3, 0, 1}));
  EXPECT_EQ(inv.alone, (std::vector<unsigned char>{0, 0, 1, 1}));
  EXPECT_EQ(inv.gathered, (std::vector<int>{2}));
}

TEST(OrderedAssembly, BlocksOfSeveralPassesCoverEachPassOnce) {
  const int saved = omp_get_max_threads();
  // The longest pass fills more than two threads' shares, so four threads take it.
  const std::array<std::size_t, 4> n = {3 * std::size_t(kMinEntriesPerThread), 7, 0,
                                        2 * std::size_t(kMinEntriesPerThread) + 1};
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    std::array<std::vector<int>, 4> hits;
    for (std::size_t k = 0; k < n.size(); ++k) hits[k].assign(n[k], 0);
    for_entry_blocks_each(n, true, [&](std::size_t k, std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) ++hits[k][i];
    });
    for (std::size_t k = 0; k < n.size(); ++k)
      for (std::size_t i = 0; i < n[k]; ++i)
        ASSERT_EQ(hits[k][i], 1) << threads << " threads, pass " << k << ", entry " << i;
  }
  omp_set_num_threads(saved);
}

}  // namespace
}  // namespace dorun
