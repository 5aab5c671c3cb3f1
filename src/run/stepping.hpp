// SPDX-License-Identifier: GPL-2.0-or-later
// The stepping entries: steps through the time-step driver of the run's kind, the particle
// steps between blocks of them, and the timing report printed after the steps.
#pragma once

#include <iosfwd>

namespace dorun {

struct Run;

/// DO_STEPS: advances the run by n steps through the driver of its kind (nothing while
/// stepping has been stopped by the stopping criterion). forward is false only for the
/// adjoint integrations of transient-growth analysis.
void do_steps(Run& run, int n, bool forward, std::ostream& out);

/// n flow steps with a particle tracking step after every ntrack_steps of them and one
/// over the remaining steps at the end, so the particles end at the flow's time; plain
/// stepping while particle tracking is not set up.
void step_with_particles(Run& run, int n, std::ostream& out);

/// WRITE_TIMING_STATS: the timing report of the steps just taken between two wall-clock
/// readings.
void write_timing_stats(const Run& run, double start_time, double end_time, std::ostream& out);

}  // namespace dorun
