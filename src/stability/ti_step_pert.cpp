// SPDX-License-Identifier: GPL-2.0-or-later
// The perturbation-field step: estimate, linearised (or adjoint) advection, intermediate
// velocity, pressure substep with the wavenumber terms, viscous substep (or the completion
// without diffusion) and the time accounting.
#include "stability/ti_step_pert.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "parser/math_parser.hpp"
#include "stability/floquet.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/level_history.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"
#include "timeint/ti_diffusion.hpp"

namespace dorun {

namespace {

using CSpan = std::span<const double>;
using Span = std::span<double>;

constexpr double kEps = double(1e-11f);

void add_atomic(double& acc, double x) {
#pragma omp atomic
  acc += x;
}

// Element scratch: n (at most kScratchArrays) arrays of nperel values, views of `store`,
// which keeps its storage from step to step.
constexpr int kScratchArrays = 8;
std::array<Span, kScratchArrays> scratch(std::vector<double>& store, int n, int np) {
  if (store.size() < std::size_t(n) * np) store.resize(std::size_t(n) * np);
  std::array<Span, kScratchArrays> s;
  for (int k = 0; k < n && k < kScratchArrays; ++k)
    s[std::size_t(k)] = Span(store).subspan(std::size_t(k) * np, np);
  return s;
}

void zero_rows(Span c, int from, int to) {
  for (int i = std::max(from, 0); i < std::min<int>(to, int(c.size())); ++i) c[i] = 0.0;
}

// One real component set of a field: the levels of its u, v and w parts, its pressure
// column and the sign its w part carries in the real form of the set (+1 for the first
// set, whose w part is Im w; -1 for the second, whose w part Re w is -Im(-i w)).
struct SetView {
  PertLevels* u;
  PertLevels* v;
  PertLevels* w;
  PertArray* p;
  double wsign;
  PertSetWork* work;
};

int set_count(const RunState& state) {
  return state.wvel_active ? 2 : 1;
}

SetView set_view(PertFields& pert, int set, PertStepWork& w) {
  PertFields& pf = pert;
  if (set == 0) return {&pf.up, &pf.vp, &pf.wp_imag, &pf.pp_g, 1.0, &w.set[0]};
  return {&pf.up_imag, &pf.vp_imag, &pf.wp, &pf.pp_imag_g, -1.0, &w.set[1]};
}

// The extrapolated estimate of one component into _G3 (order q).
void estimate(PertLevels& l, int k, int q) {
  const CSpan x2 = l.g[2].col(k), x1 = l.g[1].col(k), x0 = l.g[0].col(k);
  const Span x3 = l.g[3].col(k);
  const double b0 = kTibeta0[q], b1 = kTibeta1[q], b2 = kTibeta2[q];
  for (std::size_t i = 0; i < x3.size(); ++i) x3[i] = (b0 * x2[i] + b1 * x1[i]) + b2 * x0[i];
}

// The intermediate velocity of one component (order q).
void intermediate(PertLevels& l, int k, int q, double dt, CSpan adv, Span gi) {
  const CSpan x2 = l.g[2].col(k), x1 = l.g[1].col(k), x0 = l.g[0].col(k);
  const double a0 = kTialpha0[q], a1 = kTialpha1[q], a2 = kTialpha2[q];
  for (std::size_t i = 0; i < gi.size(); ++i)
    gi[i] = ((a0 * x2[i] + a1 * x1[i]) + a2 * x0[i]) + dt * adv[i];
}

// Columns that share one operator (the components and the two sets of a field whose
// numberings coincide) are solved together: each element block and the boundary factor
// are then read once for all of them, which is most of a solve's memory traffic.
struct HelmholtzColumn {
  CSpan f;       // intermediate field (not mass-weighted)
  Span soln;     // new level; its Dirichlet rows hold zero
  CSpan inv_mg;  // inverse assembled mass of the column's numbering
  CSpan radius;  // node radius (axisymmetric runs), else empty
};

// soln = H^-1 (coef M f) for every column, the right-hand sides taken from f_of(c).
template <class F>
void helmholtz_columns(const CondensedSystem& sys, std::span<const HelmholtzColumn> cols,
                       double coef, F f_of, double& solve_time, PertStepWork& w) {
  const std::size_t n = std::size_t(sys.sizes.nglbl), nc = cols.size();
  if (w.solve_rhs.size() < nc * n) w.solve_rhs.resize(nc * n);
  w.rhs_cols.clear();
  w.soln_cols.clear();
  for (std::size_t c = 0; c < nc; ++c) {
    const CSpan f = f_of(c), inv_mg = cols[c].inv_mg;
    double* rhs = w.solve_rhs.data() + c * n;
    for (std::size_t i = 0; i < n; ++i) rhs[i] = (coef / inv_mg[i]) * f[i];
    w.rhs_cols.emplace_back(rhs, n);
    w.soln_cols.push_back(cols[c].soln);
  }
  stat_cond_real_columns(w.rhs_cols, w.soln_cols, sys.sizes, *sys.handle, *sys.ahd, sys.blocks,
                         sys.loc_bmap, solve_time, w.team_loops, w.stat_cond);
}

// The Helmholtz solve of a step of order q with the field's operator H, which holds the
// run's order's gamma_0 (g_full) and step. A start-up step of lower order, or one of the
// split parts of a step, is a true step of its own length only with its own gamma_0
// (g_q): (H - d c R M) s = c M f, d = g_full / split - g_q, R the node radius (1 in planar
// runs). The difference goes to the right-hand side and is iterated, T s = H^-1 c M (f +
// d R s), one solve a pass (numerics/shifted_solve.hpp): 19 passes for a whole step of
// order 1 in a third-order run.
void order_q_solve(const CondensedSystem& sys, std::span<const HelmholtzColumn> cols, double coef,
                   int q, int full, int split, double& solve_time, PertStepWork& w) {
  helmholtz_columns(
      sys, cols, coef, [&](std::size_t c) { return cols[c].f; }, solve_time, w);
  const HelmholtzShift shift = helmholtz_shift(kTigamma0[full], kTigamma0[q], split);
  if (shift.none()) return;
  const std::size_t n = std::size_t(sys.sizes.nglbl), nc = cols.size();
  if (w.solve_g.size() < nc * n) w.solve_g.resize(nc * n);
  auto g_of = [&](std::size_t c) { return CSpan(w.solve_g).subspan(c * n, n); };
  std::array<Span, 6> soln;
  for (std::size_t c = 0; c < nc; ++c) soln[c] = cols[c].soln;
  shifted_solve(
      shift.op, std::span<const Span>(soln.data(), nc),
      [&] {
        for (std::size_t c = 0; c < nc; ++c) {
          const HelmholtzColumn& col = cols[c];
          double* g = w.solve_g.data() + c * n;
          for (std::size_t i = 0; i < n; ++i)
            g[i] = col.f[i] + shift.d * ((col.radius.empty() ? 1.0 : col.radius[i]) * col.soln[i]);
        }
        helmholtz_columns(sys, cols, coef, g_of, solve_time, w);
      },
      w.shift);
}

// Columns grouped by the operator they share (first appearance order), each group solved
// at once.
struct ColumnGroups {
  std::array<CondensedSystem, 6> sys;
  std::array<std::array<HelmholtzColumn, 6>, 6> cols;
  std::array<std::size_t, 6> count{};
  std::size_t n = 0;
  void add(const CondensedSystem& s, const HelmholtzColumn& c) {
    std::size_t g = 0;
    while (g < n && (sys[g].handle != s.handle || sys[g].loc_bmap.data() != s.loc_bmap.data())) ++g;
    if (g == n) sys[n++] = s;
    cols[g][count[g]++] = c;
  }
  void solve(double coef, int q, int full, int split, double& solve_time, PertStepWork& w) const {
    for (std::size_t g = 0; g < n; ++g)
      order_q_solve(sys[g], std::span(cols[g]).first(count[g]), coef, q, full, split, solve_time,
                    w);
  }
};

// Axisymmetric viscous substep: v and w are coupled through their 1/r^2 terms, v - w and
// v + w (of the set's real form) are not; the field's v and w operators are those of the
// two combinations. At azimuthal number 0 the coupling vanishes and v and w are solved by
// themselves: a symmetry side then holds v alone at zero, which no combination could.
bool solved_combined(const RunState& st, double m) {
  return st.axisymmetric && std::fabs(m) >= kEps;
}

// The symmetry correction of a perturbation field of wavenumber m: where the viscous solves
// hold the normal component, the side's tangential condition is their natural one, so that
// the step of a fluid at rest stays symmetric in the energy and G over an interval is
// |mu|^2. An axisymmetric v is solved by itself, and so held, at azimuthal number 0 alone.
SymmetryData perturbation_symmetry(const RunState& state, const MeshOps& mesh_ops, double m) {
  SymmetryData sy = symmetry_data(state, mesh_ops);
  sy.natural_where_held = true;
  sy.v_held_off_axis = !solved_combined(state, m);
  return sy;
}

// The viscous term's components normal to the symmetry sides the correction leaves to the
// solves (x on sides along y, y on sides along x) zeroed at their nodes: on a free-slip
// plane the normal component of curl omega vanishes, and that of a field the solves'
// natural condition only approximates, rough at the element scale, would drive the
// pressure of the step.
void zero_on_free_slip_planes(const RunState& state, const MeshOps& mesh_ops, double m,
                              PertStepWork& w) {
  if (!mesh_ops.mesh.var_bmaps.symmetry_bndry_present) return;
  held_symmetry_side_nodes(perturbation_symmetry(state, mesh_ops, m), w.slip_x, w.slip_y);
  for (int l : w.slip_x) w.lsol_x[std::size_t(l)] = 0.0;
  for (int l : w.slip_y) w.lsol_y[std::size_t(l)] = 0.0;
}

// The velocity the pressure condition's viscous term is taken from: the levels extrapolated
// by row `order` of kTibeta0/kTibeta1 (no term at row 0), or the step's new level as the
// pass before left it in _G3 (`new_level`).
struct ViscousFrom {
  int order = 0;
  bool new_level = false;
};

// A step whose pressure condition would take its viscous term from the level the field
// started from is taken in passes from the same intermediate field: that level is the
// field as given, which may vary at the element scale, where -nu curl curl u is of order
// nu N^4 / h^2 and would drive the pressure far beyond the flow's own. The first pass
// takes the term over the levels after the start level (none when there are none), each
// later one from the new level of the pass before, smoothed by its viscous solve; after
// three the term's error is of order DT^2, as a later step's extrapolation leaves it.
constexpr int kStartPasses = 3;

// The row of the first pass's term, or -1 for a step of one pass. held: the levels of the
// field's history at the step, the start level the oldest of them below 3.
int first_pass_order(const RunState& st, int q, int held) {
  if (!st.pressure_on || !st.diffusion_on) return -1;
  const int o = viscous_extrapolation_order(q, st.ti_order);
  return held < 3 && o >= held ? held - 1 : -1;
}

// The term of a step of one pass (first_pass < 0), or of its pass `pass` (from 0).
ViscousFrom viscous_from(const RunState& st, int q, int first_pass, int pass) {
  if (first_pass < 0) return {viscous_extrapolation_order(q, st.ti_order), false};
  return pass == 0 ? ViscousFrom{first_pass, false} : ViscousFrom{1, true};
}

// -(1/Re) curl curl of the velocity `from` gives, x and y components, on the elements that
// hold high-order pressure boundary nodes (in the real form of the set: u, v real, w
// imaginary, every term real).
void viscous_boundary_term(const RunState& state, const MeshOps& mesh_ops, const SetView& set,
                           int k, double m, const ViscousFrom& from, PertStepWork& w) {
  const Operators& ops = mesh_ops.ops;
  const BcLists& bc_lists = mesh_ops.bc_lists;
  const MeshData& me = mesh_ops.mesh;
  const int np = me.nperel;
  const double b0 = kTibeta0[from.order], b1 = kTibeta1[from.order], rkv = state.rkv;
  const bool axi = state.axisymmetric;
  w.lsol_x.assign(std::size_t(me.nelemental), 0.0);
  w.lsol_y.assign(std::size_t(me.nelemental), 0.0);
  // Without the viscous substep the term stays zero: it would impose on the pressure a
  // viscous acceleration that the step never applies.
  if (!state.diffusion_on || from.order == 0) return;
  const int newest = from.new_level ? 3 : 2;
  const CSpan u2 = set.u->g[newest].col(k), u1 = set.u->g[1].col(k);
  const CSpan v2 = set.v->g[newest].col(k), v1 = set.v->g[1].col(k);
  const CSpan w2 = set.w->g[newest].col(k), w1 = set.w->g[1].col(k);
  auto s = scratch(w.visc_elem, 8, np);
  Span ue = s[0], ve = s[1], wi = s[2], vort = s[3], a = s[4], b = s[5], c = s[6], d = s[7];
  // Needed on the elements with boundary sides through the listed nodes only.
  for (int e : bc_lists.kind(kBcPbc).side_elems) {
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
    ddy_real(ops.derivs, e, wi, c);    // d(Im w)/dy
    ddx_real(ops.derivs, e, vort, d);  // d(omega)/dx
    for (int j = 0; j < np; ++j) {
      // i m dW/dx = -m d(Im w)/dx and i m dW/dy = -m d(Im w)/dy for W = i Im w.
      if (axi) {
        // r times the axial and radial components of curl omega; every division by the
        // radius is by r + eps, so the axis gives finite values.
        const double r = me.geom.local_y[off + j], re = r + kEps;
        w.lsol_x[off + j] = -(((r * a[j] + vort[j]) + -m * b[j]) + ue[j] * (m * m) / re) / rkv;
        w.lsol_y[off + j] = -((-r * d[j] + -m * (wi[j] / re + c[j])) + ve[j] * (m * m) / re) / rkv;
      } else {
        w.lsol_x[off + j] = -((-m * b[j] + a[j]) + m * m * ue[j]) / rkv;
        w.lsol_y[off + j] = -((m * m * ve[j] + -m * c[j]) - d[j]) / rkv;
      }
    }
  }
  zero_on_free_slip_planes(state, mesh_ops, m, w);
}

// PRESSURE_FROM_POISSON_PERT, in three stages: the right-hand side of each component
// set's Poisson problem of wavenumber m with the high-order boundary flux (into the set's
// p_rhs; the Dirichlet rows of p, column k of the set's pressure, cleared); the solves of
// all sets at once (one operator); then each set's intermediate u, v, w corrected by dt
// times the gradient (d/dx, d/dy, i m).
void pressure_rhs(const RunState& state, const MeshSolve& mesh_solve, PertFields& pert,
                  const SetView& set, int k, double m, const ViscousFrom& from, PertStepWork& w) {
  const RunState& st = state;
  const MeshData& me = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const BcLists& bc_lists = mesh_solve.bc_lists;
  const int np = me.nperel;
  const double dt = st.dt;
  PertSetWork& sw = *set.work;
  const Span u = sw.u_gi, v = sw.v_gi, wi = sw.w_gi;
  const double ws = set.wsign;
  const CondensedSystem sys = condensed_system(me, ops, solver, kVarP, k);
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
  viscous_boundary_term(state, mesh_solve, set, k, m, from, w);
  const BcListView pbc = bc_lists.kind(kBcPbc);
  // The step's own order, lower at a restart.
  const int q = pert_step_order(pert, st, k);
  const double d0 = kTidelta0[q], d1 = kTidelta1[q], d2 = kTidelta2[q];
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

// The radius factor of the intermediate w of an axisymmetric run, which u and v take when
// the intermediate field is formed: the pressure substep gives it after its solve, or the
// step without that substep, so that the viscous substep's v - w and v + w always combine
// r-weighted components.
void radius_weight_w(const Operators& ops, Span wi) {
  for (std::size_t i = 0; i < wi.size(); ++i) wi[i] = wi[i] * ops.radial.radius_w[i];
}

void pressure_correction(const RunState& state, const MeshSolve& mesh_solve, const Problem& problem,
                         const FlowVectors& flow, const SetView& set, int k, double m,
                         PertStepWork& w) {
  const MeshData& me = mesh_solve.mesh;
  const RunState& st = state;
  const double dt = st.dt;
  PertSetWork& sw = *set.work;
  const Span u = sw.u_gi, v = sw.v_gi, wi = sw.w_gi;
  const double ws = set.wsign;
  const CSpan p = set.p->col(k);
  // Gradient correction: u, v by the assembled element gradient, Im w by -dt m p.
  PressureSubstep ps = dorun::pressure_substep(state, mesh_solve, problem, flow);
  ps.axisymmetric = st.axisymmetric;
  ps.elem_loop_parallel = w.team_loops;
  pressure_velocity_correction(ps, p, u, v, Span(), w.pressure);
  if (st.axisymmetric)
    radius_weight_w(mesh_solve.ops, wi);  // after the solve, which reads w unweighted
  // i m p taken node by node from the pressure numbering into the w numbering.
  w.pz.assign(std::size_t(me.nglobal_w), 0.0);
  for (std::size_t l = 0; l < std::size_t(me.nelemental); ++l)
    w.pz[me.global_number_w[l]] = m * p[me.global_number_p[l]];
  for (std::size_t i = 0; i < wi.size(); ++i) wi[i] = wi[i] - ws * (dt * w.pz[i]);
}

void pressure_substep(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                      const Problem& problem, const Fields& fields, int k, double m,
                      const ViscousFrom& from, PertStepWork& w) {
  const MeshData& mesh = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const int nsets = set_count(state);
  for (int s = 0; s < nsets; ++s)
    pressure_rhs(state, mesh_solve, fields.pert, set_view(fields.pert, s, w), k, m, from, w);
  const CondensedSystem sys = condensed_system(mesh, ops, solver, kVarP, k);
  std::array<CSpan, 2> rhs;
  std::array<Span, 2> soln;
  for (int s = 0; s < nsets; ++s) {
    const SetView set = set_view(fields.pert, s, w);
    rhs[s] = set.work->p_rhs;
    soln[s] = set.p->col(k);
  }
  double solve_time = 0.0;
  stat_cond_real_columns(std::span(rhs).first(nsets), std::span(soln).first(nsets), sys.sizes,
                         *sys.handle, *sys.ahd, sys.blocks, sys.loc_bmap, solve_time, w.team_loops,
                         w.stat_cond);
  add_atomic(timers.time_solve_press, solve_time);
  for (int s = 0; s < nsets; ++s)
    pressure_correction(state, mesh_solve, problem, fields.flow, set_view(fields.pert, s, w), k, m,
                        w);
}

void to_sum_and_difference(const MeshData& mesh, const SetView& set) {
  const IndxMaps& ix = mesh.var_bmaps.indx;
  PertSetWork& sw = *set.work;
  const double ws = set.wsign;
  sw.v_chng.resize(sw.v_gi.size());
  sw.w_chng.resize(sw.w_gi.size());
  for (std::size_t j = 0; j < ix.indx_x_to_v.size(); ++j)
    sw.v_chng[ix.indx_x_to_v[j]] = sw.v_gi[ix.indx_x_to_v[j]] - ws * sw.w_gi[ix.indx_x_to_w[j]];
  for (std::size_t j = 0; j < ix.indx_x_to_v.size(); ++j)
    sw.w_chng[ix.indx_x_to_w[j]] = sw.v_gi[ix.indx_x_to_v[j]] + ws * sw.w_gi[ix.indx_x_to_w[j]];
}

// The solved v - w (in v3) and v + w (in w3) back into v and w.
void from_sum_and_difference(const MeshData& mesh, double ws, Span v3, Span w3, PertSetWork& w) {
  const IndxMaps& ix = mesh.var_bmaps.indx;
  const std::size_t n = ix.indx_x_to_v.size();
  for (std::size_t j = 0; j < n; ++j) w.v_chng[ix.indx_x_to_v[j]] = v3[ix.indx_x_to_v[j]];
  for (std::size_t j = 0; j < n; ++j) w.w_chng[ix.indx_x_to_w[j]] = w3[ix.indx_x_to_w[j]];
  for (std::size_t j = 0; j < n; ++j)
    v3[ix.indx_x_to_v[j]] = 0.5 * (w.v_chng[ix.indx_x_to_v[j]] + w.w_chng[ix.indx_x_to_w[j]]);
  for (std::size_t j = 0; j < n; ++j)
    w3[ix.indx_x_to_w[j]] =
        ws * (0.5 * (w.w_chng[ix.indx_x_to_w[j]] - w.v_chng[ix.indx_x_to_v[j]]));
}

// The viscous substep of every set: homogeneous Dirichlet values, then the Helmholtz
// solves of the field's u, v and w operators (of v - w and v + w in axisymmetric runs off
// azimuthal number 0), the columns that share an operator solved together.
void diffusion_substep(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                       PertFields& pert, int k, double m, PertStepWork& w) {
  const RunState& st = state;
  const MeshData& mesh = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const bool combined = solved_combined(st, m);
  const int nsets = set_count(state);
  const double coef = pert_velocity_coef(st.rkv, st.dt);
  const RadialArrays& ra = ops.radial;
  auto radius = [&](const std::vector<double>& r) { return st.axisymmetric ? CSpan(r) : CSpan(); };
  ColumnGroups groups;
  for (int s = 0; s < nsets; ++s) {
    const SetView set = set_view(pert, s, w);
    PertSetWork& sw = *set.work;
    if (combined) to_sum_and_difference(mesh_solve.mesh, set);
    const struct {
      int var;
      HelmholtzColumn col;
    } solves[3] = {{kVarU, {sw.u_gi, set.u->g[3].col(k), solver.inv_mg_u, radius(ra.radius_u)}},
                   {kVarV,
                    {combined ? CSpan(sw.v_chng) : CSpan(sw.v_gi), set.v->g[3].col(k),
                     solver.inv_mg_v, radius(ra.radius_v)}},
                   {kVarW,
                    {combined ? CSpan(sw.w_chng) : CSpan(sw.w_gi), set.w->g[3].col(k),
                     solver.inv_mg_w, radius(ra.radius_w)}}};
    for (const auto& c : solves) {
      const CondensedSystem sys = condensed_system(mesh, ops, solver, c.var, k);
      zero_rows(c.col.soln, sys.sizes.nmh, sys.sizes.nbndry_glbl);
      groups.add(sys, c.col);
    }
  }
  double solve_time = 0.0;
  groups.solve(coef, pert_step_order(pert, st, k), st.ti_order, st.step_split, solve_time, w);
  if (combined)
    for (int s = 0; s < nsets; ++s) {
      const SetView set = set_view(pert, s, w);
      from_sum_and_difference(mesh_solve.mesh, set.wsign, set.v->g[3].col(k), set.w->g[3].col(k),
                              *set.work);
    }
  add_atomic(timers.time_solve_diff, solve_time);
}

// Without the viscous solve the new level is the corrected intermediate field divided by
// gamma_0, as for the base flow: copied as it is, a field that nothing changes would grow
// by gamma_0 every step.
void completion_without_diffusion(const RunState& state, const MeshOps& mesh_ops, PertFields& pert,
                                  const SetView& set, int k) {
  const RunState& st = state;
  const VarBmaps& vb = mesh_ops.mesh.var_bmaps;
  const RadialArrays& ra = mesh_ops.ops.radial;
  const PertSetWork& sw = *set.work;
  const double g = kTigamma0[pert_step_order(pert, state, k)];
  // In an axisymmetric run the intermediate field is r-weighted: the radius is divided out
  // off the axis; on it u takes its unweighted value, and v and w (whose r-weighted values
  // vanish there) are 0.
  auto level = [&](CSpan gi, Span x3, const std::vector<char>& mask, const std::vector<double>& rad,
                   const std::vector<double>* unweighted) {
    for (std::size_t i = 0; i < x3.size(); ++i) {
      if (!st.axisymmetric) {
        x3[i] = gi[i] / g;
      } else if (!mask[i]) {
        x3[i] = gi[i] / rad[i] / g;
      } else {
        x3[i] = unweighted ? (*unweighted)[i] / g : 0.0;
      }
    }
  };
  const Span u3 = set.u->g[3].col(k), v3 = set.v->g[3].col(k), w3 = set.w->g[3].col(k);
  level(sw.u_gi, u3, ra.radial_mask_u, ra.radius_u, &sw.u_gi_unweighted);
  level(sw.v_gi, v3, ra.radial_mask_v, ra.radius_v, nullptr);
  level(sw.w_gi, w3, ra.radial_mask_w, ra.radius_w, nullptr);
  zero_rows(u3, vb.u.nhomog, vb.u.nbndry);
  zero_rows(v3, vb.v.nhomog, vb.v.nbndry);
  zero_rows(w3, vb.w.nhomog, vb.w.nbndry);
}

// Symmetry boundaries, then (axisymmetric runs) the axis conditions of wavenumber m: v
// keeps its value from before the correction for m = 1 and is 0 otherwise; u is 0 except
// for m = 0, whose axial velocity on the axis is free (the viscous substep solved it there;
// clearing it would take the axisymmetric mode's largest value).
void symmetry_and_axis(const RunState& state, const MeshOps& mesh_ops, double m, Span u3, Span v3,
                       PertSetWork& w) {
  const Operators& ops = mesh_ops.ops;
  const bool axi = state.axisymmetric;
  if (axi) w.v_chng.assign(v3.begin(), v3.end());
  symmetry_bndry_correction_2d(perturbation_symmetry(state, mesh_ops, m), u3, v3, &w.symmetry);
  if (!axi) return;
  const RadialArrays& ra = ops.radial;
  const bool one = std::fabs(m - 1.0) < kEps;
  for (std::size_t i = 0; i < v3.size(); ++i)
    if (ra.radial_mask_v[i]) v3[i] = one ? w.v_chng[i] : 0.0;
  if (std::fabs(m) < kEps) return;
  for (std::size_t i = 0; i < u3.size(); ++i)
    if (ra.radial_mask_u[i]) u3[i] = 0.0;
}

// A Coriolis coupling A(MA(x)) += c B(MB(x)) over the geometry nodes x. Every value is
// formed before any is stored, so an unknown that periodic partners share receives the
// term once (the highest-numbered node's value stands).
void add_coupling(std::span<double> a, const std::vector<int>& ma, CSpan b,
                  const std::vector<int>& mb, double c, std::vector<double>& r) {
  r.resize(ma.size());
  for (std::size_t x = 0; x < ma.size(); ++x) r[x] = a[ma[x]] + c * b[mb[x]];
  for (std::size_t x = 0; x < ma.size(); ++x) a[ma[x]] = r[x];
}

// The Coriolis acceleration -2 Omega x u' of the field's estimate in a rotating frame:
// about the plane's normal for the `rotate` frame of a frozen planar flow (the u equation
// gains 2 Omega v', the v equation -2 Omega u', in each set), about the axis for the
// `axirotate` frame of an axisymmetric run with swirl (the radial equation gains 2 Omega w',
// the azimuthal -2 Omega v', real parts with real parts). The coupling is antisymmetric in
// the energy inner product (pointwise, with the same weight on both sides), so the adjoint
// equations carry its transpose, the same term with Omega reversed.
void coriolis_terms(const RunState& state, const MeshData& mesh, PertFields& pert, int k,
                    bool forward, PertStepWork& w) {
  const RunState& st = state;
  const IndxMaps& ix = mesh.var_bmaps.indx;
  PertFields& pf = pert;
  const double dir = forward ? 1.0 : -1.0;
  if (st.freeze_active && st.rotate_active && !st.axisymmetric) {
    const double c = dir * (st.rotate_omega + st.rotate_omega);
    for (int s = 0; s < set_count(state); ++s) {
      const SetView set = set_view(pert, s, w);
      add_coupling(set.work->adv_u, ix.indx_x_to_u, set.v->g[3].col(k), ix.indx_x_to_v, c,
                   w.coriolis);
      add_coupling(set.work->adv_v, ix.indx_x_to_v, set.u->g[3].col(k), ix.indx_x_to_u, -c,
                   w.coriolis);
    }
  } else if (st.axisymmetric && st.axirotate_active && st.wvel_active) {
    const double c = dir * (st.axirotate_omega + st.axirotate_omega);
    // Set 0 holds Re v and Im w, set 1 Im v and Re w: the term joins the sets.
    add_coupling(w.set[0].adv_v, ix.indx_x_to_v, pf.wp.g[3].col(k), ix.indx_x_to_w, c, w.coriolis);
    add_coupling(w.set[1].adv_v, ix.indx_x_to_v, pf.wp_imag.g[3].col(k), ix.indx_x_to_w, c,
                 w.coriolis);
    add_coupling(w.set[1].adv_w, ix.indx_x_to_w, pf.vp.g[3].col(k), ix.indx_x_to_v, -c, w.coriolis);
    add_coupling(w.set[0].adv_w, ix.indx_x_to_w, pf.vp_imag.g[3].col(k), ix.indx_x_to_v, -c,
                 w.coriolis);
  }
}

// The explicit terms of every set: the linearised (or adjoint) advection about the base
// estimate (with the Coriolis term of a rotating frame), or zero. With swirl
// the advection of the complex field couples the sets: the first set's terms are the real
// u, v and imaginary w parts, the second set's the others.
void explicit_terms(const RunState& state, const MeshOps& mesh_ops, const Fields& fields, int k,
                    double m, bool forward, CSpan u_est, CSpan v_est, CSpan w_est,
                    PertStepWork& w) {
  const RunState& st = state;
  PertFields& pf = fields.pert;
  PertSetWork& a = w.set[0];
  PertSetWork& b = w.set[1];
  if (!st.advection_on) {
    for (int s = 0; s < set_count(state); ++s)
      for (auto* v : {&w.set[s].adv_u, &w.set[s].adv_v, &w.set[s].adv_w})
        std::ranges::fill(*v, 0.0);
    return;
  }
  if (!st.wvel_active) {
    advection_rhs_2d_pert(state, mesh_ops, fields.flow, u_est, v_est, m, pf.up.g[3].col(k),
                          pf.vp.g[3].col(k), pf.wp_imag.g[3].col(k), a.adv_u, a.adv_v, a.adv_w,
                          forward, w.elem);
  } else {
    const PertVelocity base{u_est, v_est, w_est};
    const PertVelocity re{pf.up.g[3].col(k), pf.vp.g[3].col(k), pf.wp.g[3].col(k)};
    const PertVelocity im{pf.up_imag.g[3].col(k), pf.vp_imag.g[3].col(k), pf.wp_imag.g[3].col(k)};
    advection_rhs_2d_pert_w(state, mesh_ops, fields.flow, m, base, re, im,
                            PertResult{a.adv_u, a.adv_v, b.adv_w},
                            PertResult{b.adv_u, b.adv_v, a.adv_w}, forward, w.elem);
  }
  coriolis_terms(state, mesh_ops.mesh, fields.pert, k, forward, w);
}

// The scalar perturbation substep: advection about the base flow (with the estimated
// perturbation velocity and scalar), the intermediate field of the scalar's order, its
// radius factor in axisymmetric runs, and the Helmholtz solve of the field's scalar
// operator with homogeneous Dirichlet values (the axis too for a nonzero wavenumber).
void scalar_substep(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                    const ConfigData& cfg, PertFields& pert, int k, double m, bool forward,
                    CSpan u_est, CSpan v_est, CSpan w_est, CSpan s_est, PertStepWork& w) {
  const RunState& st = state;
  const MeshData& mesh = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  PertFields& pf = pert;
  const bool swirl = st.wvel_active;
  const std::size_t ns = std::size_t(mesh.nglobal_s);
  for (int q = 0; q < 2; ++q) {
    const std::size_t rows = q == 0 || swirl ? ns : 0;
    w.fs[q].resize(rows);
    w.s_gi[q].resize(rows);
  }
  const PertScalarBase base{u_est, v_est, w_est, s_est};
  const PertScalarPart re{pf.up.g[3].col(k), pf.vp.g[3].col(k), pf.sp.g[3].col(k)};
  if (swirl) {
    const PertScalarPart im{pf.up_imag.g[3].col(k), pf.vp_imag.g[3].col(k), pf.sp_imag.g[3].col(k)};
    advection_rhs_2d_pert_scalar(state, mesh_solve, base, re, &im, m, w.fs[0], w.fs[1], forward,
                                 w.elem);
  } else {
    advection_rhs_2d_pert_scalar(state, mesh_solve, base, re, nullptr, m, w.fs[0], Span(), forward,
                                 w.elem);
  }
  // The adjoint scalar carries the transpose of the buoyancy, read from the velocity estimate.
  if (!forward && st.bouss_active) {
    const PertLevels* u[2] = {&pf.up, &pf.up_imag};
    for (int q = 0; q < (swirl ? 2 : 1); ++q)
      add_adjoint_buoyancy(mesh_solve, st.bouss_sign * st.bouss_coeff, u[q]->g[3].col(k), w.fs[q]);
  }
  const CondensedSystem sys = condensed_system(mesh, ops, solver, kVarS, k);
  const double coef = pert_scalar_coef(cfg.scalar_diff, st.dt);
  double solve_time = 0.0;
  PertLevels* parts[2] = {&pf.sp, &pf.sp_imag};
  for (int q = 0; q < (swirl ? 2 : 1); ++q) {
    intermediate(*parts[q], k, pert_step_order_s(pf, st, k), st.dt, w.fs[q], w.s_gi[q]);
    if (st.axisymmetric)
      for (std::size_t i = 0; i < ns; ++i) w.s_gi[q][i] *= ops.radial.radius_s[i];
  }
  // Both parts share the operator: one solve of two columns.
  std::array<HelmholtzColumn, 2> cols;
  for (int q = 0; q < (swirl ? 2 : 1); ++q) {
    const Span s3 = parts[q]->g[3].col(k);
    zero_rows(s3, sys.sizes.nmh, sys.sizes.nbndry_glbl);
    cols[q] = {w.s_gi[q], s3, solver.inv_mg_s,
               st.axisymmetric ? CSpan(ops.radial.radius_s) : CSpan()};
  }
  order_q_solve(sys, std::span(cols).first(swirl ? 2 : 1), coef, pert_step_order_s(pf, st, k),
                st.ti_order_s, st.step_split, solve_time, w);
  add_atomic(timers.time_solve_diff, solve_time);
}

// Body forces of the perturbation: the buoyancy of the new scalar perturbation along x
// (in the adjoint, the transpose of the scalar's coupling to the base-scalar gradient,
// -s* grad S, on the momentum equations), and the quasi-two-dimensional friction -c u' of
// the in-plane velocity estimate. All are linear in the complex field, so both sets
// receive them.
void body_forces(const RunState& state, const MeshOps& mesh_ops, const FunctionStore& functions,
                 PertFields& pert, int k, bool forward, CSpan s_est, PertStepWork& w) {
  const RunState& st = state;
  PertFields& pf = pert;
  for (int q = 0; q < (st.scalar_active ? set_count(state) : 0); ++q) {
    const CSpan s = (q == 0 ? pf.sp : pf.sp_imag).g[3].col(k);
    if (!forward)
      add_adjoint_scalar_gradient(mesh_ops, s_est, s, w.set[q].adv_u, w.set[q].adv_v, w.elem);
    else if (st.bouss_active)
      add_buoyancy(mesh_ops.mesh, st.bouss_sign * st.bouss_coeff, s, w.set[q].adv_u);
  }
  if (st.quasi2d_active) {
    // Each task evaluates its own coefficient, so concurrent tasks never share the value.
    const std::array<double, 7> vals = {st.t, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0};
    EvalError err = EvalError::ok;
    const double c = s_evaluatefn_real(functions, st.quasi2d_fn, vals, err);
    for (int q = 0; q < set_count(state); ++q) {
      const SetView set = set_view(pert, q, w);
      const CSpan u3 = set.u->g[3].col(k), v3 = set.v->g[3].col(k);
      for (std::size_t i = 0; i < u3.size(); ++i) set.work->adv_u[i] -= c * u3[i];
      for (std::size_t i = 0; i < v3.size(); ++i) set.work->adv_v[i] -= c * v3[i];
    }
  }
}

}  // namespace

const char* perturbation_fields_predate(const PertFields& pert, const MeshData& mesh,
                                        const RunState& st) {
  // Fields created before the swirl velocity was switched on have no second set.
  if (st.wvel_active && pert.npert_set2_u != mesh.nglobal_u) return "swirl velocity";
  if (st.scalar_active && pert.sp.g[3].rows != mesh.nglobal_s) return "scalar";
  return "";
}

void do_time_step_floq(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                       const Problem& problem, const Fields& fields, int k, bool forward,
                       CSpan u_est, CSpan v_est, CSpan w_est, CSpan s_est, PertStepWork& w,
                       bool team_loops) {
  const MeshData& mesh = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  PertFields& pert = fields.pert;
  w.team_loops = team_loops;
  const RunState& st = state;
  const MeshData& me = mesh;
  const VarBmaps& vb = me.var_bmaps;
  PertFields& pf = pert;
  const double m = pf.floq_modes[k - 1];
  const int q = pert_step_order(pert, state, k);
  const int nsets = set_count(state);
  for (int s = 0; s < nsets; ++s) {
    PertSetWork& sw = w.set[s];
    sw.adv_u.resize(std::size_t(me.nglobal_u));
    sw.adv_v.resize(std::size_t(me.nglobal_v));
    sw.adv_w.resize(std::size_t(me.nglobal_w));
    sw.u_gi.resize(sw.adv_u.size());
    sw.v_gi.resize(sw.adv_v.size());
    sw.w_gi.resize(sw.adv_w.size());
  }
  // The friction term acts on the velocity estimate too, so it is formed for it as well.
  if (st.advection_on || st.scalar_active || st.quasi2d_active)
    for (int s = 0; s < nsets; ++s) {
      const SetView set = set_view(fields.pert, s, w);
      for (PertLevels* l : {set.u, set.v, set.w}) estimate(*l, k, q);
    }
  // In the `rotate` frame the field, its scalar too, is advected by the base flow relative
  // to the frame, held in the first set's intermediate-field buffers until the
  // intermediate field is formed.
  if (const RotatingFrame frame = rotating_frame(pert, mesh, state); frame.active()) {
    PertSetWork& a = w.set[0];
    for (std::size_t i = 0; i < a.u_gi.size(); ++i) a.u_gi[i] = u_est[i] - frame.u[i];
    for (std::size_t i = 0; i < a.v_gi.size(); ++i) a.v_gi[i] = v_est[i] - frame.v[i];
    u_est = a.u_gi;
    v_est = a.v_gi;
  }
  if (st.scalar_active) {
    estimate(pf.sp, k, pert_step_order_s(pert, state, k));
    if (st.wvel_active) estimate(pf.sp_imag, k, pert_step_order_s(pert, state, k));
    scalar_substep(state, timers, mesh_solve, problem.cfg, fields.pert, k, m, forward, u_est, v_est,
                   w_est, s_est, w);
  }
  const double t1 = omp_get_wtime();
  explicit_terms(state, mesh_solve, fields, k, m, forward, u_est, v_est, w_est, w);
  body_forces(state, mesh_solve, problem.functions, fields.pert, k, forward, s_est, w);
  const RadialArrays& ra = ops.radial;
  for (int s = 0; s < nsets; ++s) {
    const SetView set = set_view(fields.pert, s, w);
    PertSetWork& sw = *set.work;
    intermediate(*set.u, k, q, st.dt, sw.adv_u, sw.u_gi);
    intermediate(*set.v, k, q, st.dt, sw.adv_v, sw.v_gi);
    intermediate(*set.w, k, q, st.dt, sw.adv_w, sw.w_gi);
    if (st.axisymmetric) {
      if (!st.diffusion_on) sw.u_gi_unweighted = sw.u_gi;
      for (std::size_t i = 0; i < sw.u_gi.size(); ++i) sw.u_gi[i] *= ra.radius_u[i];
      for (std::size_t i = 0; i < sw.v_gi.size(); ++i) sw.v_gi[i] *= ra.radius_v[i];
    }
  }
  const auto symmetry = [&] {
    if (vb.symmetry_bndry_present)
      for (int s = 0; s < nsets; ++s) {
        const SetView set = set_view(fields.pert, s, w);
        symmetry_and_axis(state, mesh_solve, m, set.u->g[3].col(k), set.v->g[3].col(k), *set.work);
      }
  };
  const double t2 = omp_get_wtime();
  const int first_pass = first_pass_order(st, q, pert_levels_held(pf, k));
  const int passes = first_pass < 0 ? 1 : kStartPasses;
  if (passes > 1)
    for (int s = 0; s < nsets; ++s) {
      PertSetWork& sw = w.set[s];
      sw.u_kept = sw.u_gi;
      sw.v_kept = sw.v_gi;
      sw.w_kept = sw.w_gi;
    }
  // Every pass but the last: its new level gives the next pass's viscous term; each starts
  // from the same intermediate field.
  for (int pass = 0; pass + 1 < passes; ++pass) {
    pressure_substep(state, timers, mesh_solve, problem, fields, k, m,
                     viscous_from(st, q, first_pass, pass), w);
    diffusion_substep(state, timers, mesh_solve, fields.pert, k, m, w);
    symmetry();
    for (int s = 0; s < nsets; ++s) {
      PertSetWork& sw = w.set[s];
      std::ranges::copy(sw.u_kept, sw.u_gi.begin());
      std::ranges::copy(sw.v_kept, sw.v_gi.begin());
      std::ranges::copy(sw.w_kept, sw.w_gi.begin());
    }
  }
  if (st.pressure_on) {
    pressure_substep(state, timers, mesh_solve, problem, fields, k, m,
                     viscous_from(st, q, first_pass, passes - 1), w);
  } else if (st.axisymmetric) {
    for (int s = 0; s < nsets; ++s) radius_weight_w(mesh_solve.ops, w.set[s].w_gi);
  }
  const double t3 = omp_get_wtime();
  if (st.diffusion_on)
    diffusion_substep(state, timers, mesh_solve, fields.pert, k, m, w);
  else
    for (int s = 0; s < nsets; ++s)
      completion_without_diffusion(state, mesh_solve, fields.pert, set_view(fields.pert, s, w), k);
  const double t4 = omp_get_wtime();
  symmetry();
  // Fields stepped side by side share the wall time: each adds its part of it.
  const double scale = 1.0 / w.fields_side_by_side;
  add_atomic(timers.time_adv, scale * (t2 - t1));
  add_atomic(timers.time_press, scale * (t3 - t2));
  add_atomic(timers.time_diff, scale * (t4 - t3));
  // Each field's count is its own task's; the half steps of a start-up add nothing to the
  // step they refine.
  if (st.step_split == 1) ++pf.steps_taken[std::size_t(k - 1)];
}

// ---------------------------------------------------------------------------------------
// The transposed step. Every stage of a forward step is linear in the levels it reads; the
// adjoint of the whole step in the energy inner product is the product of the stages'
// adjoints in the reverse order: the viscous solve (self-adjoint), the pressure projection
// with its boundary terms, then the explicit terms and the combination of the levels.

void add_transposed(const std::vector<double>& d, int np, int e, CSpan x, Span out) {
  for (int i = 0; i < np; ++i) {
    const double xi = x[i];
    if (xi == 0.0) continue;
    const double* row = d.data() + (std::size_t(e) * np + i) * np;
    for (int j = 0; j < np; ++j) out[j] += row[j] * xi;
  }
}

namespace {

void fill0(std::vector<double>& v, std::size_t n) {
  v.assign(n, 0.0);
}

// (u, v, w) += c (x, y, z).
void add_scaled(std::vector<double>& u, std::vector<double>& v, std::vector<double>& w, double c,
                CSpan x, CSpan y, CSpan z) {
  for (std::size_t i = 0; i < u.size(); ++i) u[i] += c * x[i];
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += c * y[i];
  for (std::size_t i = 0; i < w.size(); ++i) w[i] += c * z[i];
}

// The transpose of a Coriolis coupling (add_coupling) A(MA(x)) += cc B(MB(x)) in the assembled
// masses: out (B's adjoint) gains cc times ad (A's) at the unknown each A unknown read.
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

// The axis conditions of symmetry_and_axis transposed, in place on the adjoint c of the
// corrected level: u on the axis off wavenumber 0 and v there are set, not corrected, so
// their adjoints stop; v's goes back past the symmetry correction at wavenumber 1, whose
// axis v is the one before the correction (returned, to be added after it).
std::vector<double> axis_conditions_transposed(const RadialArrays& ra, double m, PertCotangent& c) {
  const bool one = std::fabs(m - 1.0) < kEps;
  std::vector<double> before(c.v.size(), 0.0);
  for (std::size_t i = 0; i < c.v.size(); ++i)
    if (ra.radial_mask_v[i]) {
      if (one) before[i] = c.v[i];
      c.v[i] = 0.0;
    }
  if (std::fabs(m) >= kEps)
    for (std::size_t i = 0; i < c.u.size(); ++i)
      if (ra.radial_mask_u[i]) c.u[i] = 0.0;
  return before;
}

// The pairing of v and w unknowns at each node through which the axisymmetric viscous
// substep solves v - ws w and v + ws w (to_sum_and_difference, from_sum_and_difference; ws
// the sign of w in the set's real form), and the two maps transposed. Where a node's unknown is
// shared (periodic partners) the pair of its last node stands, as in the forward maps.
struct SumAndDifference {
  std::vector<int> w_of_v, v_of_w;
  SumAndDifference() = default;
  explicit SumAndDifference(const MeshData& me) {
    const IndxMaps& ix = me.var_bmaps.indx;
    w_of_v.assign(std::size_t(me.nglobal_v), -1);
    v_of_w.assign(std::size_t(me.nglobal_w), -1);
    for (std::size_t j = 0; j < ix.indx_x_to_v.size(); ++j) {
      w_of_v[std::size_t(ix.indx_x_to_v[j])] = ix.indx_x_to_w[j];
      v_of_w[std::size_t(ix.indx_x_to_w[j])] = ix.indx_x_to_v[j];
    }
  }
  // Given the adjoints (av, aw) of v = (d + s) / 2 and w = ws (s - d) / 2, those of the
  // solved d (into dv) and s (into sw), each in the mass-matrix inner product.
  void from_transposed(const SolverPrep& sp, double ws, CSpan av, CSpan aw, std::vector<double>& dv,
                       std::vector<double>& sw) const {
    dv.assign(w_of_v.size(), 0.0);
    sw.assign(v_of_w.size(), 0.0);
    for (std::size_t i = 0; i < w_of_v.size(); ++i) {
      const double x = 0.5 * (av[i] / sp.inv_mg_v[i]);
      dv[i] += x;
      if (w_of_v[i] >= 0) sw[std::size_t(w_of_v[i])] += x;
    }
    for (std::size_t i = 0; i < v_of_w.size(); ++i) {
      const double x = ws * 0.5 * (aw[i] / sp.inv_mg_w[i]);
      sw[i] += x;
      if (v_of_w[i] >= 0) dv[std::size_t(v_of_w[i])] -= x;
    }
    for (std::size_t i = 0; i < dv.size(); ++i) dv[i] *= sp.inv_mg_v[i];
    for (std::size_t i = 0; i < sw.size(); ++i) sw[i] *= sp.inv_mg_w[i];
  }
  // In place: the adjoints of d = v - ws w (in gv) and s = v + ws w (in gw) become those of
  // v and w.
  void to_transposed(const SolverPrep& sp, double ws, std::vector<double>& gv,
                     std::vector<double>& gw) const {
    std::vector<double> v(gv.size(), 0.0), w(gw.size(), 0.0);
    for (std::size_t i = 0; i < gv.size(); ++i) {
      const double x = gv[i] / sp.inv_mg_v[i];
      v[i] += x;
      if (w_of_v[i] >= 0) w[std::size_t(w_of_v[i])] -= ws * x;
    }
    for (std::size_t i = 0; i < gw.size(); ++i) {
      const double x = gw[i] / sp.inv_mg_w[i];
      w[i] += ws * x;
      if (v_of_w[i] >= 0) v[std::size_t(v_of_w[i])] += x;
    }
    for (std::size_t i = 0; i < gv.size(); ++i) gv[i] = v[i] * sp.inv_mg_v[i];
    for (std::size_t i = 0; i < gw.size(); ++i) gw[i] = w[i] * sp.inv_mg_w[i];
  }
};

// The scalar substep transposed, with its couplings: the forward step advances the scalar
// first (its advection about the base flow and -u'.grad S of the velocity estimate, its
// levels combined, its solve), and the buoyancy b s' of the new scalar enters the velocity's
// explicit terms. Given the adjoint cs of the new scalar and au of the velocity's explicit
// terms: the new scalar's adjoint gains b u* (the buoyancy transposed), the scalar's solve
// and combination follow, then its advection transposed (exact on any element) into the
// scalar levels and the coupling's transpose -s* grad S into the
// adjoint (eu, ev) of the velocity estimate.
void transposed_scalar_substep(const RunState& state, StepTimers& timers,
                               const MeshSolve& mesh_solve, const ConfigData& cfg, int k,
                               const TransposedStep& ts, CSpan u_base, CSpan v_base, CSpan s_base,
                               const ElementDerivatives& d, CSpan cs,
                               const std::array<PertCotangent*, 3>& lev, CSpan au, Span eu, Span ev,
                               PertStepWork& w) {
  const MeshData& me = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const RunState& st = state;
  const int np = me.nperel, qs = ts.order_s;
  const std::size_t ns = std::size_t(me.nglobal_s);
  std::vector<double>&c = w.fs[0], &g = w.s_gi[0];
  c.assign(cs.begin(), cs.end());
  if (st.bouss_active) add_adjoint_buoyancy(mesh_solve, st.bouss_sign * st.bouss_coeff, au, c);
  fill0(g, ns);
  {
    const CondensedSystem sys = condensed_system(me, ops, solver, kVarS, k);
    const RadialArrays& ra = ops.radial;
    const std::array<HelmholtzColumn, 1> col{
        HelmholtzColumn{c, g, solver.inv_mg_s, st.axisymmetric ? CSpan(ra.radius_s) : CSpan()}};
    double solve_time = 0.0;
    order_q_solve(sys, col, pert_scalar_coef(cfg.scalar_diff, ts.dt), qs, st.ti_order_s, ts.split,
                  solve_time, w);
    add_atomic(timers.time_solve_diff, solve_time);
    // The radius factor of an axisymmetric run's intermediate scalar.
    if (st.axisymmetric)
      for (std::size_t i = 0; i < ns; ++i) g[i] *= ra.radius_s[i];
  }
  const double alpha[3] = {kTialpha0[qs], kTialpha1[qs], kTialpha2[qs]};
  const double beta[3] = {kTibeta0[qs], kTibeta1[qs], kTibeta2[qs]};
  for (int j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < ns; ++i) lev[std::size_t(j)]->s[i] += alpha[j] * g[i];
  // a: the adjoint of the scalar's explicit terms; the advection -(U.grad) s' in the mass
  // weights WE and the inverse assembled mass, transposed.
  for (double& x : g) x *= ts.dt;
  const CSpan a = g;
  add_adjoint_scalar_gradient(mesh_solve, s_base, a, eu, ev, w.elem);
  std::vector<double> store;
  auto t = scratch(store, 3, np);
  std::vector<double> es(ns, 0.0);
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) {
      const double ya = -ops.we[off + i] * a[std::size_t(me.global_number_s[off + i])];
      t[0][i] = ya * u_base[std::size_t(me.global_number_u[off + i])];
      t[1][i] = ya * v_base[std::size_t(me.global_number_v[off + i])];
      t[2][i] = 0.0;
    }
    add_transposed(d.dx, np, e, t[0], t[2]);
    add_transposed(d.dy, np, e, t[1], t[2]);
    for (int j = 0; j < np; ++j) es[std::size_t(me.global_number_s[off + j])] += t[2][j];
  }
  for (std::size_t i = 0; i < ns; ++i) es[i] *= solver.inv_mg_s[i];
  for (int j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < ns; ++i) lev[std::size_t(j)]->s[i] += beta[j] * es[i];
}

}  // namespace

ElementDerivatives element_derivatives(const MeshOps& mesh_ops) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& me = mesh_ops.mesh;
  const int np = me.nperel;
  ElementDerivatives d;
  d.np = np;
  d.dx.assign(std::size_t(me.nelem) * np * np, 0.0);
  d.dy.assign(d.dx.size(), 0.0);
  std::vector<double> unit(std::size_t(np), 0.0), ox(std::size_t(np), 0.0),
      oy(std::size_t(np), 0.0);
  for (int e = 0; e < me.nelem; ++e)
    for (int j = 0; j < np; ++j) {
      unit[std::size_t(j)] = 1.0;
      ddx_real(ops.derivs, e, unit, ox);
      ddy_real(ops.derivs, e, unit, oy);
      unit[std::size_t(j)] = 0.0;
      for (int i = 0; i < np; ++i) {
        d.dx[(std::size_t(e) * np + i) * np + j] = ox[std::size_t(i)];
        d.dy[(std::size_t(e) * np + i) * np + j] = oy[std::size_t(i)];
      }
    }
  return d;
}

const char* transposed_adjoint_unsupported(const RunState& st, const MeshData& mesh,
                                           bool scalar_rebuilt) {
  if (mesh.ndimension != 2) return "a three-dimensional mesh";
  if (st.wvel_active && !st.axisymmetric) return "a swirl velocity";
  if (st.wvel_active && st.scalar_active) return "a scalar with a swirl velocity";
  if (st.axisymmetric && !st.diffusion_on) return "an axisymmetric run without the viscous substep";
  if (!st.freeze_active && !st.reconvel_active) return "a base flow stepped with the perturbations";
  if (st.scalar_active && !st.freeze_active && !scalar_rebuilt)
    return "a base scalar stepped with the perturbations about a reconstructed flow";
  if (st.axisymmetric && st.scalar_active && (!st.freeze_active || st.ti_order_s != st.ti_order))
    return "an axisymmetric scalar other than one of a frozen flow at the velocity's order";
  if (st.rotate_active && !st.freeze_active) return "a rotating frame";
  return "";
}

namespace {

// Stages 0 to 2 of the transposed step for component set `set` (its w of the sign ws in
// the set's real form): the symmetry and axis corrections, the viscous solve and the
// projection, leaving in the set's work buffers the adjoints of its intermediate field
// (u_gi ...) and explicit terms (adv_u ...) and adding to its levels' adjoints those of
// the pressure condition's terms (the viscous term's to `first` instead, the adjoint of the
// new level of the pass before, when it is taken from that level); the stages' times added
// to time_diff and time_press.
void transposed_set_projection(const RunState& state, StepTimers& timers,
                               const MeshSolve& mesh_solve, PertFields& pert, int k,
                               const TransposedStep& ts, const ElementDerivatives& d, int set,
                               const PertCotangent& c3_in, const std::array<PertCotangent*, 3>& lev,
                               const ViscousFrom& term, PertCotangent& first, PertStepWork& w,
                               double& time_diff, double& time_press) {
  const MeshData& me = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const BcLists& bc_lists = mesh_solve.bc_lists;
  const RunState& st = state;
  const VarBmaps& vb = me.var_bmaps;
  const SolverPrep& sp = solver;
  const int np = me.nperel;
  const int q = ts.order;
  const double dt = ts.dt, m = pert.floq_modes[k - 1];
  const bool axi = st.axisymmetric;
  const std::size_t nu = std::size_t(me.nglobal_u), nv = std::size_t(me.nglobal_v),
                    nw = std::size_t(me.nglobal_w), npr = std::size_t(me.nglobal_p);
  const double ws = set == 0 ? 1.0 : -1.0;
  PertSetWork& sw = w.set[set];
  const double t1 = omp_get_wtime();
  // g: the adjoint of the intermediate field (after the projection, then before it).
  std::vector<double>&gu = sw.u_gi, &gv = sw.v_gi, &gw = sw.w_gi;
  fill0(gu, nu);
  fill0(gv, nv);
  fill0(gw, nw);
  // 0. The symmetry correction of the new level, transposed.
  PertCotangent corrected;
  const PertCotangent& c3 = vb.symmetry_bndry_present ? corrected : c3_in;
  if (vb.symmetry_bndry_present) {
    corrected = c3_in;
    // The axis conditions after the correction (symmetry_and_axis), transposed first.
    std::vector<double> axis_v;
    if (axi) axis_v = axis_conditions_transposed(ops.radial, m, corrected);
    symmetry_bndry_correction_2d_adjoint(perturbation_symmetry(state, mesh_solve, m), corrected.u,
                                         corrected.v);
    for (std::size_t i = 0; i < axis_v.size(); ++i) corrected.v[i] += axis_v[i];
  }
  // 1. The viscous solve, self-adjoint in the energy inner product (or the division by
  // gamma_0 without it); the Dirichlet rows of the new level are fixed, so they carry
  // nothing back.
  if (st.diffusion_on) {
    const double coef = pert_velocity_coef(st.rkv, dt);
    // In an axisymmetric run off wavenumber 0 the solves are of v - w and v + w.
    const bool combined = solved_combined(st, m);
    const SumAndDifference pairs = combined ? SumAndDifference(me) : SumAndDifference();
    std::vector<double> cv, cw;
    if (combined) pairs.from_transposed(sp, ws, c3.v, c3.w, cv, cw);
    const RadialArrays& ra = ops.radial;
    const auto radius = [&](const std::vector<double>& x) { return axi ? CSpan(x) : CSpan(); };
    ColumnGroups groups;
    const struct {
      int var;
      CSpan f;
      Span soln;
      CSpan inv;
      CSpan radius;
    } solves[3] = {
        {kVarU, c3.u, gu, sp.inv_mg_u, radius(ra.radius_u)},
        {kVarV, combined ? CSpan(cv) : CSpan(c3.v), gv, sp.inv_mg_v, radius(ra.radius_v)},
        {kVarW, combined ? CSpan(cw) : CSpan(c3.w), gw, sp.inv_mg_w, radius(ra.radius_w)}};
    for (const auto& c : solves) {
      const CondensedSystem sys = condensed_system(me, ops, solver, c.var, k);
      groups.add(sys, HelmholtzColumn{c.f, c.soln, c.inv, c.radius});
    }
    double solve_time = 0.0;
    groups.solve(coef, q, st.ti_order, ts.split, solve_time, w);
    add_atomic(timers.time_solve_diff, solve_time);
    if (combined) pairs.to_transposed(sp, ws, gv, gw);
  } else {
    const double g = kTigamma0[q];
    for (std::size_t i = 0; i < nu; ++i) gu[i] = c3.u[i] / g;
    for (std::size_t i = 0; i < nv; ++i) gv[i] = c3.v[i] / g;
    for (std::size_t i = 0; i < nw; ++i) gw[i] = c3.w[i] / g;
    zero_rows(gu, vb.u.nhomog, vb.u.nbndry);
    zero_rows(gv, vb.v.nhomog, vb.v.nbndry);
    zero_rows(gw, vb.w.nhomog, vb.w.nbndry);
  }
  const double t2 = omp_get_wtime();
  // ad: the adjoint of the explicit terms (the pressure condition reads them too).
  std::vector<double>&au = sw.adv_u, &av = sw.adv_v, &aw = sw.adv_w;
  fill0(au, nu);
  fill0(av, nv);
  fill0(aw, nw);
  // 2. The projection: the correction by the pressure gradient, the Poisson solve, its
  // right-hand side (the divergence and the boundary flux of the high-order condition).
  if (st.pressure_on) {
    std::vector<double>& r = sw.p_rhs;
    fill0(r, npr);
    std::vector<double> store;
    auto s = scratch(store, 6, np);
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
      add_transposed(d.dx, np, e, s[0], s[2]);
      add_transposed(d.dy, np, e, s[1], s[2]);
      for (int j = 0; j < np; ++j) r[me.global_number_p[off + j]] += s[2][j];
    }
    // The w correction takes m p node by node (the last element-local node of each w
    // unknown gives its value).
    std::vector<int> from(nw, -1);
    for (std::size_t l = 0; l < std::size_t(me.nelemental); ++l)
      from[std::size_t(me.global_number_w[l])] = me.global_number_p[l];
    for (std::size_t i = 0; i < nw; ++i)
      if (from[i] >= 0) r[std::size_t(from[i])] += -dt * m * ws * (gw[i] / sp.inv_mg_w[i]);
    // The radius factor w takes before that correction in an axisymmetric run.
    if (axi) radius_weight_w(ops, gw);
    const CondensedSystem sys = condensed_system(me, ops, solver, kVarP, k);
    std::vector<double>& pz = w.pz;
    fill0(pz, npr);
    {
      std::array<CSpan, 1> rhs{CSpan(r)};
      std::array<Span, 1> soln{Span(pz)};
      double solve_time = 0.0;
      stat_cond_real_columns(rhs, soln, sys.sizes, *sys.handle, *sys.ahd, sys.blocks, sys.loc_bmap,
                             solve_time, w.team_loops, w.stat_cond);
      add_atomic(timers.time_solve_press, solve_time);
    }
    // A singular pressure system (bordered: no pressure held, wavenumber 0) is solved with
    // its right-hand side made compatible by a multiple of the constant on the element
    // boundary unknowns, and the free constant of its solution fixed at one unknown, which
    // the forward step never sees: it reads the pressure through its gradient alone. The
    // transpose of that solve and the gradient is the solution whose plain mean over the
    // boundary unknowns is zero.
    const GlobalSystems& gs = solver.systems;
    const std::size_t slot = std::size_t(k - gs.fields_startindex);
    const std::size_t nb = std::size_t(std::max(sys.sizes.nbndry_glbl, 0));
    if (slot < gs.bordered.size() && gs.bordered[slot] && nb > 0) {
      double mean = 0.0;
      for (std::size_t i = 0; i < nb; ++i) mean += pz[i];
      mean /= double(nb);
      for (double& x : pz) x -= mean;
    }
    const CSpan sig = pz;
    // The divergence: p_rhs += we (-(du/dx + dv/dy) + m w) / dt.
    std::vector<double> du(nu, 0.0), dv(nv, 0.0);
    for (int e = 0; e < me.nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      for (int i = 0; i < np; ++i) {
        s[0][i] = -ops.we[off + i] * sig[me.global_number_p[off + i]] / dt;
        s[1][i] = 0.0;
        s[2][i] = 0.0;
      }
      add_transposed(d.dx, np, e, s[0], s[1]);
      add_transposed(d.dy, np, e, s[0], s[2]);
      for (int j = 0; j < np; ++j) {
        du[me.global_number_u[off + j]] += s[1][j];
        dv[me.global_number_v[off + j]] += s[2][j];
        gw[me.global_number_w[off + j]] +=
            -m * ws * s[0][j] * sp.inv_mg_w[me.global_number_w[off + j]];
      }
    }
    for (std::size_t i = 0; i < nu; ++i) gu[i] += sp.inv_mg_u[i] * du[i];
    for (std::size_t i = 0; i < nv; ++i) gv[i] += sp.inv_mg_v[i] * dv[i];
    // The boundary flux n.(A - du/dt) + the viscous term's side flux.
    const BcListView pbc = bc_lists.kind(kBcPbc);
    const double dq[3] = {kTidelta0[q], kTidelta1[q], kTidelta2[q]};
    const bool visc = st.diffusion_on;
    if (visc) {
      w.lsol_x.assign(std::size_t(me.nelemental), 0.0);
      w.lsol_y.assign(std::size_t(me.nelemental), 0.0);
    }
    for (int n = 0; n < pbc.n; ++n) {
      const int l = pbc.indx_el[n];
      const int gp = me.global_number_p[l], iu = me.global_number_u[l], iv = me.global_number_v[l];
      const double rl = axi ? me.geom.local_y[l] : 1.0;
      const double x = pbc.nml_x[n] * (rl * sig[gp]), y = pbc.nml_y[n] * (rl * sig[gp]);
      au[iu] += sp.inv_mg_u[iu] * x;
      av[iv] += sp.inv_mg_v[iv] * y;
      for (int j = 0; j < 3; ++j) {
        lev[j]->u[iu] += sp.inv_mg_u[iu] * (-dq[j] / dt) * x;
        lev[j]->v[iv] += sp.inv_mg_v[iv] * (-dq[j] / dt) * y;
      }
      if (visc)
        for (int kk = pbc.side_start[n]; kk < pbc.side_start[n + 1]; ++kk) {
          w.lsol_x[pbc.side_el[kk]] += pbc.side_nml_x[kk] * sig[gp];
          w.lsol_y[pbc.side_el[kk]] += pbc.side_nml_y[kk] * sig[gp];
        }
    }
    if (visc) zero_on_free_slip_planes(state, mesh_solve, m, w);
    // -(1/Re) curl curl of the levels extrapolated (or of the first pass's new level),
    // transposed.
    const double b0 = kTibeta0[term.order], b1 = kTibeta1[term.order], rkv = st.rkv;
    PertCotangent* const to[2] = {term.new_level ? &first : lev[0],
                                  term.new_level ? &first : lev[1]};
    if (visc && (b0 != 0.0 || b1 != 0.0)) {
      auto t = scratch(store, 8, np);
      const Span ab = t[0], bb = t[1], cb = t[2], db = t[3], vb_ = t[4], ub = t[5], wb = t[6],
                 vort = t[7];
      for (int e : pbc.side_elems) {
        const std::size_t off = std::size_t(e) * np;
        for (int j = 0; j < np; ++j) {
          const double lx = w.lsol_x[off + j], ly = w.lsol_y[off + j];
          // In an axisymmetric run r times the curl's components, with the vorticity's
          // and Im w's own terms and the m^2 / (r + eps) of u and v.
          const double rj = axi ? me.geom.local_y[off + j] : 1.0, re = axi ? rj + kEps : 1.0;
          ab[j] = -rj * lx / rkv;
          bb[j] = m * lx / rkv;
          ub[j] = -m * m * lx / re / rkv;
          vb_[j] = -m * m * ly / re / rkv;
          cb[j] = m * ly / rkv;
          db[j] = rj * ly / rkv;
          vort[j] = axi ? -lx / rkv : 0.0;
          wb[j] = axi ? m * ly / re / rkv : 0.0;
        }
        add_transposed(d.dy, np, e, ab, vort);
        add_transposed(d.dx, np, e, db, vort);
        add_transposed(d.dx, np, e, bb, wb);
        add_transposed(d.dy, np, e, cb, wb);
        add_transposed(d.dx, np, e, vort, vb_);
        for (int j = 0; j < np; ++j) vort[j] = -vort[j];
        add_transposed(d.dy, np, e, vort, ub);
        for (int j = 0; j < np; ++j) {
          const int iu = me.global_number_u[off + j], iv = me.global_number_v[off + j],
                    iw = me.global_number_w[off + j];
          to[0]->u[iu] += sp.inv_mg_u[iu] * b0 * ub[j];
          to[1]->u[iu] += sp.inv_mg_u[iu] * b1 * ub[j];
          to[0]->v[iv] += sp.inv_mg_v[iv] * b0 * vb_[j];
          to[1]->v[iv] += sp.inv_mg_v[iv] * b1 * vb_[j];
          to[0]->w[iw] += sp.inv_mg_w[iw] * b0 * ws * wb[j];
          to[1]->w[iw] += sp.inv_mg_w[iw] * b1 * ws * wb[j];
        }
      }
    }
  }
  // The radius factor of an axisymmetric run's intermediate u, v (and w where no
  // projection gave it).
  if (axi) {
    const RadialArrays& ra = ops.radial;
    if (!st.pressure_on) radius_weight_w(ops, gw);
    for (std::size_t i = 0; i < nu; ++i) gu[i] *= ra.radius_u[i];
    for (std::size_t i = 0; i < nv; ++i) gv[i] *= ra.radius_v[i];
  }
  time_diff += t2 - t1;
  time_press += omp_get_wtime() - t2;
}

}  // namespace

void transposed_step_floq(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                          const ConfigData& cfg, const Fields& fields, int k,
                          const TransposedStep& ts, CSpan u_base, CSpan v_base, CSpan s_base,
                          const ElementDerivatives& d, const PertCotangents& c3s,
                          const std::array<PertCotangents*, 3>& levs, PertStepWork& w) {
  const MeshData& me = mesh_solve.mesh;
  SolverPrep& solver = mesh_solve.solver;
  PertFields& pert = fields.pert;
  const RunState& st = state;
  const VarBmaps& vb = me.var_bmaps;
  const SolverPrep& sp = solver;
  const int q = ts.order;
  const double dt = ts.dt, m = pert.floq_modes[k - 1];
  const bool axi = st.axisymmetric;
  const std::size_t nu = std::size_t(me.nglobal_u), nv = std::size_t(me.nglobal_v);
  const int nsets = set_count(st);
  const auto levels_of = [&](int set) {
    return std::array<PertCotangent*, 3>{&(*levs[0])[std::size_t(set)],
                                         &(*levs[1])[std::size_t(set)],
                                         &(*levs[2])[std::size_t(set)]};
  };
  double time_diff = 0.0, time_press = 0.0;
  // A step taken in passes: the last transposed first, each one's viscous term's adjoint
  // going to the new level of the pass before, whose adjoint that pass then takes back; the
  // adjoints of the intermediate field and explicit terms that every pass reads are summed.
  const int first_pass = first_pass_order(st, q, ts.levels_held);
  const int passes = first_pass < 0 ? 1 : kStartPasses;
  for (int set = 0; set < nsets; ++set) {
    PertSetWork& sw = w.set[set];
    std::array<PertCotangent, 2> level;
    const PertCotangent* in = &c3s[std::size_t(set)];
    for (int pass = passes - 1; pass >= 0; --pass) {
      PertCotangent& out = level[std::size_t(pass % 2)];
      if (pass > 0) {
        out.u.assign(nu, 0.0);
        out.v.assign(nv, 0.0);
        out.w.assign(std::size_t(me.nglobal_w), 0.0);
      }
      transposed_set_projection(state, timers, mesh_solve, fields.pert, k, ts, d, set, *in,
                                levels_of(set), viscous_from(st, q, first_pass, pass), out, w,
                                time_diff, time_press);
      if (pass < passes - 1) {
        add_scaled(sw.u_gi, sw.v_gi, sw.w_gi, 1.0, sw.u_kept, sw.v_kept, sw.w_kept);
        add_scaled(sw.adv_u, sw.adv_v, sw.adv_w, 1.0, sw.adv_kept[0], sw.adv_kept[1],
                   sw.adv_kept[2]);
      }
      if (pass > 0) {
        sw.u_kept = sw.u_gi;
        sw.v_kept = sw.v_gi;
        sw.w_kept = sw.w_gi;
        sw.adv_kept[0] = sw.adv_u;  // assigned one by one: each keeps its storage
        sw.adv_kept[1] = sw.adv_v;
        sw.adv_kept[2] = sw.adv_w;
      }
      in = &out;
    }
  }
  const double t3 = omp_get_wtime();
  // The timers of the stages (the explicit terms' at the end).
  const auto account = [&] {
    add_atomic(timers.time_diff, time_diff);
    add_atomic(timers.time_press, time_press);
    add_atomic(timers.time_adv, omp_get_wtime() - t3);
  };
  // 3. The intermediate field: the levels combined by alpha, the explicit terms times dt
  // of the estimate (beta), whose adjoint the adjoint advection is.
  // Each level's adjoint gains c_j times (gu, gv, gw) of its set, the coefficients newest
  // first.
  const auto combine = [&](const std::array<double, 3>& c) {
    for (int set = 0; set < nsets; ++set) {
      const std::array<PertCotangent*, 3> lev = levels_of(set);
      const PertSetWork& g = w.set[set];
      for (std::size_t j = 0; j < 3; ++j)
        if (c[j] != 0.0) add_scaled(lev[j]->u, lev[j]->v, lev[j]->w, c[j], g.u_gi, g.v_gi, g.w_gi);
    }
  };
  combine({kTialpha0[q], kTialpha1[q], kTialpha2[q]});
  if (!st.advection_on && !st.quasi2d_active && !st.scalar_active) {
    account();
    return;
  }
  for (int set = 0; set < nsets; ++set) {
    PertSetWork& x = w.set[set];
    add_scaled(x.adv_u, x.adv_v, x.adv_w, dt, x.u_gi, x.v_gi, x.w_gi);
  }
  PertSetWork& sw = w.set[0];
  std::vector<double>&gu = sw.u_gi, &gv = sw.v_gi, &gw = sw.w_gi;
  std::vector<double>&au = sw.adv_u, &av = sw.adv_v, &aw = sw.adv_w;
  // The adjoint advection's result in the intermediate buffers (free again), then the
  // friction -c u' of the in-plane estimate, its own adjoint.
  if (st.advection_on && axi) {
    // The parts (Re u, Re v, Re w) and (Im u, Im v, Im w): the first set holds Im w, the
    // second Re w.
    PertSetWork& b = w.set[1];
    const PertVelocity base{u_base, v_base, st.wvel_active ? CSpan(*fields.flow.w.g[3]) : CSpan()};
    if (st.wvel_active) {
      transposed_axi_advection(state, mesh_solve, fields.flow, d, base, m, {au, av, b.adv_w},
                               {b.adv_u, b.adv_v, aw}, {gu, gv, b.w_gi}, {b.u_gi, b.v_gi, gw});
      // The Coriolis coupling of the `axirotate` frame (coriolis_terms: 2 Omega w' in the
      // radial equation, -2 Omega v' in the azimuthal one, each set's from the other's),
      // transposed.
      if (st.axirotate_active) {
        const IndxMaps& ix = vb.indx;
        const double c = st.axirotate_omega + st.axirotate_omega;
        add_coupling_transposed(ix.indx_x_to_v, av, sp.inv_mg_v, ix.indx_x_to_w, b.w_gi,
                                sp.inv_mg_w, c);
        add_coupling_transposed(ix.indx_x_to_v, b.adv_v, sp.inv_mg_v, ix.indx_x_to_w, gw,
                                sp.inv_mg_w, c);
        add_coupling_transposed(ix.indx_x_to_w, b.adv_w, sp.inv_mg_w, ix.indx_x_to_v, gv,
                                sp.inv_mg_v, -c);
        add_coupling_transposed(ix.indx_x_to_w, aw, sp.inv_mg_w, ix.indx_x_to_v, b.v_gi,
                                sp.inv_mg_v, -c);
      }
    } else {
      transposed_axi_advection(state, mesh_solve, fields.flow, d, base, m, {au, av, {}},
                               {{}, {}, aw}, {gu, gv, {}}, {{}, {}, gw});
    }
  } else if (st.advection_on) {
    advection_rhs_2d_pert(state, mesh_solve, fields.flow, u_base, v_base, m, au, av, aw, gu, gv, gw,
                          false, w.elem);
    // The Coriolis coupling of the `rotate` frame, 2 Omega v' in the u equation and
    // -2 Omega u' in the v one at each geometry node (the last node of an unknown gives
    // its value), transposed.
    if (st.freeze_active && st.rotate_active && !st.axisymmetric) {
      const IndxMaps& ix = vb.indx;
      const double c = st.rotate_omega + st.rotate_omega;
      add_coupling_transposed(ix.indx_x_to_u, au, sp.inv_mg_u, ix.indx_x_to_v, gv, sp.inv_mg_v, c);
      add_coupling_transposed(ix.indx_x_to_v, av, sp.inv_mg_v, ix.indx_x_to_u, gu, sp.inv_mg_u, -c);
    }
  } else {
    for (int set = 0; set < nsets; ++set)
      for (std::vector<double>* x : {&w.set[set].u_gi, &w.set[set].v_gi, &w.set[set].w_gi})
        std::ranges::fill(*x, 0.0);
  }
  if (st.quasi2d_active)
    for (int set = 0; set < nsets; ++set) {
      PertSetWork& x = w.set[set];
      for (std::size_t i = 0; i < nu; ++i) x.u_gi[i] -= ts.friction * x.adv_u[i];
      for (std::size_t i = 0; i < nv; ++i) x.v_gi[i] -= ts.friction * x.adv_v[i];
    }
  if (st.scalar_active)
    transposed_scalar_substep(state, timers, mesh_solve, cfg, k, ts, u_base, v_base, s_base, d,
                              c3s[0].s, levels_of(0), au, gu, gv, w);
  combine({kTibeta0[q], kTibeta1[q], kTibeta2[q]});
  account();
}

}  // namespace dorun
