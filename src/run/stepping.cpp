// SPDX-License-Identifier: GPL-2.0-or-later
// The stepping entries: the time-step driver of the run's kind, the particle split of the
// steps, and the timing report.
#include "run/stepping.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "fourier/se_fourier.hpp"
#include "numerics/blas_threads.hpp"
#include "particles/ptcl_tracking.hpp"
#include "run/run.hpp"
#include "run/sef_driver.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"

namespace dorun {
namespace {

std::string shortf(double x, int digits) {
  return std::string(trim(neat_real_number(x, digits, true)));
}

}  // namespace

void do_steps(Run& run, int n, bool forward, std::ostream& out) {
  if (!run.state.keep_stepping) return;
  if (run.mesh.ndimension != 2) {
    time_step_3d(run, n, out);
    return;
  }
  if (run.state.isfourier3d) {
    time_step_fourier3d(run, n, out);
    return;
  }
  time_step_2d(run, n, forward, out);
}

void step_with_particles(Run& run, int n, std::ostream& out) {
  Particles& p = run.ptcls;
  if (!p.tracking_active) {
    do_steps(run, n, true, out);
    return;
  }
  const int nt = p.ntrack_steps;
  int& s = p.steps_since_track_step;
  // The particles' regions open with the steps' team, which the OpenMP runtime then keeps:
  // a region of another size would make it build a new team (its failed allocation ends
  // the program) at every tracking step and at the next step after it. Steps of one thread
  // make no team; the particles then take every thread.
  const int next = next_step_threads(run);
  const int threads = next > 1 ? next : omp_get_max_threads();
  const auto track = [&](int steps) {
    const BlasThreads team(threads);
    track_step(p, run.state, run.mesh, run.ops, fields_read_of(run), steps, out);
  };
  // A count already past a lowered ntrack_steps takes its particle step at once.
  if (s >= nt) {
    track(s);
    s = 0;
  }
  // The chunks' status lines read as those of one call of n steps.
  StepChunk& chunk = run.state.chunk;
  struct ChunkScope {
    StepChunk& c;
    ~ChunkScope() { c = StepChunk{}; }
  } scope{chunk};
  chunk = StepChunk{.offset = 0, .total = n};
  for (int left = n; left > 0;) {
    const int take = std::min(nt - s, left);
    // The steps the flow took (a stopping criterion may end stepping early).
    const double t0 = run.state.t;
    const auto taken = [&] {
      return std::clamp(int(std::lround((run.state.t - t0) / run.state.dt)), 0, take);
    };
    try {
      do_steps(run, take, true, out);
    } catch (const Diverged&) {
      // The steps before the one that diverged stand: the particles join the flow there.
      s += taken();
      if (s > 0) track_step(p, run.state, run.mesh, run.ops, fields_read_of(run), s, out);
      s = 0;
      throw;
    }
    chunk.offset += take;
    const int done = taken();
    s += done;
    left -= take;
    if (s == nt) {
      track(nt);
      s = 0;
    }
    if (done < take) break;
  }
  // The particles are brought to the flow's time before the command ends, so what is
  // written of them after it, and a restart from it, holds them at the flow's time.
  if (s > 0) {
    track(s);
    s = 0;
  }
}

void write_timing_stats(const Run& run, double start_time, double end_time, std::ostream& out) {
  const RunState& st = run.state;
  const StepTimers& tm = st.timers;
  const double d =
      (st.floq_active || st.isfourier3d || st.scalar_active) ? double(run.cfg.nthreads) : 1.0;
  out << "     Total time (incl. adv/press/diff): " << shortf(end_time - start_time, 5) << "s ("
      << shortf(tm.time_adv, 5) << "s / " << shortf(tm.time_press, 5) << "s / "
      << shortf(tm.time_diff, 5) << "s).\n";
  out << "     ";
  if (st.isfourier3d) out << "DFT: " << shortf(tm.time_dft, 5) << "s; ";
  out << "Sparse solves (press/diff): " << shortf(tm.time_solve_press / d, 5) << "s / "
      << shortf(tm.time_solve_diff / d, 5) << "s).\n";
  if (st.scalar_active) out << "     Scalar:    " << shortf(tm.time_scalar, 5) << "s.\n";
}

}  // namespace dorun
