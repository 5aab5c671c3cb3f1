// SPDX-License-Identifier: GPL-2.0-or-later
// The SE/Fourier time step driver: the step loop over the mode levels, the nonlinear term
// and the mode loop (fourier/), with the step report, the stopping criterion and the
// monitor rows.
#pragma once

#include <iosfwd>

namespace dorun {

struct Run;
struct SefStepCall;

/// Sizes the nonlinear-term arrays and gathers the condensed systems of every operator
/// and mode (and the symmetry data) of run for the nm modes of one call of the driver.
void prepare_step_call(SefStepCall& c, Run& run, int nm);

/// Gathers the condensed systems of the start's order-1 operators (run.start) into
/// c.sys_start, none where the start holds none.
void prepare_start_systems(SefStepCall& c, Run& run, int nm);

/// TIME_STEP_FOURIER3D: advances an SE/Fourier run by n steps.
void time_step_fourier3d(Run& run, int n, std::ostream& out);

}  // namespace dorun
