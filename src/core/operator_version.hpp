// SPDX-License-Identifier: GPL-2.0-or-later
// The version of the discrete operator the time steps compute.
//
// An Arnoldi restart file holds an iteration part way to the eigenvalues of one operator:
// the perturbation fields stepped over an interval. A later run resumes it only when its
// steps compute the same operator, so every restart file records this number and a file of
// another number (or of none) is set aside with a note and the analysis starts afresh.
//
// Raise it by one in the commit of any change that alters what the steps compute beyond
// rounding, for the base flow or the perturbation fields, forward or adjoint: the start
// steps (their order and coefficients), the time-integration and extrapolation
// coefficients, a substep's equations, the boundary and side conditions (periodic,
// symmetry, outlet, axis), the pressure and its boundary condition, the advection forms,
// the spatial operators and the mesh's geometry, the projection or scaling of an Arnoldi
// vector between integrations. A change that gives the same values to rounding (speed,
// storage, threads, messages, file formats) leaves it as it is. The figures of
// tests/cases/operator_version_test.cpp are recorded with the number they were made at
// (tests/cases/operator_version_figures.txt, remade by scripts/operator_version_figures).
#pragma once

namespace dorun {

inline constexpr int kDiscreteOperatorVersion = 22;

}  // namespace dorun
