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

}  // namespace dorun
