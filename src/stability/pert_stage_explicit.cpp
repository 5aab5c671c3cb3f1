// SPDX-License-Identifier: GPL-2.0-or-later
// The perturbation step's stages before the projection, each with its transpose beside it:
// the estimate of the new level, the explicit terms (the linearised or adjoint advection
// and the Coriolis terms of a rotating frame), the body forces (buoyancy, friction) and
// the intermediate field.
#include <algorithm>

#include "config/config_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "parser/math_parser.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

using namespace pert_stage;

// ---------------------------------------------------------------------------------------
// The estimate: u~ = beta_0 u^n + beta_1 u^(n-1) + beta_2 u^(n-2) into _G3, which the
// explicit terms, the friction and the scalar's coupling read. The friction term acts on
// the velocity estimate too, so it is formed for it as well.

bool estimate_acts(const PertStepCall& c) {
  const RunState& st = c.state;
  return st.advection_on || st.scalar_active || st.quasi2d_active;
}

void estimate_forward(PertStepCall& c) {
  for (int s = 0; s < c.nsets; ++s) {
    const SetView set = set_view(c.fields.pert, s, c.w);
    for (PertLevels* l : {set.u, set.v, set.w}) estimate(*l, c.k, c.q);
  }
}

// Each level's adjoint gains beta_j times the estimate's.
void estimate_transposed(PertStepCall& c) {
  const std::array<double, 3> beta = {kTibeta0[c.q], kTibeta1[c.q], kTibeta2[c.q]};
  for (int s = 0; s < c.nsets; ++s) {
    const PertSetWork& g = c.w.set[s];
    for (std::size_t j = 0; j < 3; ++j) {
      PertCotangent& l = (*c.lev[j])[std::size_t(s)];
      if (beta[j] != 0.0) add_scaled(l.u, l.v, l.w, beta[j], g.est_u, g.est_v, g.est_w);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The explicit terms of every set: the linearised (or adjoint) advection about the base
// estimate, with the Coriolis term of a rotating frame, or zero. With swirl the advection
// of the complex field couples the sets: the first set's terms are the real u, v and
// imaginary w parts, the second set's the others.

namespace {

// A Coriolis coupling A(MA(x)) += c B(MB(x)) over the geometry nodes x. Every value is
// formed before any is stored, so an unknown that periodic partners share receives the
// term once (the highest-numbered node's value stands).
void add_coupling(std::span<double> a, const std::vector<int>& ma, CSpan b,
                  const std::vector<int>& mb, double c, std::vector<double>& r) {
  r.resize(ma.size());
  for (std::size_t x = 0; x < ma.size(); ++x) r[x] = a[ma[x]] + c * b[mb[x]];
  for (std::size_t x = 0; x < ma.size(); ++x) a[ma[x]] = r[x];
}

// Its transpose in the assembled masses: out (B's adjoint) gains cc times ad (A's) at the
// unknown each A unknown read.
void add_coupling_transposed(const std::vector<int>& ma, CSpan ad, CSpan inv_a,
                             const std::vector<int>& mb, Span out, CSpan inv_b, double cc) {
  std::vector<int> from(ad.size(), -1);
  for (std::size_t x = 0; x < ma.size(); ++x) from[std::size_t(ma[x])] = mb[x];
  for (std::size_t i = 0; i < ad.size(); ++i)
    if (from[i] >= 0) {
      const std::size_t j = std::size_t(from[i]);
      out[j] += cc * (ad[i] / inv_a[i]) * inv_b[j];
    }
}

// The Coriolis acceleration -2 Omega x u' of the field's estimate in a rotating frame:
// about the plane's normal for the `rotate` frame of a frozen planar flow (the u equation
// gains 2 Omega v', the v equation -2 Omega u', in each set), about the axis for the
// `axirotate` frame of an axisymmetric run with swirl (the radial equation gains 2 Omega w',
// the azimuthal -2 Omega v', real parts with real parts). The coupling is antisymmetric in
// the energy inner product (pointwise, with the same weight on both sides), so the adjoint
// equations carry its transpose, the same term with Omega reversed.
void coriolis_terms(PertStepCall& c) {
  const RunState& st = c.state;
  const IndxMaps& ix = c.mesh_solve.mesh.var_bmaps.indx;
  PertFields& pf = c.fields.pert;
  PertStepWork& w = c.w;
  const int k = c.k;
  const double dir = c.forward_equations ? 1.0 : -1.0;
  if (st.freeze_active && st.rotate_active && !st.axisymmetric) {
    const double cc = dir * (st.rotate_omega + st.rotate_omega);
    for (int s = 0; s < c.nsets; ++s) {
      const SetView set = set_view(pf, s, w);
      add_coupling(set.work->adv_u, ix.indx_x_to_u, set.v->g[3].col(k), ix.indx_x_to_v, cc,
                   w.coriolis);
      add_coupling(set.work->adv_v, ix.indx_x_to_v, set.u->g[3].col(k), ix.indx_x_to_u, -cc,
                   w.coriolis);
    }
  } else if (st.axisymmetric && st.axirotate_active && st.wvel_active) {
    const double cc = dir * (st.axirotate_omega + st.axirotate_omega);
    // Set 0 holds Re v and Im w, set 1 Im v and Re w: the term joins the sets.
    add_coupling(w.set[0].adv_v, ix.indx_x_to_v, pf.wp.g[3].col(k), ix.indx_x_to_w, cc, w.coriolis);
    add_coupling(w.set[1].adv_v, ix.indx_x_to_v, pf.wp_imag.g[3].col(k), ix.indx_x_to_w, cc,
                 w.coriolis);
    add_coupling(w.set[1].adv_w, ix.indx_x_to_w, pf.vp.g[3].col(k), ix.indx_x_to_v, -cc,
                 w.coriolis);
    add_coupling(w.set[0].adv_w, ix.indx_x_to_w, pf.vp_imag.g[3].col(k), ix.indx_x_to_v, -cc,
                 w.coriolis);
  }
}

// The Coriolis couplings transposed: `rotate`'s 2 Omega v' in the u equation and -2 Omega
// u' in the v one (the last node of an unknown gives its value), `axirotate`'s 2 Omega w'
// in the radial equation and -2 Omega v' in the azimuthal one, each set's from the other's.
void coriolis_transposed(PertStepCall& c) {
  const RunState& st = c.state;
  const IndxMaps& ix = c.mesh_solve.mesh.var_bmaps.indx;
  const SolverPrep& sp = c.mesh_solve.solver;
  PertSetWork &a = c.w.set[0], &b = c.w.set[1];
  if (st.axisymmetric && st.wvel_active && st.axirotate_active) {
    const double cc = st.axirotate_omega + st.axirotate_omega;
    add_coupling_transposed(ix.indx_x_to_v, a.adv_v, sp.inv_mg_v, ix.indx_x_to_w, b.w_gi,
                            sp.inv_mg_w, cc);
    add_coupling_transposed(ix.indx_x_to_v, b.adv_v, sp.inv_mg_v, ix.indx_x_to_w, a.w_gi,
                            sp.inv_mg_w, cc);
    add_coupling_transposed(ix.indx_x_to_w, b.adv_w, sp.inv_mg_w, ix.indx_x_to_v, a.v_gi,
                            sp.inv_mg_v, -cc);
    add_coupling_transposed(ix.indx_x_to_w, a.adv_w, sp.inv_mg_w, ix.indx_x_to_v, b.v_gi,
                            sp.inv_mg_v, -cc);
  } else if (!st.axisymmetric && st.freeze_active && st.rotate_active) {
    const double cc = st.rotate_omega + st.rotate_omega;
    for (int s = 0; s < c.nsets; ++s) {
      PertSetWork& x = c.w.set[s];
      add_coupling_transposed(ix.indx_x_to_u, x.adv_u, sp.inv_mg_u, ix.indx_x_to_v, x.v_gi,
                              sp.inv_mg_v, cc);
      add_coupling_transposed(ix.indx_x_to_v, x.adv_v, sp.inv_mg_v, ix.indx_x_to_u, x.u_gi,
                              sp.inv_mg_u, -cc);
    }
  }
}

}  // namespace

namespace {

// Column k of component comp of set s in a start's kept arrays (PertFields::start_explicit,
// sized by keep_start_explicit before the tasks run).
Span kept_terms(PertStepCall& c, int s, int comp, std::size_t rows) {
  std::vector<double>& a = c.fields.pert.start_explicit[std::size_t(3 * s + comp)];
  return Span(a).subspan(std::size_t(c.k - 1) * rows, rows);
}

void explicit_terms(PertStepCall& c);

}  // namespace

void keep_start_explicit(PertFields& pf, const MeshData& me, const RunState& st, bool keep) {
  pf.start_keeps_explicit = keep;
  const int nsets = st.wvel_active ? 2 : 1;
  const std::array<int, 3> rows = {me.nglobal_u, me.nglobal_v, me.nglobal_w};
  for (std::size_t j = 0; j < pf.start_explicit.size(); ++j) {
    std::vector<double>& a = pf.start_explicit[j];
    if (keep && int(j / 3) < nsets)
      a.assign(std::size_t(rows[j % 3]) * std::size_t(pf.nfields()), 0.0);
    else
      std::vector<double>().swap(a);
  }
}

// A start's first half step about a frozen flow takes the explicit terms of the whole step
// before it (PertFields::start_explicit), the same values: the same level and flow.
void explicit_forward(PertStepCall& c) {
  PertFields& pf = c.fields.pert;
  PertStepWork& w = c.w;
  const bool kept = pf.start_keeps_explicit && c.q == 1 && c.levels_held == 1;
  if (kept && c.half == 1) {
    for (int s = 0; s < c.nsets; ++s) {
      PertSetWork& x = w.set[s];
      int comp = 0;
      for (std::vector<double>* v : {&x.adv_u, &x.adv_v, &x.adv_w}) {
        const Span from = kept_terms(c, s, comp++, v->size());
        std::ranges::copy(from, v->begin());
      }
    }
    return;
  }
  explicit_terms(c);
  if (kept && c.split == 1)
    for (int s = 0; s < c.nsets; ++s) {
      PertSetWork& x = w.set[s];
      int comp = 0;
      for (std::vector<double>* v : {&x.adv_u, &x.adv_v, &x.adv_w})
        std::ranges::copy(*v, kept_terms(c, s, comp++, v->size()).begin());
    }
}

namespace {

void explicit_terms(PertStepCall& c) {
  const RunState& st = c.state;
  PertFields& pf = c.fields.pert;
  PertStepWork& w = c.w;
  const int k = c.k;
  PertSetWork& a = w.set[0];
  PertSetWork& b = w.set[1];
  if (!st.advection_on) {
    for (int s = 0; s < c.nsets; ++s)
      for (auto* v : {&w.set[s].adv_u, &w.set[s].adv_v, &w.set[s].adv_w})
        std::ranges::fill(*v, 0.0);
    return;
  }
  if (!st.wvel_active) {
    advection_rhs_2d_pert(st, c.mesh_solve, c.fields.flow, c.u_est, c.v_est, c.m, pf.up.g[3].col(k),
                          pf.vp.g[3].col(k), pf.wp_imag.g[3].col(k), a.adv_u, a.adv_v, a.adv_w,
                          c.forward_equations, w.elem);
  } else {
    const PertVelocity base{c.u_est, c.v_est, c.w_est};
    const PertVelocity re{pf.up.g[3].col(k), pf.vp.g[3].col(k), pf.wp.g[3].col(k)};
    const PertVelocity im{pf.up_imag.g[3].col(k), pf.vp_imag.g[3].col(k), pf.wp_imag.g[3].col(k)};
    advection_rhs_2d_pert_w(st, c.mesh_solve, c.fields.flow, c.m, base, re, im,
                            PertResult{a.adv_u, a.adv_v, b.adv_w},
                            PertResult{b.adv_u, b.adv_v, a.adv_w}, c.forward_equations, w.elem);
  }
  coriolis_terms(c);
}

}  // namespace

// The transposed advection (the forward term's transpose on any element, curved sides and
// the axis included) and Coriolis terms, formed in the intermediate buffers (free at this
// stage of the transposed step) and added to the estimate's adjoint.
void explicit_transposed(PertStepCall& c) {
  const RunState& st = c.state;
  if (!st.advection_on) return;
  PertSetWork& a = c.w.set[0];
  PertSetWork& b = c.w.set[1];
  const std::vector<double>&au = a.adv_u, &av = a.adv_v, &aw = a.adv_w;
  std::vector<double>&gu = a.u_gi, &gv = a.v_gi, &gw = a.w_gi;
  if (st.axisymmetric) {
    // The parts (Re u, Re v, Re w) and (Im u, Im v, Im w): the first set holds Im w, the
    // second Re w.
    const PertVelocity base{c.u_est, c.v_est, c.w_est};
    if (st.wvel_active)
      transposed_axi_advection(st, c.mesh_solve, c.fields.flow, *c.d, base, c.m, {au, av, b.adv_w},
                               {b.adv_u, b.adv_v, aw}, {gu, gv, b.w_gi}, {b.u_gi, b.v_gi, gw});
    else
      transposed_axi_advection(st, c.mesh_solve, c.fields.flow, *c.d, base, c.m, {au, av, {}},
                               {{}, {}, aw}, {gu, gv, {}}, {{}, {}, gw});
  } else if (st.wvel_active) {
    // The planar adjoint term is the forward one's transpose (pert_advect.cpp), the parts
    // laid out as in the forward call.
    const PertVelocity base{c.u_est, c.v_est, c.w_est};
    advection_rhs_2d_pert_w(st, c.mesh_solve, c.fields.flow, c.m, base, {au, av, b.adv_w},
                            {b.adv_u, b.adv_v, aw}, PertResult{gu, gv, b.w_gi},
                            PertResult{b.u_gi, b.v_gi, gw}, false, c.w.elem);
  } else {
    advection_rhs_2d_pert(st, c.mesh_solve, c.fields.flow, c.u_est, c.v_est, c.m, au, av, aw, gu,
                          gv, gw, false, c.w.elem);
  }
  coriolis_transposed(c);
  for (int s = 0; s < c.nsets; ++s) {
    PertSetWork& x = c.w.set[s];
    add_scaled(x.est_u, x.est_v, x.est_w, 1.0, x.u_gi, x.v_gi, x.w_gi);
  }
}

// ---------------------------------------------------------------------------------------
// Body forces of the perturbation: the buoyancy b s' e_x of the new scalar perturbation
// (in the adjoint equations, the transpose of the scalar's coupling to the base-scalar
// gradient, -s* grad S, on the momentum equations), and the quasi-two-dimensional friction
// -c u' of the in-plane velocity estimate. All are linear in the complex field, so both
// sets receive them.

void body_forces_forward(PertStepCall& c) {
  const RunState& st = c.state;
  PertFields& pf = c.fields.pert;
  PertStepWork& w = c.w;
  const int k = c.k;
  for (int q = 0; q < (st.scalar_active ? c.nsets : 0); ++q) {
    const CSpan s = (q == 0 ? pf.sp : pf.sp_imag).g[3].col(k);
    if (!c.forward_equations)
      add_adjoint_scalar_gradient(c.mesh_solve, c.s_est, s, w.set[q].adv_u, w.set[q].adv_v, w.elem);
    else if (st.bouss_active)
      add_buoyancy(c.mesh_solve.mesh, st.bouss_sign * st.bouss_coeff, s, w.set[q].adv_u);
  }
  if (st.quasi2d_active) {
    // Each task evaluates its own coefficient, so concurrent tasks never share the value.
    const std::array<double, 7> vals = {st.t, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0};
    EvalError err = EvalError::ok;
    const double f = s_evaluatefn_real(c.problem.functions, st.quasi2d_fn, vals, err);
    for (int q = 0; q < c.nsets; ++q) {
      const SetView set = set_view(pf, q, w);
      const CSpan u3 = set.u->g[3].col(k), v3 = set.v->g[3].col(k);
      for (std::size_t i = 0; i < u3.size(); ++i) set.work->adv_u[i] -= f * u3[i];
      for (std::size_t i = 0; i < v3.size(); ++i) set.work->adv_v[i] -= f * v3[i];
    }
  }
}

// The estimate's adjoint starts here (the transposed step's first stage to give it): the
// friction, its own adjoint, -c times the explicit terms' adjoint; the new scalar's gains
// the buoyancy's transpose b u*.
void body_forces_transposed(PertStepCall& c) {
  const RunState& st = c.state;
  const MeshData& me = c.mesh_solve.mesh;
  for (int s = 0; s < c.nsets; ++s) {
    PertSetWork& x = c.w.set[s];
    fill0(x.est_u, std::size_t(me.nglobal_u));
    fill0(x.est_v, std::size_t(me.nglobal_v));
    fill0(x.est_w, std::size_t(me.nglobal_w));
    if (!st.quasi2d_active) continue;
    for (std::size_t i = 0; i < x.est_u.size(); ++i) x.est_u[i] = -(c.friction * x.adv_u[i]);
    for (std::size_t i = 0; i < x.est_v.size(); ++i) x.est_v[i] = -(c.friction * x.adv_v[i]);
  }
  if (st.scalar_active && st.bouss_active)
    for (int s = 0; s < c.nsets; ++s)
      add_adjoint_buoyancy(c.mesh_solve, st.bouss_sign * st.bouss_coeff, c.w.set[s].adv_u,
                           (*c.c3)[std::size_t(s)].s);
}

// ---------------------------------------------------------------------------------------
// The intermediate field u^ = alpha_0 u^n + alpha_1 u^(n-1) + alpha_2 u^(n-2) + dt A.

void intermediate_forward(PertStepCall& c) {
  for (int s = 0; s < c.nsets; ++s) {
    const SetView set = set_view(c.fields.pert, s, c.w);
    PertSetWork& sw = *set.work;
    intermediate(*set.u, c.k, c.q, c.dt, sw.adv_u, sw.u_gi);
    intermediate(*set.v, c.k, c.q, c.dt, sw.adv_v, sw.v_gi);
    intermediate(*set.w, c.k, c.q, c.dt, sw.adv_w, sw.w_gi);
  }
}

void intermediate_transposed(PertStepCall& c) {
  const std::array<double, 3> alpha = {kTialpha0[c.q], kTialpha1[c.q], kTialpha2[c.q]};
  for (int s = 0; s < c.nsets; ++s) {
    const PertSetWork& g = c.w.set[s];
    for (std::size_t j = 0; j < 3; ++j) {
      PertCotangent& l = (*c.lev[j])[std::size_t(s)];
      if (alpha[j] != 0.0) add_scaled(l.u, l.v, l.w, alpha[j], g.u_gi, g.v_gi, g.w_gi);
    }
  }
  for (int s = 0; s < c.nsets; ++s) {
    PertSetWork& x = c.w.set[s];
    add_scaled(x.adv_u, x.adv_v, x.adv_w, c.dt, x.u_gi, x.v_gi, x.w_gi);
  }
}

}  // namespace dorun
