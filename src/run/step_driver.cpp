// The two- and three-dimensional time step drivers: the task loop over the fields a step
// integrates (scalar, base flow, perturbation fields, and the rebuild of a reconstructed
// base flow ahead), the start-up's half steps, the iterations within a step, the status
// stage with the divergence check and the stopping criterion, and the monitor rows. The
// base flow's levels and its task are timeint's (ti_step.cpp, ti_step_base.cpp), the
// perturbation fields' step is stability's. The splitting's equations and references are
// at the head of step_driver.hpp, the start-up's in timeint/start_up.hpp.
#include "run/step_driver.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/thread_failure.hpp"
#include "numerics/blas_threads.hpp"
#include "numerics/ordered_assembly.hpp"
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

// One call of the driver: what it was given, the base flow's share of the call (the
// base-flow task's view of it), and the task work of the call's threads.
struct StepCall {
  StepCall(Run& r, std::ostream& o, const BaseFlowSubsteps& s, bool fwd)
      : run(r), out(o), forward(fwd), base(base_flow_view(r), s), work(base.work) {}
  Run& run;
  std::ostream& out;
  bool forward;
  BaseStepCall base;
  StepWork& work;  // the run's step work, as base.work
  // In the half steps of a start-up (see start_up_step): the perturbation fields that do
  // not take part are left as the whole step left them.
  bool perts_left = false;
  // The time of the step that follows within the call, when the task loop may rebuild its
  // base flow ahead (a reconstructed base flow, the first pass of a step that is not the
  // call's last); NaN otherwise.
  double ahead_t = std::numeric_limits<double>::quiet_NaN();
  TaskWork serial;
  std::vector<TaskWork> team;  // one per thread of the parallel task loop
};

std::size_t len(const TimeLevels& lv) {
  return lv.exists() ? lv.g[3]->size() : 0;
}

// A base flow rebuilt from a loaded reconstruction: the levels age as in an integrated
// step, the newest becomes the reconstruction at the new time (a field the reconstruction
// lacks keeps its previous value), and the estimates are that flow itself. The scalar is
// rebuilt the same way when the reconstruction holds it, and is otherwise integrated.
// Perturbation tasks read the rebuilt base flow where they read a frozen one: the newest
// levels, the estimates and the velocity gradients formed here.
void reconstructed_level_update(StepCall& c) {
  Run& run = c.run;
  const RunState& st = run.state;
  FlowVectors& f = run.flow;
  const ReconLoaded& rec = run.recon.loaded;
  const bool w = w_active(run.mesh, run.state);
  auto age = [](TimeLevels& lv, bool rebuilt) {
    rotate_levels(lv);
    if (!rebuilt) copy_into(lv.g2(), lv.g3());
  };
  age(f.u, rec.has[kReconU]);
  age(f.v, rec.has[kReconV]);
  if (w) age(f.w, rec.has[kReconW]);
  // The task loop of the step before may have rebuilt this step's flow already.
  ReconAhead& ahead = run.recon.ahead;
  const bool made_ahead = ahead.ready && ahead.t == st.t;
  ahead.ready = false;
  if (made_ahead)
    reconvel_take_ahead(rec, st, f, ahead, false);
  else
    reconvel_rebuild_base(rec, st, f);
  copy_into(f.u.g3(), c.work.u_est);
  copy_into(f.v.g3(), c.work.v_est);
  if (w) copy_into(f.w.g3(), c.work.w_est);
  velocity_gradients(c.base.run, c.work.u_est, c.work.v_est, c.work.w_est);
  if (!st.scalar_active) return;
  if (rec.active_s) {
    age(f.s, true);
    if (made_ahead)
      reconvel_take_ahead(rec, st, f, ahead, true);
    else
      reconvel_rebuild_scalar(rec, st, f);
    copy_into(f.s.g3(), c.work.s_est);
  } else {
    rotate_and_extrapolate(f.s, step_order_s(st), run.mesh.var_bmaps.s, c.work.s_est);
  }
}

// The base flow's levels and estimates at the new time, a frozen one first, then one rebuilt
// from a reconstruction, else the integrated one.
void level_update(StepCall& c) {
  const RunState& st = c.run.state;
  if (!st.freeze_active && st.reconvel_active)
    reconstructed_level_update(c);
  else
    base_flow_level_update(c.base);
}

// Once per step: the perturbation levels age by exchanging storage (each field's order
// follows the levels its history holds, timeint/level_history.hpp).
void perturbation_level_update(Run& run) {
  const RunState& st = run.state;
  PertFields& pf = run.pert;
  for (PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag}) l->rotate();
  if (st.wvel_active)
    for (PertLevels* l : {&pf.up_imag, &pf.vp_imag, &pf.wp}) l->rotate();
  if (st.scalar_active) {
    pf.sp.rotate();
    if (st.wvel_active) pf.sp_imag.rotate();
  }
}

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

StartUp plan_start_up(const Run& run) {
  const RunState& st = run.state;
  StartUp su;
  const bool moving = !st.freeze_active && !st.reconvel_active;
  su.base = moving && st.vel_levels_held == 1;
  const bool rebuilt_s = st.reconvel_active && run.recon.loaded.active_s;
  su.scalar = st.scalar_active && !st.freeze_active && !rebuilt_s && st.s_levels_held == 1;
  if (st.floq_active) {
    const PertFields& pf = run.pert;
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
template <class Step>
void start_up_step(StepCall& c, const StartUp& su, double t_new, Step&& step) {
  Run& run = c.run;
  RunState& st = run.state;
  FlowVectors& f = run.flow;
  PertFields& pf = run.pert;
  const VarBmaps& vb = run.mesh.var_bmaps;
  StartUpFields in;
  if (su.base) {
    in.fields.push_back({&f.u, &vb.u, {}});
    in.fields.push_back({&f.v, &vb.v, {}});
    if (w_active(run.mesh, run.state)) in.fields.push_back({&f.w, &vb.w, {}});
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
  const double t0 = st.t, dt = st.dt;
  step(t_new, true);
  for (auto& x : in.fields) {
    x.whole = x.lv->g3();
    unrotate_levels(x.lv->g);
  }
  for (auto& x : in.perts) {
    x.whole = x.lv->g[3].a;
    unrotate_levels(x.lv->g);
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
  st.dt = 0.5 * dt;
  st.step_split = 2;
  c.base.base_driven = !su.base && !st.freeze_active && !st.reconvel_active;
  c.base.scalar_driven = st.scalar_active && !su.scalar && !st.freeze_active;
  c.perts_left = st.floq_active && !su.perts;
  c.base.driven_at = -0.5;
  step(c.forward ? t0 + st.dt : t0 - st.dt, false);
  c.base.driven_at = 0.0;
  step(t_new, false);
  st.dt = dt;
  st.step_split = 1;
  c.base.base_driven = c.base.scalar_driven = c.perts_left = false;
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
    const auto combine = [&](PertArray& a, const std::vector<double>& whole,
                             const VarNumbering& num) {
      const auto [lo, hi] = dirichlet(num);
      for (int k = 1; k <= a.ncols; ++k) {
        if (std::size_t(k) <= pf.isfloqfieldfinished.size() && pf.isfloqfieldfinished[k - 1])
          continue;
        const std::size_t off = std::size_t(k - 1) * std::size_t(a.rows);
        extrapolate_half_steps<double>(a.col(k), std::span(whole).subspan(off, a.rows), lo, hi);
      }
    };
    for (auto& x : in.perts) {
      combine(x.lv->g[3], x.whole, *x.num);
      settle_half_steps(x.lv->g);
    }
    if (pf.pp_g.rows > 0) combine(pf.pp_g, in.pp_whole.a, vb.p);
    if (pf.pp_imag_g.rows > 0) combine(pf.pp_imag_g, in.pp_imag_whole.a, vb.p);
  }
}

// Whether task k has work of its own in this run of the loop: a finished perturbation
// field has none, nor a base flow (or scalar) rebuilt from snapshots before the loop, nor
// one that only gives its values to the half steps of a start-up (nor the perturbation
// fields left out of them).
bool task_has_work(const StepCall& c, int k) {
  const RunState& st = c.run.state;
  if (k == -1)
    return c.base.subs.scalar && !(st.reconvel_active && c.run.recon.loaded.active_s) &&
           !c.base.scalar_driven;
  if (k == 0) return !st.reconvel_active && !c.base.base_driven;
  return !c.perts_left && !c.run.pert.isfloqfieldfinished[k - 1];
}

// The task that rebuilds the next step's base flow ahead, on a thread of the task loop
// that the fields leave free (the rebuild is a pass over every snapshot's coefficients,
// bound by the memory, which the fields' solves then hide).
constexpr int kRebuildAheadTask = -2;

// Task k (one with work). `team_loops`: the task runs alone, outside the parallel task
// loop, and a perturbation field's element loops and solves may use the threads.
void run_task(StepCall& c, int k, TaskWork& tw, bool team_loops) {
  if (k == kRebuildAheadTask) {
    reconvel_rebuild_ahead(c.run.recon.loaded, c.run.state, c.run.flow, c.ahead_t,
                           c.run.recon.ahead);
    return;
  }
  const RunState& st = c.run.state;
  const bool w = w_active(c.run.mesh, c.run.state);
  TaskBuffers& b = tw.base;
  // Vectors of fields not in use are empty: their copies do nothing.
  copy_each({{c.work.u_est, b.u_est},
             {c.work.v_est, b.v_est},
             {w ? CSpan(c.work.w_est) : CSpan(), b.w_est},
             {st.scalar_active ? CSpan(c.work.s_est) : CSpan(), b.s_est}});
  if (k == -1) {
    const CSpan w_est = c.run.mesh.ndimension == 3 ? CSpan(b.w_est) : CSpan();
    c.base.subs.scalar(c.base.run, b.u_est, b.v_est, w_est, b.s_est, c.work.p_copy);
  } else if (k == 0) {
    base_flow_task(c.base, b);
  } else {
    do_time_step_floq(pert_step_view(c.run), k, c.forward, b.u_est, b.v_est, b.w_est, b.s_est,
                      tw.pert, team_loops);
  }
}

void task_loop(StepCall& c, int first_task) {
  const RunState& st = c.run.state;
  const int last = st.nfloq_modes;
  if (st.scalar_active) {
    // The scalar's boundary functions read the pressure of the previous pass; a copy keeps
    // that value while the base-flow task overwrites the pressure on another thread.
    copy_into(*c.run.flow.p_g, c.work.p_copy);
  }
  // Only the tasks with work are run: a converged perturbation field, or a base flow
  // rebuilt from snapshots, takes no thread of the loop.
  std::vector<int>& tasks = c.work.tasks;
  tasks.clear();
  for (int k = first_task; k <= last; ++k)
    if (task_has_work(c, k)) tasks.push_back(k);
  // In 3D the tasks (scalar, then base flow) run one after the other, so that their
  // element loops and solves may use the threads instead. So does a perturbation field
  // left alone (the others converged, the base flow frozen or rebuilt): the threads the
  // converged fields had are its own then. The fields' values never depend on the threads.
  const bool two_d = c.run.mesh.ndimension == 2;
  // Beside two or more tasks, a reconstructed base flow's next rebuild takes a thread they
  // leave free.
  if (two_d && !std::isnan(c.ahead_t) && tasks.size() >= 2 &&
      int(tasks.size()) < omp_get_max_threads())
    tasks.push_back(kRebuildAheadTask);
  const int ntasks = static_cast<int>(tasks.size());
  if ((st.scalar_active || st.floq_active) && two_d && ntasks > 1) {
    // Each thread keeps its buffers for the whole call: the tasks' work storage is sized
    // once, not in every pass. The team is no larger than the task count: threads beyond
    // it would only be woken and joined at every pass (a wake-up each for a thread that
    // has gone to sleep), which on a small mesh cost more than the tasks themselves.
    const int team = std::max(1, std::min(ntasks, omp_get_max_threads()));
    if (c.team.size() < std::size_t(team)) c.team.resize(std::size_t(team));
    // The threads that step tasks of their own (not the rebuild ahead) share the timers.
    const int ahead = tasks.back() == kRebuildAheadTask ? 1 : 0;
    const int stepping = std::max(1, std::min(ntasks - ahead, team));
    ThreadFailure failure;
#pragma omp parallel num_threads(team) if (team > 1)
    {
      TaskWork& local = c.team[std::size_t(omp_get_thread_num())];
      failure.run([&] { local.base.size_like(c.work); });
      local.pert.fields_side_by_side = stepping;
#pragma omp for schedule(static)
      for (int j = 0; j < ntasks; ++j)
        failure.run([&] { run_task(c, tasks[std::size_t(j)], local, false); });
    }
    failure.rethrow();
  } else {
    const bool lone_field = two_d && ntasks == 1 && tasks[0] >= 1;
    c.serial.pert.fields_side_by_side = 1;
    for (int k : tasks) run_task(c, k, c.serial, lone_field);
  }
}

double iteration_measure(const StepCall& c) {
  const FlowVectors& f = c.run.flow;
  auto sum_abs = [](CSpan a, CSpan b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += std::fabs(a[i] - b[i]);
    return s;
  };
  double s = sum_abs(*f.u.g[3], c.work.u_est) + sum_abs(*f.v.g[3], c.work.v_est);
  long long n = static_cast<long long>(c.work.u_est.size() + c.work.v_est.size());
  if (w_active(c.run.mesh, c.run.state)) {
    s += sum_abs(*f.w.g[3], c.work.w_est);
    n += static_cast<long long>(c.work.w_est.size());
  }
  return n > 0 ? s / double(n) : 0.0;
}

// The average size of the new level's entries, the scale of iteration_measure.
double level_size(const StepCall& c) {
  const FlowVectors& f = c.run.flow;
  double s = 0.0;
  long long n = 0;
  for (const TimeLevels* l : {&f.u, &f.v, &f.w}) {
    if (l == &f.w && !w_active(c.run.mesh, c.run.state)) continue;
    for (double x : *l->g[3]) s += std::fabs(x);
    n += static_cast<long long>(l->g[3]->size());
  }
  return n > 0 ? s / double(n) : 0.0;
}

std::string neat(double x, int digits) {
  return std::string(trim(neat_real_number(x, digits)));
}

// Status line, divergence check and stopping criterion. True when stepping must end.
// The criterion and the divergence check are applied after every step (the changes are
// one pass over the newest levels, which also finds any value that is no number), so
// the step a run stops at depends on the flow alone, never on the machine's speed, and
// no monitor row of a diverged step is written; the status line keeps its once-a-second
// rhythm and is also printed for the step that meets the criterion or diverges.
bool status_stage(StepCall& c, int i, int n, double& last_status_time) {
  Run& run = c.run;
  RunState& st = run.state;
  FlowVectors& f = run.flow;
  bool nonfinite = false;
  // A NaN change of any component is the change shown (std::max would drop it).
  const auto larger = [](double a, double b) { return std::isnan(a) || a > b ? a : b; };
  double vel =
      larger(max_change(f.u.g3(), f.u.g2(), nonfinite), max_change(f.v.g3(), f.v.g2(), nonfinite));
  if (w_active(run.mesh, run.state)) vel = larger(vel, max_change(f.w.g3(), f.w.g2(), nonfinite));
  const double sch = st.scalar_active ? max_change(f.s.g3(), f.s.g2(), nonfinite) : 0.0;
  double pvel = 0.0, psch = 0.0;
  if (st.floq_active) {
    // Every column of every field, finished ones included; the second set with swirl.
    const PertFields& pf = run.pert;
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
    c.out << "+  " << st.chunk.shown(i) << ": t = " << neat(st.t, 10) << " - max change (" << label
          << "): " << neat(vel, 8);
    if (st.scalar_active) c.out << (run.mesh.ndimension == 3 ? ", / " : " / ") << neat(sch, 8);
    if (st.floq_active) {
      c.out << "; " << neat(pvel, 8);
      if (st.scalar_active) c.out << " / " << neat(psch, 8);
    }
    c.out << "     \n" << std::flush;
  }
  if (nonfinite) divergence_check_2d(run, {vel, sch, pvel, psch}, nonfinite, c.out);
  if (criterion_met) {
    st.keep_stepping = false;
    c.out << "\n   ***** Stopping criterion reached - time stepping cessated. *****\n\n";
    return true;
  }
  return false;
}

}  // namespace

void divergence_check_2d(Run& run, const StepChanges& ch, bool nonfinite_seen, std::ostream& out) {
  auto suspicious = [](double c) { return !(std::isfinite(c) && c != 0.0); };
  auto nonfinite = [](std::span<const double> v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return !std::isfinite(x); });
  };
  auto scan = [&](const std::optional<std::vector<double>>& v) { return v && nonfinite(*v); };
  const FlowVectors& f = run.flow;
  const RunState& st = run.state;
  const PertFields& pf = run.pert;
  bool diverged = false;
  if (nonfinite_seen || suspicious(ch.vel)) {
    diverged =
        scan(f.u.g[3]) || scan(f.v.g[3]) || (w_active(run.mesh, run.state) && scan(f.w.g[3]));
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
  if (!diverged) return;
  out << "\n   ***** Divergence detected - Dorun terminating (try a smaller time step). *****\n\n"
      << std::flush;
  throw Fatal("Divergence detected");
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
  FlowVectors& f = run.flow;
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
  // A step whose element loops are parallel opens every region with one team sized from
  // the mesh (a small mesh runs on one thread throughout); see element_team.
  std::optional<BlasThreads> team;
  if (elem_loop_parallel(st, run.mesh.ndimension))
    team.emplace(
        step_team(std::int64_t(w_active(run.mesh, run.state) ? 3 : 2) * run.mesh.nelemental));
  StepCall c{run, out, subs, forward};
  // A rebuild made ahead serves the next step of the same call only: between calls the
  // reconstruction, the time or the step may change.
  run.recon.ahead.ready = false;
  c.work.u_est.resize(len(f.u));
  c.work.v_est.resize(len(f.v));
  c.work.w_est.resize(w_active(run.mesh, run.state) ? len(f.w) : 0);
  c.work.s_est.resize(st.scalar_active ? len(f.s) : 0);
  c.work.fu.resize(c.work.u_est.size());
  c.work.fv.resize(c.work.v_est.size());
  c.work.fw.resize(c.work.w_est.size());
  c.work.p_copy.resize(f.p_g ? f.p_g->size() : 0);
  c.serial.base.size_like(c.work);
  auto rhs = [](std::optional<std::vector<double>>& v, std::size_t n) {
    if (!v || v->size() != n) v.emplace(n, 0.0);
    return &*v;
  };
  c.base.adv_u_rhs = rhs(run.ti.adv_u_rhs, c.work.u_est.size());
  c.base.adv_v_rhs = rhs(run.ti.adv_v_rhs, c.work.v_est.size());
  if (w_active(run.mesh, run.state)) c.base.adv_w_rhs = rhs(run.ti.adv_w_rhs, c.work.w_est.size());

  const int first_task = st.freeze_active ? 1 : (st.scalar_active ? -1 : 0);
  if (st.floq_active && st.stopcrit >= 0.0 && !st.stopcrit_suspension_told) {
    out << "     Note: The stopping criterion is not applied while perturbation fields are "
           "integrated: each integration runs its full interval.\n";
    st.stopcrit_suspension_told = true;
  }
  double last_status_time = st.chunk.clock_start(omp_get_wtime());
  if (st.freeze_active) {
    // The perturbations of a frozen flow are advected by its gradients, in the `rotate`
    // frame by those of the flow relative to the frame.
    const RotatingFrame frame = rotating_frame(run.pert, run.mesh, run.state);
    const CSpan w = w_active(run.mesh, run.state) ? CSpan(f.w.g3()) : CSpan();
    if (frame.active()) {
      std::vector<double> u_rel(f.u.g3()), v_rel(f.v.g3());
      for (std::size_t i = 0; i < u_rel.size(); ++i) u_rel[i] = u_rel[i] - frame.u[i];
      for (std::size_t i = 0; i < v_rel.size(); ++i) v_rel[i] = v_rel[i] - frame.v[i];
      velocity_gradients(c.base.run, u_rel, v_rel, w);
    } else {
      velocity_gradients(c.base.run, f.u.g3(), f.v.g3(), w);
    }
  }
  // The energy bound of the perturbations' growth over the steps, for the Arnoldi driver:
  // that of a frozen flow is the same at every step.
  const auto energy_rate = [&] {
    return perturbation_energy_rate(energy_bound_view(run), c.work.u_est, c.work.v_est,
                                    c.work.w_est, c.work.s_est, forward);
  };
  double frozen_rate = 0.0;
  // One step of the fields the call integrates to the time t_new: levels, estimates and
  // the passes of the task loop; `whole` for the step of the step loop (the half steps of
  // a start-up leave the energy bound alone).
  const auto one_step = [&](double t_new, bool whole, int i) {
    st.t = t_new;
    level_update(c);
    if (st.floq_active && !c.perts_left) perturbation_level_update(run);
    if (st.floq_active && whole) {
      if (!st.freeze_active || i == 1) frozen_rate = energy_rate();
      run.arnoldi.growth_exponent +=
          st.dt * (frozen_rate + friction_energy_rate(run.state, run.functions));
    }
    // A start's steps below the run's order are taken in passes (timeint/start_up.hpp);
    // else a three-dimensional step is a single pass, as is a half step whose base flow
    // only gives its values.
    const bool in_passes =
        start_in_passes(st, run.mesh, run.womersley.nnodes > 0) && !c.base.base_driven;
    const int passes = in_passes ? std::max(st.iterate_max, kStartPassesMax)
                       : run.mesh.ndimension == 3 || c.base.base_driven ? 1
                                                                        : st.iterate_max;
    double last_change = HUGE_VAL;
    for (int m = 1; m <= passes; ++m) {
      st.start_pass = in_passes ? m : 0;
      run.ti.base_fn_fault = {};
      run.ti.scalar_fn_fault = {};
      // The friction coefficient depends on the time alone, the same for every task: one
      // that cannot be evaluated stops the step here, before any task takes it (the
      // perturbation tasks of a frozen base flow have no base-flow task to note it).
      if (st.quasi2d_active && run.mesh.ndimension == 2)
        usable_fn_value(run.functions, st.quasi2d_fn,
                        std::array<double, 7>{st.t, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0},
                        kQuasi2dFrictionRole, false);
      // The next step's rebuild is made ahead in the first pass of a whole step (the half
      // steps of a start-up rebuild at their own times).
      c.ahead_t = st.reconvel_active && whole && m == 1 && i < n
                      ? (forward ? st.t + st.dt : st.t - st.dt)
                      : std::numeric_limits<double>::quiet_NaN();
      task_loop(c, first_task);
      // What the tasks could not stop on is reported here, the base flow's first.
      stop_on_fault(run.functions, run.ti.base_fn_fault);
      stop_on_fault(run.functions, run.ti.scalar_fn_fault);
      // The measure is a sum in one fixed order over whole vectors: it is formed only
      // when it is shown or decides on another pass.
      if (m == passes && !st.debug_on) break;
      const double d = iteration_measure(c);
      if (st.debug_on) {
        out << " Convergence iteration " << m << " of " << (in_passes ? passes : st.iterate_max)
            << ": Avg difference = " << neat(d, 8) << '\n';
      }
      if (d <= st.iterate_tol || m == passes) break;
      // A start's passes end when the level has settled, or stops settling.
      if (in_passes && (d <= kStartPassTol * level_size(c) || !(d < last_change))) break;
      last_change = d;
      copy_into(f.u.g3(), c.work.u_est);
      copy_into(f.v.g3(), c.work.v_est);
      if (w_active(run.mesh, run.state)) copy_into(f.w.g3(), c.work.w_est);
      if (st.scalar_active && !c.base.scalar_driven) copy_into(f.s.g3(), c.work.s_est);
    }
    st.start_pass = 0;
  };
  int taken = 0;
  StepBackup backup;
  for (int i = 1; i <= n; ++i) {
    bool stop = false;
    const StartUp su = plan_start_up(run);
    // An integrated step that is no start-up only rotates the base flow's levels.
    const LevelChange change = !st.freeze_active && !st.reconvel_active && !su.active
                                   ? LevelChange::rotated
                                   : LevelChange::rewritten;
    transactional_step(run, backup, change, [&] {
      const double t_new = forward ? st.t + st.dt : st.t - st.dt;
      if (su.active) {
        start_up_step(c, su, t_new, [&](double t, bool whole) { one_step(t, whole, i); });
      } else {
        one_step(t_new, true, i);
      }
      if (st.debug_on) out << '\n';
      levels_after_step(run.state, run.pert);
      stop = status_stage(c, i, n, last_status_time);
    });
    ++taken;
    if (stop) break;
    append_monitor_rows(run.ti.monitors, monitor_source(run), run.input_files, out);
  }
  st.chunk.last_status = last_status_time;
  // The interval of a hand-driven operator application, for the Arnoldi driver.
  if (st.floq_active) run.arnoldi.steps_since_call[forward ? 0 : 1] += taken;
  run.ti.step_work.release_vectors();
  run.recon.ahead = ReconAhead{};
}

}  // namespace dorun
