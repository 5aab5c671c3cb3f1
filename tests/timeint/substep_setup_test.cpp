// SPDX-License-Identifier: GPL-2.0-or-later
// The substep inputs taken from a Run after the solver preparation: a pressure substep
// and a viscous substep through them reproduce exact polynomial solutions on a channel
// with Dirichlet boundaries, and the symmetry view leaves a field without symmetry sides
// unchanged.
#include "timeint/substep_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "../operators/op_test_mesh.hpp"
#include "../operators/solver_test_mesh.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "timeint/ti_coeffs.hpp"

namespace {

struct PreparedRun {
  dorun::Run run;
  optest::ParamCsr pc;
  dorun::SpatialDerivsInput sd_in;
  dorun::LeInput le;

  PreparedRun() {
    // Velocity and pressure Dirichlet on every side of a 3 x 2 channel.
    run.mesh = sptest::channel(3, 2, 5, {11, 11, 11, 11});
    run.state.dt = 0.05;
    run.state.rkv = 20.0;
    optest::build_param_csr(pc, run.mesh);
    sd_in.dxi_csr = pc.views;
    sd_in.metrics = dorun::inverse_metrics_of(run.mesh);
    sd_in.local_x = run.mesh.geom.local_x;
    sd_in.local_y = run.mesh.geom.local_y;
    le.dt = run.state.dt;
    le.rkv = run.state.rkv;
    for (int v = 0; v < 5; ++v) {
      const dorun::VarNumbering& f = run.mesh.var_bmaps.field(v == 0 ? 3 : v - 1);
      le.counts[v] = {f.nhomog, f.ndirichlet, f.nhomog_axis, f.ndirichlet_axis};
    }
    std::ostringstream out;
    dorun::make_inv_matrices(run.solver, run.ops, run.mesh, {&sd_in, &le, 1}, out);
    dorun::make_normal_vector_2d(run.normals, run.mesh);
    dorun::make_bc_lists(run.bc_lists, run.mesh, run.normals, false);
    dorun::alloc_flow_vectors(run.flow, run.mesh, run.state);
  }
  std::vector<double> sample(std::span<const int> gnum, int n,
                             const std::function<double(double, double)>& f) const {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < gnum.size(); ++i)
      v[gnum[i]] = f(run.mesh.geom.local_x[i], run.mesh.geom.local_y[i]);
    return v;
  }
};

TEST(SubstepSetup, PressureAndViscousSubstepsFromARun) {
  PreparedRun pr;
  dorun::Run& run = pr.run;
  const dorun::MeshData& m = run.mesh;
  auto p_ex = [](double x, double y) { return x * x * y - y * y * y / 3.0 + x; };
  auto px = [](double x, double y) { return 2 * x * y + 1.0; };
  auto py = [](double x, double y) { return x * x - y * y; };
  const double dt = run.state.dt;
  std::vector<double> u =
      pr.sample(m.global_number_u, m.nglobal_u, [&](double x, double y) { return dt * px(x, y); });
  std::vector<double> v =
      pr.sample(m.global_number_v, m.nglobal_v, [&](double x, double y) { return dt * py(x, y); });
  std::vector<double>& p = *run.flow.p_g;
  p = pr.sample(m.global_number_p, m.nglobal_p, p_ex);
  const std::vector<double> p_exact = p;
  dorun::PressureSubstep ps = dorun::pressure_substep(run.state, dorun::mesh_solve_of(run),
                                                      dorun::problem_of(run), run.flow);
  ps.high_order_pbc = false;  // every pressure node Dirichlet: nothing listed anyway
  dorun::PressureWork pw;
  dorun::pressure_from_poisson_2d(ps, u, v, p, pw);
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], p_exact[i], 1e-10);
  for (double x : u) EXPECT_NEAR(x, 0.0, 1e-10);
  for (double x : v) EXPECT_NEAR(x, 0.0, 1e-10);

  // Viscous substep of u: s^ = gamma0 s - (dt / rkv) lap s returns s.
  auto s = [](double x, double y) { return x * x * y * y - x * y + 0.5; };
  auto lap = [](double x, double y) { return 2 * y * y + 2 * x * x; };
  const double g0 = dorun::kTigamma0[run.state.ti_order];
  const std::vector<double> hat = pr.sample(
      m.global_number_u, m.nglobal_u,
      [&](double x, double y) { return g0 * s(x, y) - (dt / run.state.rkv) * lap(x, y); });
  std::vector<double>& next = run.flow.u.g3();
  next = pr.sample(m.global_number_u, m.nglobal_u, s);
  const std::vector<double> s_exact = next;
  for (int j = 0; j < m.var_bmaps.u.nhomog; ++j) next[j] = 0.0;
  dorun::DiffusionWork dw;
  dorun::diffusion_stat_cond_vel(
      dorun::velocity_diffusion_substep(run.state, dorun::mesh_solve_of(run),
                                        dorun::problem_of(run), run.flow, dorun::BcField::u),
      hat, next, dw);
  for (std::size_t i = 0; i < next.size(); ++i) EXPECT_NEAR(next[i], s_exact[i], 1e-10);

  std::vector<double> uu = s_exact, vv = pr.sample(m.global_number_v, m.nglobal_v, s);
  dorun::symmetry_bndry_correction_2d(dorun::symmetry_data(run.state, dorun::mesh_ops_of(run)), uu,
                                      vv);
  for (std::size_t i = 0; i < uu.size(); ++i) EXPECT_NEAR(uu[i], s_exact[i], 1e-13);
}

}  // namespace
