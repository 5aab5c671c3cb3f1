// SPDX-License-Identifier: GPL-2.0-or-later
// Streamfunction of a two-component flow on a two-dimensional mesh, planar
// (d psi/dx = -v, d psi/dy = u) or axisymmetric (the Stokes streamfunction,
// d psi/dx = -r v, d psi/dr = r u).
//
// Each element first gets its own psi from a small least-squares problem: its x- and
// y-derivative matrices stacked, with one row fixing psi at its first node, against the
// velocity (a QR solve, LAPACK dgels). Constants are invisible to the derivatives, so
// the elements then agree only up to one constant each: a continuity iteration shifts
// every element by the mean mismatch along its boundary with the mass-weighted nodal
// mean, pass after pass, until the total mismatch stops changing. A last offset makes
// the smallest value 0.
#pragma once

#include <iostream>
#include <span>

namespace dorun {

struct MeshData;
struct SpatialDerivs;

/// The most continuity passes made; a flow that needs more is left as it stands, with a
/// warning.
inline constexpr int kMaxStreamfunctionPasses = 100000;

/// psi_el (element-local) from u_el, v_el (element-local). we are the element mass
/// weights, inv_mg_x the inverse assembled mass of the geometry numbering. False, with
/// the reason on out and psi_el unspecified, when an element's least-squares problem
/// has no unique solution or the mismatch is not finite (a velocity holding NaN).
bool compute_streamfunction(const MeshData& mesh, const SpatialDerivs& derivs,
                            std::span<const double> we, std::span<const double> inv_mg_x,
                            bool axisymmetric, std::span<const double> u_el,
                            std::span<const double> v_el, std::span<double> psi_el,
                            std::ostream& out = std::cout);

}  // namespace dorun
