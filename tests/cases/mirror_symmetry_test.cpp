// SPDX-License-Identifier: GPL-2.0-or-later
// Mirror symmetry of Stokes flows driven by a lid whose velocity is odd about the middle
// of the lid, u = sin(2 pi x): the flow is odd in u and even in v (and w) about x = 1/2, and
// in the cube also even in u, w and odd in v about y = 1/2, so u = 0 on x = 1/2 and the
// spanwise velocity v = 0 on y = 1/2. On 3 x 3 (x 3) elements the wall pressure nodes of
// the high-order pressure condition are shared by elements on both sides of the mirror
// plane: the fields must be mirror images to round-off, and must not depend on the order
// in which the mesh file lists the elements.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cases/rect_mesh.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

// The mesh file with its element lines in reverse order (numbers kept in file order).
std::string reversed_elements(const std::string& mesh) {
  std::istringstream in(mesh);
  std::string line, head;
  std::getline(in, line);
  const int nnodes = std::stoi(line);
  head = line + "\n";
  for (int i = 0; i < nnodes; ++i) {
    std::getline(in, line);
    head += line + "\n";
  }
  std::getline(in, line);
  const int nel = std::stoi(line);
  head += line + "\n";
  std::vector<std::string> els(nel);
  for (auto& e : els) {
    std::getline(in, e);
    e = e.substr(e.find(' '));  // drop the element number
  }
  for (int k = 0; k < nel; ++k) head += std::to_string(k + 1) + els[nel - 1 - k] + "\n";
  return head;
}

// One velocity component as a map from node position (rounded to 1e-9) to value.
using NodeValues = std::map<std::array<long long, 3>, double>;

NodeValues node_values(const dorun::Run& run, int comp) {
  const MeshData& m = run.mesh;
  const std::vector<int>& gn = comp == 0   ? m.global_number_u
                               : comp == 1 ? m.global_number_v
                                           : m.global_number_w;
  const TimeLevels& f = comp == 0 ? run.flow.u : comp == 1 ? run.flow.v : run.flow.w;
  NodeValues vals;
  for (std::size_t i = 0; i < std::size_t(m.nelemental); ++i) {
    const double z = m.ndimension == 3 ? m.geom.local_z[i] : 0.0;
    const std::array<long long, 3> key = {std::llround(m.geom.local_x[i] * 1e9),
                                          std::llround(m.geom.local_y[i] * 1e9),
                                          std::llround(z * 1e9)};
    vals[key] = (*f.g[3])[gn[i]];
  }
  return vals;
}

// Largest |value(mirror of node) - sign * value(node)|, mirrored across coordinate `axis`
// of the unit box, and the largest |value|.
std::pair<double, double> mirror_defect(const NodeValues& vals, int axis, double sign) {
  double worst = 0.0, size = 0.0;
  for (const auto& [key, v] : vals) {
    std::array<long long, 3> image = key;
    image[axis] = 1000000000LL - key[axis];
    const auto it = vals.find(image);
    EXPECT_NE(it, vals.end());
    if (it == vals.end()) continue;
    worst = std::max(worst, std::fabs(it->second - sign * v));
    size = std::max(size, std::fabs(v));
  }
  return {worst, size};
}

class MirrorSymmetry : public SessionTest {
 protected:
  // Stokes flow (no advection) at time order 2 over `steps` steps.
  void run_stokes(dorun::Run& run, const std::string& mesh, bool three_d, int steps) {
    write("box.msh", mesh);
    std::string cfg = "mesh_file box.msh\ngvar_n 5\ngvar_rkv 10\ngvar_dt 0.01\n";
    if (three_d) {
      for (int b = 1; b <= 5; ++b) cfg += "btag " + std::to_string(b) + " vel 1 0.0 0.0 0.0\n";
      cfg +=
          "btag 6 vel 1 'sin(6.283185307179586*x)*4*y*(1-y)' 0.0 0.0\ngvar_init_field 0.0 0.0 0.0 "
          "0.0\n";
    } else {
      cfg +=
          "btag 1 vel 1 0.0 0.0\nbtag 2 vel 1 0.0 0.0\nbtag 3 vel 1 'sin(6.283185307179586*x)' "
          "0.0\n"
          "btag 4 vel 1 0.0 0.0\ngvar_init_field 0.0 0.0 0.0\n";
    }
    write("dorun.cfg", cfg);
    std::istringstream none;
    std::ostringstream log;
    run.input.set_output(log);
    get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input, run.flow,
                 none);
    const std::string out =
        session_on(run, "advect\norder 2\ninit\nstep " + std::to_string(steps) + "\n");
    ASSERT_TRUE(run.state.initialised) << out;
    ASSERT_NEAR(run.state.t, steps * 0.01, 1e-12) << out;
  }
};

TEST_F(MirrorSymmetry, SquareLidFlowIsMirrorSymmetricWhateverTheElementOrder) {
  const std::string mesh = testing::rect_mesh(0, 1, 3, 0, 1, 3);
  run_stokes(run_, mesh, false, 6);
  const NodeValues u = node_values(run_, 0), v = node_values(run_, 1);
  dorun::Run reversed;
  run_stokes(reversed, reversed_elements(mesh), false, 6);
  const NodeValues ur = node_values(reversed, 0), vr = node_values(reversed, 1);
  const auto [du, su] = mirror_defect(u, 0, -1.0);
  const auto [dv, sv] = mirror_defect(v, 0, 1.0);
  ASSERT_GT(su, 0.1);
  EXPECT_LT(du, 1e-13 * su);
  EXPECT_LT(dv, 1e-13 * su);
  double change = 0.0;
  for (const auto& [key, val] : u) change = std::max(change, std::fabs(ur.at(key) - val));
  for (const auto& [key, val] : v) change = std::max(change, std::fabs(vr.at(key) - val));
  EXPECT_LT(change, 1e-13 * su);
}

TEST_F(MirrorSymmetry, CubeLidFlowIsMirrorSymmetricInBothDirections) {
  run_stokes(run_, testing::box_mesh(1, 1, 1, 3, 3, 3), true, 4);
  const NodeValues u = node_values(run_, 0), v = node_values(run_, 1), w = node_values(run_, 2);
  const double su = mirror_defect(u, 0, -1.0).second;
  ASSERT_GT(su, 0.1);
  // Across x = 1/2: u odd, v and w even; across y = 1/2: v odd, u and w even.
  EXPECT_LT(mirror_defect(u, 0, -1.0).first, 1e-13 * su);
  EXPECT_LT(mirror_defect(v, 0, 1.0).first, 1e-13 * su);
  EXPECT_LT(mirror_defect(w, 0, 1.0).first, 1e-13 * su);
  EXPECT_LT(mirror_defect(u, 1, 1.0).first, 1e-13 * su);
  EXPECT_LT(mirror_defect(v, 1, -1.0).first, 1e-13 * su);
  EXPECT_LT(mirror_defect(w, 1, 1.0).first, 1e-13 * su);
}

}  // namespace
}  // namespace dorun
