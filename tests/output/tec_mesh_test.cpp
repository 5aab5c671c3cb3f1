// SPDX-License-Identifier: GPL-2.0-or-later
// `tecp` before `init` writes the mesh alone: geometry nodes as points, the linear
// sub-elements of every element as cells sharing their corner points, in both layouts.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "../operators/solver_test_mesh.hpp"
#include "app/interpreter.hpp"
#include "run/run.hpp"
#include "session_fixture.hpp"
#include "tec_reader.hpp"

namespace dorun {
namespace {

class TecMeshTest : public SessionTest {};

TEST_F(TecMeshTest, OneElementOfThreeNodesPerSide) {
  run_.mesh = sptest::channel(1, 1, 3, {1, 1, 1, 1});
  const std::string out = session("tecp -v vel -n 7\n");
  EXPECT_NE(out.find("     Creating Tecplot data file:\n"
                     "     Writing Tecplot mesh data to file \"tec_mesh.plt\"...\n"
                     "     ...done!\n"),
            std::string::npos)
      << out;
  const auto d = tectest::read_tec_binary("tec_mesh.plt");
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.file_bytes, 336u);
  EXPECT_EQ(d.title, "Dorun 2D mesh");
  EXPECT_EQ(d.names, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(d.npoints, 9);
  EXPECT_EQ(d.ncells, 4);
}

// Nodes on shared sides are one point; every cell's corners are the geometry nodes at
// its tensor corners, so the cells tile the domain, oriented as their elements; binary and text
// files hold the same numbers.
TEST_F(TecMeshTest, SharedNodesAreOnePointInBothLayouts) {
  run_.mesh = sptest::channel(3, 2, 5, {1, 1, 1, 1});
  const MeshData& m = run_.mesh;
  session("tecp -f grid.plt\ntecp -f grid.plt -t\n");
  const auto b = tectest::read_tec_binary("grid.plt");
  const auto t = tectest::read_tec_text("grid.dat");
  ASSERT_EQ(b.error, "");
  ASSERT_EQ(t.error, "");
  ASSERT_EQ(b.npoints, m.nglobal_x);
  EXPECT_EQ(b.npoints, (3 * 4 + 1) * (2 * 4 + 1));
  EXPECT_EQ(b.ncells, 6 * 16);
  for (int i = 0; i < m.nglobal_x; ++i) {
    EXPECT_EQ(b.values[0][i], float(m.geom.global_x[i]));
    EXPECT_EQ(b.values[1][i], float(m.geom.global_y[i]));
  }
  EXPECT_EQ(t.values, b.values);
  EXPECT_EQ(t.connectivity, b.connectivity);
  double total = 0;
  for (long c = 0; c < b.ncells; ++c) {
    const int* k = &b.connectivity[4 * c];
    const auto x = [&](int j) { return b.values[0][k[j] - 1]; };
    const auto y = [&](int j) { return b.values[1][k[j] - 1]; };
    // Counter-clockwise like its element, and together the cells tile the domain.
    double area = 0;
    for (int j = 0; j < 4; ++j) area += x(j) * y((j + 1) % 4) - x((j + 1) % 4) * y(j);
    EXPECT_GT(area, 0.0) << "cell " << c;
    total += area / 2;
  }
  EXPECT_NEAR(total, 6.0, 1e-5);
}

// Items that are none of the options (a file name without -f, unknown letters) are named,
// one line each; the options given still take effect.
TEST_F(TecMeshTest, SkippedItemsAreNamedOneLineEach) {
  run_.mesh = sptest::channel(1, 1, 3, {1, 1, 1, 1});
  const std::string out = session("tecp grid.plt -X -cz -t\n");
  const std::string reads =
      " ignored (\"TECP\" reads the options -f, -k, -n, -no, -s, -t, -ca, -cy, -m, -u, -v; see "
      "\"help tecp\").\n";
  EXPECT_NE(out.find("     Warning: \"grid.plt\"" + reads + "     Warning: \"-X\"" + reads +
                     "     Warning: \"-cz\"" + reads + "     Creating Tecplot data file:\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(tectest::read_tec_text("tec_mesh.dat").error, "");
  EXPECT_FALSE(std::filesystem::exists("grid.plt"));
}

}  // namespace
}  // namespace dorun
