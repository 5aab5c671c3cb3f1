// SPDX-License-Identifier: GPL-2.0-or-later
// Node coordinates and the Semtex ASCII field file, written through the commands of a run
// started from a configuration: `meshpts` before and after `init` gives exactly the run's
// nodes; `save -h` gives a file that a reader following the Semtex layout takes back, with
// u = x, v = y, p = xy at every node in the Semtex order, on a one-element trapezoid and a
// four-element mesh whose elements start their vertex lists at different corners.
#include "output/mesh_export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/get_cfg_info.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

struct MeshCase {
  const char* name;
  std::vector<std::array<double, 2>> nodes;
  std::vector<std::array<int, 4>> elems;  // vertices from 1, counter-clockwise
};

// Element lines: number, four vertices, four boundary numbers (1, a wall, on every side
// that no other element has; 0 on the sides two elements share), 1.
std::string mesh_text(const MeshCase& c) {
  std::ostringstream s;
  s.precision(17);
  s << c.nodes.size() << '\n';
  for (std::size_t i = 0; i < c.nodes.size(); ++i)
    s << c.nodes[i][0] << ' ' << c.nodes[i][1] << ' ' << i + 1 << '\n';
  s << c.elems.size() << '\n';
  auto shared = [&](std::size_t e, int a, int b) {
    for (std::size_t o = 0; o < c.elems.size(); ++o)
      for (int k = 0; k < 4 && o != e; ++k)
        if (c.elems[o][k] == b && c.elems[o][(k + 1) % 4] == a) return true;
    return false;
  };
  for (std::size_t e = 0; e < c.elems.size(); ++e) {
    s << e + 1;
    for (int v : c.elems[e]) s << ' ' << v;
    for (int k = 0; k < 4; ++k)
      s << ' ' << (shared(e, c.elems[e][k], c.elems[e][(k + 1) % 4]) ? 0 : 1);
    s << " 1\n";
  }
  return s.str();
}

const MeshCase kMeshes[] = {
    {"trapezoid", {{0, 0}, {2, 0}, {1.5, 1}, {0.25, 1}}, {{1, 2, 3, 4}}},
    // A 3 x 1 box in 2 x 2 elements; elements 2 and 4 list their vertices from another
    // corner, so their first side runs along y or backwards along x.
    {"four_rotated",
     {{0, 0}, {1, 0}, {3, 0}, {0, 0.4}, {1, 0.4}, {3, 0.4}, {0, 1}, {1, 1}, {3, 1}},
     {{1, 2, 5, 4}, {3, 6, 5, 2}, {4, 5, 8, 7}, {9, 8, 5, 6}}},
};

class MeshExport : public SessionTest, public ::testing::WithParamInterface<MeshCase> {
 protected:
  void start(const MeshCase& c, int n) {
    write("box.msh", mesh_text(c));
    write("dorun.cfg", "mesh_file box.msh\ngvar_n " + std::to_string(n) +
                           "\ngvar_rkv 40\ngvar_dt 0.005\nbtag 1 vel 1 'x' 'y'\n"
                           "gvar_init_field 'x' 'y' 0.0 'x*y'\n");
    std::istringstream console;
    run_.input.set_output(log_);
    testing::internal::CaptureStdout();
    get_cfg_info(run_.state, run_.mesh, run_.cfg, run_.functions, run_.usrvars, run_.input,
                 run_.flow, console);
    testing::internal::GetCapturedStdout();
  }
  // Position of the node at parametric indices (i along vertex 1 -> 2, j along 1 -> 4)
  // of element e: the bilinear map of its straight-sided quadrilateral.
  std::array<double, 2> node(const MeshCase& c, int e, int i, int j, int n) const {
    const std::vector<double>& xi = run_.mesh.xi;
    EXPECT_EQ(int(xi.size()), n);
    const double a = (1 + xi[i]) / 2, b = (1 + xi[j]) / 2;
    const auto& v = c.elems[e];
    std::array<double, 2> r{};
    for (int k = 0; k < 2; ++k)
      r[k] = (1 - a) * (1 - b) * c.nodes[v[0] - 1][k] + a * (1 - b) * c.nodes[v[1] - 1][k] +
             a * b * c.nodes[v[2] - 1][k] + (1 - a) * b * c.nodes[v[3] - 1][k];
    return r;
  }
  std::ostringstream log_;
};

std::vector<std::string> file_lines(const std::string& name) {
  std::ifstream in(name);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::vector<double> reals_of(const std::string& line, std::size_t width = 25) {
  std::vector<double> v;
  for (std::size_t i = 0; i < line.size(); i += width)
    v.push_back(std::strtod(line.substr(i, width).c_str(), nullptr));
  return v;
}

// The mesh-point file holds the title line and one line per geometry node, its number
// and its coordinates to the last bit; the same before and after init.
void expect_mesh_points(const std::string& file, const Run& run) {
  const std::vector<std::string> lines = file_lines(file);
  const Geometry& g = run.mesh.geom;
  ASSERT_EQ(lines.size(), std::size_t(run.mesh.nglobal_x) + 1);
  EXPECT_EQ(lines[0],
            std::string(24, ' ') + "n" + std::string(24, ' ') + "x" + std::string(24, ' ') + "y");
  for (int k = 0; k < run.mesh.nglobal_x; ++k) {
    ASSERT_EQ(lines[k + 1].size(), 75u) << lines[k + 1];
    const std::vector<double> v = reals_of(lines[k + 1]);
    EXPECT_EQ(v[0], k + 1);
    EXPECT_EQ(v[1], g.global_x[k]) << "node " << k + 1;
    EXPECT_EQ(v[2], g.global_y[k]) << "node " << k + 1;
  }
}

TEST_P(MeshExport, MeshPointsAreTheRunsNodesBeforeAndAfterInit) {
  const MeshCase& c = GetParam();
  start(c, 5);
  std::string out = session("meshpts -F Before.dat\n");
  EXPECT_NE(out.find("     Writing mesh points to file \"Before.dat\".\n"), std::string::npos)
      << out;
  expect_mesh_points("Before.dat", run_);
  // Every element node of the run appears, at the bilinear position of its element.
  const MeshData& m = run_.mesh;
  for (int e = 0; e < m.nelem; ++e)
    for (int j = 0; j < m.nqdpts; ++j)
      for (int i = 0; i < m.nqdpts; ++i) {
        const int k = m.global_number[e * m.nperel + m.elem_num_map(j, i)];
        const auto x = node(c, e, i, j, m.nqdpts);
        EXPECT_NEAR(m.geom.global_x[k], x[0], 1e-14);
        EXPECT_NEAR(m.geom.global_y[k], x[1], 1e-14);
      }
  testing::internal::CaptureStdout();
  session("init\nmeshpts\nmeshpts\n");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(run_.state.initialised) << log_.str();
  expect_mesh_points("meshpts.dat", run_);  // written twice: replaced, not appended
}

TEST_P(MeshExport, SemtexFileReadsBackByItsLayout) {
  const MeshCase& c = GetParam();
  const int n = 6;
  start(c, n);
  testing::internal::CaptureStdout();
  session("init\n");
  testing::internal::GetCapturedStdout();
  run_.state.t = 0.25;
  const std::string out = session("save -h -f run.d/flow.dat\nsave -h -f flow.dat\n");
  // A dot in a directory name is no extension: the name goes into the missing directory,
  // which is refused.
  EXPECT_NE(out.find("     Error! Error opening file run.d/flow_semtex_ascii.dat. \"SAVE\" "
                     "routine terminating."),
            std::string::npos)
      << out;
  const std::vector<std::string> lines = file_lines("flow_semtex_ascii.dat");
  const int nel = int(c.elems.size());
  ASSERT_EQ(lines.size(), std::size_t(10 + nel * n * n));
  struct Header {
    const char* value;
    const char* label;
  };
  const std::string size =
      std::to_string(n) + " " + std::to_string(n) + " 1 " + std::to_string(nel);
  const Header header[] = {{"dorun.cfg", "Session"},
                           {nullptr, "Created"},
                           {size.c_str(), "Nr, Ns, Nz, Elements"},
                           {"0", "Step"},
                           {"0.25", "Time"},
                           {"0.0050000000000000001", "Time step"},
                           {"0.025000000000000001", "Kinematic viscosity"},
                           {"1", "Beta"},
                           {"uvwp", "Fields written"},
                           {"ASCII", "Format"}};
  for (int i = 0; i < 10; ++i) {
    ASSERT_GE(lines[i].size(), 26u);
    EXPECT_EQ(lines[i].substr(26), header[i].label);
    const std::string value = lines[i].substr(0, 25);
    if (header[i].value) EXPECT_EQ(std::string(trim(value)), header[i].value) << i;
    EXPECT_NE(value[0], ' ') << "left-justified: " << lines[i];
  }
  EXPECT_EQ(std::atof(lines[4].c_str()), 0.25);
  EXPECT_EQ(std::atof(lines[6].c_str()), 1.0 / 40);
  for (int e = 0; e < nel; ++e)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const std::string& line = lines[10 + (e * n + j) * n + i];
        ASSERT_EQ(line.size(), 100u) << line;
        const std::vector<double> v = reals_of(line);
        const auto x = node(c, e, i, j, n);
        EXPECT_NEAR(v[0], x[0], 1e-12) << "element " << e + 1 << " node " << i << ", " << j;
        EXPECT_NEAR(v[1], x[1], 1e-12) << "element " << e + 1 << " node " << i << ", " << j;
        EXPECT_EQ(v[2], 0.0);
        EXPECT_NEAR(v[3], x[0] * x[1], 1e-12) << "element " << e + 1;
      }
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshExport, ::testing::ValuesIn(kMeshes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExportReal, WideExponentsKeepTheirE) {
  struct Case {
    double x;
    const char* text;
  };
  for (const Case c :
       {Case{1.0, "   1.0000000000000000    "}, Case{1.5e-5, "  0.15000000000000000E-04"},
        Case{0.05, "  0.50000000000000003E-01"}, Case{0.0, "   0.0000000000000000    "},
        Case{-2.5e-150, "-0.24999999999999999E-149"}, Case{3e200, " 0.29999999999999999E+201"}})
    EXPECT_EQ(export_real(c.x), c.text) << c.x;
}

}  // namespace
}  // namespace dorun
