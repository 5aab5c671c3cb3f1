// The loops of the stability drivers: the passes of Arnoldi calls and integrations of
// `lsa`, `svd` and `tg`, and the forward and adjoint phases of transient growth, each
// starting from the base flow rebuilt for its direction in time.
#include "run/stability_drivers.hpp"

#include <omp.h>

#include <array>
#include <ostream>
#include <string>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "run/arnoldi_driver.hpp"
#include "run/run.hpp"
#include "run/stepping.hpp"
#include "stability/reconvel_interp.hpp"
#include "timeint/level_history.hpp"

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

std::string neat10(double x) {
  return std::string(trim(neat_real_number(x, 10, true)));
}

void print_tg_header(const Run& run, int nsteps, std::ostream& out) {
  out << "     #\n     #   -----   Transient growth calculation:   -----\n     #\n"
      << "     # Number of steps = " << nsteps << "\n"
      << "     # Current time step = " << neat10(run.state.dt) << "\n"
      << "     # Transient growth time interval \"tau\" = " << neat10(run.state.dt * nsteps)
      << "\n";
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

// One phase of transient growth: nsteps forward (linearised equations) or backward
// (adjoint equations) in time, with its header and timing report.
void tg_phase(Run& run, int nsteps, bool forward, std::ostream& out) {
  if (forward) {
    out << "     #\n     # Forward phase: " << nsteps
        << " steps solving the linearised Navier-Stokes equations...\n     #\n\n";
  } else {
    out << "     #\n     # Adjoint phase: " << nsteps
        << " steps solving the adjoint equations backwards in time...\n     #\n\n";
  }
  rebuild_base_history(run, forward);
  // An operator application runs its whole interval, whatever stopped earlier stepping,
  // and starts from the field alone: the history of the other phase runs the other way
  // in time.
  run.state.keep_stepping = true;
  restart_pert_levels(run.pert);
  run.state.timers = StepTimers{};
  const double start = omp_get_wtime();
  do_steps(run, nsteps, forward, out);
  write_timing_stats(run, start, omp_get_wtime(), out);
}

}  // namespace

void forward_arnoldi_loop(Run& run, const DriverSettings& s, const std::string& header,
                          const std::string& solver, std::ostream& out) {
  for (int pass = 1;; ++pass) {
    if (arnoldi_pass(run, s, pass, header, solver, "                 ", {s.nsteps, 0}, out)) return;
    run.state.timers = StepTimers{};
    const double start = omp_get_wtime();
    out << '\n';
    step_with_particles(run, s.nsteps, out);
    write_timing_stats(run, start, omp_get_wtime(), out);
    check_interval_integrated(run, {s.nsteps, 0}, out);
  }
}

void transient_growth_loop(Run& run, const DriverSettings& s, std::ostream& out) {
  print_tg_header(run, s.nsteps, out);
  for (int pass = 1;; ++pass) {
    if (arnoldi_pass(run, s, pass, " towards the computation of transient growth eigenmodes",
                     "     TG solver: ", "                ", {s.nsteps, s.nsteps}, out))
      return;
    tg_phase(run, s.nsteps, true, out);
    tg_phase(run, s.nsteps, false, out);
    check_interval_integrated(run, {s.nsteps, s.nsteps}, out);
  }
}

void transgrowth(Run& run, int nsteps, std::ostream& out) {
  print_tg_header(run, nsteps, out);
  tg_phase(run, nsteps, true, out);
  tg_phase(run, nsteps, false, out);
  out << "     #\n"
      << "     # The required time integration for transient growth has been completed.\n"
      << "     #\n"
      << "     # Users must call either ARNOLDI or STAB in conjunction with each call to "
         "TRANSGROWTH to calculate\n"
      << "     # the eigenvalue(s) and eigenvector fields associated with the transient growth "
         "problem.\n"
      << "     #\n\n";
}

}  // namespace dorun
