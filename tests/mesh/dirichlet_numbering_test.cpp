// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary choice, Dirichlet-last renumbering and Dirichlet node lists of one field.
#include "mesh/dirichlet_numbering.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/fatal.hpp"

namespace {

// Boundary codes: 1 Dirichlet for u only; 2 Neumann for u; 3 Dirichlet for u and p;
// 4 symmetry for v.
const std::vector<int> kBndryId = {0, 10, 20, 11, 500};

TEST(GetBoundaryNumber, DirichletWinsOtherwiseLastMet) {
  struct Case {
    const char* field;
    std::vector<int> met;
    int expected;
  };
  const Case cases[] = {
      {"u", {0}, 0},     {"u", {1, 2}, 1}, {"u", {2, 1}, 1},    {"u", {1, 2, 0}, 1},
      {"u", {1, 3}, 3},  {"u", {3, 1}, 1}, {"p", {1, 2, 0}, 0}, {"p", {3, 2}, 3},
      {"p", {1, 2}, 2},  {"x", {3, 1}, 1}, {"u", {-4}, 0},      {"u", {2, -1}, 0},
      {"u", {1, -7}, 1}, {"u", {99}, 0},
  };
  for (const Case& c : cases) {
    int stored = 0;
    for (int b : c.met) dorun::get_boundary_number(c.field, stored, b, kBndryId);
    EXPECT_EQ(stored, c.expected) << c.field << " first met " << c.met.front();
  }
}

TEST(RenumberBmapForDirichlet, FreeFirstThenDirichletInOrderOfMeeting) {
  struct Case {
    std::vector<int> bmap;  // 1-based as a user reads them
    std::vector<bool> dirichlet;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 2, 5, 6, 3},
       {true, true, false, false, false, false},
       {5, 6, 1, 2, 6, 3, 4, 1}},
      {{3, 1, 2, 1, 4, 3}, {false, false, false, false}, {1, 2, 3, 2, 4, 1}},
      {{3, 1, 2, 1}, {true, true, true}, {1, 2, 3, 2}},
      {{1, 2, 2, 1}, {false, false}, {1, 2, 2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> bmap = c.bmap;
    for (int& n : bmap) --n;
    dorun::renumber_bmap_for_dirichlet(bmap, c.dirichlet);
    for (std::size_t i = 0; i < bmap.size(); ++i) EXPECT_EQ(bmap[i] + 1, c.expected[i]) << i;
  }
}

TEST(RenumberBmapForDirichlet, BrokenMapIsAnInternalError) {
  std::vector<int> bmap = {0, -1, 1};
  EXPECT_THROW(dorun::renumber_bmap_for_dirichlet(bmap, {false, false}), dorun::Fatal);
}

// Six boundary unknowns held by two elements of four boundary nodes: 0-2 free, 3-5
// Dirichlet for u (3 and 5 on the time-dependent boundary 3, 4 on the steady boundary 1).
TEST(BuildBoundaryIndexingVectors, SplitsStaticAndTransientAscending) {
  const std::vector<int> bmap = {0, 1, 3, 4, 1, 2, 5, 3};
  const std::vector<int> elem = {0, 0, 1, 0, 0, 1};
  const std::vector<int> node = {0, 1, 1, 2, 3, 2};
  const std::vector<int> nums = {2, 0, -3, 3, 1, 3};
  int asked = 0;
  auto temporal = [&](int b) {
    ++asked;
    return b == 3;
  };
  dorun::DirichletLists lists;
  bool symmetry = false;
  dorun::build_boundary_indexing_vectors("u", 6, 3, bmap, elem, node, nums, kBndryId, 4, temporal,
                                         lists, symmetry);
  EXPECT_EQ(lists.static_dirichlet_indices, std::vector<int>({4}));
  EXPECT_EQ(lists.transient_dirichlet_indices, std::vector<int>({3, 5}));
  EXPECT_EQ(lists.global_dirichlet_boundary_types, std::vector<int>({3, 1, 3}));
  EXPECT_EQ(asked, 2);  // once per boundary
  EXPECT_FALSE(symmetry);

  // Pressure: boundary 3 only; no symmetry test for p.
  const std::vector<int> pnums = {4, 4, 0, 0, 0, 3};
  const std::vector<int> pbmap = {0, 1, 3, 4, 1, 2, 5, 3};
  dorun::build_boundary_indexing_vectors("p", 6, 5, pbmap, elem, node, pnums, kBndryId, 4, temporal,
                                         lists, symmetry);
  EXPECT_TRUE(lists.static_dirichlet_indices.empty());
  EXPECT_EQ(lists.transient_dirichlet_indices, std::vector<int>({5}));
  EXPECT_FALSE(symmetry);

  // v on a symmetry boundary sets the flag; nothing clears it.
  dorun::build_boundary_indexing_vectors("v", 6, 6, bmap, elem, node, pnums, kBndryId, 4, temporal,
                                         lists, symmetry);
  EXPECT_TRUE(symmetry);
  EXPECT_TRUE(lists.global_dirichlet_boundary_types.empty());
  dorun::build_boundary_indexing_vectors("w", 6, 6, bmap, elem, node, nums, kBndryId, 4, temporal,
                                         lists, symmetry);
  EXPECT_TRUE(symmetry);
}

}  // namespace
