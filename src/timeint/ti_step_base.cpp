// SPDX-License-Identifier: GPL-2.0-or-later
// The base-flow task of the time step drivers: explicit advection and body forces
// (mean pressure gradient, moving-frame acceleration, Boussinesq buoyancy; in 2D also
// quasi-2D friction, Lorenz force, Coriolis terms of a frame rotating about the axis), the
// intermediate velocity, the pressure substep with its time-dependent Dirichlet values,
// the new level's boundary values, the viscous substep (or its replacement when diffusion
// is off) and the symmetry correction: the base flow's step of the splitting scheme [1]
// (run/step_driver.hpp states its equations).
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/element_kernels.hpp"
#include "numerics/open_side_influence.hpp"
#include "numerics/open_side_passes.hpp"
#include "numerics/ordered_assembly.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "parser/math_parser.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/level_history.hpp"
#include "timeint/open_side_costs.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/ti_scalar.hpp"
#include "timeint/ti_step_internal.hpp"
#include "timeint/time_int.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {
namespace {

// One component of shifted_copies.
struct Shifted {
  CSpan f;
  double a, b;
  Span rhs;
};

// rhs = (f + a) + b, or (0.0 + a) + b without f, for every component: the bits of copying
// f (or zeroing) and adding the constants one after the other. One pass over threads.
void shifted_copies(bool with_f, std::span<const Shifted> comps) {
  std::array<std::size_t, 3> n{};
  for (std::size_t k = 0; k < comps.size(); ++k) n[k] = comps[k].rhs.size();
  for_entry_blocks_each(std::span(n).first(comps.size()), true,
                        [&](std::size_t k, std::size_t lo, std::size_t hi) {
                          const Shifted& s = comps[k];
                          if (!with_f) {
                            std::fill(s.rhs.begin() + lo, s.rhs.begin() + hi, (0.0 + s.a) + s.b);
                            return;
                          }
                          for (std::size_t i = lo; i < hi; ++i) s.rhs[i] = (s.f[i] + s.a) + s.b;
                        });
}

// x[i] *= r[i] for every entry.
void weight_by(CSpan r, Span x) {
  for_entry_blocks(x.size(), true, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) x[i] *= r[i];
  });
}

std::array<double, 7> std_vals(const RunState& state) {
  return {state.t, 0.0, 0.0, 0.0, 0.0, state.rkv, 0.0};
}

// A forcing function evaluated inside the base-flow task: an unusable value is noted for
// the report made once the tasks have ended.
double eval(const MeshData& mesh, const FunctionStore& functions, TimeInt& ti, int handle,
            const std::array<double, 7>& vals, const FnRole& role) {
  return noted_fn_value(functions, handle, vals, role, mesh.ndimension == 3, &ti.base_fn_fault);
}

void forcing_terms(BaseStepCall& c, TaskBuffers& b) {
  const MeshData& mesh = c.mesh_solve.mesh;
  const RunState& st = c.state;
  FlowVectors& f = c.flow;
  const bool w = w_active(mesh, c.state);
  const bool two_d = mesh.ndimension == 2;
  if (st.advection_on)
    c.subs.advection(c, b.u_est, b.v_est, w ? CSpan(b.w_est) : CSpan(), c.work.fu, c.work.fv,
                     w ? Span(c.work.fw) : Span());
  // Advection (or nothing), the mean pressure gradient and the frame's acceleration.
  const bool adv = st.advection_on;
  const Shifted comps[3] = {
      {c.work.fu, st.pgrad_x, -c.movref_dudt[0], *c.adv_u_rhs},
      {c.work.fv, st.pgrad_y, -c.movref_dudt[1], *c.adv_v_rhs},
      {c.work.fw, st.pgrad_z, -c.movref_dudt[2], w ? Span(*c.adv_w_rhs) : Span()}};
  shifted_copies(adv, std::span(comps, w ? 3 : 2));

  const VarBmaps& vb = mesh.var_bmaps;
  if (st.bouss_active && st.scalar_active) {
    // In 3D the scalar step has already run: the buoyancy reads the new scalar level
    // (a scalar that the step does not integrate gives its value at the step's time).
    const std::vector<double>& s = two_d || c.scalar_driven ? b.s_est : f.s.g3();
    const double coef = st.bouss_sign * st.bouss_coeff;
    for (int i = 0; i < vb.u.nbndry; ++i) (*c.adv_u_rhs)[i] += coef * s[vb.indx.indx_u_to_s[i]];
    const int ninterior = mesh.niperel * mesh.nelem;
    for (int j = 0; j < ninterior; ++j)
      (*c.adv_u_rhs)[vb.u.nbndry + j] += coef * s[vb.s.nbndry + j];
  }
  // The remaining body forces belong to two-dimensional runs only.
  if (!two_d) return;
  if (st.quasi2d_active) {
    // Each task evaluates its own coefficient, so concurrent tasks never share the value.
    const double q = eval(mesh, c.problem.functions, c.ti, st.quasi2d_fn, std_vals(c.state),
                          kQuasi2dFrictionRole);
    for (std::size_t i = 0; i < (*c.adv_u_rhs).size(); ++i) (*c.adv_u_rhs)[i] -= b.u_est[i] * q;
    for (std::size_t i = 0; i < (*c.adv_v_rhs).size(); ++i) (*c.adv_v_rhs)[i] -= b.v_est[i] * q;
  }
  if (st.lorenz_active) {
    const auto& geom = mesh.geom;
    std::array<double, 7> vals = std_vals(c.state);
    const std::vector<double>& p = *f.p_g;
    auto add_force = [&](std::vector<double>& rhs, const std::vector<int>& to_x,
                         const std::vector<int>& to_p, int handle, const FnRole& role) {
      for (std::size_t i = 0; i < rhs.size(); ++i) {
        vals[1] = geom.global_x[to_x[i]];
        vals[2] = geom.global_y[to_x[i]];
        vals[4] = p[to_p[i]];
        rhs[i] += eval(mesh, c.problem.functions, c.ti, handle, vals, role);
      }
    };
    add_force((*c.adv_u_rhs), vb.indx.indx_u_to_x, vb.indx.indx_u_to_p, c.problem.cfg.lorenz_fn_x,
              {"x-component of the Lorenz force"});
    add_force((*c.adv_v_rhs), vb.indx.indx_v_to_x, vb.indx.indx_v_to_p, c.problem.cfg.lorenz_fn_y,
              {"y-component of the Lorenz force"});
  }
  if (st.axisymmetric && st.axirotate_active && w) {
    // Every value is formed before any is stored, so an unknown shared by periodic
    // partners receives the term once.
    const double two_omega = st.axirotate_omega + st.axirotate_omega;
    const auto& xv = vb.indx.indx_x_to_v;
    const auto& xw = vb.indx.indx_x_to_w;
    std::vector<double> vals(xv.size());
    for (std::size_t k = 0; k < xv.size(); ++k)
      vals[k] = (*c.adv_v_rhs)[xv[k]] + two_omega * b.w_est[xw[k]];
    for (std::size_t k = 0; k < xv.size(); ++k) (*c.adv_v_rhs)[xv[k]] = vals[k];
    vals.resize(xw.size());
    for (std::size_t k = 0; k < xw.size(); ++k)
      vals[k] = (*c.adv_w_rhs)[xw[k]] - two_omega * b.v_est[xv[k]];
    for (std::size_t k = 0; k < xw.size(); ++k) (*c.adv_w_rhs)[xw[k]] = vals[k];
  }
}

void intermediate_velocity(BaseStepCall& c, TaskBuffers& b) {
  const RunState& st = c.state;
  FlowVectors& f = c.flow;
  const int o = step_order(st);
  auto form = [&](TimeLevels& lv, const std::vector<double>& rhs, std::vector<double>& gi) {
    weighted_sum(
        {{kTialpha0[o], lv.g2()}, {kTialpha1[o], lv.g1()}, {kTialpha2[o], lv.g0()}, {st.dt, rhs}},
        gi);
  };
  form(f.u, (*c.adv_u_rhs), b.u_gi);
  form(f.v, (*c.adv_v_rhs), b.v_gi);
  if (w_active(c.mesh_solve.mesh, c.state)) form(f.w, (*c.adv_w_rhs), b.w_gi);
  if (!st.axisymmetric) return;
  if (!st.diffusion_on) c.work.u_gi_unweighted = b.u_gi;
  const RadialArrays& ra = c.mesh_solve.ops.radial;
  weight_by(ra.radius_u, b.u_gi);
  weight_by(ra.radius_v, b.v_gi);
  if (st.wvel_active) weight_by(ra.radius_w, b.w_gi);
}

// The boundary functions of field f as the base-flow task evaluates them.
BoundaryFunctions task_functions(const BaseStepCall& c, BcField f) {
  return {&c.problem.functions, {},
          &c.problem.cfg,       f,
          &c.ti.base_fn_fault,  c.mesh_solve.mesh.ndimension == 3};
}

// A step with open sides: the mesh has them and the step takes both substeps.
bool open_sides_active(const BaseStepCall& c) {
  return !c.mesh_solve.bc_lists.open.empty() && c.state.pressure_on && c.state.diffusion_on;
}

// What stays the same in both passes of a step with open sides: the user's normal
// gradients and held pressures at the new level's time.
void open_side_start(BaseStepCall& c) {
  const MeshData& mesh = c.mesh_solve.mesh;
  const OpenSides& os = c.mesh_solve.bc_lists.open;
  OpenSideStepWork& ow = c.work.open_sides;
  ow.q.resize(os.el.size());
  ow.ng.resize(os.el.size());
  ow.held.resize(os.held_p.size());
  const BoundaryFunctions fns[4] = {task_functions(c, BcField::p), task_functions(c, BcField::u),
                                    task_functions(c, BcField::v), task_functions(c, BcField::w)};
  // The velocity's functions may read the pressure the step starts from; the held
  // pressure's are evaluated with p = 0, as the Dirichlet values are.
  const bool three_d = mesh.ndimension == 3;
  const std::vector<double>& p = *c.flow.p_g;
  double value = 0.0;
  const auto sample = [&](BcField f, int bn, int el) {
    const std::size_t at = std::size_t(el);
    const std::array<double, 7> vars = {
        c.state.t,
        mesh.geom.local_x[at],
        mesh.geom.local_y[at],
        three_d ? mesh.geom.local_z[at] : 0.0,
        f == BcField::p || p.empty() ? 0.0 : p[std::size_t(mesh.global_number_p[at])],
        c.state.rkv,
        0.0};
    value = fns[int(f)].eval(bn, vars);
    return std::span<const double>(&value, 1);
  };
  os.boundary_values<double>(mesh.bndry_id, three_d ? 3 : 2, 1, sample, ow.ng, ow.held);
}

// The open sides' q of the velocity level (u, v, w) for the next pressure and viscous
// substeps: n.(du/dn) - div u - n.g (OpenSides::traction), into `to` (ow.q where empty).
void open_side_q(BaseStepCall& c, CSpan u, CSpan v, CSpan w, Span to = {}) {
  const MeshData& mesh = c.mesh_solve.mesh;
  const OpenSides& os = c.mesh_solve.bc_lists.open;
  OpenSideStepWork& ow = c.work.open_sides;
  const CSpan vel[3] = {u, v, w};
  const std::span<const int> gnum[3] = {mesh.global_number_u, mesh.global_number_v,
                                        mesh.global_number_w};
  const int nd = mesh.ndimension == 3 ? 3 : 2;
  const std::size_t np = std::size_t(mesh.nperel);
  const OpenSideDivergence<double> dv{c.state.axisymmetric};
  const auto gather = [&](int e, int comp, Span fe) {
    const std::size_t off = std::size_t(e) * np;
    for (std::size_t j = 0; j < np; ++j) fe[j] = vel[comp][std::size_t(gnum[comp][off + j])];
  };
  os.tractions<double>(c.mesh_solve.ops.derivs, nd, gather, dv, ow.ng, to.empty() ? Span(ow.q) : to,
                       ow.scratch);
}

// q of the estimate of the new level, into ow.q.
void open_side_estimate_q(BaseStepCall& c, const TaskBuffers& b) {
  const bool three_d = c.mesh_solve.mesh.ndimension == 3;
  open_side_q(c, b.u_est, b.v_est, three_d ? CSpan(b.w_est) : CSpan());
}

// q of the new level, into `to` (ow.q where empty).
void open_side_level_q(BaseStepCall& c, Span to = {}) {
  FlowVectors& f = c.flow;
  const bool three_d = c.mesh_solve.mesh.ndimension == 3;
  open_side_q(c, f.u.g3(), f.v.g3(), three_d ? CSpan(f.w.g3()) : CSpan(), to);
}

// The open sides' part of component k's viscous substep, when the step has them.
void open_side_terms(const BaseStepCall& c, std::size_t k, DiffusionSubstep& ds) {
  const OpenSideStepWork& ow = c.ti.step_work.open_sides;
  if (!ow.active || k >= std::size_t(c.mesh_solve.mesh.ndimension)) return;  // the swirl: none
  ds.open_sides = &c.mesh_solve.bc_lists.open;
  ds.open_q = ow.q;
  ds.open_dir = int(k);
}

void pressure_substep(BaseStepCall& c, TaskBuffers& b) {
  const MeshData& mesh = c.mesh_solve.mesh;
  if (!c.state.pressure_on) return;
  const VarBmaps& vb = mesh.var_bmaps;
  const auto& geom = mesh.geom;
  std::vector<double>& p = *c.flow.p_g;
  const bool three_d = mesh.ndimension == 3;
  std::array<double, 7> vals = std_vals(c.state);
  for (int i : vb.p.dirichlet.transient_dirichlet_indices) {
    const int g = vb.indx.indx_p_to_x[i];
    vals[1] = geom.global_x[g];
    vals[2] = geom.global_y[g];
    if (three_d) vals[3] = geom.global_z[g];
    const int bn = vb.p.dirichlet.global_dirichlet_boundary_types[i - vb.p.nhomog];
    p[i] = eval(mesh, c.problem.functions, c.ti, c.problem.cfg.usr_def_num(BcField::p, bn), vals,
                {"pressure", bn});
  }
  if (c.work.open_sides.active)
    c.mesh_solve.bc_lists.open.hold<double>(c.work.open_sides.held, c.work.open_sides.q,
                                            1.0 / c.state.rkv, p);
  const std::array<CSpan, 3> est = {b.u_est, b.v_est, three_d ? CSpan(b.w_est) : CSpan()};
  c.subs.pressure(c, (*c.adv_u_rhs), (*c.adv_v_rhs), three_d ? CSpan(*c.adv_w_rhs) : CSpan(), est,
                  b.u_gi, b.v_gi, three_d ? Span(b.w_gi) : Span(), p);
}

// Diffusion switched off: the new level is the corrected intermediate velocity divided by
// gamma_0. In axisymmetric runs the intermediate velocity carries the factor r, which is
// divided out as well; on the axis the radial and swirl velocities vanish and the axial one
// is the unweighted intermediate value (the r-weighted pressure correction is zero there).
void no_diffusion_level(BaseStepCall& c, TaskBuffers& b) {
  const MeshData& mesh = c.mesh_solve.mesh;
  const RunState& st = c.state;
  FlowVectors& f = c.flow;
  const VarBmaps& vb = mesh.var_bmaps;
  const double g = kTigamma0[step_order(st)];
  auto fill = [&](const VarNumbering& num, const std::vector<double>& gi, std::vector<double>& g3,
                  int comp) {
    const int n = static_cast<int>(g3.size());
    auto set = [&](int i) {
      if (!st.axisymmetric) {
        g3[i] = gi[i] / g;
        return;
      }
      const RadialArrays& ra = c.mesh_solve.ops.radial;
      const auto& mask = comp == 0   ? ra.radial_mask_u
                         : comp == 1 ? ra.radial_mask_v
                                     : ra.radial_mask_w;
      const auto& rad = comp == 0 ? ra.radius_u : comp == 1 ? ra.radius_v : ra.radius_w;
      if (!mask[i]) {
        g3[i] = gi[i] / rad[i] / g;
      } else {
        g3[i] = comp == 0 ? c.work.u_gi_unweighted[i] / g : 0.0;
      }
    };
    for (int i = num.nbndry; i < n; ++i) set(i);
    for (int i = 0; i < num.nhomog; ++i) set(i);
  };
  fill(vb.u, b.u_gi, f.u.g3(), 0);
  fill(vb.v, b.v_gi, f.v.g3(), 1);
  if (w_active(mesh, c.state)) fill(vb.w, b.w_gi, f.w.g3(), 2);
}

// The pressure on entry, which a repeated pass starts from.
void keep_pressure(OpenSideStepWork& ow, const std::vector<double>& p) {
  ow.p_kept.resize(p.size());
  copy_into(p, ow.p_kept);
  ow.restore_p = true;
}

// The level's u, v, (w,) p: the new velocity level and the pressure.
std::array<Span, 4> open_side_levels(BaseStepCall& c) {
  const bool w = w_active(c.mesh_solve.mesh, c.state);
  return {Span(c.flow.u.g3()), Span(c.flow.v.g3()), w ? Span(c.flow.w.g3()) : Span(),
          Span(*c.flow.p_g)};
}

// The influence of the step's order and dt, made from passes from the same intermediate
// velocity and pressure (make_open_side_influences), which the passes put back themselves
// (`pass`); null where its I - W fails.
template <class Pass>
const OpenSideInfluence* make_open_side_influence(BaseStepCall& c, const OpenSideInfluence& key,
                                                  Pass&& pass) {
  OpenSideStepWork& ow = c.work.open_sides;
  const MeshData& mesh = c.mesh_solve.mesh;
  OpenSideInfluence x = key;
  OpenSideInfluencePart part{
      &x,
      ow.q,
      open_side_levels(c),
      {mesh.global_number_u, mesh.global_number_v, mesh.global_number_w, mesh.global_number_p},
      [&](std::vector<double>& out) {
        open_side_level_q(c);
        out = ow.q;
      }};
  OpenSideHeld<double> none;
  const bool made = ow.influences.build(std::span(&x, 1), none, [&] {
    return make_open_side_influences(c.mesh_solve.bc_lists.open.elems, std::size_t(mesh.nperel),
                                     std::span(&part, 1), pass);
  });
  return made ? ow.influences.find(key) : nullptr;
}

// What the choice of the way counts of the base flow's open sides.
OpenSideCosts base_open_side_costs(const BaseStepCall& c) {
  const MeshData& mesh = c.mesh_solve.mesh;
  const bool w = w_active(mesh, c.state);
  const std::span<const int> nums[4] = {
      mesh.global_number_u, mesh.global_number_v,
      w ? std::span<const int>(mesh.global_number_w) : std::span<const int>(),
      mesh.global_number_p};
  const std::size_t nlocal =
      open_side_local_count(c.mesh_solve.bc_lists.open.elems, std::size_t(mesh.nperel), nums);
  return open_side_pass_costs(mesh, c.mesh_solve.ops, c.mesh_solve.solver, 0, w ? 3 : 2,
                              c.mesh_solve.bc_lists.open.el.size(), nlocal);
}

// A step whose side finds its fixed point by passes (numerics/open_side_passes.hpp): the
// first from the estimate's q, the iterations', each from the same intermediate velocity
// and pressure, and the last with q* itself, whose new level is the step's.
template <class Pass>
void open_side_passes(BaseStepCall& c, TaskBuffers& b, Pass&& pass) {
  OpenSideStepWork& ow = c.work.open_sides;
  const auto level_q = [&](std::vector<double>& out) {
    out.resize(ow.q.size());
    open_side_level_q(c, out);
  };
  ow.repeat = true;
  keep_pressure(ow, *c.flow.p_g);
  open_side_estimate_q(c, b);
  ow.qa = ow.q;
  pass();
  level_q(ow.q1);
  open_side_fixed_point_by_passes<double>(
      ow.qa, ow.q1,
      [&](std::span<const double> q, std::vector<double>& out) {
        std::ranges::copy(q, ow.q.begin());
        pass();
        level_q(out);
      },
      ow.q2, ow.passes);
  ow.q = ow.q2;
  pass();
}

// A step at the run's order with open sides, where its side takes the fixed point
// (numerics/open_side_influences.hpp): one pass with q from the estimate, then the fixed
// point q* = q + (I - W)^-1 (q of the new level - q) and the level's change towards it in
// the elements with open sides, where q is read, so that the next steps' q is that of the
// traction held at the new level. False for a step below the run's order, or one whose
// side takes the two passes.
template <class Pass>
bool open_side_one_pass(BaseStepCall& c, TaskBuffers& b, Pass&& pass) {
  const RunState& st = c.state;
  const int o = step_order(st);
  if (o != std::clamp(st.ti_order, 1, 3)) return false;
  OpenSideStepWork& ow = c.work.open_sides;
  const OpenSideInfluence key =
      open_side_key(o, st.dt, st.rkv, c.mesh_solve.mesh.numbering_generation);
  const OpenSideChoice way =
      ow.influences.choose(key, [&] { return base_open_side_costs(c); }, true, {st.ahead.now});
  if (way.way == OpenSideWay::passes) {
    ow.influences.say(key, "base flow");
    open_side_passes(c, b, pass);
    return true;
  }
  const OpenSideInfluence* inf = ow.influences.find(key);
  if (way.way == OpenSideWay::build) {
    ow.repeat = true;
    keep_pressure(ow, *c.flow.p_g);
    inf = make_open_side_influence(c, key, pass);
  }
  ow.influences.say(key, "base flow");
  if (!inf) return false;
  open_side_estimate_q(c, b);
  ow.qa = ow.q;
  pass();
  open_side_level_q(c);
  add_open_side_fixed_point(*inf, ow.qa, ow.q, open_side_levels(c), ow.fix);
  // The q the viscous substep's flux took, for the stages that read it after the step.
  ow.q = ow.qa;
  return true;
}

void add_atomic(double& acc, double x) {
#pragma omp atomic
  acc += x;
}

}  // namespace

void calculate_movref_dudt(const RunState& state, const MeshData& mesh, const Problem& problem,
                           TimeInt& ti, double movref_dudt[3]) {
  const ConfigData& cfg = problem.cfg;
  const RunState& st = state;
  const bool is3vect = mesh.ndimension == 3 || st.wvel_active;
  std::array<double, 7> vals = std_vals(state);
  double u[4][3] = {};
  for (int k = 0; k < 4; ++k) {
    u[k][0] = eval(mesh, problem.functions, ti, cfg.movref_fn_u, vals,
                   {"moving frame u-velocity", 0, false});
    u[k][1] = eval(mesh, problem.functions, ti, cfg.movref_fn_v, vals,
                   {"moving frame v-velocity", 0, false});
    if (is3vect)
      u[k][2] = eval(mesh, problem.functions, ti, cfg.movref_fn_w, vals,
                     {"moving frame w-velocity", 0, false});
    vals[0] -= st.dt;
  }
  const int o = st.ti_order;
  for (int i = 0; i < (is3vect ? 3 : 2); ++i) {
    movref_dudt[i] = (kTigamma0[o] * u[0][i] -
                      (kTialpha0[o] * u[1][i] + kTialpha1[o] * u[2][i] + kTialpha2[o] * u[3][i])) /
                     st.dt;
  }
}

void base_flow_task(BaseStepCall& c, TaskBuffers& b) {
  const MeshData& mesh = c.mesh_solve.mesh;
  const RunState& st = c.state;
  FlowVectors& f = c.flow;
  if (st.movref_active) calculate_movref_dudt(c.state, mesh, c.problem, c.ti, c.movref_dudt);
  const double t0 = omp_get_wtime();
  forcing_terms(c, b);
  intermediate_velocity(c, b);
  const bool w = w_active(mesh, c.state);
  // Open sides take their q from the estimate; at the run's order one pass and the fixed
  // point's change of the level where q is read, below it a second pass with q from the
  // first pass's new level (open_sides.hpp).
  const bool open = open_sides_active(c);
  c.work.open_sides.active = open;
  c.work.open_sides.second_pass = false;  // whatever a step that failed in it left
  c.work.open_sides.restore_p = false;
  c.work.open_sides.repeat = false;
  if (open) open_side_start(c);
  const double t1 = omp_get_wtime();
  double first_press = 0.0, second_press = 0.0;
  const auto viscous = [&] {
    if (st.diffusion_on && c.subs.velocity_diffusion) {
      const CSpan gi[3] = {b.u_gi, b.v_gi, b.w_gi};
      const Span next[3] = {f.u.g3(), f.v.g3(), w ? Span(f.w.g3()) : Span()};
      const std::size_t n = w ? 3 : 2;
      c.subs.velocity_diffusion(c, std::span<const CSpan>(gi, n), std::span<const Span>(next, n));
    } else if (st.diffusion_on) {
      c.subs.diffusion(c, 0, b.u_gi, f.u.g3());
      c.subs.diffusion(c, 1, b.v_gi, f.v.g3());
      if (w) c.subs.diffusion(c, 2, b.w_gi, f.w.g3());
    } else {
      no_diffusion_level(c, b);
    }
  };
  // One pass of the pressure and viscous substeps; a repeated one starts from the same
  // intermediate velocity and pressure.
  int npass = 0;
  const auto pass = [&] {
    const double ta = omp_get_wtime();
    if (npass == 0 && c.work.open_sides.repeat) {
      b.u_gi_kept.resize(b.u_gi.size());
      b.v_gi_kept.resize(b.v_gi.size());
      b.w_gi_kept.resize(b.w_gi.size());
      copy_each({{b.u_gi, b.u_gi_kept}, {b.v_gi, b.v_gi_kept}, {b.w_gi, b.w_gi_kept}});
    } else if (npass > 0) {
      copy_each({{b.u_gi_kept, b.u_gi}, {b.v_gi_kept, b.v_gi}, {b.w_gi_kept, b.w_gi}});
      if (c.work.open_sides.restore_p) copy_into(c.work.open_sides.p_kept, *f.p_g);
    }
    c.work.open_sides.second_pass = npass > 0;
    pressure_substep(c, b);
    c.work.open_sides.second_pass = false;
    (npass > 0 ? second_press : first_press) += omp_get_wtime() - ta;
    // The estimate goes into the new level first: its Dirichlet values are those of the new
    // level, and the rest never leaves a stale level from the rotation in it.
    copy_each(
        {{b.u_est, f.u.g3()}, {b.v_est, f.v.g3()}, w ? CopyPair{b.w_est, f.w.g3()} : CopyPair{}});
    viscous();
    ++npass;
  };
  const double t2 = omp_get_wtime();
  if (!open) {
    pass();
  } else if (!open_side_one_pass(c, b, pass)) {
    // Below the run's order (a start), or where the side takes the two passes: q from the
    // estimate, then in a second pass from the first pass's new level (at the third order
    // mixed with the estimate's, open_sides.hpp).
    OpenSideStepWork& ow = c.work.open_sides;
    ow.repeat = true;
    open_side_estimate_q(c, b);
    ow.qa = ow.q;
    pass();
    open_side_level_q(c);
    const int o = step_order(st);
    const bool watched = o == std::clamp(st.ti_order, 1, 3);
    if (watched) ow.q1 = ow.q;
    open_side_second_pass_q<double>(o, ow.qa, ow.q);
    pass();
    // What the two passes show of W at the side, which tells whether they keep the
    // estimate's error from growing (numerics/open_side_influences.hpp).
    if (watched) {
      ow.q2.resize(ow.q.size());
      open_side_level_q(c, ow.q2);
      const double share = open_side_second_pass_share(o);
      ow.influences.watch(open_side_key(o, st.dt, st.rkv, c.mesh_solve.mesh.numbering_generation),
                          o, share, open_side_two_pass_sign<double>(share, ow.qa, ow.q1, ow.q2));
    }
  }
  const double t3 = omp_get_wtime();
  add_atomic(c.timers.time_adv, t1 - t0);
  add_atomic(c.timers.time_press, first_press + second_press);
  add_atomic(c.timers.time_diff, t3 - t2 - first_press - second_press);
  if (mesh.var_bmaps.symmetry_bndry_present) {
    c.subs.symmetry(c, f.u.g3(), f.v.g3(), mesh.ndimension == 3 ? Span(f.w.g3()) : Span());
    if (st.axisymmetric) {
      const auto& mask = c.mesh_solve.ops.radial.radial_mask_v;
      Span v3 = f.v.g3();
      for_entry_blocks(v3.size(), true, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
          if (mask[i]) v3[i] = 0.0;
      });
    }
  }
}

BaseFlowSubsteps default_base_flow_substeps() {
  BaseFlowSubsteps s;
  // The substeps read their inputs from the run on every call: the views are cheap, and
  // the rotated levels and the advanced time must be the current ones. Their work storage
  // is the run's (timeint/step_work.hpp): the numbering inverses of the parallel element
  // loops are built once per init, not once per `step` command (building them cost a third
  // of a step on large meshes).
  s.advection = [](const BaseStepCall& c, CSpan u, CSpan v, CSpan w, Span fu, Span fv, Span fw) {
    const RunState& state = c.state;
    const MeshData& mesh = c.mesh_solve.mesh;
    const Operators& ops = c.mesh_solve.ops;
    SolverPrep& solver = c.mesh_solve.solver;
    FlowVectors& flow = c.flow;
    TimeInt& ti = c.ti;
    const AdvectionKernelData kd = advection_kernel_data(flow, ops, mesh, state);
    AdvectionAssembly as = advection_assembly(mesh, ops, solver, ti.elem_loop_parallel);
    StepWork& sw = ti.step_work;
    as.scratch = &sw.advection;
    sw.advection.velocity_inverse = &sw.velocity_inverse;
    if (mesh.ndimension == 3) {
      advection_rhs_3d(kd, as, u, v, w, fu, fv, fw);
    } else if (w.empty()) {
      advection_rhs_2d(kd, as, u, v, fu, fv);
    } else {
      advection_rhs_2d_w(kd, as, u, v, w, fu, fv, fw);
    }
  };
  s.pressure = [](const BaseStepCall& c, CSpan adv_u, CSpan adv_v, CSpan adv_w,
                  const std::array<CSpan, 3>& est, Span ugi, Span vgi, Span wgi, Span p) {
    const RunState& state = c.state;
    StepTimers& timers = c.timers;
    const MeshData& mesh = c.mesh_solve.mesh;
    TimeInt& ti = c.ti;
    PressureSubstep ps = pressure_substep(c.state, c.mesh_solve, c.problem, c.flow);
    ps.p_fns.fault = &ti.base_fn_fault;
    ps.p_fns.three_d = mesh.ndimension == 3;
    ps.adv_u_rhs = adv_u;
    ps.adv_v_rhs = adv_v;
    ps.adv_w_rhs = adv_w;
    ps.u_new = est[0];
    ps.v_new = est[1];
    ps.w_new = est[2];
    // In a start's passes: the viscous term from the estimate, the last pass's level.
    if (state.start_pass > 0) {
      ps.u_visc = est[0];
      ps.v_visc = est[1];
      ps.w_visc = est[2];
    }
    // The second pass of a step with open sides: the first pass's right-hand side stands.
    ps.same_rhs = ti.step_work.open_sides.second_pass;
    ps.time_solve_press = &timers.time_solve_press;
    PressureWork& work = ti.step_work.pressure;
    work.shared_vel_inverse = &ti.step_work.velocity_inverse;
    if (mesh.ndimension == 3) {
      pressure_from_poisson_3d(ps, ugi, vgi, wgi, p, work);
    } else {
      pressure_from_poisson_2d(ps, ugi, vgi, p, work);
    }
  };
  s.diffusion = [](const BaseStepCall& c, int component, CSpan gi, Span next) {
    StepTimers& timers = c.timers;
    const MeshData& mesh = c.mesh_solve.mesh;
    TimeInt& ti = c.ti;
    const BcField f = component == 0 ? BcField::u : component == 1 ? BcField::v : BcField::w;
    DiffusionSubstep ds = velocity_diffusion_substep(c.state, c.mesh_solve, c.problem, c.flow, f);
    open_side_terms(c, std::size_t(component), ds);
    ds.fns.fault = &ti.base_fn_fault;
    ds.fns.three_d = mesh.ndimension == 3;
    ds.time_solve_diff = &timers.time_solve_diff;
    diffusion_stat_cond_vel(ds, gi, next, ti.step_work.diffusion);
  };
  s.velocity_diffusion = [](const BaseStepCall& c, std::span<const CSpan> gi,
                            std::span<const Span> next) {
    StepTimers& timers = c.timers;
    const MeshData& mesh = c.mesh_solve.mesh;
    TimeInt& ti = c.ti;
    std::array<DiffusionSubstep, 3> ds;
    for (std::size_t k = 0; k < gi.size(); ++k) {
      ds[k] = velocity_diffusion_substep(c.state, c.mesh_solve, c.problem, c.flow,
                                         k == 0   ? BcField::u
                                         : k == 1 ? BcField::v
                                                  : BcField::w);
      open_side_terms(c, k, ds[k]);
      ds[k].time_solve_diff = &timers.time_solve_diff;
      ds[k].fns.fault = &ti.base_fn_fault;
      ds[k].fns.three_d = mesh.ndimension == 3;
    }
    diffusion_stat_cond_vels(std::span<const DiffusionSubstep>(ds.data(), gi.size()), gi, next,
                             ti.step_work.velocity_diffusion);
  };
  s.symmetry = [](const BaseStepCall& c, Span u, Span v, Span w) {
    const MeshData& mesh = c.mesh_solve.mesh;
    TimeInt& ti = c.ti;
    SymmetryWork* work = &ti.step_work.symmetry;
    if (mesh.ndimension == 3) {
      symmetry_bndry_correction_3d(symmetry_data(c.state, c.mesh_solve), u, v, w, work);
    } else {
      symmetry_bndry_correction_2d(symmetry_data(c.state, c.mesh_solve), u, v, work);
    }
  };
  s.scalar = [](const BaseStepCall& c, CSpan u, CSpan v, CSpan w, CSpan sc, CSpan) {
    TimeInt& ti = c.ti;
    do_time_step_scalar_base(c.state, c.timers, c.mesh_solve, c.problem, c.ti, c.flow, u, v, w, sc,
                             ti.step_work.scalar);
  };
  return s;
}

}  // namespace dorun
