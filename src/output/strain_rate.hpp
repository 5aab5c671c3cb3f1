// SPDX-License-Identifier: GPL-2.0-or-later
// Principal strain rate of a flow at one point: the algebraically largest eigenvalue of
// the symmetric rate-of-strain tensor S = (grad u + grad u^T)/2 that the caller builds
// from the velocity gradients there, and on request its unit eigenvector (the principal
// stretching direction). Used by the extremum search, point sampling and field output.
#pragma once

#include <array>
#include <iostream>
#include <span>

namespace dorun {

/// Largest eigenvalue of the n x n symmetric matrix strain_matrix (column-major, leading
/// dimension n; only its upper triangle is read; never modified). jobz 'V' also writes
/// the unit eigenvector of that eigenvalue into strain_dir (all zeros when its length is
/// at or below the zero tolerance); any other job letter leaves strain_dir untouched on
/// success. When the symmetric eigen-solver fails, one line goes to out, the result is 0
/// and a supplied strain_dir is zeroed. Reentrant; allocates nothing for n <= 3.
double get_strain_rate(char jobz, int n, std::span<const double> strain_matrix,
                       std::span<double> strain_dir = {}, std::ostream& out = std::cout);

/// The rate-of-strain tensor of a velocity gradient, column-major n x n (n = 2 or 3):
/// grad_u[i + n*j] = d u_i / d x_j (u_i the i-th velocity component); each off-diagonal
/// entry is 0.5 * (sum of the two mixed gradients), the sum formed first.
void make_strain_matrix(int n, std::span<const double> grad_u, std::span<double> strain_matrix);

/// The largest eigenvalue of the rate-of-strain tensor of the n x n velocity gradient
/// grad[i][j] = d u_i / d x_j (i, j < n; n = 2 or 3): make_strain_matrix, then
/// get_strain_rate.
double principal_strain_rate(const std::array<std::array<double, 3>, 3>& grad, int n,
                             std::ostream& out = std::cout);

/// A velocity gradient with what the rate of strain of an axisymmetric flow needs besides:
/// grad[i][j] = d u_i / d x_j. In an axisymmetric run x_j = (x, r, theta), u_i = (u, v, w)
/// (axial, radial, swirl) and column 2 holds the plain azimuthal derivatives d u_i /
/// d theta (0 for a flow without azimuthal dependence); r the radius and v, w the radial
/// and swirl velocity at the point; axis_dr the radial derivatives of the three azimuthal
/// derivatives, read on the axis alone (0 for a flow without azimuthal dependence).
struct StrainPoint {
  std::array<std::array<double, 3>, 3> grad{};
  double r = 0.0, v = 0.0, w = 0.0;
  std::array<double, 3> axis_dr{};
};

/// Points at or below this radius lie on the axis, where the terms of 1/r take their limits.
inline constexpr double kStrainAxisTol = double(1e-11f);

/// The velocity gradient at p in physical components: p.grad, in an axisymmetric run with
/// its azimuthal column (1/r) du/dtheta, (1/r)(dv/dtheta - w), (1/r)(dw/dtheta + v), on the
/// axis (r <= kStrainAxisTol) their limits as r -> 0 from p.axis_dr and the radial
/// derivatives of w and v.
std::array<std::array<double, 3>, 3> physical_gradient(const StrainPoint& p, bool axisymmetric);

/// The flow's rate-of-strain tensor at p, column-major, into strain_matrix (9 entries);
/// returns its order. Planar and three-dimensional runs: (grad u + grad u^T)/2 of the
/// first `order` components and directions (order 2 for a two-dimensional flow without w,
/// else 3). Axisymmetric runs, always of order 3: the tensor of the cylindrical frame,
/// whose azimuthal column of the gradient is (1/r) du/dtheta, (1/r)(dv/dtheta - w) and
/// (1/r)(dw/dtheta + v), so the hoop rate v/r and the -w/r of the r-theta shear enter
/// (solid-body rotation has no strain); on the axis their limits as r -> 0.
int flow_strain_matrix(const StrainPoint& p, bool axisymmetric, int order,
                       std::span<double> strain_matrix);

/// The principal strain rate of the flow at p: the largest eigenvalue of the tensor of
/// flow_strain_matrix.
double flow_strain_rate(const StrainPoint& p, bool axisymmetric, int order,
                        std::ostream& out = std::cout);

}  // namespace dorun
