// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi stability driver: the leading eigenvalues and eigenvectors of the operator
// that evolves each perturbation field over one integration (time-stepper eigenvalue
// analysis [1] with the implicitly restarted Arnoldi method [2, 3]). The caller integrates;
// this unit hands each field the next Arnoldi vector (stability/arnoldi_vectors.hpp), takes
// the integrated field back as the operator's product, and keeps the whole iteration of
// every field in a restart file rewritten after each call (stability/arnoldi_restart.hpp),
// so one analysis may span several runs of the program.
//
// References:
// [1] Barkley, D., Blackburn, H. M. and Sherwin, S. J. 2008 Direct optimal growth analysis
//     for timesteppers. Int. J. Numer. Meth. Fluids 57, 1435-1458.
// [2] Sorensen, D. C. 1992 Implicit application of polynomial filters in a k-step Arnoldi
//     method. SIAM J. Matrix Anal. Appl. 13, 357-385.
// [3] Lehoucq, R. B., Sorensen, D. C. and Yang, C. 1998 ARPACK Users' Guide: Solution of
//     Large-Scale Eigenvalue Problems with Implicitly Restarted Arnoldi Methods. SIAM.
#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>

namespace dorun {

struct Run;

/// ARNOLDI: one reverse-communication step of every unfinished perturbation field (see the
/// unit comment and the help text of `arnoldi`). first_call is cleared. steps: the forward
/// and adjoint steps the caller integrates per operator application; none for a hand-driven
/// analysis, whose interval is the steps integrated since the previous call. A field whose
/// integration grew it by more than the energy bound of the interval allows
/// (stability/energy_bound.hpp) or faster than the steps resolve, or left it not finite, and
/// one that converges to a multiplier beyond those or to a growing mode at the element scale
/// (stability/high_degree_energy.hpp), has its analysis stopped, with a message, and its
/// restart file kept from before; any other growth, however large, is the flow's. Returns true when
/// every field is finished, after printing the closing lines: the caller then ends the program
/// normally. Solver errors, and the end of an analysis with a stopped field, print their report and
/// throw Fatal.
bool arnoldi(Run& run, int tol_exp, int nev, int ncv, const std::string& prefix, bool& first_call,
             std::ostream& out, std::optional<std::array<int, 2>> steps = std::nullopt);

}  // namespace dorun
