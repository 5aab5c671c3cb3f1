// SPDX-License-Identifier: GPL-2.0-or-later
// Stages of the three-dimensional pressure substep on one affine hexahedron against
// exact values: divergence right-hand side, gradient correction, outlet terms of a
// linear pressure and the high-order condition of a known vorticity.
#include <gtest/gtest.h>

#include <cmath>

#include "hex_problem.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/ti_pressure.hpp"

namespace {

using substep_test::Hex;

struct Hex3dPressure {
  Hex h{5, {}};
  dorun::PressureSubstep ps;
  dorun::BcList list;  // one listed node with the weighted normal (1, 2, 3)
  std::vector<double> zero, adv;

  Hex3dPressure() {
    ps.mesh = &h.m;
    ps.sd = &h.sd;
    ps.we = h.we;
    ps.local_x = h.x;
    ps.local_y = h.y;
    ps.local_z = h.z;
    ps.inv_mg_u = ps.inv_mg_v = ps.inv_mg_w = h.inv_mg;
    ps.dt = 0.1;
    ps.rkv = 20.0;
    list.n = 1;
    list.indx_el = {h.m.elem_num_map(0, 2, 0)};
    list.nml_x = {1.0};
    list.nml_y = {2.0};
    list.nml_z = {3.0};
    // The node's boundary sides all belong to the one element.
    list.side_start = {0, 1};
    list.side_el = list.indx_el;
    list.side_elems = {0};
    list.side_nml_x = list.nml_x;
    list.side_nml_y = list.nml_y;
    list.side_nml_z = list.nml_z;
    zero.assign(h.m.nperel, 0.0);
    adv.assign(h.m.nperel, 1.0);
  }
};

TEST(Pressure3d, DivergenceRightHandSide) {
  for (bool parallel : {false, true}) {
    Hex3dPressure t;
    t.ps.elem_loop_parallel = parallel;
    const int np = t.h.m.nperel;
    std::vector<double> u(np), v(np), w(np), rhs(np, 0.0);
    for (int k = 0; k < np; ++k) {
      u[k] = t.h.x[k] * t.h.x[k];
      v[k] = t.h.y[k] * t.h.z[k];
      w[k] = t.h.x[k] * t.h.z[k];
    }
    dorun::pressure_divergence_rhs(t.ps, u, v, w, rhs);
    for (int k = 0; k < np; ++k)
      EXPECT_NEAR(rhs[k], -t.h.we[k] * (3 * t.h.x[k] + t.h.z[k]) / t.ps.dt, 1e-11);
  }
}

TEST(Pressure3d, LinearPressureCorrectionAndOutletTerm) {
  Hex3dPressure t;
  const int np = t.h.m.nperel;
  std::vector<double> p(np), u(np, 1.0), v(np, 2.0), w(np, 3.0), rhs(np, 0.0);
  for (int k = 0; k < np; ++k) p[k] = 1.5 * t.h.x[k] - 0.5 * t.h.y[k] + 2.0 * t.h.z[k];
  dorun::PressureWork work;
  dorun::pressure_velocity_correction(t.ps, p, u, v, w, work);
  for (int k = 0; k < np; ++k) {
    EXPECT_NEAR(u[k], 1.0 - t.ps.dt * 1.5, 1e-12);
    EXPECT_NEAR(v[k], 2.0 + t.ps.dt * 0.5, 1e-12);
    EXPECT_NEAR(w[k], 3.0 - t.ps.dt * 2.0, 1e-12);
  }
  t.ps.poutletbc = t.list;
  dorun::pressure_outlet_terms(t.ps, p, rhs, work);
  for (int k = 0; k < np; ++k)
    EXPECT_NEAR(rhs[k], k == t.list.indx_el[0] ? 1.5 - 1.0 + 6.0 : 0.0, 1e-11);
}

// Levels u = 0, v = x^2, w = 0: omega = (0, 0, 2x), -nu curl omega = (0, 2 nu, 0); equal
// levels give no time derivative, so the listed node receives nml . (A + lsol).
TEST(Pressure3d, HighOrderConditionOfAKnownVorticity) {
  Hex3dPressure t;
  const int np = t.h.m.nperel;
  std::vector<double> vx2(np), rhs(np, 0.0);
  for (int k = 0; k < np; ++k) vx2[k] = t.h.x[k] * t.h.x[k];
  t.ps.u_lev = t.ps.w_lev = {t.zero, t.zero, t.zero};
  t.ps.v_lev = {vx2, vx2, vx2};
  t.ps.adv_u_rhs = t.ps.adv_v_rhs = t.ps.adv_w_rhs = t.adv;
  t.ps.ti_order = 3;
  t.ps.pbc = t.list;
  dorun::PressureWork work;
  dorun::pressure_high_order_terms(t.ps, rhs, work);
  const double nu = 1.0 / t.ps.rkv;
  for (int k = 0; k < np; ++k) {
    EXPECT_NEAR(work.lsol_x[k], 0.0, 1e-10);
    EXPECT_NEAR(work.lsol_y[k], 2.0 * nu, 1e-10);
    EXPECT_NEAR(work.lsol_z[k], 0.0, 1e-10);
  }
  EXPECT_NEAR(rhs[t.list.indx_el[0]], 1.0 + 2.0 * (1.0 + 2.0 * nu) + 3.0, 1e-10);
}

}  // namespace
