// SPDX-License-Identifier: GPL-2.0-or-later
// The SE/Fourier time step driver: per step the time advance, the rotation of the mode
// levels, the extrapolation of the new level with its Dirichlet values, the moving-frame
// acceleration, the time-dependent Dirichlet modes (boundary functions sampled on the
// planes and transformed), the nonlinear term of all modes, then one parallel loop over
// the modes (each mode independent of the others once the nonlinear term is known), and
// the step report with the divergence check, the stopping criterion and monitor rows.
#include "run/sef_driver.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <string_view>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "fourier/sef_step_internal.hpp"
#include "fourier/sef_womersley.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"
#include "run/step_backup.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "timeint/level_history.hpp"
#include "timeint/monitor.hpp"
#include "timeint/start_up.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"
#include "timeint/ti_step.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

namespace {

std::span<const double> as_reals(const ModeArray& a) {
  return {reinterpret_cast<const double*>(a.a.data()), a.a.size() * 2};
}

// New level of every field = extrapolation of its three stored ones, the fields' loops in
// one parallel region without waits between them; Dirichlet rows from the last level.
struct Extrapolated {
  ModeLevels* lev;
  const VarNumbering* num;
  int order;
};

void extrapolate(std::span<const Extrapolated> fields) {
  run_region([&] {
    for (const Extrapolated& f : fields) {
      const int order = f.order;
      const double b0 = kTibeta0[order], b1 = kTibeta1[order], b2 = kTibeta2[order];
      ModeArray& g3 = f.lev->g[3];
      const ModeArray &g2 = f.lev->g[2], &g1 = f.lev->g[1], &g0 = f.lev->g[0];
      const std::size_t total = g3.a.size();
      for (std::size_t i : thread_block(total))
        g3.a[i] = b0 * g2.a[i] + b1 * g1.a[i] + b2 * g0.a[i];
    }
  });
  for (const Extrapolated& f : fields) {
    ModeArray& g3 = f.lev->g[3];
    for (int k = 0; k < g3.m; ++k)
      for (int n = f.num->nhomog; n < f.num->nbndry; ++n) g3.col(k)[n] = f.lev->g[2].col(k)[n];
  }
}

struct TransientField {
  BcField field;
  const VarNumbering* num;
  const std::vector<int>* to_x;
  ModeArray* target;
};

// Time-dependent Dirichlet rows of one field: the boundary function on the planes at t.
void transient_modes(const Run& run, const TransientField& f, std::vector<double>& planes,
                     std::vector<Complex>& coefs, std::vector<Complex>& modes) {
  const Geometry& geo = run.mesh.geom;
  for (int n : f.num->dirichlet.transient_dirichlet_indices) {
    const int b = f.num->dirichlet.global_dirichlet_boundary_types[n - f.num->nhomog];
    const int g = (*f.to_x)[n];
    sef_sample_modes(run.sef, run.functions, run.state, run.cfg.usr_def_num(f.field, b),
                     run.state.t, geo.global_x[g], geo.global_y[g], planes, coefs, modes,
                     {bc_field_name(f.field), b});
    for (std::size_t k = 0; k < modes.size(); ++k) f.target->col(int(k))[n] = modes[k];
  }
}

// The boundary integrals r wi n_mag g of the prescribed normal gradients g of u, v and w at
// the new time, mode by mode (g sampled on the planes at each Neumann side node).
void neumann_modes(Run& run, SefStepCall& c) {
  const RunState& st = run.state;
  const Geometry& geo = run.mesh.geom;
  static constexpr BcField kField[3] = {BcField::u, BcField::v, BcField::w};
  for (int f = 0; f < 3; ++f) {
    SefNeumannModes& nm = c.neumann[std::size_t(f)];
    std::fill(nm.value.begin(), nm.value.end(), Complex(0.0, 0.0));
    for (std::size_t i = 0; i < nm.nodes.size(); ++i) {
      const NeumannNode& q = nm.nodes[i];
      const std::size_t el = std::size_t(q.el);
      sef_sample_modes(run.sef, run.functions, st, run.cfg.usr_def_num(kField[f], q.bndry), st.t,
                       geo.local_x[el], geo.local_y[el], c.bc_planes, c.bc_coefs, c.bc_modes,
                       {bc_field_name(kField[f]), q.bndry});
      const double r = st.axisymmetric ? geo.local_y[el] : 1.0;
      Complex* v = nm.value.data() + std::size_t(nm.slot[i]) * std::size_t(nm.modes);
      for (int k = 0; k < nm.modes; ++k) v[k] += r * (q.weight * c.bc_modes[std::size_t(k)]);
    }
  }
}

void time_dependent_dirichlet(Run& run, SefStepCall& c) {
  SeFourier& sef = run.sef;
  const VarBmaps& vb = run.mesh.var_bmaps;
  const IndxMaps& ix = vb.indx;
  const RunState& st = run.state;
  std::vector<double>& planes = c.bc_planes;
  std::vector<Complex>&coefs = c.bc_coefs, &modes = c.bc_modes;
  planes.resize(static_cast<std::size_t>(sef.nplanes_adv));
  coefs.resize(static_cast<std::size_t>(sef.nplanes_adv / 2 + 1));
  modes.resize(std::size_t(sef.nmodes(st.nfourier_planes)));
  if (st.pressure_on)
    transient_modes(run, {BcField::p, &vb.p, &ix.indx_p_to_x, &sef.pf}, planes, coefs, modes);
  const double t1 = omp_get_wtime();
  if (st.diffusion_on) {
    transient_modes(run, {BcField::u, &vb.u, &ix.indx_u_to_x, &sef.u.g[3]}, planes, coefs, modes);
    transient_modes(run, {BcField::v, &vb.v, &ix.indx_v_to_x, &sef.v.g[3]}, planes, coefs, modes);
    transient_modes(run, {BcField::w, &vb.w, &ix.indx_w_to_x, &sef.w.g[3]}, planes, coefs, modes);
    // The inflow profile replaces a time-dependent u function at its nodes.
    impose_womersley_modes(run.womersley, st.t, st.rkv, sef.u.g[3]);
    neumann_modes(run, c);
    if (open_sides_on(c)) sef_open_side_values(c, run.functions);
  }
  run.state.timers.time_rest += omp_get_wtime() - t1;
  if (st.scalar_active)
    transient_modes(run, {BcField::s, &vb.s, &ix.indx_s_to_x, &sef.s.g[3]}, planes, coefs, modes);
}

void moving_frame(Run& run, double dudt[3]) {
  const RunState& st = run.state;
  const int fns[3] = {run.cfg.movref_fn_u, run.cfg.movref_fn_v, run.cfg.movref_fn_w};
  static constexpr std::string_view kRole[3] = {
      "moving frame u-velocity", "moving frame v-velocity", "moving frame w-velocity"};
  double vel[4][3];
  for (int lev = 0; lev < 4; ++lev)
    for (int c = 0; c < 3; ++c) {
      const double vars[7] = {st.t - lev * st.dt, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0};
      vel[lev][c] = usable_fn_value(run.functions, fns[c], vars, {kRole[c], 0, false}, false);
    }
  const int o = st.ti_order;
  for (int c = 0; c < 3; ++c)
    dudt[c] = (kTigamma0[o] * vel[0][c] -
               ((kTialpha0[o] * vel[1][c] + kTialpha1[o] * vel[2][c]) + kTialpha2[o] * vel[3][c])) /
              st.dt;
}

// max_change of each pair (a[i], b[i]) over the threads, all pairs in one parallel region:
// each thread takes a contiguous share of every pair's values and the shares combine by
// max_change's own rule (a NaN wins, else the largest), so the values are the serial ones
// on any thread count.
template <std::size_t N>
std::array<double, N> max_changes_parallel(const std::array<std::span<const double>, N>& a,
                                           const std::array<std::span<const double>, N>& b,
                                           bool& any_nonfinite) {
  // The threads' shares are combined by atomics: a named critical section takes its lock
  // from LLVM's runtime at its first entry, on the heap. The largest change, or NaN where a
  // share's is.
  std::array<std::atomic<double>, N> largest;
  std::array<std::atomic<bool>, N> nan;
  for (std::size_t f = 0; f < N; ++f) {
    largest[f].store(-HUGE_VAL);
    nan[f].store(false);
  }
  std::atomic<bool> nonfinite{false};
  ThreadFailure failure;
  run_region([&] {
    failure.run([&] {
      const std::size_t nt = std::size_t(omp_get_num_threads()),
                        t = std::size_t(omp_get_thread_num());
      for (std::size_t f = 0; f < N; ++f) {
        const std::size_t lo = a[f].size() * t / nt, hi = a[f].size() * (t + 1) / nt;
        bool nf = false;
        const double d = hi > lo
                             ? max_change(a[f].subspan(lo, hi - lo), b[f].subspan(lo, hi - lo), nf)
                             : -HUGE_VAL;
        if (nf) nonfinite.store(true, std::memory_order_relaxed);
        if (std::isnan(d)) {
          nan[f].store(true, std::memory_order_relaxed);
          continue;
        }
        for (double seen = largest[f].load(std::memory_order_relaxed);
             d > seen && !largest[f].compare_exchange_weak(seen, d, std::memory_order_relaxed);) {
        }
      }
    });
  });
  failure.rethrow();
  std::array<double, N> m;
  for (std::size_t f = 0; f < N; ++f)
    m[f] = nan[f].load() ? std::numeric_limits<double>::quiet_NaN() : largest[f].load();
  // An empty field's change is max_change's own value for no entries.
  bool empty_nonfinite = false;
  for (std::size_t f = 0; f < N; ++f)
    if (a[f].empty()) m[f] = max_change(a[f], b[f], empty_nonfinite);
  if (nonfinite.load() || empty_nonfinite) any_nonfinite = true;
  return m;
}

// Every stored value of a field's newest level is finite.
bool all_finite(const ModeArray& a) {
  return std::all_of(a.a.begin(), a.a.end(), [](const Complex& z) {
    return std::isfinite(z.real()) && std::isfinite(z.imag());
  });
}

// Status line, divergence check and stopping criterion of step i; true when stepping
// must end. The changes compare real and imaginary parts of every stored mode. A change
// that is not a finite number, or a newest level that is not finite, is divergence: it
// never counts as having met the criterion. The criterion is tested at every step (the
// step a run stops at then depends on the flow alone, not on the machine's speed); the
// status line comes once a wall-clock second, at the last step and at the stop.
bool report(Run& run, int i, int n, double& last_status, std::ostream& out) {
  RunState& st = run.state;
  SeFourier& sef = run.sef;
  bool nonfinite = false;
  double vel = -HUGE_VAL;
  const std::array<double, 3> d = max_changes_parallel<3>(
      {as_reals(sef.u.g[3]), as_reals(sef.v.g[3]), as_reals(sef.w.g[3])},
      {as_reals(sef.u.g[2]), as_reals(sef.v.g[2]), as_reals(sef.w.g[2])}, nonfinite);
  for (double df : d)
    if (std::isnan(df) || df > vel) vel = df;
  const bool met = st.stopcrit >= 0.0 && std::isfinite(vel) && !nonfinite && st.stopcrit > vel;
  const double now = omp_get_wtime();
  if (!(now - last_status >= 1.0 || st.chunk.last(i, n) || met || nonfinite)) return false;
  last_status = omp_get_wtime();
  st.chunk.last_status = last_status;
  // The numbers are written from text held in place: a step allocates nothing.
  out << "+  " << st.chunk.shown(i) << ": t = " << neat_real_number_text(st.t, 10).view()
      << ", - max change (" << (st.scalar_active ? "vel / scalar" : "vel")
      << "): " << neat_real_number_text(vel, 8).view();
  if (st.scalar_active)
    out << " / "
        << neat_real_number_text(max_changes_parallel<1>({as_reals(sef.s.g[3])},
                                                         {as_reals(sef.s.g[2])}, nonfinite)[0],
                                 8)
               .view();
  out << "     \n" << std::flush;
  const bool suspicious = !std::isfinite(vel) || vel == 0.0 || nonfinite;
  if (suspicious && !(all_finite(sef.u.g[3]) && all_finite(sef.v.g[3]) && all_finite(sef.w.g[3]) &&
                      (!st.scalar_active || all_finite(sef.s.g[3]))))
    throw Diverged(st.t);
  if (met) {
    st.keep_stepping = false;
    out << "\n   ***** Stopping criterion reached - time stepping cessated. *****\n\n";
    return true;
  }
  return false;
}

// The flow on the point's plane, summed from the modes.
void monitor_rows(Run& run, std::ostream& out) {
  const SeFourier& sef = run.sef;
  const std::span<const double> kappa(run.ops.elem.sef_z_omegas);
  for (MonitorPoint& pt : run.ti.monitors.points) {
    if (!open_monitor_file(run.input_files, pt, out)) continue;
    const auto at = [&](const ModeArray& a, int n) { return sef_value_at(a, n, kappa, pt.z); };
    std::vector<double> vals = {run.state.t, at(sef.u.g[3], pt.global_node_u),
                                at(sef.v.g[3], pt.global_node_v), at(sef.w.g[3], pt.global_node_w),
                                at(sef.pf, pt.global_node_p)};
    if (run.state.scalar_active) vals.push_back(at(sef.s.g[3], pt.global_node_s));
    write_monitor_row(pt, vals, out);
  }
}

}  // namespace

void prepare_step_call(SefStepCall& c, Run& run, int nm) {
  const MeshData& m = run.mesh;
  c.fu.create(m.nglobal_u, nm);
  c.fv.create(m.nglobal_v, nm);
  c.fw.create(m.nglobal_w, nm);
  if (run.state.scalar_active) c.fs.create(m.nglobal_s, nm);
  // A velocity component that shares u's operator has no systems of its own: its
  // condensed systems are u's (condensed_system follows system_of).
  const GlobalSystems& gs = run.solver.systems;
  for (int var = 0; var < 5; ++var) {
    if (!gs.present(gs.system_of[var])) continue;
    for (int k = 0; k < nm; ++k)
      c.sys[var].push_back(condensed_system(run.mesh, run.ops, run.solver, var, k + 1));
  }
  if (m.var_bmaps.symmetry_bndry_present) c.sym = symmetry_data(run.state, mesh_ops_of(run));
  prepare_start_systems(c, run, nm);
  // The Neumann side nodes of u, v and w, and a slot for each free unknown they reach.
  const VarBmaps& vb = m.var_bmaps;
  const std::span<const double> n_mag = run.normals.n_mag_2d;
  const NeumannSides sides[3] = {{BcField::u, n_mag, m.global_number_u, vb.u.nhomog},
                                 {BcField::v, n_mag, m.global_number_v, vb.v.nhomog},
                                 {BcField::w, n_mag, m.global_number_w, vb.w.nhomog}};
  prepare_sef_open_sides(c, nm);
  std::vector<int> slot_of;
  for (std::size_t f = 0; f < 3; ++f) {
    SefNeumannModes& n = c.neumann[f];
    neumann_side_nodes(m, sides[f], n.nodes);
    slot_of.assign(std::size_t(std::max(sides[f].nhomog, 0)), -1);
    n.slot.clear();
    n.unknown.clear();
    for (const NeumannNode& q : n.nodes) {
      int& at = slot_of[std::size_t(q.g)];
      if (at < 0) {
        at = int(n.unknown.size());
        n.unknown.push_back(q.g);
      }
      n.slot.push_back(at);
    }
    n.modes = nm;
    n.value.assign(n.unknown.size() * std::size_t(nm), Complex(0.0, 0.0));
  }
}

void prepare_start_systems(SefStepCall& c, Run& run, int nm) {
  for (auto& s : c.sys_start) s.clear();
  StartOperators& so = run.start;
  const GlobalSystems& gs = so.solver.systems;
  for (int var = kVarU; var < 5; ++var) {
    if (!(var == kVarS ? so.scalar : so.velocity) || !gs.present(gs.system_of[var])) continue;
    for (int k = 0; k < nm; ++k)
      c.sys_start[var].push_back(condensed_system(run.mesh, so.elem, so.solver, var, k + 1));
  }
}

namespace {

// Which fields the first step of a start takes the half steps with (timeint/start_up.hpp):
// those that hold one level, when one of them is of the third order; a field that holds a
// history gives its values to the half steps instead.
struct SefStartUp {
  bool vel = false, scalar = false;
  bool active = false;
};

SefStartUp plan_start_up(const RunState& st) {
  SefStartUp su;
  if (st.freeze_active) return su;
  su.vel = st.vel_levels_held == 1;
  su.scalar = st.scalar_active && st.s_levels_held == 1;
  su.active = (su.vel && st.ti_order == 3) || (su.scalar && st.ti_order_s == 3);
  return su;
}

// x = 2 x - whole in every mode, the Dirichlet rows of num taking whole's values.
void extrapolate_modes(ModeArray& x, const ModeArray& whole, const VarNumbering& num) {
  extrapolate_half_step_columns<Complex>(
      std::span(x.a).first(std::size_t(x.n) * std::size_t(x.m)), whole.a, std::size_t(x.n),
      std::size_t(std::max(num.nhomog, 0)), std::size_t(std::max(num.nbndry, 0)),
      [](std::size_t) { return false; });
}

// The newest level of a field that gives its values to a half step, at s whole steps
// from the newest level of its whole step (levels `held`).
void driven_modes(const ModeLevels& whole, int held, double s, ModeArray& g3) {
  const std::array<double, 3> w = driven_weights(held, s);
  const ModeArray &a = whole.g[3], &b = whole.g[2], &c = whole.g[1];
  for_static_blocks(g3.a.size(), true, [&](std::size_t i) {
    g3.a[i] = (w[0] * a.a[i] + w[1] * b.a[i]) + w[2] * c.a[i];
  });
}

// ---------------------------------------------------------------------------------------
// The stages of a step command. One step of every field (one_step) is: its new time, the
// levels' rotation and the step's orders (new_time_and_orders), the start's operators
// where a step of order 1 solves with them (StartOperatorsIn), the estimate with the new
// boundary values (estimate), the explicit terms (explicit_terms), and the mode loop, once
// or, in a start's steps below the run's order where boundary values change in time, in
// passes (start_passes). A start from one level makes its first step of a step and two
// half steps (start_up_step) or from a fitted history (history_start_step); the command
// steps (whole_step) with the report and the monitors after each.

// One step command's work: the run, the mode loop's shared data and work sets, and what
// the start's steps hand to the steps they make.
struct SefCommand {
  SefCommand(Run& r, std::ostream& o)
      : run(r),
        st(r.state),
        sef(r.sef),
        m(r.mesh),
        vb(r.mesh.var_bmaps),
        nm(r.sef.nmodes(r.state.nfourier_planes)),
        c(r.state, r.state.timers, mesh_ops_of(r), r.cfg, r.sef),
        works(r.sef.mode_work),
        out(o) {
    prepare_step_call(c, run, nm);
    if (works.size() < std::size_t(std::max(omp_get_max_threads(), 1)))
      works.resize(std::size_t(std::max(omp_get_max_threads(), 1)));
  }
  Run& run;
  RunState& st;
  SeFourier& sef;
  const MeshData& m;
  const VarBmaps& vb;
  const int nm;
  SefStepCall c;
  std::vector<SefModeWork>& works;
  std::ostream& out;
  // In the half steps of a start-up: the whole step's levels of a field that gives its
  // values (its own solves in the half steps are dropped), and the point of the half
  // step's time in whole steps from the whole step's.
  const ModeLevels* vel_given[3] = {nullptr, nullptr, nullptr};
  const ModeLevels* s_given = nullptr;
  double given_at = 0.0;
  // In the trial runs of a start's history: the passes' notes are not shown.
  bool trial = false;
};

// Whether a whole step of order 1 below the run's order solves the start's own operators
// (of the velocity, of the scalar) where they are held: the same equations as the shifted
// solves, solved directly.
struct DirectStart {
  bool vel = false, scalar = false;
};

// The step's new time, the levels' rotation and the step's orders: lower than the run's
// while the levels hold less history (a half step is of order 1, whatever a field that
// gives its values holds), with the shifts of the solves they need on the mode operators.
DirectStart new_time_and_orders(SefCommand& s, double t_new) {
  RunState& st = s.st;
  SefStepCall& c = s.c;
  st.t = t_new;
  for (ModeLevels* l : {&s.sef.u, &s.sef.v, &s.sef.w}) l->rotate();
  if (st.scalar_active) s.sef.s.rotate();
  const bool half = st.step_split > 1;
  const int q = c.order = half ? 1 : step_order(st);
  const int qs = c.order_s = half ? 1 : step_order_s(st);
  c.shift = helmholtz_shift(kTigamma0[st.ti_order], kTigamma0[q], st.step_split);
  c.shift_s = helmholtz_shift(kTigamma0[st.ti_order_s], kTigamma0[qs], st.step_split);
  DirectStart d;
  d.vel = !half && q == 1 && st.ti_order > 1 && !c.sys_start[kVarU].empty();
  d.scalar = !half && qs == 1 && st.ti_order_s > 1 && !c.sys_start[kVarS].empty();
  if (d.vel) c.shift = HelmholtzShift{};
  if (d.scalar) c.shift_s = HelmholtzShift{};
  return d;
}

// The start's order-1 operators in place of the mode operators for the step's solves, put
// back when the step ends, however it ends.
class StartOperatorsIn {
 public:
  StartOperatorsIn(SefStepCall& c, DirectStart d) : c_(c), d_(d) { swap(); }
  ~StartOperatorsIn() { swap(); }
  StartOperatorsIn(const StartOperatorsIn&) = delete;
  StartOperatorsIn& operator=(const StartOperatorsIn&) = delete;

 private:
  void swap() {
    for (int var = kVarU; var < 5; ++var)
      if (var == kVarS ? d_.scalar : d_.vel) std::swap(c_.sys[var], c_.sys_start[var]);
  }
  SefStepCall& c_;
  DirectStart d_;
};

// The estimate of the new level of every field, its Dirichlet values and the new time's
// boundary values (time-dependent modes, normal gradients, open sides), the moving frame's
// acceleration, and in a half step the levels of the fields that give their values.
void estimate(SefCommand& s) {
  const RunState& st = s.st;
  SeFourier& sef = s.sef;
  const VarBmaps& vb = s.vb;
  const int q = s.c.order, qs = s.c.order_s;
  const Extrapolated fields[4] = {
      {&sef.u, &vb.u, q}, {&sef.v, &vb.v, q}, {&sef.w, &vb.w, q}, {&sef.s, &vb.s, qs}};
  extrapolate(std::span(fields, st.scalar_active ? 4 : 3));
  if (st.movref_active) moving_frame(s.run, s.c.movref_dudt);
  time_dependent_dirichlet(s.run, s.c);
  ModeLevels* vel[3] = {&sef.u, &sef.v, &sef.w};
  for (int f = 0; f < 3; ++f)
    if (s.vel_given[f]) driven_modes(*s.vel_given[f], st.vel_levels_held, s.given_at, vel[f]->g[3]);
  if (s.s_given) driven_modes(*s.s_given, st.s_levels_held, s.given_at, sef.s.g[3]);
}

// The explicit terms of the newest level (the estimate, or a start pass's level).
void explicit_terms(SefCommand& s) {
  RunState& st = s.st;
  SefStepCall& c = s.c;
  SeFourier& sef = s.sef;
  const double ta = omp_get_wtime();
  if (st.advection_on)
    advection_rhs_se_fourier(c.state, c.timers, c.mesh_ops, c.sef, sef.u.g[3], sef.v.g[3],
                             sef.w.g[3], c.fu, c.fv, c.fw, st.scalar_active ? &sef.s.g[3] : nullptr,
                             st.scalar_active ? &c.fs : nullptr);
  st.timers.time_adv += omp_get_wtime() - ta;
}

// A start's step below the run's order where boundary values change in time, in passes
// (timeint/start_up.hpp), each from the last one's level: its explicit terms, and the
// viscous term of the pressure condition. Passes that end without settling keep the level
// of the pass of least change. The first pass's explicit terms are the caller's.
void start_passes(SefCommand& s) {
  RunState& st = s.st;
  SeFourier& sef = s.sef;
  SefStepCall& c = s.c;
  ModeLevels* vel[3] = {&sef.u, &sef.v, &sef.w};
  std::array<ModeArray, 3> last = {sef.u.g[3], sef.v.g[3], sef.w.g[3]};
  double last_change = HUGE_VAL;
  c.viscous_level = &last;
  const bool with_s = st.scalar_active && !s.s_given;
  struct Pass {
    int m = 0;
    double change = HUGE_VAL;
    std::array<ModeArray, 3> vel;
    ModeArray s, p;
  } best;
  int pass = 1;
  double change = 0.0, size = 0.0;
  bool settled = false;
  for (;; ++pass) {
    if (pass > 1) explicit_terms(s);
    mode_loop(c, s.works, s.nm);
    change = 0.0;
    size = 0.0;
    for (int f = 0; f < 3; ++f) {
      const std::vector<Complex>& now = vel[f]->g[3].a;
      std::vector<Complex>& before = last[std::size_t(f)].a;
      for (std::size_t i = 0; i < now.size(); ++i) {
        change += std::abs(now[i] - before[i]);
        size += std::abs(now[i]);
      }
      before = now;
    }
    settled = change <= kStartPassTol * size;
    if (pass == kStartPassesMax || settled || !(change < last_change)) break;
    last_change = change;
    best.m = pass;
    best.change = change;
    for (int f = 0; f < 3; ++f) best.vel[std::size_t(f)] = vel[f]->g[3];
    if (with_s) best.s = sef.s.g[3];
    best.p = sef.pf;
  }
  c.viscous_level = nullptr;
  if (settled) return;
  const bool earlier = best.m > 0 && !(change < best.change);
  if (earlier) {
    for (int f = 0; f < 3; ++f) vel[f]->g[3] = best.vel[std::size_t(f)];
    if (with_s) sef.s.g[3] = best.s;
    sef.pf = best.p;
  }
  if (!s.trial)
    start_passes_note(s.out, st.t, pass, earlier ? best.m : pass,
                      (earlier ? best.change : change) / size);
}

// One step of every field to t_new.
void one_step(SefCommand& s, double t_new) {
  const StartOperatorsIn start_operators(s.c, new_time_and_orders(s, t_new));
  estimate(s);
  explicit_terms(s);
  if (!start_in_passes(s.st, s.m, s.run.womersley.nnodes > 0) || s.vel_given[0]) {
    mode_loop(s.c, s.works, s.nm);
    return;
  }
  start_passes(s);
}

// The first step of fields that hold one level: one step and two half steps at order 1,
// combined by Richardson extrapolation (timeint/start_up.hpp).
void start_up_step(SefCommand& s, const SefStartUp& su, double t_new) {
  RunState& st = s.st;
  SeFourier& sef = s.sef;
  const VarBmaps& vb = s.vb;
  const ModeArray p_start = sef.pf;
  ModeArray p_whole;
  ModeLevels* vel[3] = {&sef.u, &sef.v, &sef.w};
  std::array<ModeArray, 4> whole;   // the whole step's newest levels: u, v, w, s
  std::array<ModeLevels, 4> given;  // the levels of the fields that give their values
  RichardsonStartSteps steps;
  steps.whole = [&](double t) { one_step(s, t); };
  steps.after_whole = [&] {
    p_whole = sef.pf;
    for (int f = 0; f < 4; ++f) {
      ModeLevels* l = f < 3 ? vel[f] : &sef.s;
      const bool starts = f < 3 ? su.vel : su.scalar;
      if (f == 3 && !st.scalar_active) continue;
      if (starts) {
        whole[std::size_t(f)] = l->g[3];
        unrotate_levels(l->g);
      } else {
        given[std::size_t(f)] = *l;
      }
    }
    if (su.vel) sef.pf = p_start;
    for (int f = 0; f < 3; ++f) s.vel_given[f] = su.vel ? nullptr : &given[std::size_t(f)];
    s.s_given = st.scalar_active && !su.scalar ? &given[3] : nullptr;
  };
  steps.half = [&](int half, double t) {
    s.given_at = half == 1 ? -0.5 : 0.0;
    one_step(s, t);
    // A field that gives its values keeps the levels of its whole step.
    for (int f = 0; f < 3; ++f)
      if (s.vel_given[f]) *vel[f] = *s.vel_given[f];
    if (s.s_given) sef.s = *s.s_given;
  };
  steps.combine = [&] {
    s.vel_given[0] = s.vel_given[1] = s.vel_given[2] = nullptr;
    s.s_given = nullptr;
    const VarNumbering* num[4] = {&vb.u, &vb.v, &vb.w, &vb.s};
    for (int f = 0; f < 4; ++f) {
      if (!(f < 3 ? su.vel : su.scalar)) continue;
      ModeLevels* l = f < 3 ? vel[f] : &sef.s;
      extrapolate_modes(l->g[3], whole[std::size_t(f)], *num[f]);
      settle_half_steps(l->g);
    }
    if (su.vel) {
      extrapolate_modes(sef.pf, p_whole, vb.p);
    } else {
      sef.pf = p_whole;
    }
  };
  richardson_start(st, t_new, true, steps);
}

// Where velocity values on the boundary change in time, the first step of a third-order
// start from one level: trajectories of kHistoryWindow steps from the start level, each
// from the history the last one's fit gave, until the history settles; then the step at
// full order from it (timeint/start_up.hpp). The scalar is fitted with the velocity when
// it starts from one level too, and is otherwise given its levels back before every
// trajectory. A history that does not settle is not used: the step is then the start's
// at lower order, from the levels held on entry.
void history_start_step(SefCommand& s, const SefStartUp& su, double t_new) {
  RunState& st = s.st;
  SeFourier& sef = s.sef;
  const double t0 = st.t, dt = st.dt;
  const std::array<ModeLevels, 4> entry = {sef.u, sef.v, sef.w, sef.s};
  const ModeArray p_entry = sef.pf;
  const int vel_held = st.vel_levels_held, s_held = st.s_levels_held;
  ModeLevels* lv[4] = {&sef.u, &sef.v, &sef.w, &sef.s};
  const VarNumbering* num[4] = {&s.vb.u, &s.vb.v, &s.vb.w, &s.vb.s};
  // The fields fitted, mode by mode: the velocity's, the scalar's where it starts too.
  HistoryFit<Complex> fit;
  for (std::size_t f = 0; f < (su.scalar ? 4u : 3u); ++f) {
    const ModeArray& u0 = entry[f].g[3];
    fit.add(u0.a, std::size_t(u0.n), std::size_t(std::max(num[f]->nhomog, 0)),
            std::size_t(std::max(num[f]->nbndry, 0)), f < 3);
  }
  HistoryStartSteps<Complex> steps;
  steps.restore = [&] {
    for (std::size_t f = 0; f < 4; ++f) *lv[f] = entry[f];
    sef.pf = p_entry;
    st.t = t0;
    st.vel_levels_held = vel_held;
    st.s_levels_held = s_held;
  };
  steps.start_up = [&](double t) { start_up_step(s, su, t); };
  steps.step = [&](double t) { one_step(s, t); };
  steps.aged = [&] { levels_after_step(st, s.run.pert); };
  steps.newest = [&](std::size_t f) { return std::span<const Complex>(lv[f]->g[3].a); };
  // The levels one and two steps before the start from the best history, with the
  // boundary's values at their times; the pressure as on entry.
  steps.set_levels = [&] {
    for (std::size_t f = 0; f < fit.size(); ++f) {
      fit.set(f, 1, lv[f]->g[2].a);
      fit.set(f, 2, lv[f]->g[1].a);
    }
    st.vel_levels_held = 3;
    if (su.scalar) st.s_levels_held = 3;
    impose_initial_dirichlet_modes(st, s.m, problem_of(s.run), s.run.womersley, sef);
  };
  steps.trial = [&](bool on) { s.trial = on; };
  history_start(fit, steps, t0, dt, t_new, s.out);
}

// Whether the first step builds its history: where a third-order start's steps below its
// order are taken in passes.
bool builds_history(const SefCommand& s, const SefStartUp& su) {
  return su.active && su.vel && s.st.ti_order == 3 &&
         start_in_passes(s.st, s.m, s.run.womersley.nnodes > 0);
}

// One step of the command: a frozen flow's advance, a start's first step or a plain one.
void whole_step(SefCommand& s, const SefStartUp& su) {
  RunState& st = s.st;
  SeFourier& sef = s.sef;
  if (st.freeze_active) {
    st.t += st.dt;
    for (ModeLevels* l : {&sef.u, &sef.v, &sef.w}) l->g[2].a = l->g[3].a;
    if (st.scalar_active) sef.s.g[2].a = sef.s.g[3].a;
  } else if (builds_history(s, su)) {
    history_start_step(s, su, st.t + st.dt);
  } else if (su.active) {
    start_up_step(s, su, st.t + st.dt);
  } else {
    one_step(s, st.t + st.dt);
  }
}

// The start's operators go once the steps are of the run's order.
void release_start_operators(SefCommand& s) {
  Run& run = s.run;
  const RunState& st = s.st;
  if ((run.start.velocity || run.start.scalar) && step_order(st) == st.ti_order &&
      (!st.scalar_active || step_order_s(st) == st.ti_order_s)) {
    run.start.release();
    prepare_start_systems(s.c, run, s.nm);
  }
}

}  // namespace

void time_step_fourier3d(Run& run, int n, std::ostream& out) {
  SefCommand s(run, out);
  RunState& st = run.state;
  double last_status = st.chunk.clock_start(omp_get_wtime());
  StepBackup backup;
  for (int i = 1; i <= n; ++i) {
    bool stop = false;
    const SefStartUp su = plan_start_up(st);
    st.ahead.at_step(st.chunk, i, n);
    // An integrated step that is no start-up only rotates the modes' levels.
    const LevelChange change =
        !st.freeze_active && !su.active ? LevelChange::rotated : LevelChange::rewritten;
    try {
      transactional_step(run, backup, change, [&] {
        whole_step(s, su);
        levels_after_step(run.state, run.pert);
        stop = report(run, i, n, last_status, out);
      });
    } catch (const Diverged& d) {
      // the modes of the step before are back
      divergence_report(d.t, st.t, out, open_sides_divergence_cause(run.mesh));
      throw;
    }
    release_start_operators(s);
    if (stop) return;
    monitor_rows(run, out);
    if (run.interrupt.ends_stepping()) return;
  }
}

}  // namespace dorun
