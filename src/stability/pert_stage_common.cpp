// SPDX-License-Identifier: GPL-2.0-or-later
// What the stages of the perturbation step share: element scratch, the component sets'
// views, the Helmholtz solves of a step's order, the symmetry data and the start's passes.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/level_history.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

namespace pert_stage {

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

void fill0(std::vector<double>& v, std::size_t n) {
  v.assign(n, 0.0);
}

void add_scaled(std::vector<double>& u, std::vector<double>& v, std::vector<double>& w, double c,
                CSpan x, CSpan y, CSpan z) {
  for (std::size_t i = 0; i < u.size(); ++i) u[i] += c * x[i];
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += c * y[i];
  for (std::size_t i = 0; i < w.size(); ++i) w[i] += c * z[i];
}

SetView set_view(PertFields& pf, int set, PertStepWork& w) {
  if (set == 0) return {&pf.up, &pf.vp, &pf.wp_imag, &pf.pp_g, 1.0, &w.set[0], 0};
  return {&pf.up_imag, &pf.vp_imag, &pf.wp, &pf.pp_imag_g, -1.0, &w.set[1], 1};
}

CSpan start_whole_column(const PertStepCall& c, const SetView& set, const PertLevels& l, int comp) {
  const std::vector<double>& a = c.fields.pert.start_whole[std::size_t(3 * set.index + comp)];
  const std::size_t rows = std::size_t(l.g[3].rows);
  if (a.size() < std::size_t(c.k) * rows)
    throw std::logic_error("a start's half step without its whole step's level");
  return CSpan(a).subspan(std::size_t(c.k - 1) * rows, rows);
}

void estimate(PertLevels& l, int k, int q) {
  const CSpan x2 = l.g[2].col(k), x1 = l.g[1].col(k), x0 = l.g[0].col(k);
  const Span x3 = l.g[3].col(k);
  const double b0 = kTibeta0[q], b1 = kTibeta1[q], b2 = kTibeta2[q];
  for (std::size_t i = 0; i < x3.size(); ++i) x3[i] = (b0 * x2[i] + b1 * x1[i]) + b2 * x0[i];
}

void intermediate(const PertLevels& l, int k, int q, double dt, CSpan adv, Span gi) {
  const CSpan x2 = l.g[2].col(k), x1 = l.g[1].col(k), x0 = l.g[0].col(k);
  const double a0 = kTialpha0[q], a1 = kTialpha1[q], a2 = kTialpha2[q];
  for (std::size_t i = 0; i < gi.size(); ++i)
    gi[i] = ((a0 * x2[i] + a1 * x1[i]) + a2 * x0[i]) + dt * adv[i];
}

namespace {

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

}  // namespace

// The field's operator H holds the run's order's gamma_0 (g_full) and step. A start-up
// step of lower order, or one of the split parts of a step, is a true step of its own
// length only with its own gamma_0 (g_q): (H - d c R M) s = c M f, d = g_full / split -
// g_q, R the node radius (1 in planar runs). The difference goes to the right-hand side and
// is iterated, T s = H^-1 c M (f + d R s), one solve a pass (numerics/shifted_solve.hpp):
// 19 passes for a whole step of order 1 in a third-order run.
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

void ColumnGroups::add(const CondensedSystem& s, const HelmholtzColumn& c) {
  std::size_t g = 0;
  while (g < n && (sys[g].handle != s.handle || sys[g].loc_bmap.data() != s.loc_bmap.data())) ++g;
  if (g == n) sys[n++] = s;
  cols[g][count[g]++] = c;
}

void ColumnGroups::solve(double coef, int q, int full, int split, double& solve_time,
                         PertStepWork& w) const {
  for (std::size_t g = 0; g < n; ++g)
    order_q_solve(sys[g], std::span(cols[g]).first(count[g]), coef, q, full, split, solve_time, w);
}

bool solved_combined(const RunState& st, double m) {
  return st.axisymmetric && std::fabs(m) >= kEps;
}

SymmetryData perturbation_symmetry(const RunState& state, const MeshOps& mesh_ops) {
  SymmetryData sy = symmetry_data(state, mesh_ops);
  sy.natural_where_held = true;
  return sy;
}

// The radius factor of the intermediate w of an axisymmetric run, which u and v take when
// the intermediate field is formed: the pressure substep gives it after its solve, or the
// step without that substep, so that the viscous substep's v - w and v + w always combine
// r-weighted components.
void radius_weight_w(const Operators& ops, Span wi) {
  for (std::size_t i = 0; i < wi.size(); ++i) wi[i] = wi[i] * ops.radial.radius_w[i];
}

}  // namespace pert_stage

int first_pass_order(const RunState& st, int q, int held) {
  if (!st.pressure_on || !st.diffusion_on) return -1;
  const int o = viscous_extrapolation_order(q, st.ti_order);
  return held < 3 && o >= held ? held - 1 : -1;
}

int start_passes(const RunState& st, int q, int held, int split) {
  const int first = first_pass_order(st, q, held);
  if (first < 0 || split == 2) return 1;
  return first == 0 ? kStartPasses : kLaterStartPasses;
}

int start_passes(const PertStepCall& c) {
  return start_passes(c.state, c.q, c.levels_held, c.split);
}

int projection_passes(const PertStepCall& c) {
  const int start = start_passes(c);
  return start +
         (start == 1 && c.split == 1 && open_sides_act(c) && !open_side_fixed_point(c) ? 1 : 0);
}

// The open sides' pass of a step of one pass repeats it from its new level, the viscous
// term kept; a start's later passes already read both terms from the pass before.
PassCall pass_call(const PertStepCall& c, int pass) {
  const int start = start_passes(c);
  PassCall p{viscous_from(c, start == 1 ? 0 : pass)};
  p.open_from_before = pass > 0;
  return p;
}

ViscousFrom viscous_from(const PertStepCall& c, int pass) {
  const RunState& st = c.state;
  const int first = first_pass_order(st, c.q, c.levels_held);
  if (first < 0) return {viscous_extrapolation_order(c.q, st.ti_order), false};
  if (c.split == 2) return c.half == 1 ? ViscousFrom{1, false, true} : ViscousFrom{1, false};
  return pass == 0 ? ViscousFrom{first, false} : ViscousFrom{1, true};
}

}  // namespace dorun
