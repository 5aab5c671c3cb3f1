// SPDX-License-Identifier: GPL-2.0-or-later
// Per-field numbering rule and the node-to-element lists that invert it.
#include "mesh/global_numbering.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/fatal.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh_fixtures.hpp"

namespace {

using dorun::MeshData;

// Two quadrilaterals sharing one edge, three nodes per side.
MeshData two_quads() {
  MeshData mesh;
  dorun::MshElem a, b;
  a.vert = {0, 1, 2, 3, 0, 0, 0, 0};
  b.vert = {1, 4, 5, 2, 0, 0, 0, 0};
  mesh.msh_elems = {a, b};
  dorun::testing::finish_sizes(mesh, 2, 3);
  dorun::make_bmap(mesh);
  return mesh;
}

TEST(MakeVarGlobalNumber, InteriorsFollowBoundaryElementByElement) {
  const MeshData mesh = two_quads();
  EXPECT_EQ(mesh.nbndry_x, 13);
  std::vector<int> numbering;
  dorun::make_var_global_number(numbering, mesh.nbndry_x, mesh.bmap_x, mesh);
  EXPECT_EQ(numbering, mesh.global_number);
  EXPECT_EQ(numbering[8] + 1, 14);
  EXPECT_EQ(numbering[9 + 8] + 1, 15);
  // The shared edge: vertices 2, 3 and its middle node in both elements.
  EXPECT_EQ(numbering[1], numbering[9 + 0]);
  EXPECT_EQ(numbering[2], numbering[9 + 3]);
  EXPECT_EQ(numbering[5], numbering[9 + 7]);

  // Another field's map with other boundary numbers: interiors shift by the difference.
  std::vector<int> bmap = mesh.bmap_x;
  for (int& n : bmap) n = 12 - n;
  std::vector<int> other;
  dorun::make_var_global_number(other, 13, bmap, mesh);
  for (int e = 0; e < 2; ++e) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(other[k + 9 * e], bmap[k + 8 * e]);
    EXPECT_EQ(other[8 + 9 * e], numbering[8 + 9 * e]);
  }
}

// Every pair stands once in the list of its unknown, lists in element order.
void expect_inverse(const dorun::NodeElemLists& lists, const std::vector<int>& numbering,
                    int nglobal, const MeshData& mesh) {
  ASSERT_EQ(lists.sort_nentries.size(), static_cast<std::size_t>(nglobal));
  std::int64_t total = 0;
  for (int n = 0; n < nglobal; ++n) {
    EXPECT_EQ(lists.sort_indices[n], total);
    int previous = -1;
    for (int i = 0; i < lists.sort_nentries[n]; ++i) {
      const std::int64_t pos = lists.sort_indices[n] + i;
      const int e = lists.sort_elem[pos], k = lists.sort_node[pos];
      EXPECT_EQ(numbering[k + static_cast<std::size_t>(e) * mesh.nperel], n);
      EXPECT_GE(e * mesh.nperel + k, previous);
      previous = e * mesh.nperel + k;
    }
    total += lists.sort_nentries[n];
  }
  EXPECT_EQ(total, mesh.nelemental);
}

TEST(MakeGlobalIndices, TwoQuadsShareTheirEdge) {
  MeshData mesh = two_quads();
  for (auto* f :
       {&mesh.global_number_u, &mesh.global_number_v, &mesh.global_number_w, &mesh.global_number_p})
    *f = mesh.global_number;
  mesh.nglobal_u = mesh.nglobal_v = mesh.nglobal_w = mesh.nglobal_p = mesh.nglobal_x;
  dorun::make_global_indices(mesh, false);
  EXPECT_TRUE(mesh.glbl_s_sort.sort_nentries.empty());
  const auto& lists = mesh.glbl_p_sort;
  expect_inverse(lists, mesh.global_number_p, mesh.nglobal_p, mesh);
  int shared = 0;
  for (int n = 0; n < 15; ++n) {
    if (lists.sort_nentries[n] == 2) {
      ++shared;
      EXPECT_EQ(lists.sort_elem[lists.sort_indices[n]], 0);  // element 1 first
      EXPECT_EQ(lists.sort_elem[lists.sort_indices[n] + 1], 1);
    } else {
      EXPECT_EQ(lists.sort_nentries[n], 1);
    }
  }
  EXPECT_EQ(shared, 3);
}

TEST(MakeGlobalIndices, InnerVertexOfHexGridHasEightPairs) {
  MeshData mesh = dorun::testing::hex_grid(2, 2, 2, 3);
  dorun::make_bmap(mesh);
  dorun::NodeElemLists lists;
  dorun::make_node_elem_lists(lists, mesh.global_number, mesh.nglobal_x, mesh);
  expect_inverse(lists, mesh.global_number, mesh.nglobal_x, mesh);
  const int centre = mesh.global_number[6];  // vertex 7 of element 1 is the grid centre
  EXPECT_EQ(lists.sort_nentries[centre], 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lists.sort_elem[lists.sort_indices[centre] + i], i);
  // Interior unknowns: one pair each, at the end, in element order.
  for (int j = 0; j < mesh.nelem * mesh.niperel; ++j)
    EXPECT_EQ(lists.sort_indices[mesh.nbndry_x + j],
              static_cast<std::int64_t>(mesh.nelem) * mesh.nbperel + j);
}

TEST(MakeGlobalIndices, PeriodicPartnersInOneElementStandTogether) {
  MeshData mesh = two_quads();
  std::vector<int> numbering = mesh.global_number;
  // Join the outer sides of both elements' first edges as if periodic: node 4 copies node 0.
  for (int e = 0; e < 2; ++e) numbering[3 + 9 * e] = numbering[0 + 9 * e];
  dorun::NodeElemLists lists;
  dorun::make_node_elem_lists(lists, numbering, mesh.nglobal_x, mesh);
  const int n = numbering[0];
  ASSERT_EQ(lists.sort_nentries[n], 2);
  EXPECT_EQ(lists.sort_node[lists.sort_indices[n]], 0);
  EXPECT_EQ(lists.sort_node[lists.sort_indices[n] + 1], 3);
  EXPECT_EQ(lists.sort_nentries[mesh.global_number[3]], 0);  // an unknown nobody carries
}

TEST(MakeGlobalIndices, OutOfRangeNumberIsAnInternalError) {
  MeshData mesh = two_quads();
  std::vector<int> numbering = mesh.global_number;
  numbering[4] = mesh.nglobal_x;
  dorun::NodeElemLists lists;
  EXPECT_THROW(dorun::make_node_elem_lists(lists, numbering, mesh.nglobal_x, mesh), dorun::Fatal);
}

}  // namespace
