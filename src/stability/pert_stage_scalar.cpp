// SPDX-License-Identifier: GPL-2.0-or-later
// The perturbation step's scalar substep and its transpose: the scalar's estimate, its
// advection about the base flow with the coupling -u'.grad S to the velocity estimate, its
// intermediate field of the scalar's order, the radius factor of an axisymmetric run, and
// the Helmholtz solve with homogeneous Dirichlet values (the axis too off wavenumber 0).
// The forward step takes it before the velocity's explicit terms, which read the new
// scalar through the buoyancy (the body forces' stage).
#include "config/config_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/level_history.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

using namespace pert_stage;

bool scalar_acts(const PertStepCall& c) {
  return c.state.scalar_active;
}

void scalar_forward(PertStepCall& c) {
  const RunState& st = c.state;
  const MeshData& mesh = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  SolverPrep& solver = c.mesh_solve.solver;
  PertFields& pf = c.fields.pert;
  PertStepWork& w = c.w;
  const int k = c.k, parts = st.wvel_active ? 2 : 1;
  const std::size_t ns = std::size_t(mesh.nglobal_s);
  PertLevels* level[2] = {&pf.sp, &pf.sp_imag};
  for (int q = 0; q < parts; ++q) estimate(*level[q], k, c.q_s);
  for (int q = 0; q < 2; ++q) {
    const std::size_t rows = q < parts ? ns : 0;
    w.fs[q].resize(rows);
    w.s_gi[q].resize(rows);
  }
  const PertScalarBase base{c.u_est, c.v_est, c.w_est, c.s_est};
  const PertScalarPart re{pf.up.g[3].col(k), pf.vp.g[3].col(k), pf.sp.g[3].col(k)};
  if (parts == 2) {
    const PertScalarPart im{pf.up_imag.g[3].col(k), pf.vp_imag.g[3].col(k), pf.sp_imag.g[3].col(k)};
    advection_rhs_2d_pert_scalar(st, c.mesh_solve, base, re, &im, c.m, w.fs[0], w.fs[1],
                                 c.forward_equations, w.elem);
  } else {
    advection_rhs_2d_pert_scalar(st, c.mesh_solve, base, re, nullptr, c.m, w.fs[0], Span(),
                                 c.forward_equations, w.elem);
  }
  // The adjoint scalar carries the transpose of the buoyancy, read from the velocity estimate.
  if (!c.forward_equations && st.bouss_active) {
    const PertLevels* u[2] = {&pf.up, &pf.up_imag};
    for (int q = 0; q < parts; ++q)
      add_adjoint_buoyancy(c.mesh_solve, st.bouss_sign * st.bouss_coeff, u[q]->g[3].col(k),
                           w.fs[q]);
  }
  const CondensedSystem sys = condensed_system(mesh, ops, solver, kVarS, k);
  const double coef = pert_scalar_coef(c.problem.cfg.scalar_diff, c.dt);
  for (int q = 0; q < parts; ++q) {
    intermediate(*level[q], k, c.q_s, c.dt, w.fs[q], w.s_gi[q]);
    if (st.axisymmetric)
      for (std::size_t i = 0; i < ns; ++i) w.s_gi[q][i] *= ops.radial.radius_s[i];
  }
  // Both parts share the operator: one solve of two columns.
  std::array<HelmholtzColumn, 2> cols;
  for (int q = 0; q < parts; ++q) {
    const Span s3 = level[q]->g[3].col(k);
    zero_rows(s3, sys.sizes.nmh, sys.sizes.nbndry_glbl);
    cols[q] = {w.s_gi[q], s3, solver.inv_mg_s,
               st.axisymmetric ? CSpan(ops.radial.radius_s) : CSpan()};
  }
  double solve_time = 0.0;
  order_q_solve(sys, std::span(cols).first(parts), coef, c.q_s, st.ti_order_s, c.split, solve_time,
                w);
  add_atomic(c.timers.time_solve_diff, solve_time);
}

// Given the adjoint of the new scalar (the buoyancy's transpose already in it), part by
// part (with swirl the real part with the first set, the imaginary with the second): the
// solve and the combination of the levels, then the advection transposed element by
// element into the levels' adjoints through the estimate, the wavenumber term i m rho W s'
// node by node from each part into the other, and the coupling's transpose -s* grad S into
// the velocity estimate's adjoint of the part's set.
void scalar_transposed(PertStepCall& c) {
  const MeshData& me = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  SolverPrep& solver = c.mesh_solve.solver;
  const RunState& st = c.state;
  PertStepWork& w = c.w;
  const ElementDerivatives& d = *c.d;
  const int np = me.nperel, qs = c.q_s, parts = st.wvel_active ? 2 : 1;
  const std::size_t ns = std::size_t(me.nglobal_s);
  const RadialArrays& ra = ops.radial;
  std::vector<double>* g = w.s_gi;
  {
    const CondensedSystem sys = condensed_system(me, ops, solver, kVarS, c.k);
    std::array<HelmholtzColumn, 2> cols;
    for (int q = 0; q < parts; ++q) {
      fill0(g[q], ns);
      cols[q] = {(*c.c3)[q].s, g[q], solver.inv_mg_s,
                 st.axisymmetric ? CSpan(ra.radius_s) : CSpan()};
    }
    double solve_time = 0.0;
    order_q_solve(sys, std::span(cols).first(parts),
                  pert_scalar_coef(c.problem.cfg.scalar_diff, c.dt), qs, st.ti_order_s, c.split,
                  solve_time, w);
    add_atomic(c.timers.time_solve_diff, solve_time);
  }
  const double alpha[3] = {kTialpha0[qs], kTialpha1[qs], kTialpha2[qs]};
  const double beta[3] = {kTibeta0[qs], kTibeta1[qs], kTibeta2[qs]};
  for (int q = 0; q < parts; ++q) {
    // The radius factor of an axisymmetric run's intermediate scalar.
    if (st.axisymmetric)
      for (std::size_t i = 0; i < ns; ++i) g[q][i] *= ra.radius_s[i];
    for (int j = 0; j < 3; ++j)
      for (std::size_t i = 0; i < ns; ++i) (*c.lev[std::size_t(j)])[q].s[i] += alpha[j] * g[q][i];
    // The adjoint of the part's explicit terms.
    for (double& x : g[q]) x *= c.dt;
    add_adjoint_scalar_gradient(c.mesh_solve, c.s_est, g[q], w.set[q].est_u, w.set[q].est_v,
                                w.elem);
  }
  // The transport -(U.grad + i m rho W) s' in the mass weights WE and the inverse assembled
  // mass, transposed: i m rho W takes -m rho W Im s' into the real part, +m rho W Re s' into
  // the imaginary one.
  auto t = scratch(w.elem, 3, np);
  std::vector<double>* es = w.fs;
  for (int q = 0; q < parts; ++q) fill0(es[q], ns);
  const std::vector<double>& oor = ra.one_on_r_and_zero_axis_u;
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (int q = 0; q < parts; ++q) {
      const CSpan a = g[q];
      for (int i = 0; i < np; ++i) {
        const double ya = -ops.we[off + i] * a[std::size_t(me.global_number_s[off + i])];
        t[0][i] = ya * c.u_est[std::size_t(me.global_number_u[off + i])];
        t[1][i] = ya * c.v_est[std::size_t(me.global_number_v[off + i])];
        t[2][i] = 0.0;
      }
      d.dx.add_transposed(e, t[0], t[2]);
      d.dy.add_transposed(e, t[1], t[2]);
      for (int j = 0; j < np; ++j) es[q][std::size_t(me.global_number_s[off + j])] += t[2][j];
    }
    if (parts < 2) continue;
    for (int i = 0; i < np; ++i) {
      const std::size_t n = off + std::size_t(i), gs = std::size_t(me.global_number_s[n]);
      const double rho = st.axisymmetric ? oor[std::size_t(me.global_number_u[n])] : 1.0;
      const double mw = ops.we[n] * (c.m * c.w_est[std::size_t(me.global_number_w[n])]) * rho;
      es[1][gs] += mw * g[0][gs];
      es[0][gs] -= mw * g[1][gs];
    }
  }
  for (int q = 0; q < parts; ++q) {
    for (std::size_t i = 0; i < ns; ++i) es[q][i] *= solver.inv_mg_s[i];
    for (int j = 0; j < 3; ++j)
      for (std::size_t i = 0; i < ns; ++i) (*c.lev[std::size_t(j)])[q].s[i] += beta[j] * es[q][i];
  }
}

}  // namespace dorun
