// SPDX-License-Identifier: GPL-2.0-or-later
// The cylinder mesh writer: without options it writes the worked example's mesh byte for
// byte; with --inflow, --wake and --cross a resolved wake for a Floquet analysis of the cylinder
// (302 elements: inflow 15 D upstream, outflow 40 D downstream, blockage 1/30, 13 wake columns of 1
// D, then growing by 1.25) comes from options alone, and dorun runs on it: uniform flow enters
// through boundary 1 at the rate the channel's width sets and leaves, less the divergence error,
// through boundary 2, with nothing through the side walls or the cylinder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;
using dorun::testing::kExamples;

const std::string kScript = "'" DORUN_SOURCE_DIR "/scripts/make_cylinder_mesh'";

// The exit status of the mesh writer with `options`, its output in dir/name.
int write_mesh(const FlowRun& r, const std::string& options, const std::string& name) {
  const std::string cmd = "cd '" + r.dir().string() + "' && " + kScript + " " + options + " > " +
                          name + " 2> errors.txt";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Mesh {
  std::vector<std::array<double, 2>> verts;
  std::vector<std::array<int, 4>> elem_verts;  // 1-based vertex numbers
  std::vector<std::array<int, 4>> bndry;       // boundary number of each side
};

Mesh read_mesh(const std::string& text) {
  Mesh m;
  std::istringstream in(text);
  int nv = 0;
  in >> nv;
  for (int k = 0; k < nv; ++k) {
    double x = 0, y = 0;
    int id = 0;
    in >> x >> y >> id;
    m.verts.push_back({x, y});
  }
  int ne = 0;
  in >> ne;
  for (int k = 0; k < ne; ++k) {
    int id = 0, region = 0;
    std::array<int, 4> v{}, b{};
    in >> id >> v[0] >> v[1] >> v[2] >> v[3] >> b[0] >> b[1] >> b[2] >> b[3] >> region;
    m.elem_verts.push_back(v);
    m.bndry.push_back(b);
  }
  return m;
}

// The lengths between the distinct values of one coordinate of the vertices that lie on
// the line where the other coordinate is `at`.
std::vector<double> cells_along(const Mesh& m, int along, double at) {
  std::set<double> lines;
  for (const auto& v : m.verts)
    if (std::fabs(v[1 - along] - at) < 1e-9) lines.insert(v[along]);
  std::vector<double> cells, sorted(lines.begin(), lines.end());
  for (std::size_t k = 1; k < sorted.size(); ++k) cells.push_back(sorted[k] - sorted[k - 1]);
  return cells;
}

// dorun on the mesh of the box -15 40 15 with N = 4 nodes per side, uniform flow entering
// at the free stream: through the columns of flowrate.dat (t, then boundaries 1 to 4) in
// through the inflow 2H = 30, nothing through the side walls held at the free stream or
// through the cylinder, out through the outflow less the divergence error.
void free_stream_runs(FlowRun& r, const std::string& mesh, int elements, int steps) {
  r.set_cfg("mesh_file", "mesh_file " + mesh);
  r.set_cfg("gvar_n", "gvar_n 4");
  r.set_cfg("gvar_init_field", "gvar_init_field 1.0 0.0");
  const std::string out = r.run("init\nstep " + std::to_string(steps) + "\nflowrate\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Number of mesh elements = " + std::to_string(elements))) << out;
  EXPECT_TRUE(has_line(out, "     Number of edges in closed curve 1 = 16")) << out;
  const std::vector<double> q = r.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 5u) << r.file("flowrate.dat");
  EXPECT_NEAR(q[1], -30.0, 1e-11);
  EXPECT_NEAR(q[3], 0.0, 1e-12);
  EXPECT_NEAR(q[4], 0.0, 1e-12);
  EXPECT_NEAR(q[2], 30.0, 1e-6);
}

TEST(CylinderMesh, DefaultIsTheWorkedExamplesMeshByteForByte) {
  FlowRun r(kExamples, "cylinder");
  ASSERT_EQ(write_mesh(r, "", "again.msh"), 0) << r.file("errors.txt");
  EXPECT_EQ(r.file("again.msh"), r.file("cylinder.msh"));
}

TEST(CylinderMesh, ResolvedWakeFromOptionsAlone) {
  FlowRun r(kExamples, "cylinder");
  ASSERT_EQ(write_mesh(r, "--nside 4 --box -15 40 15 --wake 1 13 1.25 --cross 1 0 2", "wake.msh"),
            0)
      << r.file("errors.txt");
  const Mesh m = read_mesh(r.file("wake.msh"));
  ASSERT_EQ(m.elem_verts.size(), 302u);

  // Columns along the side wall y = 15: two upstream, the square's four of 1, then 13 of
  // exactly 1 D out to x = 15 and 8 more, each 1.25 times the one before, to x = 40.
  const std::vector<double> cols = cells_along(m, 0, 15.0);
  ASSERT_EQ(cols.size(), 27u);
  for (std::size_t k = 2; k < 19; ++k) EXPECT_NEAR(cols[k], 1.0, 1e-12) << k;
  for (std::size_t k = 19; k + 1 < cols.size(); ++k)
    EXPECT_NEAR(cols[k + 1] / cols[k], 1.25, 1e-12) << k;
  double wake = 0;
  for (std::size_t k = 19; k < cols.size(); ++k) wake += cols[k];
  EXPECT_NEAR(wake, 25.0, 1e-12);
  // The 8 columns scaled to fill 25 D: the first within 1% of 1.25 D.
  EXPECT_NEAR(cols[19], 1.25, 0.0125);
  EXPECT_NEAR(cols[0] + cols[1], 13.0, 1e-12);

  // Rows along the outflow x = 40: the square's 4 of 1 and 3 on either side, each twice
  // the one before, out to |y| = 15 (blockage 1/30).
  const std::vector<double> rows = cells_along(m, 1, 40.0);
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t k = 3; k < 7; ++k) EXPECT_NEAR(rows[k], 1.0, 1e-12);
  for (std::size_t k = 7; k < 9; ++k) {
    EXPECT_NEAR(rows[k + 1] / rows[k], 2.0, 1e-12);
    EXPECT_NEAR(rows[k - 7] / rows[k - 6], 2.0, 1e-12);
  }
  EXPECT_NEAR(rows[7] + rows[8] + rows[9], 13.0, 1e-12);

  // Sides by boundary number: inflow and outflow one per row, the two side walls one per
  // column, the cylinder 4 N.
  std::map<int, int> sides;
  for (const auto& b : m.bndry)
    for (int s : b)
      if (s != 0) ++sides[s];
  EXPECT_EQ(sides, (std::map<int, int>{{1, 10}, {2, 10}, {3, 54}, {4, 16}}));

  free_stream_runs(r, "wake.msh", 302, 20);
}

// The resolved wake with its inflow columns set too: 1.86, 3.71 and 7.43 D from the square
// out to the inflow 15 D upstream (2, 4, 8 scaled by 13/14), and dorun runs on it.
TEST(CylinderMesh, InflowColumnsFromTheirOption) {
  FlowRun r(kExamples, "cylinder");
  ASSERT_EQ(write_mesh(r, "--nside 4 --box -15 40 15 --inflow 1 0 2 --wake 1 13 1.25 --cross 1 0 2",
                       "wake.msh"),
            0)
      << r.file("errors.txt");
  const Mesh m = read_mesh(r.file("wake.msh"));
  ASSERT_EQ(m.elem_verts.size(), 312u);
  // Along the side wall y = 15 from x = -15: 7.43, 3.71, 1.86, then the square's 4 of 1.
  const std::vector<double> cols = cells_along(m, 0, 15.0);
  ASSERT_EQ(cols.size(), 28u);
  EXPECT_NEAR(cols[0], 52.0 / 7.0, 1e-12);
  EXPECT_NEAR(cols[1], 26.0 / 7.0, 1e-12);
  EXPECT_NEAR(cols[2], 13.0 / 7.0, 1e-12);
  EXPECT_NEAR(std::round(cols[0] * 100) / 100, 7.43, 1e-12);
  EXPECT_NEAR(std::round(cols[1] * 100) / 100, 3.71, 1e-12);
  EXPECT_NEAR(std::round(cols[2] * 100) / 100, 1.86, 1e-12);
  for (std::size_t k = 3; k < 20; ++k) EXPECT_NEAR(cols[k], 1.0, 1e-12) << k;
  // The scaling is told on stderr.
  EXPECT_TRUE(has_line(r.file("errors.txt"),
                       "make_cylinder_mesh: note: --inflow: growing cells of 2, 4, 8 scaled by "
                       "0.9286 to end at the box: 1.857, 3.714, 7.429"))
      << r.file("errors.txt");

  free_stream_runs(r, "wake.msh", 312, 5);
}

// Every value not used as given is told on stderr: a distance rounded to whole cells, kept
// cells cut at the box, kept cells spread to fill it; values used as given are not.
TEST(CylinderMesh, RoundedOrCutValuesAreToldOnStderr) {
  FlowRun r(kExamples, "cylinder");
  const struct {
    const char* options;
    const char* note;  // "": none
  } cases[] = {
      {"--wake 1 12.5 1.25",
       "make_cylinder_mesh: note: --wake: a distance of 12.5 is 12.5 cells of 1: 12 whole "
       "cells kept, to 12 from the square"},
      {"--box -5 40 5 --wake 1 40 1.25",
       "make_cylinder_mesh: note: --wake: the kept cells stop at the box, 38 from the square: "
       "38 cells in all"},
      {"--wake 1.1 13 1",
       "make_cylinder_mesh: note: --wake: 12 cells of 1.08333 fill the 13 to the box, in place "
       "of 1.1"},
      {"--cross 1 0 2",
       "make_cylinder_mesh: note: --cross: growing cells of 2 scaled by 1.5 to end at the box: "
       "3"},
      {"--wake 1 13 1", ""},
      {"--inflow 1 3 1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(write_mesh(r, c.options, "m.msh"), 0) << c.options << r.file("errors.txt");
    const std::string errors = r.file("errors.txt");
    if (*c.note == '\0')
      EXPECT_EQ(errors, "") << c.options;
    else
      EXPECT_TRUE(has_line(errors, c.note)) << c.options << "\n" << errors;
  }
}

// Cell lengths, distances and growths the writer cannot use are refused with a message.
TEST(CylinderMesh, UnusableWakeAndRowSettingsAreRefused) {
  FlowRun r(kExamples, "cylinder");
  for (const char* options :
       {"--wake 0 13 1.25", "--wake 1 -1 1.25", "--cross 1 1 0.5", "--inflow 1 0 0.7"}) {
    EXPECT_EQ(write_mesh(r, options, "bad.msh"), 2) << options;
    EXPECT_NE(r.file("errors.txt").find("needs a cell length above 0"), std::string::npos)
        << options << r.file("errors.txt");
  }
}

}  // namespace
