// SPDX-License-Identifier: GPL-2.0-or-later
// The scalar step (see ti_scalar.hpp).
#include "timeint/ti_scalar.hpp"

#include <omp.h>

#include <algorithm>
#include <array>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "parser/math_parser.hpp"
#include "timeint/level_history.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/ti_coeffs.hpp"
#include "timeint/time_int.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {
namespace {

// A user function of the scalar at geometry node j and time t ("t x y z p rkv sr"). The
// scalar task may run beside the base flow's, where no stop can be made: an unusable value
// is noted and reported once the tasks have ended.
double eval_at_node(const RunState& state, const MeshData& mesh, const FunctionStore& functions,
                    TimeInt& ti, int handle, int j, double t, const FnRole& role) {
  const Geometry& g = mesh.geom;
  const bool three_d = mesh.ndimension == 3;
  const double z = three_d ? g.global_z[j] : 0.0;
  const std::array<double, 7> vals = {t, g.global_x[j], g.global_y[j], z, 0.0, state.rkv, 0.0};
  return noted_fn_value(functions, handle, vals, role, three_d, &ti.scalar_fn_fault);
}

}  // namespace

void do_time_step_scalar_base(const RunState& state, StepTimers& timers,
                              const MeshSolve& mesh_solve, const Problem& problem, TimeInt& ti,
                              FlowVectors& flow, std::span<const double> u_gi,
                              std::span<const double> v_gi, std::span<const double> w_gi,
                              std::span<const double> s_est, ScalarStepWork& work) {
  const MeshData& mesh = mesh_solve.mesh;
  const ConfigData& cfg = problem.cfg;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const double timer0 = omp_get_wtime();
  const RunState& st = state;
  FlowVectors& f = flow;
  const MeshData& m = mesh;
  const VarNumbering& num = m.var_bmaps.s;
  const std::vector<int>& s_to_x = m.var_bmaps.indx.indx_s_to_x;
  const std::size_t n = f.s.g3().size();
  work.fs.assign(n, 0.0);
  work.s_gi.resize(n);

  // Advection term of the estimates, scaled by the filter kernel where one is set (a
  // two-dimensional feature).
  AdvectionAssembly as = advection_assembly(mesh, ops, solver, ti.elem_loop_parallel);
  as.scratch = &work.advection;
  advection_rhs_s(ops.derivs, as, u_gi, v_gi, w_gi, s_est, work.fs);
  if (st.scalar_adv_filter && m.ndimension == 2)
    for (std::size_t i = 0; i < n; ++i)
      work.fs[i] *= eval_at_node(state, mesh_solve.mesh, problem.functions, ti, st.scalar_filter_fn,
                                 s_to_x[i], st.t, {"scalar filter"});

  // Intermediate field: the weighted previous levels plus dt times the advection term, in
  // this order, at the step's order (lower while the levels hold less history).
  const int o = step_order_s(st);
  const std::vector<double>&s2 = f.s.g2(), &s1 = f.s.g1(), &s0 = f.s.g0();
  for (std::size_t i = 0; i < n; ++i) {
    double x = 0.0;
    x += kTialpha0[o] * s2[i];
    x += kTialpha1[o] * s1[i];
    x += kTialpha2[o] * s0[i];
    x += st.dt * work.fs[i];
    work.s_gi[i] = x;
  }
  if (st.axisymmetric) {
    const std::vector<double>& r = ops.radial.radius_s;
    for (std::size_t i = 0; i < n; ++i) work.s_gi[i] *= r[i];
  }

  // Dirichlet values of the new level: the fixed ones carried forward, the time-dependent
  // ones at the new time.
  std::vector<double>& s3 = f.s.g3();
  for (int k = std::max(num.nhomog, 0); k < num.nbndry; ++k) s3[k] = s2[k];
  for (int k : num.dirichlet.transient_dirichlet_indices) {
    const int b = num.dirichlet.global_dirichlet_boundary_types[k - num.nhomog];
    s3[k] =
        eval_at_node(state, mesh_solve.mesh, problem.functions, ti, cfg.usr_def_num(BcField::s, b),
                     s_to_x[k], st.t, {bc_field_name(BcField::s), b});
  }

  DiffusionSubstep ds = scalar_diffusion_substep(state, mesh_solve, problem, flow);
  ds.fns.fault = &ti.scalar_fn_fault;
  ds.fns.three_d = m.ndimension == 3;
  diffusion_stat_cond_s(ds, work.s_gi, s3, work.diffusion);
  timers.time_scalar += omp_get_wtime() - timer0;
}

}  // namespace dorun
