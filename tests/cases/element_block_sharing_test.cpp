// SPDX-License-Identifier: GPL-2.0-or-later
// Elements whose operators agree share one stored set of condensed blocks: every element of
// the uniform 16 x 16 box, and the elements of one shape in the graded 12 x 12 cavity mesh;
// the blocks no element reads are not kept.
// Kovasznay flow (an exact steady solution) integrated from the exact field stays on it
// as closely with the shared blocks as with each element's own: the two runs differ by
// the rounding of the operators only, far below the discretisation error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cases/readme_figures.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/solver_prep.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

// The Kovasznay case's configuration on a mesh of bench/cases (copied here) at n nodes.
std::string kovasznay_cfg(const std::string& folder, const std::string& mesh, int n) {
  fs::copy_file(fs::path(DORUN_SOURCE_DIR) / "bench" / "cases" / folder / mesh, mesh,
                fs::copy_options::overwrite_existing);
  std::ifstream in(fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "kovasznay" / "dorun.cfg");
  std::string all, line;
  while (std::getline(in, line)) {
    if (line.rfind("mesh_file ", 0) == 0) line = "mesh_file " + mesh;
    if (line.rfind("gvar_n ", 0) == 0) line = "gvar_n " + std::to_string(n);
    all += line + "\n";
  }
  return all;
}

// Blocks of field slot 0 the run keeps for operator var (p, u): one per element without
// sharing.
int stored_blocks(const dorun::Run& run, int var) {
  const std::vector<std::size_t>& first = run.solver.lc_inv[var].slot_first;
  return first.empty() ? run.solver.lc_inv[var].nelem : int(first[1] - first[0]);
}

// Largest error of u and v at the nodes against the exact flow.
double kovasznay_error(dorun::Run& run) {
  const double la = 20.0 - std::sqrt(400.0 + 4.0 * M_PI * M_PI);
  const MeshData& m = run.mesh;
  double err = 0.0;
  for (std::size_t l = 0; l < m.global_number_u.size(); ++l) {
    const double x = m.geom.local_x[l] - 0.5, y = m.geom.local_y[l] - 0.5;
    const double u = 1.0 - std::exp(la * x) * std::cos(2 * M_PI * y);
    const double v = la / (2 * M_PI) * std::exp(la * x) * std::sin(2 * M_PI * y);
    err = std::max(err, std::abs(run.flow.u.g3()[m.global_number_u[l]] - u));
    err = std::max(err, std::abs(run.flow.v.g3()[m.global_number_v[l]] - v));
  }
  return err;
}

// Distinct element shapes of a mesh of rectangles aligned with the axes: sizes (hx, hy),
// and aspect ratios hx / hy, each to nine digits (a mesh's rounding lies far below).
struct Shapes {
  int sizes = 0, ratios = 0;
};

Shapes distinct_shapes(const MeshData& m) {
  std::set<std::pair<long long, long long>> sizes;
  std::set<long long> ratios;
  auto digits = [](double v) { return std::llround(v * 1e9); };
  for (int e = 0; e < m.nelem; ++e) {
    const auto x = m.geom.local_x.begin() + std::ptrdiff_t(e) * m.nperel;
    const auto y = m.geom.local_y.begin() + std::ptrdiff_t(e) * m.nperel;
    const auto [x0, x1] = std::minmax_element(x, x + m.nperel);
    const auto [y0, y1] = std::minmax_element(y, y + m.nperel);
    sizes.emplace(digits(*x1 - *x0), digits(*y1 - *y0));
    ratios.insert(digits((*x1 - *x0) / (*y1 - *y0)));
  }
  return {int(sizes.size()), int(ratios.size())};
}

struct MeshCase {
  const char* name;
  const char* folder;
  const char* mesh;
  int nelem;
};

class ElementBlockSharing : public SessionTest, public ::testing::WithParamInterface<MeshCase> {
 protected:
  // Reads the configuration into another run, as read_cfg does into run_.
  void read_cfg_into(dorun::Run& run, const std::string& text) {
    write("dorun.cfg", text);
    std::istringstream console;
    run.input.set_output(cfg_log_);
    get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input, run.flow,
                 console);
  }
};

// The Helmholtz operators of the velocity depend on an element's size, the Laplacian of
// the pressure only on its aspect ratio (it is scale-free in the plane): the elements
// share blocks by exactly those classes. The Kovasznay flow, the exact velocity held on
// the boundary of either mesh, then stays on the exact solution as closely as with every
// element's own blocks, and the two runs differ by rounding only.
TEST_P(ElementBlockSharing, ElementsShareByShapeAndKeepTheExactFlow) {
  const MeshCase& c = GetParam();
  const std::string cfg = kovasznay_cfg(c.folder, c.mesh, 7);
  ::testing::internal::CaptureStdout();  // the factorisations' reports
  read_cfg(cfg);
  session("init\n");
  dorun::Run own;  // every element with its own blocks
  own.solver.share_element_blocks = false;
  read_cfg_into(own, cfg);
  session_on(own, "init\n");
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(run_.mesh.nelem, c.nelem);
  const Shapes shapes = distinct_shapes(run_.mesh);
  EXPECT_EQ(stored_blocks(run_, kVarU), shapes.sizes);
  EXPECT_EQ(stored_blocks(run_, kVarP), shapes.ratios);
  EXPECT_LT(shapes.sizes, c.nelem / 3);
  for (int var : {kVarP, kVarU}) EXPECT_EQ(stored_blocks(own, var), c.nelem);
  EXPECT_LT(run_.solver.lc_inv[kVarU].a.size() * 3, own.solver.lc_inv[kVarU].a.size());
  session("step 50\n");
  session_on(own, "step 50\n");
  const double shared_err = kovasznay_error(run_), own_err = kovasznay_error(own);
  EXPECT_LT(shared_err, 1e-6);
  EXPECT_GT(own_err, 1e-9);
  EXPECT_NEAR(shared_err, own_err, 1e-11);
  const MeshData& m = run_.mesh;
  double diff = 0.0;
  for (int i = 0; i < m.nglobal_u; ++i) {
    diff = std::max(diff, std::abs(run_.flow.u.g3()[i] - own.flow.u.g3()[i]));
    diff = std::max(diff, std::abs(run_.flow.v.g3()[i] - own.flow.v.g3()[i]));
  }
  for (int i = 0; i < m.nglobal_p; ++i)
    diff = std::max(diff,
                    std::abs((*run_.flow.p_g)[std::size_t(i)] - (*own.flow.p_g)[std::size_t(i)]));
  EXPECT_LT(diff, 1e-11);
  if (c.nelem == 256) {
    EXPECT_TRUE(
        dorun::testing::says(dorun::testing::readme("CONTRIBUTING.md"),
                             "by less than 1e-11 over 50 steps on a 16 x 16 Kovasznay box"));
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, ElementBlockSharing,
                         ::testing::Values(MeshCase{"uniform_box", "kovasznay", "box16.msh", 256},
                                           MeshCase{"graded_cavity", "cavity", "cavity12.msh",
                                                    144}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorun
