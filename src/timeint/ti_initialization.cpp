// SPDX-License-Identifier: GPL-2.0-or-later
// The initial base-flow fields on three time levels with their Dirichlet values, the
// advection right-hand-side vectors, the element-loop parallel flag and the reference-frame
// shift of `chref`.
#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "inflow/womersley.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "parser/math_parser.hpp"
#include "timeint/level_history.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_scalar.hpp"
#include "timeint/ti_step.hpp"
#include "timeint/time_int.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

namespace {

// The seven values of the standard variable list at geometry node j and time t.
std::array<double, 7> variables_at(const MeshData& mesh, const RunState& st, int j, double t) {
  const Geometry& g = mesh.geom;
  const double z = mesh.ndimension == 3 && std::size_t(j) < g.global_z.size() ? g.global_z[j] : 0.0;
  return {t, g.global_x[j], g.global_y[j], z, 0.0, st.rkv, 0.0};
}

// A value that cannot be used (a domain error, not finite) stops init with its report.
double evaluate(RunState& state, const MeshData& mesh, const FunctionStore& functions, int handle,
                int j, double t, const FnRole& role) {
  const auto vals = variables_at(mesh, state, j, t);
  return usable_fn_value(functions, handle, vals, role, mesh.ndimension == 3);
}

// One field's share of the Dirichlet phases.
struct DirichletField {
  BcField field;
  const VarNumbering* num;
  const std::vector<int>* to_x;  // unknown -> geometry node
  std::vector<double>* g3;       // newest level (p_g for the pressure)
  std::vector<double>* g2;       // null for the pressure
  std::vector<double>* g1;
};

int boundary_num(const DirichletField& f, int k) {
  return f.num->dirichlet.global_dirichlet_boundary_types[k - f.num->nhomog];
}

void impose_static(RunState& state, const MeshData& mesh, const Problem& problem,
                   const DirichletField& f, double t) {
  const ConfigData& cfg = problem.cfg;
  for (int k : f.num->dirichlet.static_dirichlet_indices) {
    const int b = boundary_num(f, k);
    (*f.g3)[k] = evaluate(state, mesh, problem.functions, cfg.usr_def_num(f.field, b), (*f.to_x)[k],
                          t, {bc_field_name(f.field), b});
  }
  if (!f.g2) return;
  for (int k : f.num->dirichlet.static_dirichlet_indices) (*f.g2)[k] = (*f.g3)[k];
  for (int k : f.num->dirichlet.static_dirichlet_indices) (*f.g1)[k] = (*f.g3)[k];
}

void impose_transient(RunState& state, const MeshData& mesh, const Problem& problem,
                      const DirichletField& f, double t, double dt) {
  const ConfigData& cfg = problem.cfg;
  for (int k : f.num->dirichlet.transient_dirichlet_indices) {
    const int b = boundary_num(f, k), h = cfg.usr_def_num(f.field, b), j = (*f.to_x)[k];
    const FnRole role{bc_field_name(f.field), b};
    if (f.g2) {
      (*f.g1)[k] = evaluate(state, mesh, problem.functions, h, j, t - (dt + dt), role);
      (*f.g2)[k] = evaluate(state, mesh, problem.functions, h, j, t - dt, role);
    }
    (*f.g3)[k] = evaluate(state, mesh, problem.functions, h, j, t, role);
  }
}

void shift_free_entries(std::vector<double>& a, const VarNumbering& num, double d) {
  const std::size_t nh = std::size_t(std::max(num.nhomog, 0));
  for (std::size_t k = std::size_t(num.nbndry); k < a.size(); ++k) a[k] += d;
  for (std::size_t k = 0; k < nh && k < a.size(); ++k) a[k] += d;
}

}  // namespace

FieldMaps field_maps(const MeshData& mesh, BcField f) {
  const VarBmaps& vb = mesh.var_bmaps;
  const IndxMaps& ix = vb.indx;
  switch (f) {
    case BcField::u:
      return {vb.u, mesh.global_number_u, ix.indx_u_to_x};
    case BcField::v:
      return {vb.v, mesh.global_number_v, ix.indx_v_to_x};
    case BcField::w:
      return {vb.w, mesh.global_number_w, ix.indx_w_to_x};
    case BcField::s:
      return {vb.s, mesh.global_number_s, ix.indx_s_to_x};
    default:
      return {vb.p, mesh.global_number_p, ix.indx_p_to_x};
  }
}

std::optional<double> dirichlet_value(const MeshData& mesh, const ConfigData& cfg,
                                      const FunctionStore& functions, const RunState& st, BcField f,
                                      int g, double t, std::string_view consequence,
                                      std::ostream& out) {
  const FieldMaps maps = field_maps(mesh, f);
  const VarNumbering& num = maps.num;
  const int b = num.dirichlet.global_dirichlet_boundary_types[g - num.nhomog];
  const int handle = cfg.usr_def_num(f, b);
  if (functions.find(handle) == nullptr) return 0.0;  // no function given: the value 0
  return command_fn_value(functions, handle, variables_at(mesh, st, maps.to_x[g], t),
                          {bc_field_name(f), b}, consequence, out);
}

void count_start_levels(RunState& state, const MeshData& mesh, const Problem& problem,
                        FlowVectors& flow) {
  const int vel_before = state.vel_levels_held, s_before = state.s_levels_held;
  count_base_levels(state, mesh, flow);
  settle_start_levels(state, mesh, problem, vel_before, s_before);
}

void settle_start_levels(RunState& state, const MeshData& mesh, const Problem& problem,
                         int vel_before, int s_before) {
  RunState& st = state;
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  // Loaded levels keep what their load found, or less since (levels re-spaced to a new
  // step through a level that was no history hold one): values that differ are not
  // always a history.
  // Levels of a function that draws random numbers differ without being a history.
  const auto random = [&](int handle) {
    const CachedFunc* f = functions.find(handle);
    return f && s_drawsrandom(*f);
  };
  const bool w = w_active(mesh, st) || st.isfourier3d;
  if (st.vel_loaded) {
    st.vel_levels_held = std::min(st.vel_levels_held, vel_before);
  } else if (cfg.init_field_given &&
             (random(cfg.init_fn_u) || random(cfg.init_fn_v) || (w && random(cfg.init_fn_w)))) {
    st.vel_levels_held = 1;
  }
  if (!st.scalar_active) return;
  if (cfg.scalar_loaded) {
    st.s_levels_held = std::min(st.s_levels_held, s_before);
  } else if (cfg.init_scalar_field_given && random(cfg.init_fn_s)) {
    st.s_levels_held = 1;
  }
}

void impose_initial_dirichlet(RunState& state, const MeshData& mesh, const Problem& problem,
                              WomersleyData& womersley, FlowVectors& flow) {
  FlowVectors& fv = flow;
  const VarBmaps& vb = mesh.var_bmaps;
  const IndxMaps& ix = vb.indx;
  std::vector<DirichletField> vel = {
      {BcField::u, &vb.u, &ix.indx_u_to_x, &fv.u.g3(), &fv.u.g2(), &fv.u.g1()},
      {BcField::v, &vb.v, &ix.indx_v_to_x, &fv.v.g3(), &fv.v.g2(), &fv.v.g1()}};
  if (w_active(mesh, state))
    vel.push_back({BcField::w, &vb.w, &ix.indx_w_to_x, &fv.w.g3(), &fv.w.g2(), &fv.w.g1()});
  const DirichletField p{BcField::p, &vb.p, &ix.indx_p_to_x, &*fv.p_g, nullptr, nullptr};
  const double t = state.t, dt = state.dt;
  // Static values once at t (copied to the older levels), then the time-dependent ones
  // at the time each level stands for.
  for (const auto& f : vel) impose_static(state, mesh, problem, f, t);
  impose_static(state, mesh, problem, p, t);
  for (const auto& f : vel) impose_transient(state, mesh, problem, f, t, dt);
  impose_transient(state, mesh, problem, p, t, dt);
  // The inflow profile replaces a time-dependent u function at its nodes, as in each step.
  womersley_start_levels(womersley, mesh, state, fv.u);
}

void initialize_flow_vectors(RunState& state, const MeshData& mesh, const Problem& problem,
                             WomersleyData& womersley, FlowVectors& flow) {
  const ConfigData& cfg = problem.cfg;
  FlowVectors& fv = flow;
  const bool with_w = w_active(mesh, state);
  std::vector<TimeLevels*> levels = {&fv.u, &fv.v};
  if (with_w) levels.push_back(&fv.w);
  for (TimeLevels* l : levels) std::fill(l->g0().begin(), l->g0().end(), 0.0);

  if (!state.vel_loaded) {
    for (TimeLevels* l : levels)
      for (int lev = 1; lev <= 3; ++lev) std::fill(l->g[lev]->begin(), l->g[lev]->end(), 0.0);
    std::fill(fv.p_g->begin(), fv.p_g->end(), 0.0);
    if (cfg.init_field_given) {
      const IndxMaps& ix = mesh.var_bmaps.indx;
      const double t = state.t, dt = state.dt;
      const double times[3] = {t - (dt + dt), t - dt, t};  // _G1, _G2, _G3
      struct Target {
        int handle;
        const std::vector<int>* x_to;
        TimeLevels* lev;
        FnRole role;
      };
      std::vector<Target> targets = {
          {cfg.init_fn_u, &ix.indx_x_to_u, &fv.u, {"initial u-velocity"}},
          {cfg.init_fn_v, &ix.indx_x_to_v, &fv.v, {"initial v-velocity"}}};
      if (with_w)
        targets.push_back({cfg.init_fn_w, &ix.indx_x_to_w, &fv.w, {"initial w-velocity"}});
      const FnRole p_role{"initial pressure"};
      for (int j = 0; j < mesh.nglobal_x; ++j) {
        for (const Target& tg : targets)
          for (int lev = 1; lev <= 3; ++lev)
            (*tg.lev->g[lev])[(*tg.x_to)[j]] =
                evaluate(state, mesh, problem.functions, tg.handle, j, times[lev - 1], tg.role);
        (*fv.p_g)[ix.indx_x_to_p[j]] =
            evaluate(state, mesh, problem.functions, cfg.init_fn_p, j, t, p_role);
      }
    }
  }
  impose_initial_dirichlet(state, mesh, problem, womersley, flow);
  if (state.scalar_active && fv.s.exists()) init_scalar_vectors(state, mesh, problem, flow);
  count_start_levels(state, mesh, problem, flow);
}

void init_scalar_vectors(RunState& state, const MeshData& mesh, const Problem& problem,
                         FlowVectors& flow) {
  const ConfigData& cfg = problem.cfg;
  FlowVectors& fv = flow;
  const double t = state.t, dt = state.dt;
  const IndxMaps& ix = mesh.var_bmaps.indx;
  std::vector<double>&s3 = fv.s.g3(), &s2 = fv.s.g2(), &s1 = fv.s.g1();
  if (!cfg.scalar_loaded) {
    for (std::vector<double>* l : {&s3, &s2, &s1}) std::fill(l->begin(), l->end(), 0.0);
    if (cfg.init_scalar_field_given)
      for (std::size_t k = 0; k < s3.size(); ++k) {
        const int j = ix.indx_s_to_x[k];
        const FnRole role{"initial scalar"};
        s3[k] = evaluate(state, mesh, problem.functions, cfg.init_fn_s, j, t, role);
        s2[k] = evaluate(state, mesh, problem.functions, cfg.init_fn_s, j, t - dt, role);
        s1[k] = evaluate(state, mesh, problem.functions, cfg.init_fn_s, j, t - (dt + dt), role);
      }
  }
  impose_scalar_dirichlet(state, mesh, problem, flow);
}

void impose_scalar_dirichlet(RunState& state, const MeshData& mesh, const Problem& problem,
                             FlowVectors& flow) {
  TimeLevels& l = flow.s;
  const VarBmaps& vb = mesh.var_bmaps;
  const DirichletField s{BcField::s, &vb.s, &vb.indx.indx_s_to_x, &l.g3(), &l.g2(), &l.g1()};
  impose_static(state, mesh, problem, s, state.t);
  impose_transient(state, mesh, problem, s, state.t, state.dt);
}

void set_rhs_vectors(TimeInt& ti, const MeshData& mesh, const RunState& state) {
  const MeshData& m = mesh;
  const RunState& st = state;
  auto create = [](std::optional<std::vector<double>>& v, int n) {
    if (!v) v.emplace(std::size_t(std::max(n, 0)));
  };
  create(ti.adv_u_rhs, m.nglobal_u);
  create(ti.adv_v_rhs, m.nglobal_v);
  if (m.ndimension == 3 || st.wvel_active || st.floq_active) create(ti.adv_w_rhs, m.nglobal_w);
}

void check_fixed_neumann_values(RunState& state, const MeshOps& mesh_ops, const Problem& problem) {
  const MeshData& m = mesh_ops.mesh;
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const BoundaryNormals& normals = mesh_ops.normals;
  const RunState& st = state;
  const bool three_d = m.ndimension == 3;
  const std::span<const double> n_mag = three_d ? normals.n_mag_3d : normals.n_mag_2d;
  const VarBmaps& vb = m.var_bmaps;
  std::vector<int> fixed(m.bndry_id.size(), 0);
  FnFault fault;
  auto check = [&](const NeumannSides& sides) {
    for (std::size_t b = 1; b < fixed.size(); ++b) {
      const std::string& text = cfg.usr_def_fn(sides.field, int(b));
      fixed[b] = text.empty() || isfuncvarying(text) ? 0 : cfg.usr_def_num(sides.field, int(b));
    }
    const BoundaryFunctions fns{&functions, fixed, nullptr, sides.field, &fault, three_d};
    std::vector<double> scratch(std::size_t(std::max(sides.nhomog, 0)), 0.0);
    add_neumann_side_terms(m, sides, fns, st.t, st.rkv, m.geom.local_x, m.geom.local_y,
                           m.geom.local_z, {}, {}, st.axisymmetric, scratch);
    stop_on_fault(functions, fault);
  };
  if (st.pressure_on) check({BcField::p, n_mag, m.global_number_p, vb.p.nhomog});
  if (st.diffusion_on) {
    check({BcField::u, n_mag, m.global_number_u, vb.u.nhomog});
    check({BcField::v, n_mag, m.global_number_v, vb.v.nhomog});
    if (w_active(m, state)) check({BcField::w, n_mag, m.global_number_w, vb.w.nhomog});
  }
  if (st.scalar_active) check({BcField::s, n_mag, m.global_number_s, vb.s.nhomog});
}

void change_reference(FlowVectors& flow, const MeshData& mesh, double du, double dv, double dw) {
  const VarBmaps& vb = mesh.var_bmaps;
  FlowVectors& fv = flow;
  for (int lev = 3; lev >= 0; --lev) shift_free_entries(*fv.u.g[lev], vb.u, du);
  for (int lev = 3; lev >= 0; --lev) shift_free_entries(*fv.v.g[lev], vb.v, dv);
  if (mesh.ndimension == 3)
    for (int lev = 3; lev >= 0; --lev) shift_free_entries(*fv.w.g[lev], vb.w, dw);
}

AdvectionKernelData advection_kernel_data(const FlowVectors& flow, const Operators& ops,
                                          const MeshData& mesh, const RunState& state) {
  AdvectionKernelData kd;
  const FlowVectors& f = flow;
  kd.sd = &ops.derivs;
  kd.advection_form = state.advection_form;
  kd.axisymmetric = state.axisymmetric;
  kd.local_y = mesh.geom.local_y;
  auto view = [](const std::optional<std::vector<double>>& v) {
    return v ? std::span<const double>(*v) : std::span<const double>();
  };
  kd.dudx_el3 = view(f.dudx_el3);
  kd.dudy_el3 = view(f.dudy_el3);
  kd.dvdx_el3 = view(f.dvdx_el3);
  kd.dvdy_el3 = view(f.dvdy_el3);
  kd.dwdx_el3 = view(f.dwdx_el3);
  kd.dwdy_el3 = view(f.dwdy_el3);
  return kd;
}

AdvectionAssembly advection_assembly(const MeshData& mesh, const Operators& ops,
                                     const SolverPrep& solver, bool elem_loop_parallel) {
  AdvectionAssembly as;
  as.mesh = &mesh;
  as.we = ops.we;
  as.inv_mg_u = solver.inv_mg_u;
  as.inv_mg_v = solver.inv_mg_v;
  as.inv_mg_w = solver.inv_mg_w;
  as.inv_mg_s = solver.inv_mg_s;
  as.elem_loop_parallel = elem_loop_parallel;
  return as;
}

}  // namespace dorun
