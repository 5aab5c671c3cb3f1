// SPDX-License-Identifier: GPL-2.0-or-later
// The converged modes of a finished Arnoldi iteration and the reports of the solver: its
// status codes, the eigenvalues on the console and in their table.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "stability/arnoldi_solver.hpp"

namespace dorun {

struct InputFiles;

/// One converged eigenvalue (a multiplier over one integration).
struct ArnoldiMode {
  double re = 0.0, im = 0.0;
};

/// The converged modes of an iteration that has finished: the extraction (which overwrites
/// the run's basis with the Ritz vectors, column j the vector of modes[j], a pair's real and
/// imaginary parts at j and j + 1), then the count, a pair whose first member closes it
/// bringing its partner along. False, with the extraction's status in ierr, when it failed.
/// The modes come largest modulus first, a pair as one, their vectors' columns with them.
bool extract_modes(stability::ArnoldiRun& r, std::vector<ArnoldiMode>& modes, int& ierr);

/// The modulus, relative to the leading one, at or below which a converged value is the
/// rounding of the leading mode's integration, not a mode of its own (the iteration cannot
/// resolve a multiplier smaller than the rounding of the largest).
inline constexpr double kRoundoffModulus = 1e-13;

/// Leaves out of the sorted modes of field k (1-based) those at round-off of the leading
/// one, with a console line naming them; returns how many were left out.
int drop_roundoff_modes(int k, std::vector<ArnoldiMode>& modes, std::ostream& out);

/// The console table of the converged eigenvalues of field k (1-based), with their moduli,
/// headed by what they are (meaning: "multipliers over one integration", say).
void print_eigenvalues(int k, const std::vector<ArnoldiMode>& modes, std::string_view meaning,
                       std::ostream& out);

/// The eigenvalue table written to name (refused when the run reads it), with its line on
/// the console; false, with a message, when it was not written. The real parts' column is
/// headed real_heading (at most 24 characters): "Real part", or what the values are.
bool write_eigenvalue_table(const InputFiles& inputs, const std::string& name,
                            const std::vector<ArnoldiMode>& modes, std::ostream& out,
                            std::string_view real_heading = "Real part");

/// The report of a nonzero status of the iteration entry (nothing for 0).
void errorreport_dnaupd(int info, int iparam5, std::ostream& out);
/// The report of a nonzero status of the extraction entry (nothing for 0).
void errorreport_dneupd(int ierr, std::ostream& out);

}  // namespace dorun
