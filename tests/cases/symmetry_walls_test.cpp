// SPDX-License-Identifier: GPL-2.0-or-later
// Symmetry walls (`vel 5`) in time, through the dorun binary: a decaying array of vortices,
//   u = cos x cos y F, v = sin x sin y F (, w = 0), F = exp(-2 t / Re),
// has no flow across the lines x = +-pi/2, y = 0 and y = pi, nor vorticity along them, so
// it is an exact flow of a box bounded by symmetry walls there. Started from its exact
// history, a third-order run converges at third order: the L2 error falls eightfold when
// the step is halved (3.7e-7 at dt 0.1 in the planar box at t = 0.5): the viscous solves
// hold the normal velocity at zero on such walls, where a zero normal gradient with the
// wall nodes mended after the solves converges at order 0.8.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"

namespace {

using dorun::testing::FlowRun;
using std::numbers::pi;

struct SymmetryCase {
  const char* name;
  std::string mesh;
  std::string x, y;      // the flow's coordinates in the mesh's (the box shifted)
  bool dirichlet_sides;  // the sides x = +-pi/2 hold the exact (moving) velocity instead
  int n;                 // gvar_n
  bool three_d;          // w is solved (and must stay 0)
};

std::vector<SymmetryCase> cases() {
  const double h = pi / 2;
  const std::string shift = "1.5707963267948966";
  return {
      // Symmetry sides all round, the bottom one on y = 0.
      {"planar", dorun::testing::rect_mesh(-h, h, 2, 0.0, pi, 2), "x", "y", false, 11, false},
      // A box across y = 0 between symmetry walls y = -pi/2 and pi/2, the sides x = +-pi/2
      // that meet them holding the exact velocity.
      {"mixed", dorun::testing::rect_mesh(-h, h, 2, -h, h, 2), "x", "(y+" + shift + ")", true, 11,
       false},
      // The planar box over 0 < z < 1 with symmetry faces all round (w held at 0).
      {"box_3d", dorun::testing::box_mesh(pi, pi, 1.0, 2, 2, 1), "(x-" + shift + ")", "y", false,
       10, true},
  };
}

// The L2 error of the velocity at t = 0.5 after a run of step dt from the exact history.
double l2_error(const SymmetryCase& c, double dt) {
  FlowRun r("taylor_green");
  std::ofstream(r.dir() / "box.msh") << c.mesh;
  const std::string u = "cos(" + c.x + ")*cos(" + c.y + ")",
                    v = "sin(" + c.x + ")*sin(" + c.y + ")";
  std::ostringstream cfg;
  cfg << "mesh_file box.msh\ngvar_n " << c.n << "\ngvar_rkv 10\ngvar_dt 0.1\n"
      << "gvar_usrvar ff 'exp(-2*t/rkv)'\n";
  for (int b = 1; b <= (c.three_d ? 6 : 4); ++b) {
    const bool side = b == 2 || b == 4;
    cfg << "btag " << b << " vel "
        << (c.dirichlet_sides && side ? "1 '" + u + "*ff' '" + v + "*ff'" : std::string("5"))
        << "\n";
  }
  cfg << "gvar_init_field '" << u << "*ff' '" << v << "*ff' 0.0 '-(cos(2*" << c.x << ")-cos(2*"
      << c.y << "))*ff*ff/4'\n";
  std::ofstream(r.dir() / "dorun.cfg") << cfg.str();
  const int steps = int(std::lround(0.5 / dt));
  const std::string f = "*exp(-2*t/10)";
  const std::string err =
      "(u-" + u + f + ")^2+(v-" + v + f + ")^2" + (c.three_d ? std::string("+w^2") : "");
  std::ostringstream cmd;
  cmd << "dt " << dt << "\ninit\nstep " << steps << "\nint -u '" << err << "'\n";
  const std::string out = r.run(cmd.str());
  EXPECT_EQ(r.status(), 0) << out;
  const std::vector<double> row = r.last_row("integral.dat");
  EXPECT_EQ(row.size(), 2u) << out;
  if (row.size() != 2u) return 0.0;
  EXPECT_NEAR(row[0], 0.5, 1e-12);
  return std::sqrt(row[1]);
}

class SymmetryWalls : public testing::TestWithParam<SymmetryCase> {};

TEST_P(SymmetryWalls, ExactFlowConvergesAtThirdOrder) {
  const SymmetryCase& c = GetParam();
  const double e1 = l2_error(c, 0.1), e2 = l2_error(c, 0.05);
  EXPECT_LT(e1, 2e-6) << e1;
  EXPECT_GT(e1 / e2, 7.0) << e1 << " " << e2;
  EXPECT_LT(e1 / e2, 9.0) << e1 << " " << e2;
}

INSTANTIATE_TEST_SUITE_P(Boxes, SymmetryWalls, testing::ValuesIn(cases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
