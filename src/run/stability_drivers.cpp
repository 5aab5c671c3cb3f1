// SPDX-License-Identifier: GPL-2.0-or-later
// The loops of the stability drivers: the passes of Arnoldi calls and integrations of
// `lsa`, `svd` and `tg`, and the forward and adjoint phases of transient growth, each
// starting from the base flow rebuilt for its direction in time.
#include "run/stability_drivers.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "numerics/blas_threads.hpp"
#include "parser/math_parser.hpp"
#include "run/arnoldi_driver.hpp"
#include "run/run.hpp"
#include "run/step_backup.hpp"
#include "run/step_driver.hpp"
#include "run/stepping.hpp"
#include "run/views.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/energy_bound.hpp"
#include "stability/floquet.hpp"
#include "stability/reconvel.hpp"
#include "stability/reconvel_interp.hpp"
#include "stability/solenoidal_projection.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/level_history.hpp"
#include "timeint/ti_step_internal.hpp"

namespace dorun {
namespace {

// The start of one pass of a driver loop: the boxed header, the settings lines and the
// Arnoldi call (which gives each field its next vector, in every level). Returns true when
// every field is finished (the loop then ends); otherwise stepping is re-armed.
bool arnoldi_pass(Run& run, const DriverSettings& s, int pass, const std::string& header,
                  const std::string& solver, const std::string& indent, std::array<int, 2> steps,
                  std::ostream& out) {
  put_text_in_box("Iteration " + std::to_string(pass) + header, out);
  out << solver << "Performing an Arnoldi iteration to find " << s.nev
      << " eigenvalues with Arnoldi iteration length " << s.ncv << ".\n"
      << indent << "The convergence tolerance is 1e" << s.tol_exp << ".\n";
  if (arnoldi(run, s.tol_exp, s.nev, s.ncv, s.prefix, run.state.arnoldi_first_call, out, steps))
    return true;
  run.state.keep_stepping = true;
  return false;
}

// An operator application integrates its whole interval: a stepping call that took fewer
// steps (none at all when the step could not be taken) would hand the next Arnoldi call a
// vector that is no image of the one it handed out.
void check_interval_integrated(const Run& run, std::array<int, 2> interval, std::ostream& out) {
  const std::array<int, 2>& taken = run.arnoldi.steps_since_call;
  if (taken == interval) return;
  fatal_report(out, "The perturbation fields were integrated over " + std::to_string(taken[0]) +
                        " forward and " + std::to_string(taken[1]) + " adjoint steps instead of " +
                        std::to_string(interval[0]) + " and " + std::to_string(interval[1]) +
                        ": the stability analysis is stopped");
}

// An integration of the perturbation fields that diverged (reported by the step driver,
// the flow kept as of its last finite step) gives the Arnoldi iteration no image of the
// vector it handed out: the analysis stops, and its next call begins the iteration again,
// from the restart files where they are held (which hand that vector out again), as a
// new run of the program would.
template <class Integration>
void integrate(Run& run, std::ostream& out, Integration&& integration) {
  try {
    integration();
  } catch (const Diverged&) {
    run.state.arnoldi_first_call = true;
    run.arnoldi.steps_since_call = {};
    run.arnoldi.growth_exponent = 0.0;
    out << "     The stability analysis is stopped: its next Arnoldi call begins the iteration "
           "again,\n     from its restart files where they are held.\n";
    throw;
  }
}

// The perturbation fields as a driver command found them, put back should it fail before
// a step of its own completed (its first Arnoldi call had then handed out vectors that no
// step took): the command changes nothing, and its next Arnoldi call hands those vectors
// out again, as after any call whose vectors were not integrated.
class FieldsUntilFirstStep {
 public:
  explicit FieldsUntilFirstStep(Run& run)
      : run_(run),
        blocks_(arnoldi_blocks(run.mesh, run.state)),
        held_(run.pert, blocks_),
        t_(run.state.t) {
    for (int k = 1; k <= run.pert.nfields(); ++k) held_.keep(k);
  }
  ~FieldsUntilFirstStep() {
    // Steps completed are kept; a tg pair steps forward and back, to t up to rounding, and
    // the time goes back with the fields.
    if (std::lround((run_.state.t - t_) / run_.state.dt) != 0)
      held_.complete();
    else
      run_.state.t = t_;
  }

 private:
  Run& run_;
  const ArnoldiBlocks blocks_;
  HeldFields held_;
  const double t_;
};

std::string neat10(double x) {
  return std::string(trim(neat_real_number(x, 10, true)));
}

void print_tg_header(const Run& run, int nsteps, std::ostream& out) {
  out << "     #\n     #   -----   Transient growth calculation:   -----\n     #\n"
      << "     # Number of steps = " << nsteps << "\n"
      << "     # Current time step = " << neat10(run.state.dt) << "\n"
      << "     # Transient growth time interval \"tau\" = " << neat10(run.state.dt * nsteps)
      << "\n";
  // Which adjoint runs decides how far the optimal realises G: say it with the interval.
  const char* untransposed = transposed_adjoint_unsupported(run.state, run.mesh);
  if (*untransposed == '\0')
    out << "     # Adjoint integration = the exact transpose of the forward steps\n";
  else
    out << "     # Adjoint integration = the adjoint equations stepped backwards (the transpose\n"
        << "     #   is not built for " << untransposed
        << "): the optimal realises G to O(DT) only\n";
}

// The stored base-flow levels a phase starts from, rebuilt from the loaded snapshots: the
// forward phase its three newest levels at t, t - dt, t - 2 dt; the adjoint phase, which
// steps backwards, the two older ones at t + dt and t + 2 dt.
void rebuild_base_history(Run& run, bool forward) {
  const ReconLoaded& rec = run.recon.loaded;
  const double t = run.state.t - rec.t0, dt = run.state.dt;
  const std::array<std::pair<int, double>, 3> fwd{{{3, t}, {2, t - dt}, {1, t - 2 * dt}}};
  const std::array<std::pair<int, double>, 2> adj{{{2, t + dt}, {1, t + 2 * dt}}};
  auto rebuild = [&](TimeLevels& lev, ReconField f, int level, double time) {
    if (lev.g[level]) recon_interp(rec, f, time, *lev.g[level]);
  };
  auto velocity = [&](int level, double time) {
    if (!run.state.reconvel_active) return;
    if (rec.has[kReconU]) rebuild(run.flow.u, kReconU, level, time);
    if (rec.has[kReconV]) rebuild(run.flow.v, kReconV, level, time);
    if (rec.has[kReconW]) rebuild(run.flow.w, kReconW, level, time);
  };
  auto scalar = [&](int level, double time) {
    if (rec.active_s) rebuild(run.flow.s, kReconS, level, time);
  };
  if (forward) {
    for (const auto& [level, time] : fwd) velocity(level, time);
    for (const auto& [level, time] : fwd) scalar(level, time);
  } else {
    for (const auto& [level, time] : adj) velocity(level, time);
    for (const auto& [level, time] : adj) scalar(level, time);
  }
}

// The steps are transposed in the mass-matrix inner product, the energy's in planar runs;
// an axisymmetric run's energy weighs each unknown by its radius as well. The adjoint of a
// level in the energy is then that in the mass-matrix product divided by the radius
// (`weigh`: multiplied, the way in). On the axis the energy has no weight: there the
// adjoint is zero, so that the integrations meet in the energy for the fields that vanish
// on the axis, a space that each adjoint integration maps into itself.
void radius_scaled(std::vector<double>& x, const std::vector<double>& r,
                   const std::vector<char>& axis, bool weigh) {
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = weigh ? x[i] * r[i] : axis[i] ? 0.0 : x[i] / r[i];
}
void radius_weighted(const RadialArrays& ra, PertCotangent& c, bool weigh) {
  radius_scaled(c.u, ra.radius_u, ra.radial_mask_u, weigh);
  radius_scaled(c.v, ra.radius_v, ra.radial_mask_v, weigh);
  radius_scaled(c.w, ra.radius_w, ra.radial_mask_w, weigh);
}
void radius_weighted_scalar(const RadialArrays& ra, std::vector<double>& s, bool weigh) {
  radius_scaled(s, ra.radius_s, ra.radial_mask_s, weigh);
}

// A base scalar that a reconstruction without it leaves to be stepped with the
// perturbations: the forward phase of a pair records the estimate of it each perturbation
// step reads, and the adjoint phase puts the scalar back as the forward phase found it, so
// that every pair applies the same operator.
bool scalar_stepped_about_reconstruction(const Run& run) {
  const RunState& st = run.state;
  return st.scalar_active && !st.freeze_active && st.reconvel_active && !run.recon.loaded.active_s;
}

// The recorded estimates of the forward integration of nsteps steps at order `order`, one
// per perturbation step (the third-order start's whole step and two half steps first: at
// the velocity's third order, or at the scalar's when the base scalar starts from one
// level), or null when none were recorded for it.
const std::vector<std::vector<double>>* recorded_base_scalar(const Run& run, int nsteps,
                                                             int order) {
  if (!scalar_stepped_about_reconstruction(run)) return nullptr;
  const std::vector<std::vector<double>>& rec = run.arnoldi.base_scalar.s_est;
  const std::size_t n = std::size_t(nsteps);
  const bool fits = rec.size() == n + 2 || (order < 3 && rec.size() == n);
  return fits && !rec.empty() && !rec.front().empty() ? &rec : nullptr;
}

void hold_base_scalar(Run& run) {
  BaseScalarRecord& r = run.arnoldi.base_scalar;
  for (std::size_t l = 0; l < r.start.size(); ++l)
    if (run.flow.s.g[l]) r.start[l] = *run.flow.s.g[l];
  r.levels_held = run.state.s_levels_held;
  r.held = true;
}

void put_base_scalar_back(Run& run) {
  BaseScalarRecord& r = run.arnoldi.base_scalar;
  if (!r.held) return;
  for (std::size_t l = 0; l < r.start.size(); ++l)
    if (run.flow.s.g[l]) *run.flow.s.g[l] = r.start[l];
  run.state.s_levels_held = r.levels_held;
}

// The adjoint of the forward integration of nsteps steps from a single level that ends at
// the run's time, as the exact transpose of the forward one: the steps taken backwards from
// the last, each step transposed (transposed_step_floq) about the base flow of its own time
// (frozen, or rebuilt from the reconstruction at that time as the forward step rebuilt it),
// the start's steps last, the first step's Richardson combination of a third-order run
// (timeint/start_up.hpp; or of a base scalar's third-order start from one level, which the
// perturbations take with it) transposed as well. The adjoint of a level gathers the
// contributions of every later step that read it (the multistep's alpha and beta
// combinations, the pressure condition's du/dt and viscous terms), kept for the four newest
// levels. Each field's vector at the end is in every level, as a start from it needs.
void transposed_adjoint_integration(Run& run, int nsteps) {
  // Its regions (the base flow's gradients at each step among them) take the forward
  // steps' team.
  const BlasThreads team(next_step_threads(run));
  RunState& st = run.state;
  PertFields& pf = run.pert;
  const MeshData& me = run.mesh;
  const VarBmaps& vb = me.var_bmaps;
  FlowVectors& f = run.flow;
  const bool rebuilt = !st.freeze_active && st.reconvel_active;
  const double dt = st.dt, t_end = st.t;
  // The velocity the perturbations are advected by: the base flow's newest levels,
  // rewritten in place where it is rebuilt, or in the `rotate` frame the frozen flow
  // relative to the frame.
  const RotatingFrame frame = rotating_frame(pf, me, st);
  std::vector<double> u_rel, v_rel;
  if (frame.active()) {
    u_rel = f.u.g3();
    v_rel = f.v.g3();
    for (std::size_t i = 0; i < u_rel.size(); ++i) u_rel[i] -= frame.u[i];
    for (std::size_t i = 0; i < v_rel.size(); ++i) v_rel[i] -= frame.v[i];
  }
  const std::vector<double>&ub = frame.active() ? u_rel : f.u.g3(),
        &vbase = frame.active() ? v_rel : f.v.g3();
  // The base scalar (held by the frozen flow, rebuilt in place with the velocity, or as the
  // forward steps read it) the scalar's couplings read.
  const std::span<const double> sbase =
      st.scalar_active ? std::span<const double>(f.s.g3()) : std::span<const double>();
  const int order = std::clamp(st.ti_order, 1, 3);
  const std::vector<std::vector<double>>* recorded = recorded_base_scalar(run, nsteps, order);
  // Whether the first step was the third-order start's (of the velocity, or of a base
  // scalar stepped from one level, which the perturbations take with it).
  const bool split_start =
      order == 3 || (recorded != nullptr && recorded->size() == std::size_t(nsteps) + 2);
  // The estimate the forward step n read (part 0, 1, 2: the start's whole step and its
  // half steps at n = 1).
  const auto s_at = [&](int n, int part) -> std::span<const double> {
    if (recorded == nullptr) return sbase;
    const int i = split_start ? (n == 1 ? part : n + 1) : n - 1;
    return (*recorded)[std::size_t(i)];
  };
  // A swirling base flow's w, which advects both component sets and couples them.
  const std::span<const double> wbase =
      st.wvel_active ? std::span<const double>(f.w.g3()) : std::span<const double>();
  // The base flow of the forward step to time t (its estimate and its gradients).
  const auto base_at = [&](double t) {
    if (rebuilt) {
      st.t = t;
      reconvel_rebuild_base(run.recon.loaded, st, f);
      if (st.scalar_active) reconvel_rebuild_scalar(run.recon.loaded, st, f);
    }
    velocity_gradients(run.state, mesh_ops_of(run), run.flow, ub, vbase, wbase);
  };
  base_at(t_end);
  const MeshSolve mesh_solve = mesh_solve_of(run);
  const ElementDerivatives d = element_derivatives(mesh_solve);
  PertStepWork work;
  // Both component sets with swirl (a scalar's real part with the first, its imaginary
  // part with the second), the first alone otherwise.
  const int nsets = st.wvel_active ? 2 : 1;
  const auto sized = [&](PertCotangents& xs) {
    for (int set = 0; set < 2; ++set) {
      PertCotangent& x = xs[std::size_t(set)];
      const bool held = set < nsets;
      x.u.assign(held ? std::size_t(me.nglobal_u) : 0, 0.0);
      x.v.assign(held ? std::size_t(me.nglobal_v) : 0, 0.0);
      x.w.assign(held ? std::size_t(me.nglobal_w) : 0, 0.0);
      x.s.assign(st.scalar_active && held ? std::size_t(me.nglobal_s) : 0, 0.0);
    }
  };
  // The levels of each set's u, v, w (the second set's w is Re w) and scalar part.
  const std::array<std::array<PertLevels*, 3>, 2> set_levels = {
      {{&pf.up, &pf.vp, &pf.wp_imag}, {&pf.up_imag, &pf.vp_imag, &pf.wp}}};
  const std::array<PertLevels*, 2> scalar_levels = {&pf.sp, &pf.sp_imag};
  std::vector<int> fields;
  for (int k = 1; k <= st.nfloq_modes; ++k)
    if (std::size_t(k) > pf.isfloqfieldfinished.size() || !pf.isfloqfieldfinished[k - 1])
      fields.push_back(k);
  // The adjoints of each field's four newest levels, level n at n % 4; the one of the
  // newest level is the field itself (the energy inner product's adjoint: no mass factor).
  std::vector<std::array<PertCotangents, 4>> c(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (PertCotangents& x : c[i]) sized(x);
    PertCotangents& last = c[i][std::size_t(nsteps % 4)];
    for (int set = 0; set < nsets; ++set) {
      PertCotangent& x = last[std::size_t(set)];
      const std::array<PertLevels*, 3>& l = set_levels[std::size_t(set)];
      std::ranges::copy(l[0]->g[3].col(fields[i]), x.u.begin());
      std::ranges::copy(l[1]->g[3].col(fields[i]), x.v.begin());
      std::ranges::copy(l[2]->g[3].col(fields[i]), x.w.begin());
      if (st.axisymmetric) radius_weighted(run.ops.radial, x, true);
      if (!st.scalar_active) continue;
      std::ranges::copy(scalar_levels[std::size_t(set)]->g[3].col(fields[i]), x.s.begin());
      if (st.axisymmetric) radius_weighted_scalar(run.ops.radial, x.s, true);
    }
  }
  // Levels before the start are the start level itself.
  const auto at = [&](std::size_t i, int n) { return &c[i][std::size_t(std::max(n, 0) % 4)]; };
  EnergyBoundWork energy_work;
  const auto rate = [&](std::span<const double> s) {
    return perturbation_energy_rate(run.state, mesh_ops_of(run), run.cfg, fields_read_of(run),
                                    f.u.g3(), f.v.g3(), wbase, s, false, energy_work);
  };
  // The forward step n to time t of order q (the scalar's q_s), length h, of a step split in
  // `split`, from `held` levels of the field's history: its friction coefficient at t, and
  // n, whose way at the open sides it takes.
  const int order_s = std::clamp(st.ti_order_s, 1, 3);
  const auto step_at = [&](int n, double t, int q, double h, int split, int q_s, int held) {
    TransposedStep ts{q, h, split};
    ts.step = n;
    ts.order_s = q_s;
    ts.levels_held = held;
    if (st.quasi2d_active) {
      EvalError err = EvalError::ok;
      ts.friction =
          s_evaluatefn_real(run.functions, st.quasi2d_fn,
                            std::array<double, 7>{t, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0}, err);
    }
    return ts;
  };
  double frozen_rate = 0.0;
  for (int n = nsteps; n >= 1; --n) {
    // Ended by an interrupt, the integration is undone by its caller (transgrowth).
    if (run.interrupt.ends_stepping()) return;
    const double t_n = t_end - (nsteps - n) * dt;
    if (rebuilt || n == nsteps) {
      if (rebuilt && n != nsteps) base_at(t_n);
      frozen_rate = rate(s_at(n, 0));
    }
    // The energy bound of the interval, as the stepped integration adds it.
    st.t = t_n;
    run.arnoldi.growth_exponent += dt * (frozen_rate + friction_energy_rate(st, run.functions));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int k = fields[i];
      PertCotangents& cn = *at(i, n);
      if (n == 1 && split_start) {
        // x1 = 2 h2 - x1(whole), h2 the second half step from h1, h1 the first from x0,
        // whose pressure condition reads the whole step's new level (and the open sides of
        // both): the half steps are transposed first.
        PertCotangents whole = cn, h2 = cn, h1;
        sized(h1);
        const auto scale = [](PertCotangents& xs, double a) {
          for (PertCotangent& x : xs)
            for (std::vector<double>* y : {&x.u, &x.v, &x.w, &x.s})
              for (double& e : *y) e = a * e;
        };
        scale(whole, -1.0);
        scale(h2, 2.0);
        PertCotangents* c0 = at(i, 0);
        TransposedStep second = step_at(n, t_n, 1, 0.5 * dt, 2, 1, 1);
        second.half = 2;
        second.whole = &whole;
        transposed_step_floq(run.state, run.state.timers, mesh_solve, problem_of(run),
                             fields_of(run), k, second, ub, vbase, s_at(n, 2), d, h2, {&h1, c0, c0},
                             work);
        if (rebuilt) base_at(t_n - 0.5 * dt);
        TransposedStep first = step_at(n, t_n - 0.5 * dt, 1, 0.5 * dt, 2, 1, 1);
        first.half = 1;
        first.whole = &whole;
        transposed_step_floq(run.state, run.state.timers, mesh_solve, problem_of(run),
                             fields_of(run), k, first, ub, vbase, s_at(n, 1), d, h1, {c0, c0, c0},
                             work);
        if (rebuilt) base_at(t_n);
        transposed_step_floq(run.state, run.state.timers, mesh_solve, problem_of(run),
                             fields_of(run), k, step_at(n, t_n, 1, dt, 1, 1, 1), ub, vbase,
                             s_at(n, 0), d, whole, {c0, c0, c0}, work);
      } else {
        transposed_step_floq(
            run.state, run.state.timers, mesh_solve, problem_of(run), fields_of(run), k,
            step_at(n, t_n, std::min(n, order), dt, 1, std::min(n, order_s), std::min(n, 3)), ub,
            vbase, s_at(n, 0), d, cn, {at(i, n - 1), at(i, n - 2), at(i, n - 3)}, work);
      }
      sized(cn);
    }
  }
  const auto put = [](PertLevels& l, int k, const std::vector<double>& x, const VarNumbering& num) {
    for (int lev = 0; lev <= 3; ++lev) {
      const std::span<double> col = l.g[std::size_t(lev)].col(k);
      std::ranges::copy(x, col.begin());
      for (int i = std::max(num.nhomog, 0); i < std::min<int>(num.nbndry, int(col.size())); ++i)
        col[std::size_t(i)] = 0.0;
    }
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    PertCotangents& x0 = *at(i, 0);
    for (int set = 0; set < nsets; ++set) {
      PertCotangent& x = x0[std::size_t(set)];
      const std::array<PertLevels*, 3>& l = set_levels[std::size_t(set)];
      if (st.axisymmetric) radius_weighted(run.ops.radial, x, false);
      put(*l[0], fields[i], x.u, vb.u);
      put(*l[1], fields[i], x.v, vb.v);
      put(*l[2], fields[i], x.w, vb.w);
      if (!st.scalar_active) continue;
      if (st.axisymmetric) radius_weighted_scalar(run.ops.radial, x.s, false);
      put(*scalar_levels[std::size_t(set)], fields[i], x.s, vb.s);
    }
    pf.steps_taken[std::size_t(fields[i] - 1)] += nsteps;
  }
  st.t = t_end - nsteps * dt;
  if (rebuilt) base_at(st.t);
  run.arnoldi.steps_since_call[1] += nsteps;
}

// Where the adjoint is the exact transpose, the vector a phase starts from (forward) or
// ends with (adjoint) is projected onto the fields free of divergence
// (stability/solenoidal_projection.hpp): the growth is then the largest over such fields,
// and the optimal one of them (in axisymmetric runs too, with their r-weighted divergence,
// and with swirl in both component sets).
// A projection stopped short of its tolerance is not linear in the field: the growth
// operator is then not symmetric, which nothing else would show. The projections of an
// analysis are counted and said once at its end, under its table.
void keep_solenoidal(Run& run, ProjectionTally& tally) {
  if (*transposed_adjoint_unsupported(run.state, run.mesh) != '\0') return;
  const MeshSolve mesh_solve = mesh_solve_of(run);
  const ElementDerivatives d = element_derivatives(mesh_solve);
  const PertFields& pf = run.pert;
  std::shared_ptr<SolenoidalFactors>& factors = run.arnoldi.solenoidal_factors;
  if (!factors) factors = make_solenoidal_factors();
  for (int k = 1; k <= run.state.nfloq_modes; ++k)
    if (std::size_t(k) > pf.isfloqfieldfinished.size() || !pf.isfloqfieldfinished[k - 1]) {
      const SolenoidalProjection p =
          project_solenoidal(run.state, mesh_solve, run.pert, k, d, 0, factors.get());
      std::vector<ProjectionTally>& of_field = run.arnoldi.projections;
      for (ProjectionTally* t :
           {&tally, std::size_t(k) <= of_field.size() ? &of_field[std::size_t(k - 1)] : nullptr}) {
        if (t == nullptr) continue;
        ++t->made;
        if (!p.short_of_tol) continue;
        ++t->short_of_tol;
        t->worst = std::max(t->worst, p.residual);
      }
    }
}

void report_projections(const ProjectionTally& tally, std::ostream& out) {
  if (tally.short_of_tol == 0) return;
  out << "     Warning: " << tally.short_of_tol << " of the " << tally.made
      << " projections of the perturbation fields onto the fields free of\n       divergence "
         "stopped short of the residual "
      << std::scientific << std::setprecision(2) << kSolenoidalTol << " (at up to " << tally.worst
      << std::defaultfloat
      << " of the divergence\n       they remove): they are not linear in the field there, so "
         "the growth operator is not\n       symmetric and the growths found are not the "
         "flow's.\n";
}

// What a transient-growth pair changes, kept while it runs: half a pair is no image of the
// growth operator, so that a pair ended by a failure other than a divergence (memory that
// runs out, in `transgrowth` or in a pass of `tg`) is undone, the run put back as the pair
// found it; with its forward phase kept, the next Arnoldi call would take that phase's
// image as the pair's. A divergence stops the analysis instead (integrate).
class PairBackup {
 public:
  template <class Pair>
  void run(Run& run, Pair&& pair) {
    before_.take(run);
    since_call_ = run.arnoldi.steps_since_call;
    checks_ = run.recon.checks;
    projections_ = run.arnoldi.projections;
    try {
      pair();
    } catch (const Diverged&) {
      throw;
    } catch (...) {
      put_back(run);
      throw;
    }
  }
  // Moved back: putting back asks for no memory.
  void put_back(Run& run) noexcept {
    before_.restore(run);
    run.arnoldi.steps_since_call = since_call_;
    run.recon.checks = std::move(checks_);
    run.arnoldi.projections = std::move(projections_);
  }

 private:
  StepBackup before_;
  std::array<int, 2> since_call_{};
  ReconChecks checks_;
  std::vector<ProjectionTally> projections_;
};

// One phase of transient growth: nsteps forward (linearised equations) or backward
// (adjoint equations) in time, with its header and timing report.
void tg_phase(Run& run, int nsteps, bool forward, ProjectionTally& tally, std::ostream& out) {
  if (forward) {
    out << "     #\n     # Forward phase: " << nsteps
        << " steps solving the linearised Navier-Stokes equations...\n     #\n\n";
  } else {
    out << "     #\n     # Adjoint phase: " << nsteps
        << " steps solving the adjoint equations backwards in time...\n     #\n\n";
  }
  // The projections, the base flow's rebuild and the transposed steps open their regions
  // with the steps' team.
  const BlasThreads team(next_step_threads(run));
  rebuild_base_history(run, forward);
  // An operator application runs its whole interval, whatever stopped earlier stepping,
  // and starts from the field alone: the history of the other phase runs the other way
  // in time.
  run.state.keep_stepping = true;
  restart_pert_levels(run.pert);
  run.state.timers = StepTimers{};
  const double start = omp_get_wtime();
  BaseScalarRecord& scalar = run.arnoldi.base_scalar;
  const bool stepped_scalar = scalar_stepped_about_reconstruction(run);
  if (forward) {
    keep_solenoidal(run, tally);
    scalar.s_est.clear();
    scalar.held = false;
    if (stepped_scalar) hold_base_scalar(run);
    scalar.recording = stepped_scalar;
    try {
      integrate(run, out, [&] { do_steps(run, nsteps, true, out); });
    } catch (...) {
      scalar.recording = false;
      throw;
    }
    scalar.recording = false;
  } else {
    integrate(run, out, [&] { adjoint_integration(run, nsteps, out); });
    if (stepped_scalar) put_base_scalar_back(run);
    scalar.s_est.clear();  // a field a step: not held past the pair
    keep_solenoidal(run, tally);
  }
  write_timing_stats(run, start, omp_get_wtime(), out);
}

// A transient-growth pair: the forward phase from the run's time, then the adjoint phase
// back (none once an interrupt has ended the forward phase, with `interrupt_ends` set). Its
// steps back, dt each, end within rounding of the time the pair started (4.4e-15 from t = 0
// after 150 steps of 0.04), not on it: that time is put back as it was, as the backup of an
// interrupted pair puts it back, so that a pair leaves the time it found.
void tg_pair(Run& run, int nsteps, bool first, bool interrupt_ends, ProjectionTally& tally,
             std::ostream& out) {
  const double t_start = run.state.t;
  {
    const StepsAheadScope ahead(run.state, first);
    tg_phase(run, nsteps, true, tally, out);
  }
  if (interrupt_ends && run.interrupt.requested.load()) return;
  const StepsAheadScope ahead(run.state, false);
  tg_phase(run, nsteps, false, tally, out);
  run.state.t = t_start;
}

// The open sides' builds of the perturbation fields that waited for them are held while an
// analysis runs: its integrations, forward and transposed, apply one operator, and its
// optimal or mode is the operator's that a run stepping it afterwards from a fresh start
// applies over as many steps.
class OpenSideBuildsHeld {
 public:
  explicit OpenSideBuildsHeld(PertFields& pert) : pert_(pert), was_(pert.open_builds_held) {
    pert.open_builds_held = true;
  }
  ~OpenSideBuildsHeld() { pert_.open_builds_held = was_; }
  OpenSideBuildsHeld(const OpenSideBuildsHeld&) = delete;
  OpenSideBuildsHeld& operator=(const OpenSideBuildsHeld&) = delete;

 private:
  PertFields& pert_;
  bool was_;
};

}  // namespace

void adjoint_integration(Run& run, int nsteps, std::ostream& out) {
  const auto most_steps = [&run] {
    const std::vector<long long>& t = run.pert.steps_taken;
    return t.empty() ? 0LL : *std::ranges::max_element(t);
  };
  const long long before = most_steps();
  // A base scalar stepped with the perturbations is read back as the forward steps read it.
  const bool scalar_known = !scalar_stepped_about_reconstruction(run) ||
                            recorded_base_scalar(run, nsteps, std::clamp(run.state.ti_order, 1, 3));
  if (*transposed_adjoint_unsupported(run.state, run.mesh) == '\0' && scalar_known &&
      run.state.keep_stepping)
    transposed_adjoint_integration(run, nsteps);
  else
    do_steps(run, nsteps, false, out);
  run.recon.checks.adjoint_steps += most_steps() - before;
}

bool forward_arnoldi_loop(Run& run, const DriverSettings& s, const std::string& header,
                          const std::string& solver, std::ostream& out) {
  const FieldsUntilFirstStep found(run);
  const OpenSideBuildsHeld held(run.pert);
  for (int pass = 1;; ++pass) {
    if (arnoldi_pass(run, s, pass, header, solver, "                 ", {s.nsteps, 0}, out))
      return true;
    if (run.interrupt.requested.load()) return false;
    run.state.timers = StepTimers{};
    const double start = omp_get_wtime();
    out << '\n';
    const StepsAheadScope ahead(run.state, pass == 1);
    integrate(run, out, [&] { step_with_particles(run, s.nsteps, out); });
    write_timing_stats(run, start, omp_get_wtime(), out);
    check_interval_integrated(run, {s.nsteps, 0}, out);
  }
}

bool transient_growth_loop(Run& run, const DriverSettings& s, std::ostream& out) {
  print_tg_header(run, s.nsteps, out);
  const FieldsUntilFirstStep found(run);
  const OpenSideBuildsHeld held(run.pert);
  ProjectionTally tally;
  PairBackup pair;  // its storage kept from pair to pair
  for (int pass = 1;; ++pass) {
    if (arnoldi_pass(run, s, pass, " towards the computation of transient growth eigenmodes",
                     "     TG solver: ", "                ", {s.nsteps, s.nsteps}, out)) {
      report_projections(tally, out);
      return true;
    }
    if (run.interrupt.requested.load()) {
      report_projections(tally, out);
      return false;
    }
    // The pair's backup copies vectors long enough to take every thread: with the steps'
    // team, as the phases' regions (the runtime would build a team for it each pair).
    const BlasThreads team(next_step_threads(run));
    pair.run(run, [&] { tg_pair(run, s.nsteps, pass == 1, false, tally, out); });
    check_interval_integrated(run, {s.nsteps, s.nsteps}, out);
  }
}

bool transgrowth(Run& run, int nsteps, std::ostream& out) {
  print_tg_header(run, nsteps, out);
  // Its forward and adjoint phases each start from one level (start_steps_due).
  run.ops.start_steps_ahead = std::max(run.ops.start_steps_ahead, 2);
  // An interrupt ends the integration at its next step, and the pair is undone.
  PairBackup pair;
  const OpenSideBuildsHeld held(run.pert);
  const BlasThreads team(next_step_threads(run));  // the backup's copies, as in tg's loop
  pair.run(run, [&] {
    const StepsEndOnInterrupt ends_steps(run.interrupt);
    ProjectionTally tally;
    tg_pair(run, nsteps, true, true, tally, out);
    report_projections(tally, out);
  });
  if (run.interrupt.requested.load()) {
    pair.put_back(run);
    return false;
  }
  out << "     #\n"
      << "     # The required time integration for transient growth has been completed.\n"
      << "     #\n"
      << "     # Users must call either ARNOLDI or STAB in conjunction with each call to "
         "TRANSGROWTH to calculate\n"
      << "     # the eigenvalue(s) and eigenvector fields associated with the transient growth "
         "problem.\n"
      << "     #\n\n";
  return true;
}

}  // namespace dorun
