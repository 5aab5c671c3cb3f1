// SPDX-License-Identifier: GPL-2.0-or-later
// The two- and three-dimensional time step drivers: the task loop over the fields a step
// integrates (scalar, base flow, perturbation fields, and the rebuild of a reconstructed
// base flow ahead), the start-up's half steps, the iterations within a step, the status
// stage with the divergence check and the stopping criterion, and the monitor rows. The
// base flow's levels and its task are timeint's (ti_step.cpp, ti_step_base.cpp), the
// perturbation fields' step is stability's. The splitting's equations and references are
// at the head of step_driver.hpp, the start-up's in timeint/start_up.hpp.
//
// A call's stages are the member functions of StepCall, defined below in the order they run:
//   prepare                 the estimates' and right-hand sides' storage, a frozen flow's
//                           gradients
//   plan_start_up           which fields step i takes the start-up's half steps with
//   step                    step i of the call (the driver undoes it whole on any
//                           exception):
//     start_up_step         one step and two half steps at order 1, combined [start-up]
//     history_start_step    where boundary values move in time: the levels before the
//                           start built from steps of the scheme, then one_step [start-up]
//     one_step              one step to t^(n+1):
//       level_update        levels aged, the estimate u* extrapolated (J-th order of [1])
//       perturbation_level_update
//       energy_growth       the energy bound of the perturbations' growth
//       passes              the task loop, repeated while a pass still changes u^(n+1):
//         task_loop         the tasks side by side; each takes the three substeps of [1]
//                           (advection on u*, pressure with the high-order Neumann
//                           condition of [1], [2], viscous) for its field
//         iteration_measure
//     status_stage          the changes shown, divergence checked, the stopping criterion
//   finish                  the interval counted, the call's work storage released
#include "run/step_driver.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/console.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "numerics/blas_threads.hpp"
#include "numerics/ordered_assembly.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"
#include "run/step_backup.hpp"
#include "run/views.hpp"
#include "stability/energy_bound.hpp"
#include "stability/floquet.hpp"
#include "stability/reconvel.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/level_history.hpp"
#include "timeint/start_up.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_step_internal.hpp"
#include "timeint/time_int.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

namespace {

// A task's work: the base flow's copies of the estimates (timeint's buffers) and the
// perturbation fields' step work, one per thread of the task loop.
struct TaskWork {
  TaskBuffers base;
  PertStepWork pert;
};

// Which fields the first step of a start take the half steps with (timeint/start_up.hpp):
// those that hold one level, when one of them is of the third order. The base flow and
// scalar that hold a history (or are frozen, or rebuilt from a reconstruction) give their
// values to the half steps; perturbation fields holding a history are left out of them
// when none starts. Where some perturbation fields start and others hold a history, or a
// field's velocity and scalar differ, the step is the classic start's.
struct StartUp {
  bool active = false;
  bool base = false, scalar = false, perts = false;
};

// The task that rebuilds the next step's base flow ahead, on a thread of the task loop
// that the fields leave free (the rebuild is a pass over every snapshot's coefficients,
// bound by the memory, which the fields' solves then hide).
constexpr int kRebuildAheadTask = -2;

struct StartUpFields;

// One call of the driver: the groups and owners its stages reach, what it was given, the
// base flow's share of the call (the base-flow task's view of it), the task work of the
// call's threads, and what the steps of the call carry from one to the next.
struct StepCall {
  StepCall(RunState& st, const MeshSolve& ms, const Fields& fd, const Problem& pb, TimeInt& t,
           WomersleyData& wo, Reconvel& rc, ArnoldiDriverState& ar, std::ostream& o,
           const BaseFlowSubsteps& s, int steps, bool fwd)
      : state(st),
        mesh_solve(ms),
        fields(fd),
        problem(pb),
        ti(t),
        womersley(wo),
        recon(rc),
        arnoldi(ar),
        out(o),
        n(steps),
        forward(fwd),
        base(st, st.timers, ms, pb, fd.flow, t, wo, s),
        work(base.work) {}

  // The stages, in the order they run.
  void prepare();
  StartUp plan_start_up() const;
  bool step(int i, const StartUp& su);
  void start_up_step(const StartUp& su, double t_new);
  void keep_whole_start_step(const StartUp& su, StartUpFields& in,
                             std::optional<FlowVectors>& rebuilt);
  void combine_start_steps(const StartUp& su, StartUpFields& in,
                           std::optional<FlowVectors>& rebuilt);
  bool builds_history(const StartUp& su) const;
  void history_start_step(const StartUp& su, double t_new);
  void one_step(double t_new, bool whole);
  void level_update();
  void reconstructed_level_update();
  void perturbation_level_update();
  void energy_growth();
  void passes(bool whole);
  double ahead_time(bool whole, int m) const;
  int step_threads() const;
  int list_tasks();
  void task_loop();
  bool task_has_work(int k) const;
  /// The step's perturbation steps read an estimate of the base scalar that the adjoint
  /// phase of a transient-growth pair reads back (stability_drivers.cpp).
  bool records_base_scalar() const {
    return arnoldi.base_scalar.recording && state.floq_active && !perts_left;
  }
  void run_task(int k, TaskWork& tw, bool team_loops);
  double iteration_measure() const;
  double level_size() const;
  bool status_stage();
  void finish(int taken);

  RunState& state;
  const MeshSolve mesh_solve;
  const Fields fields;
  const Problem problem;
  TimeInt& ti;
  WomersleyData& womersley;
  Reconvel& recon;
  ArnoldiDriverState& arnoldi;
  std::ostream& out;
  int n;  // the steps the call takes
  bool forward;
  BaseStepCall base;
  StepWork& work;  // the run's step work, as base.work
  // The first task of the loop: the scalar's (-1), the base flow's (0), or, with a frozen
  // base flow, the first perturbation field's (1).
  int first_task = 0;
  int i = 0;  // the step of the call being taken, from 1
  // The perturbations' energy rate of the step; that of a frozen flow, formed at the call's
  // first step, is the same at every step.
  double frozen_rate = 0.0;
  EnergyBoundWork energy_work;  // the energy bound's, grown at the call's first step
  double last_status_time = 0.0;
  // In the half steps of a start-up (see start_up_step): the perturbation fields that do
  // not take part are left as the whole step left them.
  bool perts_left = false;
  // In the trial runs of a start's history: the passes' notes are not shown.
  bool trial = false;
  // The time of the step that follows within the call, when the task loop may rebuild its
  // base flow ahead (a reconstructed base flow, the first pass of a step that is not the
  // call's last); NaN otherwise.
  double ahead_t = std::numeric_limits<double>::quiet_NaN();
  int team_threads = 1;  // the step's team (step_threads)
  TaskWork serial;
  std::vector<TaskWork> team;  // one per thread of the parallel task loop
};

std::size_t len(const TimeLevels& lv) {
  return lv.exists() ? lv.g[3]->size() : 0;
}

std::string neat(double x, int digits) {
  return std::string(trim(neat_real_number(x, digits)));
}

// The first task of a call's task loop (see StepCall::first_task).
int first_task_of(const RunState& st) {
  return st.freeze_active ? 1 : (st.scalar_active ? -1 : 0);
}

// The call's work storage sized, and a frozen base flow's velocity gradients formed: the
// perturbations of a frozen flow are advected by its gradients, in the `rotate` frame by
// those of the flow relative to the frame.
void StepCall::prepare() {
  RunState& st = state;
  FlowVectors& f = fields.flow;
  // A rebuild made ahead serves the next step of the same call only: between calls the
  // reconstruction, the time or the step may change.
  recon.ahead.ready = false;
  work.u_est.resize(len(f.u));
  work.v_est.resize(len(f.v));
  work.w_est.resize(w_active(mesh_solve.mesh, state) ? len(f.w) : 0);
  work.s_est.resize(st.scalar_active ? len(f.s) : 0);
  work.fu.resize(work.u_est.size());
  work.fv.resize(work.v_est.size());
  work.fw.resize(work.w_est.size());
  work.p_copy.resize(f.p_g ? f.p_g->size() : 0);
  serial.base.size_like(work);
  auto rhs = [](std::optional<std::vector<double>>& v, std::size_t n) {
    if (!v || v->size() != n) v.emplace(n, 0.0);
    return &*v;
  };
  base.adv_u_rhs = rhs(ti.adv_u_rhs, work.u_est.size());
  base.adv_v_rhs = rhs(ti.adv_v_rhs, work.v_est.size());
  if (w_active(mesh_solve.mesh, state)) base.adv_w_rhs = rhs(ti.adv_w_rhs, work.w_est.size());

  first_task = first_task_of(st);
  if (st.floq_active && st.stopcrit >= 0.0 && !st.stopcrit_suspension_told) {
    out << "     Note: The stopping criterion is not applied while perturbation fields are "
           "integrated: each integration runs its full interval.\n";
    st.stopcrit_suspension_told = true;
  }
  last_status_time = st.chunk.clock_start(omp_get_wtime());
  if (st.freeze_active) {
    const RotatingFrame frame = rotating_frame(fields.pert, mesh_solve.mesh, state);
    const CSpan w = w_active(mesh_solve.mesh, state) ? CSpan(f.w.g3()) : CSpan();
    if (frame.active()) {
      std::vector<double> u_rel(f.u.g3()), v_rel(f.v.g3());
      for (std::size_t j = 0; j < u_rel.size(); ++j) u_rel[j] = u_rel[j] - frame.u[j];
      for (std::size_t j = 0; j < v_rel.size(); ++j) v_rel[j] = v_rel[j] - frame.v[j];
      velocity_gradients(base.state, base.mesh_solve, base.flow, u_rel, v_rel, w);
    } else {
      velocity_gradients(base.state, base.mesh_solve, base.flow, f.u.g3(), f.v.g3(), w);
    }
  }
}

// Whether a perturbation field that has not finished starts from one level: the first
// step of a start, whose steps below the run's order solve the start-up operators.
bool perturbations_start(const PertFields& pf, const RunState& st) {
  if (!st.floq_active || st.ti_order < 2) return false;
  for (std::size_t k = 0; k < pf.levels_held.size(); ++k)
    if (pf.levels_held[k] == 1 && !(k < pf.isfloqfieldfinished.size() && pf.isfloqfieldfinished[k]))
      return true;
  return false;
}

// What step i of the call does to the base flow's levels: an integrated step that is no
// start-up only rotates them.
LevelChange level_change(const RunState& st, const StartUp& su) {
  return !st.freeze_active && !st.reconvel_active && !su.active ? LevelChange::rotated
                                                                : LevelChange::rewritten;
}

// Step i of the call, with the start-up planned for it. True when stepping must end.
bool StepCall::step(int step_i, const StartUp& su) {
  RunState& st = state;
  i = step_i;
  const double t_new = forward ? st.t + st.dt : st.t - st.dt;
  if (builds_history(su))
    history_start_step(su, t_new);
  else if (su.active)
    start_up_step(su, t_new);
  else
    one_step(t_new, true);
  if (st.debug_on) out << '\n';
  levels_after_step(state, fields.pert);
  return status_stage();
}

StartUp StepCall::plan_start_up() const {
  const RunState& st = state;
  StartUp su;
  const bool moving = !st.freeze_active && !st.reconvel_active;
  su.base = moving && st.vel_levels_held == 1;
  const bool rebuilt_s = st.reconvel_active && recon.loaded.active_s;
  su.scalar = st.scalar_active && !st.freeze_active && !rebuilt_s && st.s_levels_held == 1;
  if (st.floq_active) {
    const PertFields& pf = fields.pert;
    bool starts = false, held = false;
    for (std::size_t k = 0; k < pf.levels_held.size(); ++k) {
      if (k < pf.isfloqfieldfinished.size() && pf.isfloqfieldfinished[k]) continue;
      const bool one = pf.levels_held[k] == 1;
      if (k < pf.levels_held_s.size() && (pf.levels_held_s[k] == 1) != one) return {};
      (one ? starts : held) = true;
    }
    if (starts && held) return {};
    su.perts = starts;
  }
  su.active = ((su.base || su.perts) && st.ti_order == 3) || (su.scalar && st.ti_order_s == 3);
  return su;
}

// The levels of the fields that take part in a start-up, the whole step's newest values
// and the pressures held on entry.
struct StartUpFields {
  struct Field {
    TimeLevels* lv;
    const VarNumbering* num;
    std::vector<double> whole;
  };
  struct Pert {
    PertLevels* lv;
    const VarNumbering* num;
    std::vector<double> whole;
  };
  std::vector<Field> fields;
  std::vector<Pert> perts;
  std::vector<double> p_start, p_whole;
  PertArray pp_start, pp_imag_start, pp_whole, pp_imag_whole;
};

// The first step of fields that hold one level: one step and two half steps at order 1,
// combined by Richardson extrapolation (timeint/start_up.hpp).
void StepCall::start_up_step(const StartUp& su, double t_new) {
  RunState& st = state;
  FlowVectors& f = fields.flow;
  PertFields& pf = fields.pert;
  const VarBmaps& vb = mesh_solve.mesh.var_bmaps;
  StartUpFields in;
  if (su.base) {
    in.fields.push_back({&f.u, &vb.u, {}});
    in.fields.push_back({&f.v, &vb.v, {}});
    if (w_active(mesh_solve.mesh, state)) in.fields.push_back({&f.w, &vb.w, {}});
    if (f.p_g) in.p_start = *f.p_g;
  }
  if (su.scalar) in.fields.push_back({&f.s, &vb.s, {}});
  if (su.perts) {
    for (PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag, &pf.up_imag, &pf.vp_imag, &pf.wp}) {
      const VarNumbering* num = l == &pf.up || l == &pf.up_imag   ? &vb.u
                                : l == &pf.vp || l == &pf.vp_imag ? &vb.v
                                                                  : &vb.w;
      if (l->g[3].rows > 0) in.perts.push_back({l, num, {}});
    }
    for (PertLevels* l : {&pf.sp, &pf.sp_imag})
      if (l->g[3].rows > 0) in.perts.push_back({l, &vb.s, {}});
    in.pp_start = pf.pp_g;
    in.pp_imag_start = pf.pp_imag_g;
  }
  // A reconstructed base flow is rebuilt at the half steps' times and then put back.
  std::optional<FlowVectors> rebuilt;
  RichardsonStartSteps steps;
  steps.whole = [&](double t) {
    keep_start_explicit(pf, mesh_solve.mesh, st, su.perts && st.freeze_active);
    one_step(t, true);
  };
  steps.after_whole = [&] { keep_whole_start_step(su, in, rebuilt); };
  steps.half = [&](int half, double t) {
    base.driven_at = half == 1 ? -0.5 : 0.0;
    one_step(t, false);
  };
  steps.combine = [&] { combine_start_steps(su, in, rebuilt); };
  richardson_start(st, t_new, forward, steps);
}

// After the whole step of a start: its newest levels kept and the levels unrotated, the
// pressures held on entry put back, and which fields the half steps drive.
void StepCall::keep_whole_start_step(const StartUp& su, StartUpFields& in,
                                     std::optional<FlowVectors>& rebuilt) {
  RunState& st = state;
  FlowVectors& f = fields.flow;
  PertFields& pf = fields.pert;
  for (auto& x : in.fields) {
    x.whole = x.lv->g3();
    unrotate_levels(x.lv->g);
  }
  for (auto& x : in.perts) {
    x.whole = x.lv->g[3].a;
    unrotate_levels(x.lv->g);
  }
  // The first half step's pressure condition takes its viscous term from the whole step's
  // new level (stability/pert_stages.hpp).
  if (su.perts) {
    const std::array<const PertLevels*, 6> velocity = {&pf.up,      &pf.vp,      &pf.wp_imag,
                                                       &pf.up_imag, &pf.vp_imag, &pf.wp};
    for (std::size_t j = 0; j < velocity.size(); ++j)
      for (const auto& x : in.perts)
        if (x.lv == velocity[j]) pf.start_whole[j] = x.whole;
  }
  if (su.base && f.p_g) {
    in.p_whole = *f.p_g;
    *f.p_g = in.p_start;
  }
  if (su.perts) {
    in.pp_whole = pf.pp_g;
    in.pp_imag_whole = pf.pp_imag_g;
    pf.pp_g = in.pp_start;
    pf.pp_imag_g = in.pp_imag_start;
  }
  if (st.reconvel_active) rebuilt.emplace(f);
  base.base_driven = !su.base && !st.freeze_active && !st.reconvel_active;
  base.scalar_driven = st.scalar_active && !su.scalar && !st.freeze_active;
  perts_left = st.floq_active && !su.perts;
}

// After the half steps: the reconstruction's own levels back, and each field that took
// them their combination with the whole step.
void StepCall::combine_start_steps(const StartUp& su, StartUpFields& in,
                                   std::optional<FlowVectors>& rebuilt) {
  RunState& st = state;
  FlowVectors& f = fields.flow;
  PertFields& pf = fields.pert;
  const VarBmaps& vb = mesh_solve.mesh.var_bmaps;
  keep_start_explicit(pf, mesh_solve.mesh, st, false);
  for (std::vector<double>& x : pf.start_whole) std::vector<double>().swap(x);
  base.base_driven = base.scalar_driven = perts_left = false;
  if (rebuilt) {
    // The reconstruction's own levels and the scalar that the half steps did not take.
    f.u = rebuilt->u;
    f.v = rebuilt->v;
    f.w = rebuilt->w;
    f.p_g = rebuilt->p_g;
    if (!su.scalar) f.s = rebuilt->s;
  }
  const auto dirichlet = [](const VarNumbering& num) {
    return std::pair<std::size_t, std::size_t>(std::size_t(std::max(num.nhomog, 0)),
                                               std::size_t(std::max(num.nbndry, 0)));
  };
  for (auto& x : in.fields) {
    const auto [lo, hi] = dirichlet(*x.num);
    extrapolate_half_steps<double>(x.lv->g3(), x.whole, lo, hi);
    settle_half_steps(x.lv->g);
  }
  if (su.base && f.p_g) {
    const auto [lo, hi] = dirichlet(vb.p);
    extrapolate_half_steps<double>(*f.p_g, in.p_whole, lo, hi);
  }
  if (su.perts) {
    // Each field's column, those of fields that have finished left alone.
    const auto combine = [&](PertArray& a, const std::vector<double>& whole,
                             const VarNumbering& num) {
      const auto [lo, hi] = dirichlet(num);
      extrapolate_half_step_columns<double>(
          std::span(a.a).first(std::size_t(a.rows) * std::size_t(a.ncols)), whole,
          std::size_t(a.rows), lo, hi, [&](std::size_t k) {
            return k < pf.isfloqfieldfinished.size() && pf.isfloqfieldfinished[k];
          });
    };
    for (auto& x : in.perts) {
      combine(x.lv->g[3], x.whole, *x.num);
      settle_half_steps(x.lv->g);
    }
    if (pf.pp_g.rows > 0) combine(pf.pp_g, in.pp_whole.a, vb.p);
    if (pf.pp_imag_g.rows > 0) combine(pf.pp_imag_g, in.pp_imag_whole.a, vb.p);
  }
}

// Whether step i builds the history of a third-order start (timeint/start_up.hpp): the
// base flow starts from one level, velocity values on the boundary change in time and the
// start's steps are taken in passes.
bool StepCall::builds_history(const StartUp& su) const {
  const RunState& st = state;
  return su.active && su.base && !su.perts && forward && st.ti_order == 3 &&
         start_in_passes(st, mesh_solve.mesh, womersley.nnodes > 0);
}

// The first step of such a start: trajectories of kHistoryWindow steps from the start
// level, each from the history the last one's fit gave, until the history settles; then
// the step at full order from it (timeint/start_up.hpp). The scalar is fitted with the
// velocity when it starts from one level too, and is otherwise given its levels back
// before every trajectory. A history that does not settle (a time step at which the
// scheme's steps grow, say) is not used: the step is then the start's at lower order,
// from the levels held on entry.
void StepCall::history_start_step(const StartUp& su, double t_new) {
  RunState& st = state;
  FlowVectors& f = fields.flow;
  const double t0 = st.t, dt = st.dt;
  const FlowVectors entry{f.u, f.v, f.w, f.s, f.p_g, {}, {}, {}, {}, {}, {}};
  const int vel_held = st.vel_levels_held, s_held = st.s_levels_held;
  const VarBmaps& vb = mesh_solve.mesh.var_bmaps;
  // The fitted fields: the velocity's components, the scalar where it starts too.
  std::vector<std::pair<TimeLevels*, const VarNumbering*>> lv = {{&f.u, &vb.u}, {&f.v, &vb.v}};
  const std::vector<const TimeLevels*> start = {&entry.u, &entry.v, &entry.w, &entry.s};
  std::vector<std::size_t> of = {0, 1};  // their entry levels
  if (w_active(mesh_solve.mesh, state)) {
    lv.push_back({&f.w, &vb.w});
    of.push_back(2);
  }
  const std::size_t nvel = lv.size();
  if (su.scalar) {
    lv.push_back({&f.s, &vb.s});
    of.push_back(3);
  }
  HistoryFit<double> fit;
  for (std::size_t i = 0; i < lv.size(); ++i) {
    const std::vector<double>& u0 = *start[of[i]]->g[3];
    fit.add(u0, u0.size(), std::size_t(std::max(lv[i].second->nhomog, 0)),
            std::size_t(std::max(lv[i].second->nbndry, 0)), i < nvel);
  }
  HistoryStartSteps<double> steps;
  // The levels held on entry, the time and the counts.
  steps.restore = [&] {
    f.u = entry.u;
    f.v = entry.v;
    f.w = entry.w;
    f.s = entry.s;
    f.p_g = entry.p_g;
    st.t = t0;
    st.vel_levels_held = vel_held;
    st.s_levels_held = s_held;
  };
  steps.start_up = [&](double t) { start_up_step(su, t); };
  steps.step = [&](double t) { one_step(t, true); };
  steps.aged = [&] { levels_after_step(state, fields.pert); };
  steps.newest = [&](std::size_t i) { return std::span<const double>(lv[i].first->g3()); };
  // The levels at the start from the best history: the start level, its changes outside
  // the Dirichlet unknowns, the boundary's values at the levels' times; the pressure and a
  // scalar's own levels as on entry.
  steps.set_levels = [&] {
    for (std::size_t i = 0; i < lv.size(); ++i) {
      fit.set(i, 1, lv[i].first->g2());
      fit.set(i, 2, lv[i].first->g1());
    }
    st.vel_levels_held = 3;
    if (su.scalar) st.s_levels_held = 3;
    impose_initial_dirichlet(state, mesh_solve.mesh, problem, womersley, f);
    if (su.scalar) impose_scalar_dirichlet(state, mesh_solve.mesh, problem, f);
  };
  steps.trial = [&](bool on) { trial = on; };
  history_start(fit, steps, t0, dt, t_new, out);
}

// One step of the fields the call integrates to the time t_new: levels, estimates and the
// passes of the task loop; `whole` for the step of the step loop (the half steps of a
// start-up leave the energy bound alone).
void StepCall::one_step(double t_new, bool whole) {
  RunState& st = state;
  st.t = t_new;
  level_update();
  if (st.floq_active && !perts_left) perturbation_level_update();
  if (st.floq_active && whole) energy_growth();
  if (records_base_scalar()) arnoldi.base_scalar.s_est.emplace_back();
  passes(whole);
}

// The base flow's levels and estimates at the new time, a frozen one first, then one rebuilt
// from a reconstruction, else the integrated one.
void StepCall::level_update() {
  const RunState& st = state;
  if (!st.freeze_active && st.reconvel_active)
    reconstructed_level_update();
  else
    base_flow_level_update(base);
}

// A base flow rebuilt from a loaded reconstruction: the levels age as in an integrated
// step, the newest becomes the reconstruction at the new time (a field the reconstruction
// lacks keeps its previous value), and the estimates are that flow itself. The scalar is
// rebuilt the same way when the reconstruction holds it, and is otherwise integrated.
// Perturbation tasks read the rebuilt base flow where they read a frozen one: the newest
// levels, the estimates and the velocity gradients formed here.
void StepCall::reconstructed_level_update() {
  const RunState& st = state;
  FlowVectors& f = fields.flow;
  const ReconLoaded& rec = recon.loaded;
  const bool w = w_active(mesh_solve.mesh, state);
  auto age = [](TimeLevels& lv, bool rebuilt) {
    rotate_levels(lv);
    if (!rebuilt) copy_into(lv.g2(), lv.g3());
  };
  age(f.u, rec.has[kReconU]);
  age(f.v, rec.has[kReconV]);
  if (w) age(f.w, rec.has[kReconW]);
  // The task loop of the step before may have rebuilt this step's flow already.
  ReconAhead& ahead = recon.ahead;
  const bool made_ahead = ahead.ready && ahead.t == st.t;
  ahead.ready = false;
  if (made_ahead)
    reconvel_take_ahead(rec, st, f, ahead, false);
  else
    reconvel_rebuild_base(rec, st, f);
  copy_into(f.u.g3(), work.u_est);
  copy_into(f.v.g3(), work.v_est);
  if (w) copy_into(f.w.g3(), work.w_est);
  velocity_gradients(base.state, base.mesh_solve, base.flow, work.u_est, work.v_est, work.w_est);
  if (!st.scalar_active) return;
  if (rec.active_s) {
    age(f.s, true);
    if (made_ahead)
      reconvel_take_ahead(rec, st, f, ahead, true);
    else
      reconvel_rebuild_scalar(rec, st, f);
    copy_into(f.s.g3(), work.s_est);
  } else {
    rotate_and_extrapolate(f.s, step_order_s(st), mesh_solve.mesh.var_bmaps.s, work.s_est);
  }
}

// Once per step: the perturbation levels age by exchanging storage (each field's order
// follows the levels its history holds, timeint/level_history.hpp).
void StepCall::perturbation_level_update() {
  const RunState& st = state;
  PertFields& pf = fields.pert;
  for (PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag}) l->rotate();
  if (st.wvel_active)
    for (PertLevels* l : {&pf.up_imag, &pf.vp_imag, &pf.wp}) l->rotate();
  if (st.scalar_active) {
    pf.sp.rotate();
    if (st.wvel_active) pf.sp_imag.rotate();
  }
}

// The energy bound of the perturbations' growth over the step, for the Arnoldi driver:
// that of a frozen flow is the same at every step.
void StepCall::energy_growth() {
  const RunState& st = state;
  if (!st.freeze_active || i == 1) {
    // On the step's team, that of the task loop that follows (see step_threads).
    ahead_t = ahead_time(true, 1);
    frozen_rate = perturbation_energy_rate(state, MeshOps(mesh_solve), problem.cfg,
                                           FieldsRead(fields), work.u_est, work.v_est, work.w_est,
                                           work.s_est, forward, energy_work);
  }
  arnoldi.growth_exponent += st.dt * (frozen_rate + friction_energy_rate(state, problem.functions));
}

// The passes of the task loop over one step. A start's steps below the run's order are
// taken in passes (timeint/start_up.hpp); else a three-dimensional step is a single pass,
// as is a half step whose base flow only gives its values. A start's passes that end
// without settling (their change grew, or the last pass was taken) keep the level of the
// pass of least change, and say so.
void StepCall::passes(bool whole) {
  RunState& st = state;
  FlowVectors& f = fields.flow;
  const bool in_passes =
      start_in_passes(st, mesh_solve.mesh, womersley.nnodes > 0) && !base.base_driven;
  const int npasses = in_passes ? std::max(st.iterate_max, kStartPassesMax)
                      : mesh_solve.mesh.ndimension == 3 || base.base_driven ? 1
                                                                            : st.iterate_max;
  const bool w = w_active(mesh_solve.mesh, state);
  const bool s = st.scalar_active && !base.scalar_driven;
  double last_change = HUGE_VAL;
  // A start's pass of least change: its number, change and what it made.
  struct Pass {
    int m = 0;
    double change = HUGE_VAL;
    std::vector<double> u, v, w, s, p;
  } best;
  bool settled = !in_passes;
  int m = 1;
  double d = 0.0;
  for (;; ++m) {
    st.start_pass = in_passes ? m : 0;
    ti.base_fn_fault = {};
    ti.scalar_fn_fault = {};
    // The friction coefficient depends on the time alone, the same for every task: one
    // that cannot be evaluated stops the step here, before any task takes it (the
    // perturbation tasks of a frozen base flow have no base-flow task to note it).
    if (st.quasi2d_active && mesh_solve.mesh.ndimension == 2)
      usable_fn_value(problem.functions, st.quasi2d_fn,
                      std::array<double, 7>{st.t, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0},
                      kQuasi2dFrictionRole, false);
    // The next step's rebuild is made ahead in the first pass of a whole step (the half
    // steps of a start-up rebuild at their own times).
    ahead_t = ahead_time(whole, m);
    task_loop();
    // The estimate the perturbation steps read in the pass, the last pass's standing.
    if (records_base_scalar()) arnoldi.base_scalar.s_est.back() = work.s_est;
    // What the tasks could not stop on is reported here, the base flow's first.
    stop_on_fault(problem.functions, ti.base_fn_fault);
    stop_on_fault(problem.functions, ti.scalar_fn_fault);
    // The measure is a sum in one fixed order over whole vectors: it is formed only
    // when it is shown or decides on another pass.
    if (m == npasses && !st.debug_on && !in_passes) break;
    d = iteration_measure();
    if (st.debug_on) {
      out << " Convergence iteration " << m << " of " << (in_passes ? npasses : st.iterate_max)
          << ": Avg difference = " << neat(d, 8) << '\n';
    }
    if (d <= st.iterate_tol) {
      settled = true;
      break;
    }
    if (m == npasses) break;
    // A start's passes end when the level has settled, or stops settling.
    if (in_passes && d <= kStartPassTol * level_size()) {
      settled = true;
      break;
    }
    if (in_passes && !(d < last_change)) break;
    last_change = d;
    if (in_passes) {
      best.m = m;
      best.change = d;
      best.u = f.u.g3();
      best.v = f.v.g3();
      if (w) best.w = f.w.g3();
      if (s) best.s = f.s.g3();
      if (f.p_g) best.p = *f.p_g;
    }
    // The next pass's estimates are this pass's new level.
    copy_into(f.u.g3(), work.u_est);
    copy_into(f.v.g3(), work.v_est);
    if (w) copy_into(f.w.g3(), work.w_est);
    if (s) copy_into(f.s.g3(), work.s_est);
  }
  st.start_pass = 0;
  if (settled) return;
  // The last pass's change is its own; an earlier pass's was less.
  const bool earlier = best.m > 0 && !(d < best.change);
  if (earlier) {
    copy_into(best.u, f.u.g3());
    copy_into(best.v, f.v.g3());
    if (w) copy_into(best.w, f.w.g3());
    if (s) copy_into(best.s, f.s.g3());
    if (f.p_g) copy_into(best.p, *f.p_g);
  }
  const double size = level_size();
  if (!trial)
    start_passes_note(out, st.t, m, earlier ? best.m : m, (earlier ? best.change : d) / size);
}

double StepCall::ahead_time(bool whole, int m) const {
  const RunState& st = state;
  return st.reconvel_active && whole && m == 1 && i < n ? (forward ? st.t + st.dt : st.t - st.dt)
                                                        : std::numeric_limits<double>::quiet_NaN();
}

// The one team every region of a step opens with: its element loops, its passes over
// whole vectors, the energy bound and the task loop, in the half steps of a start-up and in
// every pass. The OpenMP runtime keeps one team, that of the last region, and a region of
// another size makes it build a new one (an allocation that ends the process when it fails,
// and threads ended or started). Beside two or more tasks side by side (2D, with a scalar or
// perturbation fields), as many threads as a whole step's tasks (one more for the rebuild
// ahead of a reconstructed base flow), at most the run's thread count; else the run's (or
// the step's sized team, see sized_step_team). A half step or pass with fewer tasks leaves
// the threads beyond them idle.
int StepCall::step_threads() const {
  const RunState& st = state;
  const int threads = omp_get_max_threads();
  if (!((st.scalar_active || st.floq_active) && mesh_solve.mesh.ndimension == 2)) return threads;
  int ntasks = 0;
  for (int k = first_task_of(st); k <= st.nfloq_modes; ++k) {
    if (k >= 1 && fields.pert.isfloqfieldfinished[std::size_t(k - 1)]) continue;
    if (k <= 0 && !task_has_work(k)) continue;
    ++ntasks;
  }
  if (st.reconvel_active && ntasks >= 2 && ntasks < threads) ++ntasks;
  return ntasks > 1 ? std::min(ntasks, threads) : threads;
}

// The tasks of the task loop's next run, in work.tasks; the team the loop's region opens
// with: the step's (step_threads).
int StepCall::list_tasks() {
  const RunState& st = state;
  const int last = st.nfloq_modes;
  // Only the tasks with work are run: a converged perturbation field, or a base flow
  // rebuilt from snapshots, takes no thread of the loop.
  std::vector<int>& tasks = work.tasks;
  tasks.clear();
  for (int k = first_task; k <= last; ++k)
    if (task_has_work(k)) tasks.push_back(k);
  // In 3D the tasks (scalar, then base flow) run one after the other, so that their
  // element loops and solves may use the threads instead. So does a perturbation field
  // left alone (the others converged, the base flow frozen or rebuilt): the threads the
  // converged fields had are its own then. The fields' values never depend on the threads.
  const bool two_d = mesh_solve.mesh.ndimension == 2;
  // Beside two or more tasks, a reconstructed base flow's next rebuild takes a thread they
  // leave free.
  if (two_d && !std::isnan(ahead_t) && tasks.size() >= 2 && int(tasks.size()) < team_threads)
    tasks.push_back(kRebuildAheadTask);
  // The team is no larger than a whole step's task count: threads beyond it would only be
  // woken and joined at every pass (a wake-up each for a thread that has gone to sleep),
  // which on a small mesh cost more than the tasks themselves.
  return team_threads;
}

void StepCall::task_loop() {
  const RunState& st = state;
  if (st.scalar_active) {
    // The scalar's boundary functions read the pressure of the previous pass; a copy keeps
    // that value while the base-flow task overwrites the pressure on another thread.
    copy_into(*fields.flow.p_g, work.p_copy);
  }
  const int nteam = list_tasks();
  const std::vector<int>& tasks = work.tasks;
  const int ntasks = static_cast<int>(tasks.size());
  const bool two_d = mesh_solve.mesh.ndimension == 2;
  if ((st.scalar_active || st.floq_active) && two_d && ntasks > 1) {
    // Each thread keeps its buffers for the whole call: the tasks' work storage is sized
    // once, not in every pass.
    if (team.size() < std::size_t(nteam)) team.resize(std::size_t(nteam));
    // The threads that step tasks of their own (not the rebuild ahead) share the timers.
    const int ahead = tasks.back() == kRebuildAheadTask ? 1 : 0;
    const int stepping = std::max(1, std::min(ntasks - ahead, nteam));
    ThreadFailure failure;
    // A team of one runs as a call: LLVM's runtime takes storage for a region it serialises.
    run_on_team(nteam, [&](int thread, int threads) {
      TaskWork& local = team[std::size_t(thread)];
      failure.run([&] { local.base.size_like(work); });
      local.pert.fields_side_by_side = stepping;
      for (int j : static_block(ntasks, thread, threads))
        failure.run([&] { run_task(tasks[std::size_t(j)], local, false); });
    });
    failure.rethrow();
  } else {
    const bool lone_field = two_d && ntasks == 1 && tasks[0] >= 1;
    serial.pert.fields_side_by_side = 1;
    for (int k : tasks) run_task(k, serial, lone_field);
  }
}

// Whether task k has work of its own in this run of the loop: a finished perturbation
// field has none, nor a base flow (or scalar) rebuilt from snapshots before the loop, nor
// one that only gives its values to the half steps of a start-up (nor the perturbation
// fields left out of them).
bool StepCall::task_has_work(int k) const {
  const RunState& st = state;
  if (k == -1)
    return base.subs.scalar && !(st.reconvel_active && recon.loaded.active_s) &&
           !base.scalar_driven;
  if (k == 0) return !st.reconvel_active && !base.base_driven;
  return !perts_left && !fields.pert.isfloqfieldfinished[k - 1];
}

// Task k (one with work). `team_loops`: the task runs alone, outside the parallel task
// loop, and a perturbation field's element loops and solves may use the threads.
void StepCall::run_task(int k, TaskWork& tw, bool team_loops) {
  if (k == kRebuildAheadTask) {
    reconvel_rebuild_ahead(recon.loaded, state, fields.flow, ahead_t, recon.ahead);
    return;
  }
  const RunState& st = state;
  const bool w = w_active(mesh_solve.mesh, state);
  TaskBuffers& b = tw.base;
  // Vectors of fields not in use are empty: their copies do nothing.
  copy_each({{work.u_est, b.u_est},
             {work.v_est, b.v_est},
             {w ? CSpan(work.w_est) : CSpan(), b.w_est},
             {st.scalar_active ? CSpan(work.s_est) : CSpan(), b.s_est}});
  if (k == -1) {
    const CSpan w_est = mesh_solve.mesh.ndimension == 3 ? CSpan(b.w_est) : CSpan();
    base.subs.scalar(base, b.u_est, b.v_est, w_est, b.s_est, work.p_copy);
  } else if (k == 0) {
    base_flow_task(base, b);
  } else {
    do_time_step_floq(state, state.timers, mesh_solve, problem, fields, k, forward, b.u_est,
                      b.v_est, b.w_est, b.s_est, tw.pert, team_loops);
  }
}

double StepCall::iteration_measure() const {
  const FlowVectors& f = fields.flow;
  auto sum_abs = [](CSpan a, CSpan b) {
    double s = 0.0;
    for (std::size_t j = 0; j < a.size(); ++j) s += std::fabs(a[j] - b[j]);
    return s;
  };
  double s = sum_abs(*f.u.g[3], work.u_est) + sum_abs(*f.v.g[3], work.v_est);
  long long nn = static_cast<long long>(work.u_est.size() + work.v_est.size());
  if (w_active(mesh_solve.mesh, state)) {
    s += sum_abs(*f.w.g[3], work.w_est);
    nn += static_cast<long long>(work.w_est.size());
  }
  return nn > 0 ? s / double(nn) : 0.0;
}

// The average size of the new level's entries, the scale of iteration_measure.
double StepCall::level_size() const {
  const FlowVectors& f = fields.flow;
  double s = 0.0;
  long long nn = 0;
  for (const TimeLevels* l : {&f.u, &f.v, &f.w}) {
    if (l == &f.w && !w_active(mesh_solve.mesh, state)) continue;
    for (double x : *l->g[3]) s += std::fabs(x);
    nn += static_cast<long long>(l->g[3]->size());
  }
  return nn > 0 ? s / double(nn) : 0.0;
}

// Status line, divergence check and stopping criterion. True when stepping must end.
// The criterion and the divergence check are applied after every step (the changes are
// one pass over the newest levels, which also finds any value that is no number), so
// the step a run stops at depends on the flow alone, never on the machine's speed, and
// no monitor row of a diverged step is written; the status line keeps its once-a-second
// rhythm and is also printed for the step that meets the criterion or diverges.
bool StepCall::status_stage() {
  RunState& st = state;
  FlowVectors& f = fields.flow;
  bool nonfinite = false;
  // A NaN change of any component is the change shown (std::max would drop it).
  const auto larger = [](double a, double b) { return std::isnan(a) || a > b ? a : b; };
  double vel =
      larger(max_change(f.u.g3(), f.u.g2(), nonfinite), max_change(f.v.g3(), f.v.g2(), nonfinite));
  if (w_active(mesh_solve.mesh, state))
    vel = larger(vel, max_change(f.w.g3(), f.w.g2(), nonfinite));
  const double sch = st.scalar_active ? max_change(f.s.g3(), f.s.g2(), nonfinite) : 0.0;
  double pvel = 0.0, psch = 0.0;
  if (st.floq_active) {
    // Every column of every field, finished ones included; the second set with swirl.
    const PertFields& pf = fields.pert;
    pvel = -HUGE_VAL;
    for (const PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag, &pf.up_imag, &pf.vp_imag, &pf.wp})
      if (l->g[3].rows > 0) pvel = larger(pvel, max_change(l->g[3].a, l->g[2].a, nonfinite));
    if (st.scalar_active) psch = max_change(pf.sp.g[3].a, pf.sp.g[2].a, nonfinite);
  }
  // A criterion applies only to a finite change: a NaN or infinite change is divergence,
  // never convergence, and a negative criterion means none. It marches a base flow to a
  // steady state; with perturbation fields every call integrates an operator application,
  // which must run its whole interval (a frozen base flow's change is 0 at every step).
  const bool criterion_met =
      st.stopcrit >= 0.0 && !st.floq_active && std::isfinite(vel) && st.stopcrit > vel;
  const double now = omp_get_wtime();
  if (now - last_status_time >= 1.0 || st.chunk.last(i, n) || criterion_met || nonfinite) {
    last_status_time = now;
    const char* label = st.floq_active ? (st.scalar_active ? "base vel / scalar; pert vel / scalar"
                                                           : "base vel; pert vel")
                                       : (st.scalar_active ? "vel / scalar" : "vel");
    // The numbers are written from text held in place: a step allocates nothing.
    const auto num = [](double x, int digits) { return neat_real_number_text(x, digits); };
    out << "+  " << st.chunk.shown(i) << ": t = " << num(st.t, 10).view() << " - max change ("
        << label << "): " << num(vel, 8).view();
    if (st.scalar_active)
      out << (mesh_solve.mesh.ndimension == 3 ? ", / " : " / ") << num(sch, 8).view();
    if (st.floq_active) {
      out << "; " << num(pvel, 8).view();
      if (st.scalar_active) out << " / " << num(psch, 8).view();
    }
    out << "     \n" << std::flush;
  }
  if (nonfinite) divergence_check_2d(state, mesh_solve.mesh, fields, {vel, sch, pvel, psch}, true);
  if (criterion_met) {
    st.keep_stepping = false;
    out << "\n   ***** Stopping criterion reached - time stepping cessated. *****\n\n";
    return true;
  }
  return false;
}

// The call's end: the status clock kept for the next call, the interval of a hand-driven
// operator application counted for the Arnoldi driver, the work storage released.
void StepCall::finish(int taken) {
  RunState& st = state;
  st.chunk.last_status = last_status_time;
  if (st.floq_active) arnoldi.steps_since_call[forward ? 0 : 1] += taken;
  ti.step_work.release_vectors();
  recon.ahead = ReconAhead{};
}

}  // namespace

void divergence_check_2d(const RunState& st, const MeshData& mesh, const FieldsRead& fields,
                         const StepChanges& ch, bool nonfinite_seen) {
  auto suspicious = [](double c) { return !(std::isfinite(c) && c != 0.0); };
  auto nonfinite = [](std::span<const double> v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return !std::isfinite(x); });
  };
  auto scan = [&](const std::optional<std::vector<double>>& v) { return v && nonfinite(*v); };
  const FlowVectors& f = fields.flow;
  const PertFields& pf = fields.pert;
  bool diverged = false;
  if (nonfinite_seen || suspicious(ch.vel)) {
    diverged = scan(f.u.g[3]) || scan(f.v.g[3]) || (w_active(mesh, st) && scan(f.w.g[3]));
  }
  if (st.scalar_active && (nonfinite_seen || suspicious(ch.s))) {
    diverged = diverged || scan(f.s.g[3]);
  }
  if (st.floq_active && (nonfinite_seen || suspicious(ch.pert_vel))) {
    for (const PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag, &pf.up_imag, &pf.vp_imag, &pf.wp})
      diverged = diverged || nonfinite(l->g[3].a);
  }
  if (st.floq_active && st.scalar_active && (nonfinite_seen || suspicious(ch.pert_s))) {
    diverged = diverged || nonfinite(pf.sp.g[3].a);
  }
  if (diverged) throw Diverged(st.t);
}

void divergence_report(double t_reached, double t_kept, std::ostream& out,
                       const std::string& cause) {
  out << "\n   ***** Divergence detected - time stepping stopped"
      << (cause.empty() ? " (try a smaller time step)" : "") << ". *****\n"
      << "     The step to t = " << trim(neat_real_number(t_reached, 10, true))
      << " gave values that are not finite numbers.\n"
      << "     The flow is kept as of the step before it, at t = "
      << trim(neat_real_number(t_kept, 10, true)) << ".\n"
      << cause << "\n"
      << std::flush;
}

namespace {

// A step whose element loops are parallel opens every region with one team sized from
// the mesh (a small mesh runs on one thread throughout); see element_team.
void sized_step_team(const Run& run, std::optional<BlasThreads>& team) {
  if (elem_loop_parallel(run.state, run.mesh.ndimension))
    team.emplace(
        step_team(std::int64_t(w_active(run.mesh, run.state) ? 3 : 2) * run.mesh.nelemental));
}

// The call of n steps on the run.
StepCall step_call(Run& run, std::ostream& out, const BaseFlowSubsteps& subs, int n, bool forward) {
  return StepCall{run.state,
                  mesh_solve_of(run),
                  fields_of(run),
                  problem_of(run),
                  run.ti,
                  run.womersley,
                  run.recon,
                  run.arnoldi,
                  out,
                  subs,
                  n,
                  forward};
}

}  // namespace

int next_step_threads(Run& run) {
  if (omp_in_parallel() ||
      run.pert.isfloqfieldfinished.size() < std::size_t(std::max(run.state.nfloq_modes, 0)))
    return 0;
  if (run.mesh.ndimension == 2 && run.state.isfourier3d) return omp_get_max_threads();
  std::optional<BlasThreads> team;
  sized_step_team(run, team);
  // The team of the next call's steps (step_threads). The call holds the substeps by
  // reference: they live as long as it.
  const BaseFlowSubsteps subs = default_base_flow_substeps();
  StepCall c = step_call(run, std::cout, subs, 1, true);
  return c.step_threads();
}

void hold_step_team(Run& run) {
  const int threads = next_step_threads(run);
  // The body's call keeps the compiler from dropping a region that does nothing.
  if (threads > 1) {
#pragma omp parallel num_threads(threads)
    (void)omp_get_thread_num();
  }
}

void time_step_2d(Run& run, int n, bool forward, std::ostream& out) {
  time_step_2d(run, n, forward, out, default_base_flow_substeps());
}

void time_step_3d(Run& run, int n, std::ostream& out) {
  time_step_3d(run, n, out, default_base_flow_substeps());
}

void time_step_3d(Run& run, int n, std::ostream& out, const BaseFlowSubsteps& subs) {
  time_step_2d(run, n, true, out, subs);
}

void time_step_2d(Run& run, int n, bool forward, std::ostream& out, const BaseFlowSubsteps& subs) {
  RunState& st = run.state;
  if (const char* missing = missing_substep(run.state, run.mesh, subs); *missing != '\0') {
    out << "     No " << missing << " substep was given to the time step: no time step taken.\n";
    return;
  }
  if (const char* late =
          st.floq_active ? perturbation_fields_predate(run.pert, run.mesh, run.state) : "";
      *late != '\0') {
    out << "     The perturbation fields were made before the " << late
        << " was switched on: no time step taken. Re-create them with \"PERT\", then "
           "\"INIT\".\n";
    return;
  }
  std::optional<BlasThreads> team;
  sized_step_team(run, team);
  StepCall c = step_call(run, out, subs, n, forward);
  // Every region of the call opens with the steps' one team (see step_threads), the
  // backups and monitor rows between steps included.
  c.team_threads = c.step_threads();
  const BlasThreads call_team(c.team_threads);
  // The start-up steps' operators init left to be built (the base flow's only where it
  // steps), at a start where they pay, on the steps' team: a region of another size would
  // have the runtime build a team of that size, and again the steps' after it.
  const bool starts = perturbations_start(run.pert, st);
  const bool base_steps = !st.freeze_active && !st.reconvel_active;
  if (starts && start_steps_due(run.ops, base_steps))
    build_start_steps(run.ops, run.solver, run.mesh, base_steps);
  c.prepare();
  int taken = 0;
  StepBackup backup;
  // The call's bookkeeping is finished on the way out too: the steps before one that
  // failed are kept, and the interval they integrated counts.
  try {
    for (int i = 1; i <= n; ++i) {
      // Each step is undone whole on any exception (run/step_backup).
      const StartUp su = c.plan_start_up();
      st.ahead.at_step(st.chunk, i, n);
      bool stop = false;
      try {
        transactional_step(run, backup, level_change(st, su), [&] { stop = c.step(i, su); });
      } catch (const Diverged& d) {
        // the flow of the step before is back
        divergence_report(d.t, st.t, out, open_sides_divergence_cause(run.mesh));
        throw;
      }
      ++taken;
      // A start counts once its first step is kept: one undone and taken again is the
      // same start, on the same operators.
      if (starts && i == 1) ++run.ops.start_steps_starts;
      if (stop) break;
      append_monitor_rows(run.ti.monitors, run.state, run.mesh, fields_read_of(run),
                          run.input_files, out);
      if (run.interrupt.ends_stepping()) break;
    }
  } catch (...) {
    c.finish(taken);
    throw;
  }
  c.finish(taken);
}

// After the command: its output (the phases' headers, the status lines, the timing report)
// is laid out line by line, and a note between its lines would break it.
void write_open_side_notes(Run& run, std::ostream& out) {
  std::string notes = run.ti.step_work.open_sides.influences.take_notes();
  for (OpenSideInfluences& x : run.pert.open_influences) notes += x.take_notes();
  notes += run.sef.open_fixed_point.ways.take_notes();
  if (!notes.empty()) write_lines(out, notes);
}

}  // namespace dorun
