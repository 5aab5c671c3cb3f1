// SPDX-License-Identifier: GPL-2.0-or-later
// The perturbation step's pressure substep and its transpose: for each component set the
// Poisson problem of wavenumber m, lap_m p = div_m u^ / dt, with the high-order boundary
// flux n.(A - (1/Re) curl curl u~ - du/dt) [1], solved for every set at once (one
// operator), then u^^ = u^ - dt grad_m p, grad_m = (d/dx, d/dy, i m).
//
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
#include <algorithm>

#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/level_history.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

using namespace pert_stage;

namespace {

// The viscous term's components normal to the symmetry sides the correction leaves to the
// solves (x on sides along y, y on sides along x) zeroed at their nodes: on a free-slip
// plane the normal component of curl omega vanishes, and that of a field the solves'
// natural condition only approximates, rough at the element scale, would drive the
// pressure of the step. The transpose keeps the adjoints at the nodes of sides along x in
// `kept`: off azimuthal number 0 the side's own term (below) takes them back to w.
void zero_on_free_slip_planes(const RunState& state, const MeshOps& mesh_ops, PertStepWork& w,
                              std::vector<double>* kept = nullptr) {
  if (kept) kept->clear();
  if (!mesh_ops.mesh.var_bmaps.symmetry_bndry_present) {
    w.slip_x.clear();
    w.slip_y.clear();
    return;
  }
  held_symmetry_side_nodes(perturbation_symmetry(state, mesh_ops), w.slip_x, w.slip_y);
  for (int l : w.slip_x) w.lsol_x[std::size_t(l)] = 0.0;
  for (int l : w.slip_y) {
    if (kept) kept->push_back(w.lsol_y[std::size_t(l)]);
    w.lsol_y[std::size_t(l)] = 0.0;
  }
}

// On an axisymmetric side r = const off azimuthal number 0 the radial component does not
// vanish: v = 0 there and the solves' natural conditions du/dr = dw/dr = 0 leave the axial
// vorticity w / r, whose i m / r gives the component i m w / r^2. The term takes it from w
// at the node, not from the derivatives of a field that meets those conditions only
// approximately (which made the step's propagator unsymmetric in the energy by order dt
// at the side's nodes): r times it is -m Im w / r, and the term's value there is this
// factor times the set's Im w.
double side_wall_factor(const MeshData& me, double m, double rkv, int l) {
  return m / ((me.geom.local_y[std::size_t(l)] + kEps) * rkv);
}

// -(1/Re) curl curl of the velocity `from` gives, x and y components, on the elements that
// hold high-order pressure boundary nodes (in the real form of the set: u, v real, w
// imaginary, every term real).
void viscous_boundary_term(const PertStepCall& c, const SetView& set, const ViscousFrom& from) {
  const RunState& state = c.state;
  const Operators& ops = c.mesh_solve.ops;
  const MeshData& me = c.mesh_solve.mesh;
  PertStepWork& w = c.w;
  const int np = me.nperel, k = c.k;
  const double m = c.m;
  const double b0 = kTibeta0[from.order], b1 = kTibeta1[from.order], rkv = state.rkv;
  const bool axi = state.axisymmetric;
  w.lsol_x.assign(std::size_t(me.nelemental), 0.0);
  w.lsol_y.assign(std::size_t(me.nelemental), 0.0);
  // Without the viscous substep the term stays zero: it would impose on the pressure a
  // viscous acceleration that the step never applies.
  if (!state.diffusion_on || from.order == 0) return;
  const int newest = from.new_level ? 3 : 2;
  const auto newer = [&](const PertLevels* l, int comp) {
    return from.whole_level ? start_whole_column(c, set, *l, comp) : l->g[newest].col(k);
  };
  const CSpan u2 = newer(set.u, 0), u1 = set.u->g[1].col(k);
  const CSpan v2 = newer(set.v, 1), v1 = set.v->g[1].col(k);
  const CSpan w2 = newer(set.w, 2), w1 = set.w->g[1].col(k);
  auto s = scratch(w.visc_elem, 8, np);
  Span ue = s[0], ve = s[1], wi = s[2], vort = s[3], a = s[4], b = s[5], cc = s[6], d = s[7];
  // Needed on the elements with boundary sides through the listed nodes only.
  for (int e : c.mesh_solve.bc_lists.kind(kBcPbc).side_elems) {
    const std::size_t off = std::size_t(e) * np;
    for (int j = 0; j < np; ++j) {
      const int gu = me.global_number_u[off + j], gv = me.global_number_v[off + j],
                gw = me.global_number_w[off + j];
      ue[j] = b0 * u2[gu] + b1 * u1[gu];
      ve[j] = b0 * v2[gv] + b1 * v1[gv];
      wi[j] = set.wsign * (b0 * w2[gw] + b1 * w1[gw]);
    }
    ddx_real(ops.derivs, e, ve, a);
    ddy_real(ops.derivs, e, ue, b);
    for (int j = 0; j < np; ++j) vort[j] = a[j] - b[j];
    ddy_real(ops.derivs, e, vort, a);  // d(omega)/dy
    ddx_real(ops.derivs, e, wi, b);    // d(Im w)/dx
    ddy_real(ops.derivs, e, wi, cc);   // d(Im w)/dy
    ddx_real(ops.derivs, e, vort, d);  // d(omega)/dx
    for (int j = 0; j < np; ++j) {
      // i m dW/dx = -m d(Im w)/dx and i m dW/dy = -m d(Im w)/dy for W = i Im w.
      if (axi) {
        // r times the axial and radial components of curl omega; every division by the
        // radius is by r + eps, so the axis gives finite values.
        const double r = me.geom.local_y[off + j], re = r + kEps;
        w.lsol_x[off + j] = -(((r * a[j] + vort[j]) + -m * b[j]) + ue[j] * (m * m) / re) / rkv;
        w.lsol_y[off + j] = -((-r * d[j] + -m * (wi[j] / re + cc[j])) + ve[j] * (m * m) / re) / rkv;
      } else {
        w.lsol_x[off + j] = -((-m * b[j] + a[j]) + m * m * ue[j]) / rkv;
        w.lsol_y[off + j] = -((m * m * ve[j] + -m * cc[j]) - d[j]) / rkv;
      }
    }
  }
  zero_on_free_slip_planes(state, c.mesh_solve, w);
  if (solved_combined(state, m))
    for (int l : w.slip_y) {
      const int gw = me.global_number_w[std::size_t(l)];
      w.lsol_y[std::size_t(l)] =
          side_wall_factor(me, m, rkv, l) * (set.wsign * (b0 * w2[gw] + b1 * w1[gw]));
    }
}

// The right-hand side of the set's Poisson problem (into the set's p_rhs; the Dirichlet rows
// of p, column k of the set's pressure, cleared).
void pressure_rhs(const PertStepCall& c, const SetView& set, const ViscousFrom& from) {
  const RunState& st = c.state;
  const MeshData& me = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  PertStepWork& w = c.w;
  const int np = me.nperel, k = c.k;
  const double dt = c.dt, m = c.m;
  PertSetWork& sw = *set.work;
  const Span u = sw.u_gi, v = sw.v_gi, wi = sw.w_gi;
  const double ws = set.wsign;
  const CondensedSystem sys = condensed_system(me, ops, c.mesh_solve.solver, kVarP, k);
  zero_rows(set.p->col(k), sys.sizes.nmh, me.var_bmaps.p.nbndry);
  sw.p_rhs.assign(std::size_t(me.nglobal_p), 0.0);
  std::vector<double>& p_rhs = sw.p_rhs;
  // Divergence: -(du/dx + dv/dy + i m w) WE / dt, with i m w = -m Im w.
  auto s = scratch(w.div_elem, 3, np);
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) s[0][i] = u[me.global_number_u[off + i]];
    ddx_real(ops.derivs, e, s[0], s[1]);
    for (int i = 0; i < np; ++i) s[0][i] = v[me.global_number_v[off + i]];
    ddy_real(ops.derivs, e, s[0], s[2]);
    for (int i = 0; i < np; ++i) {
      const double div = (s[1][i] + s[2][i]) + -m * (ws * wi[me.global_number_w[off + i]]);
      p_rhs[me.global_number_p[off + i]] += ops.we[off + i] * (0.0 - div / dt);
    }
  }
  // High-order boundary flux n.(A - (1/Re) curl curl u~ - du/dt), always applied (the
  // viscous part only with the viscous substep).
  viscous_boundary_term(c, set, from);
  const BcListView pbc = c.mesh_solve.bc_lists.kind(kBcPbc);
  // The step's own order, lower at a restart.
  const double d0 = kTidelta0[c.q], d1 = kTidelta1[c.q], d2 = kTidelta2[c.q];
  const CSpan u2 = set.u->g[2].col(k), u1 = set.u->g[1].col(k), u0 = set.u->g[0].col(k);
  const CSpan v2 = set.v->g[2].col(k), v1 = set.v->g[1].col(k), v0 = set.v->g[0].col(k);
  for (int n = 0; n < pbc.n; ++n) {
    const int l = pbc.indx_el[n];
    const int gp = me.global_number_p[l], gu = me.global_number_u[l], gv = me.global_number_v[l];
    const double du = (d0 * u2[gu] + d1 * u1[gu]) + d2 * u0[gu];
    const double dv = (d0 * v2[gv] + d1 * v1[gv]) + d2 * v0[gv];
    const double r = st.axisymmetric ? me.geom.local_y[l] : 1.0;
    const double x = st.axisymmetric ? r * sw.adv_u[gu] - (r * du) / dt : sw.adv_u[gu] - du / dt;
    const double y = st.axisymmetric ? r * sw.adv_v[gv] - (r * dv) / dt : sw.adv_v[gv] - dv / dt;
    // The viscous term of each element over its own boundary sides through the node.
    p_rhs[gp] = ((p_rhs[gp] + pbc.nml_x[n] * x) + pbc.nml_y[n] * y) +
                pbc.side_flux(n, CSpan(w.lsol_x), CSpan(w.lsol_y));
  }
}

// Each set's intermediate u, v, w corrected by dt times the gradient (d/dx, d/dy, i m).
void pressure_correction(const PertStepCall& c, const SetView& set) {
  const MeshData& me = c.mesh_solve.mesh;
  const RunState& st = c.state;
  PertStepWork& w = c.w;
  const double dt = c.dt;
  PertSetWork& sw = *set.work;
  const Span u = sw.u_gi, v = sw.v_gi, wi = sw.w_gi;
  const double ws = set.wsign;
  const CSpan p = set.p->col(c.k);
  // Gradient correction: u, v by the assembled element gradient, Im w by -dt m p.
  PressureSubstep ps = dorun::pressure_substep(st, c.mesh_solve, c.problem, c.fields.flow);
  ps.axisymmetric = st.axisymmetric;
  ps.elem_loop_parallel = w.team_loops;
  pressure_velocity_correction(ps, p, u, v, Span(), w.pressure);
  if (st.axisymmetric)
    radius_weight_w(c.mesh_solve.ops, wi);  // after the solve, which reads w unweighted
  // i m p taken node by node from the pressure numbering into the w numbering.
  w.pz.assign(std::size_t(me.nglobal_w), 0.0);
  for (std::size_t l = 0; l < std::size_t(me.nelemental); ++l)
    w.pz[me.global_number_w[l]] = c.m * p[me.global_number_p[l]];
  for (std::size_t i = 0; i < wi.size(); ++i) wi[i] = wi[i] - ws * (dt * w.pz[i]);
}

}  // namespace

void pressure_forward(PertStepCall& c, const PassCall& pass) {
  if (!c.state.pressure_on) return;
  PertFields& pf = c.fields.pert;
  const bool open = open_sides_act(c);
  for (int s = 0; s < c.nsets; ++s) {
    const SetView set = set_view(pf, s, c.w);
    pressure_rhs(c, set, pass.term);
    if (!open) continue;
    hold_open_pressure(c, open_side_terms(c, pass, set), set.p->col(c.k));
  }
  const CondensedSystem sys =
      condensed_system(c.mesh_solve.mesh, c.mesh_solve.ops, c.mesh_solve.solver, kVarP, c.k);
  std::array<CSpan, 2> rhs;
  std::array<Span, 2> soln;
  for (int s = 0; s < c.nsets; ++s) {
    const SetView set = set_view(pf, s, c.w);
    rhs[s] = set.work->p_rhs;
    soln[s] = set.p->col(c.k);
  }
  double solve_time = 0.0;
  stat_cond_real_columns(std::span(rhs).first(c.nsets), std::span(soln).first(c.nsets), sys.sizes,
                         *sys.handle, *sys.ahd, sys.blocks, sys.loc_bmap, solve_time,
                         c.w.team_loops, c.w.stat_cond);
  add_atomic(c.timers.time_solve_press, solve_time);
  ++c.w.pressure_solves;
  for (int s = 0; s < c.nsets; ++s) pressure_correction(c, set_view(pf, s, c.w));
}

// ---------------------------------------------------------------------------------------
// The transpose, for one set, in the reverse order: the correction by the pressure
// gradient, the Poisson solve, its right-hand side (the divergence and the boundary flux of
// the high-order condition). Given the adjoint of the corrected intermediate field (in the
// set's *_gi), leaves there the adjoint of the intermediate field before the correction,
// the explicit terms' in adv_* (overwritten), and adds to the levels' adjoints those of the
// condition's du/dt and viscous terms.

namespace {

// The gradient correction transposed: the right-hand side r of the transposed Poisson
// problem; gw gains the radius factor w takes before its correction.
void correction_transposed(const PertStepCall& c, double ws, PertSetWork& sw) {
  const MeshData& me = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  const SolverPrep& sp = c.mesh_solve.solver;
  const ElementDerivatives& d = *c.d;
  const int np = me.nperel;
  const bool axi = c.state.axisymmetric;
  const double dt = c.dt;
  std::vector<double>&gu = sw.u_gi, &gv = sw.v_gi, &gw = sw.w_gi, &r = sw.p_rhs;
  fill0(r, std::size_t(me.nglobal_p));
  auto s = scratch(c.w.div_elem, 3, np);
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) {
      // The correction of an axisymmetric run's r-weighted u, v carries the radius.
      const int iu = me.global_number_u[off + i], iv = me.global_number_v[off + i];
      const double ru = axi ? ops.radial.radius_u[iu] : 1.0,
                   rv = axi ? ops.radial.radius_v[iv] : 1.0;
      s[0][i] = -dt * ops.we[off + i] * (ru * gu[iu]);
      s[1][i] = -dt * ops.we[off + i] * (rv * gv[iv]);
      s[2][i] = 0.0;
    }
    d.dx.add_transposed(e, s[0], s[2]);
    d.dy.add_transposed(e, s[1], s[2]);
    for (int j = 0; j < np; ++j) r[me.global_number_p[off + j]] += s[2][j];
  }
  // The w correction takes m p node by node (the last element-local node of each w
  // unknown gives its value).
  const std::size_t nw = gw.size();
  std::vector<int>& from = c.w.w_from_p;
  from.assign(nw, -1);
  for (std::size_t l = 0; l < std::size_t(me.nelemental); ++l)
    from[std::size_t(me.global_number_w[l])] = me.global_number_p[l];
  for (std::size_t i = 0; i < nw; ++i)
    if (from[i] >= 0) r[std::size_t(from[i])] += -dt * c.m * ws * (gw[i] / sp.inv_mg_w[i]);
  if (axi) radius_weight_w(ops, gw);
}

// The Poisson solve transposed, into pz. A singular pressure system (bordered: no pressure
// held, wavenumber 0) is solved with its right-hand side made compatible by a multiple of
// the constant on the element boundary unknowns, and the free constant of its solution
// fixed at one unknown, which the forward step never sees: it reads the pressure through
// its gradient alone. The transpose of that solve and the gradient is the solution whose
// plain mean over the boundary unknowns is zero.
void poisson_transposed(const PertStepCall& c, CSpan r) {
  const MeshData& me = c.mesh_solve.mesh;
  SolverPrep& solver = c.mesh_solve.solver;
  const CondensedSystem sys = condensed_system(me, c.mesh_solve.ops, solver, kVarP, c.k);
  std::vector<double>& pz = c.w.pz;
  fill0(pz, std::size_t(me.nglobal_p));
  std::array<CSpan, 1> rhs{r};
  std::array<Span, 1> soln{Span(pz)};
  double solve_time = 0.0;
  stat_cond_real_columns(rhs, soln, sys.sizes, *sys.handle, *sys.ahd, sys.blocks, sys.loc_bmap,
                         solve_time, c.w.team_loops, c.w.stat_cond);
  add_atomic(c.timers.time_solve_press, solve_time);
  ++c.w.pressure_solves;
  const GlobalSystems& gs = solver.systems;
  const std::size_t slot = std::size_t(c.k - gs.fields_startindex);
  const std::size_t nb = std::size_t(std::max(sys.sizes.nbndry_glbl, 0));
  if (slot < gs.bordered.size() && gs.bordered[slot] && nb > 0) {
    double mean = 0.0;
    for (std::size_t i = 0; i < nb; ++i) mean += pz[i];
    mean /= double(nb);
    for (double& x : pz) x -= mean;
  }
}

// The divergence transposed: p_rhs += we (-(du/dx + dv/dy) + m w) / dt.
void divergence_transposed(const PertStepCall& c, double ws, CSpan sig, PertSetWork& sw) {
  const MeshData& me = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  const SolverPrep& sp = c.mesh_solve.solver;
  const ElementDerivatives& d = *c.d;
  const int np = me.nperel;
  const double dt = c.dt, m = c.m;
  std::vector<double>& du = c.w.lsol_x;  // free until the boundary flux's term
  std::vector<double>& dv = c.w.lsol_y;
  fill0(du, sw.u_gi.size());
  fill0(dv, sw.v_gi.size());
  auto s = scratch(c.w.div_elem, 3, np);
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) {
      s[0][i] = -ops.we[off + i] * sig[me.global_number_p[off + i]] / dt;
      s[1][i] = 0.0;
      s[2][i] = 0.0;
    }
    d.dx.add_transposed(e, s[0], s[1]);
    d.dy.add_transposed(e, s[0], s[2]);
    for (int j = 0; j < np; ++j) {
      du[me.global_number_u[off + j]] += s[1][j];
      dv[me.global_number_v[off + j]] += s[2][j];
      sw.w_gi[me.global_number_w[off + j]] +=
          -m * ws * s[0][j] * sp.inv_mg_w[me.global_number_w[off + j]];
    }
  }
  for (std::size_t i = 0; i < sw.u_gi.size(); ++i) sw.u_gi[i] += sp.inv_mg_u[i] * du[i];
  for (std::size_t i = 0; i < sw.v_gi.size(); ++i) sw.v_gi[i] += sp.inv_mg_v[i] * dv[i];
}

// The boundary flux n.(A - du/dt) transposed into the explicit terms' and the levels'
// adjoints; the viscous term's side flux gathered into lsol_x, lsol_y (with the viscous
// substep).
void boundary_flux_transposed(const PertStepCall& c, CSpan sig, PertSetWork& sw,
                              const std::array<PertCotangent*, 3>& lev) {
  const MeshData& me = c.mesh_solve.mesh;
  const SolverPrep& sp = c.mesh_solve.solver;
  const BcListView pbc = c.mesh_solve.bc_lists.kind(kBcPbc);
  const double dq[3] = {kTidelta0[c.q], kTidelta1[c.q], kTidelta2[c.q]};
  const bool visc = c.state.diffusion_on, axi = c.state.axisymmetric;
  const double dt = c.dt;
  if (visc) {
    c.w.lsol_x.assign(std::size_t(me.nelemental), 0.0);
    c.w.lsol_y.assign(std::size_t(me.nelemental), 0.0);
  }
  for (int n = 0; n < pbc.n; ++n) {
    const int l = pbc.indx_el[n];
    const int gp = me.global_number_p[l], iu = me.global_number_u[l], iv = me.global_number_v[l];
    const double rl = axi ? me.geom.local_y[l] : 1.0;
    const double x = pbc.nml_x[n] * (rl * sig[gp]), y = pbc.nml_y[n] * (rl * sig[gp]);
    sw.adv_u[iu] += sp.inv_mg_u[iu] * x;
    sw.adv_v[iv] += sp.inv_mg_v[iv] * y;
    for (int j = 0; j < 3; ++j) {
      lev[j]->u[iu] += sp.inv_mg_u[iu] * (-dq[j] / dt) * x;
      lev[j]->v[iv] += sp.inv_mg_v[iv] * (-dq[j] / dt) * y;
    }
    if (visc)
      for (int kk = pbc.side_start[n]; kk < pbc.side_start[n + 1]; ++kk) {
        c.w.lsol_x[pbc.side_el[kk]] += pbc.side_nml_x[kk] * sig[gp];
        c.w.lsol_y[pbc.side_el[kk]] += pbc.side_nml_y[kk] * sig[gp];
      }
  }
  if (visc) zero_on_free_slip_planes(c.state, c.mesh_solve, c.w, &c.w.slip_y_kept);
}

// -(1/Re) curl curl of the levels extrapolated (or of the first pass's new level),
// transposed from the side flux's adjoint in lsol_x, lsol_y into `to` (newest first).
void viscous_term_transposed(const PertStepCall& c, double ws, const ViscousFrom& term,
                             const std::array<PertCotangent*, 2>& to) {
  const MeshData& me = c.mesh_solve.mesh;
  const SolverPrep& sp = c.mesh_solve.solver;
  const ElementDerivatives& d = *c.d;
  const BcListView pbc = c.mesh_solve.bc_lists.kind(kBcPbc);
  const int np = me.nperel;
  const double m = c.m, rkv = c.state.rkv;
  const bool axi = c.state.axisymmetric;
  const double b0 = kTibeta0[term.order], b1 = kTibeta1[term.order];
  if (!c.state.diffusion_on || (b0 == 0.0 && b1 == 0.0)) return;
  auto t = scratch(c.w.visc_elem, 8, np);
  const Span ab = t[0], bb = t[1], cb = t[2], db = t[3], vb = t[4], ub = t[5], wb = t[6],
             vort = t[7];
  for (int e : pbc.side_elems) {
    const std::size_t off = std::size_t(e) * np;
    for (int j = 0; j < np; ++j) {
      const double lx = c.w.lsol_x[off + j], ly = c.w.lsol_y[off + j];
      // In an axisymmetric run r times the curl's components, with the vorticity's and
      // Im w's own terms and the m^2 / (r + eps) of u and v.
      const double rj = axi ? me.geom.local_y[off + j] : 1.0, re = axi ? rj + kEps : 1.0;
      ab[j] = -rj * lx / rkv;
      bb[j] = m * lx / rkv;
      ub[j] = -m * m * lx / re / rkv;
      vb[j] = -m * m * ly / re / rkv;
      cb[j] = m * ly / rkv;
      db[j] = rj * ly / rkv;
      vort[j] = axi ? -lx / rkv : 0.0;
      wb[j] = axi ? m * ly / re / rkv : 0.0;
    }
    d.dy.add_transposed(e, ab, vort);
    d.dx.add_transposed(e, db, vort);
    d.dx.add_transposed(e, bb, wb);
    d.dy.add_transposed(e, cb, wb);
    d.dx.add_transposed(e, vort, vb);
    for (int j = 0; j < np; ++j) vort[j] = -vort[j];
    d.dy.add_transposed(e, vort, ub);
    for (int j = 0; j < np; ++j) {
      const int iu = me.global_number_u[off + j], iv = me.global_number_v[off + j],
                iw = me.global_number_w[off + j];
      to[0]->u[iu] += sp.inv_mg_u[iu] * b0 * ub[j];
      to[1]->u[iu] += sp.inv_mg_u[iu] * b1 * ub[j];
      to[0]->v[iv] += sp.inv_mg_v[iv] * b0 * vb[j];
      to[1]->v[iv] += sp.inv_mg_v[iv] * b1 * vb[j];
      to[0]->w[iw] += sp.inv_mg_w[iw] * b0 * ws * wb[j];
      to[1]->w[iw] += sp.inv_mg_w[iw] * b1 * ws * wb[j];
    }
  }
  // The side's term, of w at its node alone.
  if (solved_combined(c.state, m))
    for (std::size_t i = 0; i < c.w.slip_y.size(); ++i) {
      const int l = c.w.slip_y[i];
      const int iw = me.global_number_w[std::size_t(l)];
      const double x = sp.inv_mg_w[iw] * ws * side_wall_factor(me, m, rkv, l) * c.w.slip_y_kept[i];
      to[0]->w[iw] += b0 * x;
      to[1]->w[iw] += b1 * x;
    }
}

}  // namespace

void pressure_transposed(PertStepCall& c, const PassCall& pass) {
  PertSetWork& sw = c.w.set[pass.set];
  const MeshData& me = c.mesh_solve.mesh;
  fill0(sw.adv_u, std::size_t(me.nglobal_u));
  fill0(sw.adv_v, std::size_t(me.nglobal_v));
  fill0(sw.adv_w, std::size_t(me.nglobal_w));
  if (!c.state.pressure_on) return;
  const double ws = pass.set == 0 ? 1.0 : -1.0;
  const std::array<PertCotangent*, 3> lev = {&(*c.lev[0])[std::size_t(pass.set)],
                                             &(*c.lev[1])[std::size_t(pass.set)],
                                             &(*c.lev[2])[std::size_t(pass.set)]};
  correction_transposed(c, ws, sw);
  poisson_transposed(c, sw.p_rhs);
  if (open_sides_act(c)) {
    hold_open_pressure_transposed(c, sw.p_rhs, c.w.pz, c.w.open_a);
    take_open_side_adjoint(c, pass, c.w.open_a);
  }
  divergence_transposed(c, ws, c.w.pz, sw);
  boundary_flux_transposed(c, c.w.pz, sw, lev);
  const bool new_level = pass.term.new_level;
  PertCotangent* const whole = pass.term.whole_level ? &(*c.whole)[std::size_t(pass.set)] : nullptr;
  viscous_term_transposed(c, ws, pass.term,
                          whole != nullptr ? std::array{whole, whole}
                          : new_level      ? std::array{pass.before, pass.before}
                                           : std::array{lev[0], lev[1]});
}

}  // namespace dorun
