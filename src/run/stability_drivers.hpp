// SPDX-License-Identifier: GPL-2.0-or-later
// The loops of the stability drivers: `lsa` and `svd` (an Arnoldi call, then an
// integration of the perturbation fields forward, until every field is finished), `tg` (the
// same with an integration forward and then adjoint) and the one forward and adjoint
// integration of `transgrowth`. The commands read the options and refuse what cannot run;
// a loop returns when every field is finished, and the command then ends the program.
#pragma once

#include <iosfwd>
#include <string>

namespace dorun {

struct Run;

/// The settings of one driver command after its options.
struct DriverSettings {
  std::string prefix;
  int nev = 1, ncv = 6, tol_exp = -7, nsteps = 1000;
  bool text = false;     ///< -t: the Tecplot files of the modes in the text layout
  bool refused = false;  ///< a setting is out of its range (said on the console)
};

/// The loop of `lsa` and `svd`: an Arnoldi call, then nsteps forward steps, until every
/// field is finished; header and solver open the boxed header and the settings line of each
/// pass. Returns true then, or false after the Arnoldi call that follows an interrupt
/// (run.interrupt), the integration it hands out not begun; solver errors and a short
/// integration throw Fatal.
bool forward_arnoldi_loop(Run& run, const DriverSettings& s, const std::string& header,
                          const std::string& solver, std::ostream& out);

/// The adjoint of an integration of nsteps forward steps from a single level, applied
/// to the perturbation fields' newest levels (their vectors at the end in every level):
/// the exact transpose of the forward steps where the transposed step covers the run
/// (transposed_adjoint_unsupported) and, for a base scalar stepped with the perturbations
/// about a reconstructed flow, the forward phase of the pair kept the estimates of it that
/// its steps read; else the adjoint equations stepped backwards in time.
void adjoint_integration(Run& run, int nsteps, std::ostream& out);

/// The loop of `tg`: its header, then an Arnoldi call, nsteps forward steps of the
/// linearised equations and nsteps adjoint steps backwards in time, until every field is
/// finished. Returns as forward_arnoldi_loop.
bool transient_growth_loop(Run& run, const DriverSettings& s, std::ostream& out);

/// TRANSGROWTH: the header, nsteps forward steps of the linearised equations and nsteps
/// adjoint steps backwards in time, each from the base flow rebuilt for it, and the lines
/// that say an Arnoldi call must follow. Returns true then, or false when an interrupt
/// (run.interrupt) ended the integration at a step boundary: the run (its time, base flow
/// and perturbation fields) is then put back as it was before the call.
bool transgrowth(Run& run, int nsteps, std::ostream& out);

}  // namespace dorun
