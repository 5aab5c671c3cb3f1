// SPDX-License-Identifier: GPL-2.0-or-later
// Coefficients of the stiffly stable (backward-differentiation) splitting scheme [1],
// indexed by the order 0..3 (row 0 is all zero so that an order read as 0 switches a term
// off).
//   gamma0 u^{n+1} - sum_q alpha_q u^{n-q} = dt (...)        implicit derivative
//   u~ = sum_q beta_q u^{n-q}                                  explicit extrapolation
//   dt du/dt |_{n+1} ~ sum_q delta_q u^{n-q}                   derivative of the
//                                                              extrapolating polynomial
// gamma0, alpha_q and beta_q are the stiffly stable weights of [1]; delta_q, the
// derivative of the polynomial through the newest levels at the new time, gives the du/dt
// term of the pressure condition (timeint/ti_pressure.hpp).
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
#pragma once

#include <algorithm>

#include "numerics/shifted_solve.hpp"

namespace dorun {

inline constexpr double kTigamma0[4] = {0.0, 1.0, 1.5, 11.0 / 6.0};
inline constexpr double kTialpha0[4] = {0.0, 1.0, 2.0, 3.0};
inline constexpr double kTialpha1[4] = {0.0, 0.0, -0.5, -1.5};
inline constexpr double kTialpha2[4] = {0.0, 0.0, 0.0, 1.0 / 3.0};
inline constexpr double kTibeta0[4] = {0.0, 1.0, 2.0, 3.0};
inline constexpr double kTibeta1[4] = {0.0, 0.0, -1.0, -3.0};
inline constexpr double kTibeta2[4] = {0.0, 0.0, 0.0, 1.0};
inline constexpr double kTidelta0[4] = {0.0, 0.0, 1.0, 2.5};
inline constexpr double kTidelta1[4] = {0.0, 0.0, -1.0, -4.0};
inline constexpr double kTidelta2[4] = {0.0, 0.0, 0.0, 1.5};

/// The row of kTibeta0/kTibeta1 with which the high-order pressure condition extrapolates
/// the velocity of its viscous term -nu curl omega~ in a step of order `step_order` of a
/// run of order `run_order`: one order below the run's, as in [1], but never below the
/// newest level (a first-order run takes the term from u^n, so that its steady state is
/// one of the discrete steady equations, with the whole viscous flux in the pressure's
/// condition), and from no more levels than the step has (a start-up step below the
/// run's order).
inline int viscous_extrapolation_order(int step_order, int run_order) {
  return std::min(std::clamp(step_order, 1, 3), std::max(std::clamp(run_order, 1, 3) - 1, 1));
}

/// A Helmholtz solve of a step whose implicit coefficient gamma_step, or whose length
/// dt / split, differs from the gamma_op and dt its factorised operator H = c_op (gamma_op
/// R M + K) was built with (c the step's rkv / (dt / split), or split / (dt kappa) for a
/// scalar, and c_op = c / split; R the node radius, 1 in planar runs; M the mass; K
/// positive semi-definite): the step solves (H - d c R M) s = c M f + b, d = gamma_op /
/// split - gamma_step, whose E = H^-1 d c R M has its eigenvalues between 0 and d split /
/// gamma_op (negative for a shorter step).
struct HelmholtzShift {
  double d = 0.0;
  OperatorShift op;
  bool none() const { return op.passes == 0; }
};

inline HelmholtzShift helmholtz_shift(double gamma_op, double gamma_step, int split = 1) {
  HelmholtzShift s;
  s.d = split == 1 ? gamma_op - gamma_step : gamma_op / split - gamma_step;
  if (s.d != 0.0) s.op = operator_shift(split == 1 ? s.d / gamma_op : s.d * split / gamma_op);
  return s;
}

}  // namespace dorun
