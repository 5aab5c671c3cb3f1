// SPDX-License-Identifier: GPL-2.0-or-later
// Geometry numbering: hand-worked meshes, exact node counts of structured grids, shared
// positions carrying one number however neighbours are turned, and refused meshes.
#include "mesh/make_bmap.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh_fixtures.hpp"

namespace {

using dorun::MeshData;
using dorun::MshElem;
using dorun::testing::finish_sizes;
using dorun::testing::hex_grid;
using dorun::testing::quad_grid;

constexpr std::array<std::array<int, 3>, 8> kSlotRef = {{{-1, -1, -1},
                                                         {1, -1, -1},
                                                         {1, 1, -1},
                                                         {-1, 1, -1},
                                                         {-1, -1, 1},
                                                         {1, -1, 1},
                                                         {1, 1, 1},
                                                         {-1, 1, 1}}};

// Position of local node k of element e by multilinear interpolation of its vertices at
// equispaced reference points, scaled so that nodes of unit elements land on integers.
std::array<long, 3> node_position(const MeshData& mesh, int e, int k) {
  const int n = mesh.nqdpts;
  const double ref[3] = {-1.0 + 2.0 * mesh.local_sort_q[k] / (n - 1),
                         -1.0 + 2.0 * mesh.local_sort_p[k] / (n - 1),
                         -1.0 + 2.0 * mesh.local_sort_r[k] / (n - 1)};
  const int nvert = mesh.ndimension == 2 ? 4 : 8;
  std::array<double, 3> x{};
  for (int s = 0; s < nvert; ++s) {
    double w = 1.0;
    for (int d = 0; d < mesh.ndimension; ++d) w *= 0.5 * (1.0 + kSlotRef[s][d] * ref[d]);
    const auto& node = mesh.msh_nodes[mesh.msh_elems[e].vert[s]];
    for (int d = 0; d < 3; ++d) x[d] += w * node[d];
  }
  std::array<long, 3> scaled{};
  for (int d = 0; d < 3; ++d) scaled[d] = std::lround(x[d] * (n - 1));
  return scaled;
}

// Nodes at one position carry one number and different positions different numbers;
// interior numbers follow the boundary ones element by element.
void expect_conforming(const MeshData& mesh) {
  std::map<int, std::array<long, 3>> where;
  std::set<std::array<long, 3>> positions;
  ASSERT_EQ(mesh.global_number.size(), static_cast<std::size_t>(mesh.nelemental));
  for (int e = 0; e < mesh.nelem; ++e)
    for (int k = 0; k < mesh.nperel; ++k) {
      const int g = mesh.global_number[k + static_cast<std::size_t>(e) * mesh.nperel];
      const auto x = node_position(mesh, e, k);
      const auto [it, fresh] = where.emplace(g, x);
      EXPECT_TRUE(fresh || it->second == x) << "number " << g << " at two places";
      positions.insert(x);
      if (k < mesh.nbperel) {
        EXPECT_EQ(g, mesh.bmap_x[k + static_cast<std::size_t>(e) * mesh.nbperel]);
        EXPECT_LT(g, mesh.nbndry_x);
      } else {
        EXPECT_EQ(g, mesh.nbndry_x + e * mesh.niperel + (k - mesh.nbperel));
      }
    }
  EXPECT_EQ(static_cast<int>(where.size()), mesh.nglobal_x);
  EXPECT_EQ(static_cast<int>(positions.size()), mesh.nglobal_x);
}

MeshData from_elements(int ndimension, int n, const std::vector<std::array<int, 8>>& verts_1based) {
  MeshData mesh;
  for (const auto& v : verts_1based) {
    MshElem el;
    for (int s = 0; s < 8; ++s) el.vert[s] = v[s] - 1;
    mesh.msh_elems.push_back(el);
  }
  finish_sizes(mesh, ndimension, n);
  return mesh;
}

std::string fatal_message(MeshData& mesh) {
  try {
    dorun::make_bmap(mesh);
  } catch (const dorun::Fatal& f) {
    return f.what();
  }
  return "";
}

TEST(MakeBmap, TwoQuadsWorkedExample) {
  MeshData mesh = from_elements(2, 4, {{1, 2, 3, 4}, {2, 5, 6, 3}});
  dorun::make_bmap(mesh);
  const std::vector<int> expect = {1, 2, 3, 4, 7,  8,  9,  10, 11, 12, 13, 14,
                                   2, 5, 6, 3, 15, 16, 17, 18, 19, 20, 10, 9};
  ASSERT_EQ(mesh.bmap_x.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(mesh.bmap_x[i] + 1, expect[i]) << i;
  EXPECT_EQ(mesh.nbndry_x, 20);
  EXPECT_EQ(mesh.nglobal_x, 28);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh.global_number[12 + i] + 1, 21 + i);
    EXPECT_EQ(mesh.global_number[16 + 12 + i] + 1, 25 + i);
  }
}

TEST(MakeBmap, SingleElementNumbersInLocalOrder) {
  for (int d : {2, 3})
    for (int n : {2, 3, 5}) {
      MeshData mesh = from_elements(d, n, {{1, 2, 3, 4, 5, 6, 7, 8}});
      dorun::make_bmap(mesh);
      EXPECT_EQ(mesh.nbndry_x, mesh.nbperel);
      EXPECT_EQ(mesh.nglobal_x, mesh.nperel);
      for (int k = 0; k < mesh.nperel; ++k) EXPECT_EQ(mesh.global_number[k], k);
    }
}

TEST(MakeBmap, HexVertexWorkedExample) {
  MeshData mesh =
      from_elements(3, 3, {{11, 12, 13, 14, 15, 16, 17, 18}, {12, 21, 22, 13, 16, 23, 24, 17}});
  dorun::make_bmap(mesh);
  const int second[8] = {2, 9, 10, 3, 6, 11, 12, 7};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(mesh.bmap_x[k] + 1, k + 1);
    EXPECT_EQ(mesh.bmap_x[26 + k] + 1, second[k]);
  }
  // Shared face: 4 vertices, 4 edges, 1 face node; 26 + 26 - 9 boundary nodes in all.
  EXPECT_EQ(mesh.nbndry_x, 43);
  mesh.msh_nodes.assign(24, {});
  const int ids[12] = {11, 12, 13, 14, 15, 16, 17, 18, 21, 22, 23, 24};
  const std::array<double, 3> xyz[12] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                                         {2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}};
  for (int i = 0; i < 12; ++i) mesh.msh_nodes[ids[i] - 1] = xyz[i];
  expect_conforming(mesh);
}

// Structured grids: the count of geometry nodes is the tensor count of distinct node
// positions, and shared nodes carry one number.
TEST(MakeBmap, StructuredGridsCountExactly) {
  for (int n : {2, 3, 4, 6}) {
    const int l = n - 1;
    for (auto [nx, ny] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 4}}) {
      MeshData mesh = quad_grid(nx, ny, n);
      dorun::make_bmap(mesh);
      EXPECT_EQ(mesh.nglobal_x, (nx * l + 1) * (ny * l + 1));
      // vertices + edge nodes; interiors make up the rest
      const int vertices = (nx + 1) * (ny + 1), edges = nx * (ny + 1) + ny * (nx + 1);
      EXPECT_EQ(mesh.nbndry_x, vertices + (n - 2) * edges);
      expect_conforming(mesh);
    }
    MeshData hex = hex_grid(2, 2, 2, n);
    dorun::make_bmap(hex);
    const int m = n - 2;
    const int vertices = 27, edges = 3 * 2 * 3 * 3, faces = 3 * 2 * 2 * 3;
    EXPECT_EQ(hex.nbndry_x, vertices + m * edges + m * m * faces);
    EXPECT_EQ(hex.nglobal_x, (2 * l + 1) * (2 * l + 1) * (2 * l + 1));
    expect_conforming(hex);
  }
}

TEST(MakeBmap, PeriodicStripClosesOnItself) {
  for (int n : {2, 3, 5}) {
    MeshData mesh = quad_grid(4, 2, n, /*wrap_x=*/true);
    dorun::make_bmap(mesh);
    EXPECT_EQ(mesh.nglobal_x, 4 * (n - 1) * (2 * (n - 1) + 1));
    // The last column of elements joins the first through the wrapped vertices.
    const int last = 3, first = 0, m = n - 2;
    for (int i = 0; i < m; ++i)  // edge 2 of the last element is edge 4 of the first
      EXPECT_EQ(mesh.bmap_x[last * mesh.nbperel + 4 + m + i],
                mesh.bmap_x[first * mesh.nbperel + 4 + 3 * m + (m - 1 - i)]);
  }
}

// The 24 proper rotations of the reference cube as signed permutations (det = +1), and
// the 24 improper ones (det = -1).
std::vector<std::array<int, 8>> cube_relistings(int det_sign) {
  std::vector<std::array<int, 8>> out;
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const int perm_sign[6] = {1, -1, -1, 1, 1, -1};
  for (int pi = 0; pi < 6; ++pi)
    for (int signs = 0; signs < 8; ++signs) {
      int sg[3] = {signs & 1 ? -1 : 1, signs & 2 ? -1 : 1, signs & 4 ? -1 : 1};
      if (perm_sign[pi] * sg[0] * sg[1] * sg[2] != det_sign) continue;
      std::array<int, 8> relist{};
      for (int k = 0; k < 8; ++k) {
        std::array<int, 3> target{};
        for (int d = 0; d < 3; ++d) target[d] = sg[d] * kSlotRef[k][perms[pi][d]];
        for (int s = 0; s < 8; ++s)
          if (kSlotRef[s] == target) relist[k] = s;
      }
      out.push_back(relist);
    }
  return out;
}

void relist(MeshData& mesh, int e, const std::array<int, 8>& slots, int nvert) {
  const auto old = mesh.msh_elems[e].vert;
  for (int k = 0; k < nvert; ++k) mesh.msh_elems[e].vert[k] = old[slots[k]];
}

TEST(MakeBmap, TurnedHexahedraStillShareEveryNode) {
  const auto rotations = cube_relistings(+1);
  ASSERT_EQ(rotations.size(), 24u);
  for (int n : {3, 4, 5})
    for (int offset = 0; offset < 24; offset += 5) {
      MeshData mesh = hex_grid(2, 2, 2, n);
      for (int e = 0; e < mesh.nelem; ++e) relist(mesh, e, rotations[(e * 7 + offset) % 24], 8);
      dorun::make_bmap(mesh);
      const int l = n - 1;
      EXPECT_EQ(mesh.nglobal_x, (2 * l + 1) * (2 * l + 1) * (2 * l + 1));
      expect_conforming(mesh);
    }
}

TEST(MakeBmap, TurnedQuadrilateralsStillShareEveryNode) {
  for (int n : {3, 4}) {
    MeshData mesh = quad_grid(3, 3, n);
    for (int e = 0; e < mesh.nelem; ++e) {
      const int turn = e % 4;
      relist(mesh, e, {turn, (turn + 1) % 4, (turn + 2) % 4, (turn + 3) % 4}, 4);
    }
    dorun::make_bmap(mesh);
    EXPECT_EQ(mesh.nglobal_x, (3 * (n - 1) + 1) * (3 * (n - 1) + 1));
    expect_conforming(mesh);
  }
}

TEST(MakeBmap, QuadWithOppositeSenseIsRefused) {
  MeshData mesh = from_elements(2, 4, {{1, 2, 3, 4}, {2, 3, 6, 5}});
  const std::string message = fatal_message(mesh);
  EXPECT_NE(message.find("elements 1 and 2"), std::string::npos) << message;
  EXPECT_NE(message.find("vertex 2 to vertex 3"), std::string::npos) << message;
}

TEST(MakeBmap, MirroredHexahedronIsRefused) {
  const auto mirrors = cube_relistings(-1);
  ASSERT_EQ(mirrors.size(), 24u);
  for (int n : {2, 3}) {
    MeshData mesh = hex_grid(2, 1, 1, n);
    relist(mesh, 1, mirrors[n], 8);
    const std::string message = fatal_message(mesh);
    EXPECT_NE(message.find("elements 1 and 2"), std::string::npos) << message;
    EXPECT_NE(message.find("handedness"), std::string::npos) << message;
  }
}

// A vertex listed twice: copies come from the first earlier holder, and a repeat that no
// earlier element holds gets a number per slot (later elements copy the lowest slot).
TEST(MakeBmap, RepeatedVertexNumbers) {
  MeshData quads = from_elements(2, 2, {{1, 2, 3, 4}, {2, 5, 6, 2}});
  dorun::make_bmap(quads);
  EXPECT_EQ(quads.bmap_x[4 + 0] + 1, 2);
  EXPECT_EQ(quads.bmap_x[4 + 3] + 1, 2);
  EXPECT_EQ(quads.nbndry_x, 6);

  MeshData hexes = from_elements(3, 2, {{1, 2, 3, 4, 5, 2, 7, 8}, {2, 9, 10, 11, 12, 13, 14, 15}});
  dorun::make_bmap(hexes);
  EXPECT_NE(hexes.bmap_x[1], hexes.bmap_x[5]);
  EXPECT_EQ(hexes.bmap_x[8 + 0], hexes.bmap_x[1]);
}

TEST(MakeBmap, MeshWithoutElements) {
  MeshData mesh;
  finish_sizes(mesh, 3, 4);
  dorun::make_bmap(mesh);
  EXPECT_EQ(mesh.nbndry_x, 0);
  EXPECT_EQ(mesh.nglobal_x, 0);
  EXPECT_TRUE(mesh.global_number.empty());
}

}  // namespace
