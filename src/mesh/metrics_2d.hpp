// SPDX-License-Identifier: GPL-2.0-or-later
// Mapping derivatives, Jacobians and inverse metrics of two-dimensional elements, from
// element-local node coordinates. Both operations use only their arguments, so the
// re-interpolation from another mesh runs them on its own arrays and element order.
#pragma once

#include <iosfwd>
#include <span>

namespace dorun {

/// Derivatives of x and y along both parametric directions at every node of m elements
/// of n x n nodes. d1d[i * n + j] is the derivative at point i of Lagrange polynomial j;
/// num_map[p + q * n] is the element-local node (0-based) at tensor index (p, q); xi1
/// runs along q, xi2 along p. loc_x, loc_y and the outputs hold m * n * n values.
void make_phys_para_mappings_2d(int m, int n, std::span<const double> d1d,
                                std::span<const int> num_map, std::span<const double> loc_x,
                                std::span<const double> loc_y, std::span<double> d1_z1,
                                std::span<double> d1_z2, std::span<double> d2_z1,
                                std::span<double> d2_z2);

/// Node by node: the signed Jacobian jac = d1_z1*d2_z2 - d1_z2*d2_z1 and the inverse
/// metrics z1_d1 = d2_z2/jac, z1_d2 = -d1_z2/jac, z2_d1 = -d2_z1/jac, z2_d2 = d1_z1/jac
/// (negated ones formed as 0 - q, so a zero numerator gives +0). All spans of one length.
void make_jac_para_phys_2d(std::span<const double> d1_z1, std::span<const double> d1_z2,
                           std::span<const double> d2_z1, std::span<const double> d2_z2,
                           std::span<double> jac, std::span<double> z1_d1, std::span<double> z1_d2,
                           std::span<double> z2_d1, std::span<double> z2_d2);

/// Checks every element's Jacobian (nperel values per element). An element whose
/// Jacobian changes sign or comes within 1e-10 of zero relative to its largest value
/// (a degenerate or folded element), or is negative throughout (vertices listed
/// clockwise in 2D, a mirrored vertex order in 3D), gets a message on out naming it
/// (1-based) and stops the run (Fatal).
void check_jacobians(int nelem, int nperel, std::span<const double> jac, std::ostream& out,
                     int ndimension = 2);

}  // namespace dorun
