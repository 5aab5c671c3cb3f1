// SPDX-License-Identifier: GPL-2.0-or-later
// The perturbation step's stages after the pressure substep, each with its transpose beside
// it: the radius factor of an axisymmetric run's intermediate field, the viscous substep
// (gamma_0 - dt/Re lap_m) u^(n+1) = u^^ with homogeneous Dirichlet values, or without it
// the division by gamma_0, and the symmetry and axis conditions of the new level.
#include <array>
#include <cmath>

#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/level_history.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

using namespace pert_stage;

// ---------------------------------------------------------------------------------------
// The radius factor: in axisymmetric runs (x axial, y = r) the intermediate field is
// r-weighted, u and v before the pressure substep, w after its solve (or here, without
// it). Without the viscous substep u is kept unweighted too, for the axis.

void radius_forward(PertStepCall& c, const PassCall&) {
  const RunState& st = c.state;
  if (!st.axisymmetric) return;
  const RadialArrays& ra = c.mesh_solve.ops.radial;
  for (int s = 0; s < c.nsets; ++s) {
    PertSetWork& sw = c.w.set[s];
    if (!st.diffusion_on) sw.u_gi_unweighted = sw.u_gi;
    for (std::size_t i = 0; i < sw.u_gi.size(); ++i) sw.u_gi[i] *= ra.radius_u[i];
    for (std::size_t i = 0; i < sw.v_gi.size(); ++i) sw.v_gi[i] *= ra.radius_v[i];
    if (!st.pressure_on) radius_weight_w(c.mesh_solve.ops, sw.w_gi);
  }
}

void radius_transposed(PertStepCall& c, const PassCall& pass) {
  const RunState& st = c.state;
  if (!st.axisymmetric) return;
  const RadialArrays& ra = c.mesh_solve.ops.radial;
  PertSetWork& sw = c.w.set[pass.set];
  if (!st.pressure_on) radius_weight_w(c.mesh_solve.ops, sw.w_gi);
  for (std::size_t i = 0; i < sw.u_gi.size(); ++i) sw.u_gi[i] *= ra.radius_u[i];
  for (std::size_t i = 0; i < sw.v_gi.size(); ++i) sw.v_gi[i] *= ra.radius_v[i];
  // The unweighted u the completion without the viscous substep reads on the axis.
  if (!st.diffusion_on)
    for (std::size_t i = 0; i < sw.u_gi.size(); ++i) sw.u_gi[i] += sw.u_gi_unweighted[i];
}

// ---------------------------------------------------------------------------------------
// The viscous substep.

namespace {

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

// The operators of the viscous solves of step c: the start-up step's own where they were
// built, solved directly, else the run's, on which the step's order and split are iterated
// (order_q_solve).
struct ViscousOperators {
  const ElementOps* elem;
  SolverPrep* solver;
  int order, split;  // those the operators were built for
};
ViscousOperators viscous_operators(const PertStepCall& c) {
  const RunState& st = c.state;
  if (c.q < st.ti_order)
    if (StartOperators* own =
            start_step_operators(c.mesh_solve.ops, (kTigamma0[c.q] * st.rkv) / c.dt))
      return {&own->elem, &own->solver, c.q, 1};
  return {&c.mesh_solve.ops.elem, &c.mesh_solve.solver, st.ti_order, c.split};
}

// The v and w solves of step c off azimuthal number 0 with v held on the symmetry sides
// r = const off the axis (stability/held_wall.hpp), on the step's operators vo, their
// columns built for this step's solves; null where v is solved by itself or no such side
// holds it.
HeldWall* held_wall(PertStepCall& c, const ViscousOperators& vo, double coef) {
  const RunState& st = c.state;
  const MeshData& mesh = c.mesh_solve.mesh;
  const VarNumbering& vn = mesh.var_bmaps.v;
  if (!solved_combined(st, c.m) || vn.nheld_axis_mode0 == 0) return nullptr;
  const RadialArrays& ra = c.mesh_solve.ops.radial;
  const SolverPrep& solver = c.mesh_solve.solver;
  const CondensedSystem sv = condensed_system(mesh, *vo.elem, *vo.solver, kVarV, c.k);
  const CondensedSystem sw = condensed_system(mesh, *vo.elem, *vo.solver, kVarW, c.k);
  const HeldWallKey key{
      mesh.numbering_generation, sv.handle, sw.handle, coef, c.m, c.q, vo.order, vo.split};
  // Each operator's columns solved together (a group holds at most kHeldWallBatch).
  std::array<std::vector<double>, 2 * kHeldWallBatch> f;
  const auto solve = [&](std::span<const Span> d, std::span<const Span> s) {
    ColumnGroups diff, sum;
    for (std::size_t j = 0; j < d.size(); ++j) {
      f[j].assign(d[j].begin(), d[j].end());
      diff.add(sv, {f[j], d[j], solver.inv_mg_v, ra.radius_v});
    }
    for (std::size_t j = 0; j < s.size(); ++j) {
      f[d.size() + j].assign(s[j].begin(), s[j].end());
      sum.add(sw, {f[d.size() + j], s[j], solver.inv_mg_w, ra.radius_w});
    }
    double solve_time = 0.0;
    diff.solve(coef, c.q, vo.order, vo.split, solve_time, c.w);
    sum.solve(coef, c.q, vo.order, vo.split, solve_time, c.w);
  };
  return &held_wall_for(c.w.held_walls, key, mesh.var_bmaps.indx,
                        vn.nhomog_axis - vn.nheld_axis_mode0, vn.nhomog_axis,
                        std::size_t(mesh.nglobal_v), std::size_t(mesh.nglobal_w), solve);
}

// The viscous substep of every set: homogeneous Dirichlet values, then the Helmholtz
// solves of the field's u, v and w operators (of v - w and v + w in axisymmetric runs off
// azimuthal number 0), the columns that share an operator solved together.
void diffusion_substep(PertStepCall& c, const PassCall& pass) {
  const RunState& st = c.state;
  const MeshData& mesh = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  SolverPrep& solver = c.mesh_solve.solver;
  PertFields& pert = c.fields.pert;
  const int k = c.k;
  const bool combined = solved_combined(st, c.m);
  const double coef = pert_velocity_coef(st.rkv, c.dt);
  const RadialArrays& ra = ops.radial;
  auto radius = [&](const std::vector<double>& r) { return st.axisymmetric ? CSpan(r) : CSpan(); };
  const ViscousOperators vo = viscous_operators(c);
  const bool open = open_sides_act(c);
  ColumnGroups groups;
  for (int s = 0; s < c.nsets; ++s) {
    const SetView set = set_view(pert, s, c.w);
    PertSetWork& sw = *set.work;
    if (open) add_open_flux(c, open_side_terms(c, pass, set), coef, sw.u_gi, sw.v_gi);
    if (combined) to_sum_and_difference(mesh, set);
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
    for (const auto& col : solves) {
      const CondensedSystem sys = condensed_system(mesh, *vo.elem, *vo.solver, col.var, k);
      zero_rows(col.col.soln, sys.sizes.nmh, sys.sizes.nbndry_glbl);
      groups.add(sys, col.col);
    }
  }
  double solve_time = 0.0;
  groups.solve(coef, c.q, vo.order, vo.split, solve_time, c.w);
  ++c.w.viscous_solves;
  HeldWall* const held = held_wall(c, vo, coef);
  if (combined)
    for (int s = 0; s < c.nsets; ++s) {
      const SetView set = set_view(pert, s, c.w);
      from_sum_and_difference(mesh, set.wsign, set.v->g[3].col(k), set.w->g[3].col(k), *set.work);
      if (held) apply_held_wall(*held, set.wsign, set.v->g[3].col(k), set.w->g[3].col(k));
    }
  add_atomic(c.timers.time_solve_diff, solve_time);
}

// Without the viscous solve the new level is the corrected intermediate field divided by
// gamma_0, as for the base flow: copied as it is, a field that nothing changes would grow
// by gamma_0 every step.
void completion_without_diffusion(const PertStepCall& c, const SetView& set) {
  const RunState& st = c.state;
  const VarBmaps& vb = c.mesh_solve.mesh.var_bmaps;
  const RadialArrays& ra = c.mesh_solve.ops.radial;
  const PertSetWork& sw = *set.work;
  const int k = c.k;
  const double g = kTigamma0[c.q];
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

// Its transpose: the adjoint of the intermediate field, and in an axisymmetric run that of
// u's unweighted value on the axis (in u_gi_unweighted, which the radius factor's transpose
// adds).
void completion_transposed(const PertStepCall& c, const PertCotangent& c3, PertSetWork& sw) {
  const VarBmaps& vb = c.mesh_solve.mesh.var_bmaps;
  const RadialArrays& ra = c.mesh_solve.ops.radial;
  const bool axi = c.state.axisymmetric;
  const double g = kTigamma0[c.q];
  auto level = [&](CSpan x3, std::vector<double>& gi, const std::vector<char>& mask,
                   const std::vector<double>& rad, std::vector<double>* unweighted) {
    if (unweighted) unweighted->assign(gi.size(), 0.0);
    for (std::size_t i = 0; i < gi.size(); ++i) {
      if (!axi) {
        gi[i] = x3[i] / g;
      } else if (!mask[i]) {
        gi[i] = x3[i] / rad[i] / g;
      } else {
        gi[i] = 0.0;
        if (unweighted) (*unweighted)[i] = x3[i] / g;
      }
    }
  };
  level(c3.u, sw.u_gi, ra.radial_mask_u, ra.radius_u, axi ? &sw.u_gi_unweighted : nullptr);
  level(c3.v, sw.v_gi, ra.radial_mask_v, ra.radius_v, nullptr);
  level(c3.w, sw.w_gi, ra.radial_mask_w, ra.radius_w, nullptr);
  // The held rows of the new level are set after the division: their adjoints stop.
  zero_rows(sw.u_gi, vb.u.nhomog, vb.u.nbndry);
  zero_rows(sw.v_gi, vb.v.nhomog, vb.v.nbndry);
  zero_rows(sw.w_gi, vb.w.nhomog, vb.w.nbndry);
  if (axi) zero_rows(sw.u_gi_unweighted, vb.u.nhomog, vb.u.nbndry);
}

}  // namespace

void viscous_forward(PertStepCall& c, const PassCall& pass) {
  if (c.state.diffusion_on) {
    diffusion_substep(c, pass);
    return;
  }
  for (int s = 0; s < c.nsets; ++s)
    completion_without_diffusion(c, set_view(c.fields.pert, s, c.w));
}

// The viscous solve is self-adjoint in the energy inner product (the division by gamma_0
// without it); the Dirichlet rows of the new level are fixed, so they carry nothing back.
// Given the new level's adjoint, the intermediate field's (overwritten).
void viscous_transposed(PertStepCall& c, const PassCall& pass) {
  const RunState& st = c.state;
  const MeshData& me = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  SolverPrep& solver = c.mesh_solve.solver;
  const SolverPrep& sp = solver;
  const PertCotangent& c3 = *pass.in;
  PertSetWork& sw = c.w.set[pass.set];
  std::vector<double>&gu = sw.u_gi, &gv = sw.v_gi, &gw = sw.w_gi;
  const std::size_t nu = std::size_t(me.nglobal_u), nv = std::size_t(me.nglobal_v),
                    nw = std::size_t(me.nglobal_w);
  fill0(gu, nu);
  fill0(gv, nv);
  fill0(gw, nw);
  if (!st.diffusion_on) {
    completion_transposed(c, c3, sw);
    return;
  }
  const bool axi = st.axisymmetric;
  const double ws = pass.set == 0 ? 1.0 : -1.0;
  const double coef = pert_velocity_coef(st.rkv, c.dt);
  // In an axisymmetric run off wavenumber 0 the solves are of v - w and v + w.
  const bool combined = solved_combined(st, c.m);
  const SumAndDifference pairs = combined ? SumAndDifference(me) : SumAndDifference();
  std::vector<double> cv, cw;
  const ViscousOperators vo = viscous_operators(c);
  HeldWall* const held = held_wall(c, vo, coef);
  std::vector<double> hv, hw;
  if (held) {
    hv = c3.v;
    hw = c3.w;
    apply_held_wall_transposed(*held, ws, sp.inv_mg_v, sp.inv_mg_w, hv, hw);
  }
  if (combined)
    pairs.from_transposed(sp, ws, held ? CSpan(hv) : CSpan(c3.v), held ? CSpan(hw) : CSpan(c3.w),
                          cv, cw);
  const RadialArrays& ra = ops.radial;
  const auto radius = [&](const std::vector<double>& x) { return axi ? CSpan(x) : CSpan(); };
  ColumnGroups groups;
  const struct {
    int var;
    CSpan f;
    Span soln;
    CSpan inv;
    CSpan radius;
  } solves[3] = {{kVarU, c3.u, gu, sp.inv_mg_u, radius(ra.radius_u)},
                 {kVarV, combined ? CSpan(cv) : CSpan(c3.v), gv, sp.inv_mg_v, radius(ra.radius_v)},
                 {kVarW, combined ? CSpan(cw) : CSpan(c3.w), gw, sp.inv_mg_w, radius(ra.radius_w)}};
  for (const auto& s : solves) {
    const CondensedSystem sys = condensed_system(me, *vo.elem, *vo.solver, s.var, c.k);
    groups.add(sys, HelmholtzColumn{s.f, s.soln, s.inv, s.radius});
  }
  double solve_time = 0.0;
  groups.solve(coef, c.q, vo.order, vo.split, solve_time, c.w);
  add_atomic(c.timers.time_solve_diff, solve_time);
  ++c.w.viscous_solves;
  if (combined) pairs.to_transposed(sp, ws, gv, gw);
  if (open_sides_act(c)) {
    add_open_flux_transposed(c, gu, gv, coef, c.w.open_a);
    take_open_side_adjoint(c, pass, c.w.open_a);
  }
}

// ---------------------------------------------------------------------------------------
// Symmetry boundaries, then (axisymmetric runs) the axis conditions of wavenumber m: v
// keeps its value from before the correction for m = 1 and is 0 otherwise; u is 0 except
// for m = 0, whose axial velocity on the axis is free (the viscous substep solved it there;
// clearing it would take the axisymmetric mode's largest value).

namespace {

void symmetry_and_axis(const RunState& state, const MeshOps& mesh_ops, double m, Span u3, Span v3,
                       PertSetWork& w) {
  const Operators& ops = mesh_ops.ops;
  const bool axi = state.axisymmetric;
  if (axi) w.v_chng.assign(v3.begin(), v3.end());
  symmetry_bndry_correction_2d(perturbation_symmetry(state, mesh_ops), u3, v3, &w.symmetry);
  if (!axi) return;
  const RadialArrays& ra = ops.radial;
  const bool one = std::fabs(m - 1.0) < kEps;
  for (std::size_t i = 0; i < v3.size(); ++i)
    if (ra.radial_mask_v[i]) v3[i] = one ? w.v_chng[i] : 0.0;
  if (std::fabs(m) < kEps) return;
  for (std::size_t i = 0; i < u3.size(); ++i)
    if (ra.radial_mask_u[i]) u3[i] = 0.0;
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

}  // namespace

void symmetry_forward(PertStepCall& c, const PassCall&) {
  if (!c.mesh_solve.mesh.var_bmaps.symmetry_bndry_present) return;
  for (int s = 0; s < c.nsets; ++s) {
    const SetView set = set_view(c.fields.pert, s, c.w);
    symmetry_and_axis(c.state, c.mesh_solve, c.m, set.u->g[3].col(c.k), set.v->g[3].col(c.k),
                      *set.work);
  }
}

// In place on the new level's adjoint: the axis conditions first, then the symmetry
// correction, the axis v of wavenumber 1 taken back past it.
void symmetry_transposed(PertStepCall& c, const PassCall& pass) {
  if (!c.mesh_solve.mesh.var_bmaps.symmetry_bndry_present) return;
  PertCotangent& in = *pass.in;
  std::vector<double> axis_v;
  if (c.state.axisymmetric) axis_v = axis_conditions_transposed(c.mesh_solve.ops.radial, c.m, in);
  symmetry_bndry_correction_2d_adjoint(perturbation_symmetry(c.state, c.mesh_solve), in.u, in.v);
  for (std::size_t i = 0; i < axis_v.size(); ++i) in.v[i] += axis_v[i];
}

}  // namespace dorun
