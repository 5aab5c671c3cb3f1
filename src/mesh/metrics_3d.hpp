// SPDX-License-Identifier: GPL-2.0-or-later
// Mapping derivatives, Jacobians and inverse metrics of hexahedral elements, from
// element-local node coordinates. Both operations use only their arguments, so the
// re-interpolation from another mesh can run them on its own arrays and point count.
#pragma once

#include <span>

namespace dorun {

/// Outputs of make_phys_para_mappings_3d: d<a>_z<b> = d x_a / d xi_b.
struct Metrics3dOut {
  std::span<double> d1_z1, d1_z2, d1_z3, d2_z1, d2_z2, d2_z3, d3_z1, d3_z2, d3_z3;
};

/// The nine derivatives d<a>_z<b> = d x_a / d xi_b (x_1 = x, x_2 = y, x_3 = z) at every node
/// of m elements of n^3 nodes. d1d[i * n + j] is the derivative at point i of Lagrange
/// polynomial j; num_map[p + n * (q + n * r)] is the element-local node (0-based) at tensor
/// index (p, q, r); xi1 runs along q, xi2 along p, xi3 along r. Inputs and outputs hold
/// m * n^3 values (outputs may be longer; the rest is left alone).
void make_phys_para_mappings_3d(int m, int n, std::span<const double> d1d,
                                std::span<const int> num_map, std::span<const double> loc_x,
                                std::span<const double> loc_y, std::span<const double> loc_z,
                                const Metrics3dOut& d);

/// Outputs of make_jac_para_phys_3d.
struct Inverse3dOut {
  std::span<double> jac;
  std::span<double> z1_d1, z1_d2, z1_d3, z2_d1, z2_d2, z2_d3, z3_d1, z3_d2, z3_d3;
};

/// Node by node over jac.size() nodes: jac = det J with J(a, b) = d<a>_z<b>, and the
/// inverse metrics z<a>_d<b> = (J^-1)(a, b) as cofactors divided by jac. No test of jac
/// here: the geometry build checks every element afterwards.
void make_jac_para_phys_3d(std::span<const double> d1_z1, std::span<const double> d1_z2,
                           std::span<const double> d1_z3, std::span<const double> d2_z1,
                           std::span<const double> d2_z2, std::span<const double> d2_z3,
                           std::span<const double> d3_z1, std::span<const double> d3_z2,
                           std::span<const double> d3_z3, const Inverse3dOut& z);

}  // namespace dorun
