// SPDX-License-Identifier: GPL-2.0-or-later
// What a stability analysis about a reconstructed base flow must agree with: its interval
// (the time steps of one integration times dt) with the period the reconstruction was
// loaded with, and its step with the step the snapshots were taken with. The base flow's
// own period depends on its step, so a flow rebuilt from snapshots and integrated at another
// step is not periodic over the period given; a Floquet multiplier over an interval that is
// not the period is no multiplier. Neither mismatch shows in the results otherwise: an
// interval off the period moves every multiplier by about ten times the relative difference.
#pragma once

#include <iosfwd>

#include "config/pert_vect.hpp"
#include "core/run_state.hpp"
#include "stability/reconvel_state.hpp"

namespace dorun {

/// Relative difference of two times beyond their round-off (of the step sum over an interval
/// and of a period copied from its ten printed decimals): what moves a multiplier by no more
/// than about 1e-8.
inline constexpr double kReconTimeRoundOff = 1e-9;

/// Checks nsteps forward steps of the run's dt (none: the step alone) against the loaded
/// reconstruction, when the perturbation fields are integrated about it (reconstruction on,
/// the base flow not frozen): under the Fourier scheme the interval against the period; the
/// step against the snapshots' when the file held one (a note when it did not). Each
/// mismatch beyond round-off is a warning naming both numbers and the setting that would
/// agree. hand_driven: a command repeated in a loop (`arnoldi`, `transgrowth`, `stab`), which
/// says each of these once while the same reconstruction is loaded; a driver says them always.
void check_recon_interval(ReconChecks& said, const ReconLoaded& rec, const RunState& state,
                          long long nsteps, bool hand_driven, std::ostream& out);

/// The interval the Floquet multipliers of `stab` are taken over: the most forward steps any
/// perturbation field was advanced by since the fields were last normalised (the adjoint
/// steps of `transgrowth`, which run back over that interval, not counted).
long long steps_since_normalised(const ReconChecks& checks, const PertFields& pert);

/// The perturbation fields were normalised (by `init` or `stab`) at their present step counts.
void fields_normalised(ReconChecks& checks, const PertFields& pert);

}  // namespace dorun
