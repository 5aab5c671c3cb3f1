// SPDX-License-Identifier: GPL-2.0-or-later
// Gauss–Lobatto–Legendre basis of the spectral elements and the Jacobi polynomials behind
// it.
//
// The Q nodes of an element side are the end points of [-1, 1] and the Q - 2 roots of
// P'_{Q-1}, which are the roots of the Jacobi polynomial P^{(1,1)}_{Q-2}. The quadrature
// weights are w_i = 2 / (Q (Q - 1) P_{Q-1}(x_i)^2), exact for polynomials of degree
// 2Q - 3, and the differentiation matrix of the Lagrange polynomials through the nodes
// has the closed form of Gottlieb and Orszag / Canuto et al. (Spectral Methods, 2006).
// Jacobi polynomials are evaluated by the three-term recurrence (Abramowitz and Stegun
// 22.7.1) and their derivatives by d/dx P_m^{(a,b)} = (m + a + b + 1)/2 P_{m-1}^{(a+1,b+1)}.
//
// Every routine here is pure and reentrant; none keeps state.
#pragma once

#include <span>

namespace dorun {

/// Smallest and largest point counts accepted for a basis. Q < 2 has no Lobatto rule;
/// the upper bound keeps nqdpts^3 and the element sizes well inside 32-bit range.
inline constexpr int kMinGllPoints = 2;
inline constexpr int kMaxGllPoints = 1000;

/// Jacobi polynomial P_m^{(alpha,beta)}(x), m >= 0 (a negative m gives 1, as m = 0).
double p(int m, double x, double alpha, double beta);
/// Legendre polynomial P_m(x) = P_m^{(0,0)}(x).
double p_00(int m, double x);
/// P_m^{(1,1)}(x).
double p_11(int m, double x);
/// P_m^{(2,2)}(x).
double p_22(int m, double x);
/// d/dx P_m^{(alpha,beta)}(x); 0 for m <= 0.
double dpdx(int m, double x, double alpha, double beta);
/// d/dx P_m(x); 0 for m <= 0.
double dpdx_00(int m, double x);
/// d/dx P_m^{(1,1)}(x); 0 for m <= 0.
double dpdx_11(int m, double x);

/// The Q = xi_pts.size() Gauss–Lobatto–Legendre points on [-1, 1], ascending, exactly
/// antisymmetric, the middle one exactly 0 for odd Q. Q must lie in
/// [kMinGllPoints, kMaxGllPoints] (checked by the callers through check_gll_point_count).
void calc_gll_pts(std::span<double> xi_pts);

/// Differentiation matrix through the Q points xi_pts, given the Legendre polynomial of
/// degree Q - 1 at each point. d1d is row-major Q x Q: d1d[i * Q + j] = l_j'(xi_i), so the
/// derivative at node i of the interpolant of values u is sum_j d1d[i * Q + j] u[j].
void calc_1d_deriv_matrix(std::span<double> d1d, std::span<const double> xi_pts,
                          std::span<const double> p_values);

/// Points, weights and differentiation matrix (row-major, as calc_1d_deriv_matrix) for
/// Q = xi.size() points; wi must hold Q values and dij Q * Q.
void get_gll_pts(std::span<double> xi, std::span<double> wi, std::span<double> dij);

/// Throws Fatal (after printing why) when q is outside [kMinGllPoints, kMaxGllPoints].
/// `what` names the source of the count in the message (e.g. "gvar_n").
void check_gll_point_count(int q, const char* what);

}  // namespace dorun
