// SPDX-License-Identifier: GPL-2.0-or-later
// Solves with an operator that differs from a factorised one by a diagonal shift, reusing
// the factorisation: (H - D) s = b as the fixed point of
//     s = T(s) = H^-1 (b + D s),
// where E = H^-1 D has real eigenvalues between 0 and rho, |rho| < 1 (H symmetric
// positive definite and D a multiple of a part of H's diagonal, as for Helmholtz
// operators of two time-step coefficients). (I - E) s = H^-1 b then has its eigenvalues
// between 1 - max(rho, 0) and 1 - min(rho, 0), and Chebyshev's semi-iteration on that
// interval (Golub and Varga, Numer. Math. 3, 1961; Saad, Iterative Methods for Sparse
// Linear Systems, 2003, 12.1), with the residual T(s) - s formed afresh every pass, cuts
// the error bound by (sqrt k - 1) / (sqrt k + 1) a pass, k the interval's condition number.
// A fixed number of passes that reaches round-off is made, so the result does not depend
// on the data (nor on the thread count).
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace dorun {

/// A shift D of an operator H: E = H^-1 D has its eigenvalues between 0 and rho.
struct OperatorShift {
  double rho = 0.0;
  int passes = 0;  ///< passes of the semi-iteration to round-off; 0 without a shift
};

/// The shift whose eigenvalue bound is rho (|rho| < 1) and its pass count.
inline OperatorShift operator_shift(double rho) {
  OperatorShift s;
  s.rho = rho;
  if (rho == 0.0) return s;
  const double lo = 1.0 - (rho > 0.0 ? rho : 0.0), hi = 1.0 - (rho < 0.0 ? rho : 0.0);
  const double root_k = std::sqrt(hi / lo);
  const double rate = (root_k - 1.0) / (root_k + 1.0);
  s.passes = int(std::ceil(std::log(0.5e-15) / std::log(rate)));
  return s;
}

/// Work storage of shifted_solve (per caller).
struct ShiftedSolveWork {
  std::vector<double> prev, dir;
};

/// The solve of (H - D) s = b for the columns soln, which hold H^-1 b on entry (the first
/// solve) and the solution on return. apply() replaces every column by T of it, reading
/// the columns as they stand; its Dirichlet and other fixed entries must come back
/// unchanged (they then stay as they were on entry).
template <class Apply>
void shifted_solve(const OperatorShift& shift, std::span<const std::span<double>> soln,
                   Apply&& apply, ShiftedSolveWork& w) {
  if (shift.passes <= 0) return;
  // The interval's centre and half-width.
  const double theta = 1.0 - 0.5 * shift.rho, delta = 0.5 * std::fabs(shift.rho);
  const double sigma = theta / delta;
  std::size_t total = 0;
  for (const std::span<double>& c : soln) total += c.size();
  if (w.prev.size() < total) w.prev.resize(total);
  if (w.dir.size() < total) w.dir.resize(total);
  double rho_prev = 0.0;
  for (int it = 0; it < shift.passes; ++it) {
    std::size_t at = 0;
    for (const std::span<double>& c : soln) {
      for (std::size_t i = 0; i < c.size(); ++i) w.prev[at + i] = c[i];
      at += c.size();
    }
    apply();
    const double rho_k = it == 0 ? 1.0 / sigma : 1.0 / (2.0 * sigma - rho_prev);
    const double keep = rho_k * rho_prev, gain = 2.0 * rho_k / delta;
    at = 0;
    for (const std::span<double>& c : soln) {
      const double* prev = w.prev.data() + at;
      double* dir = w.dir.data() + at;
      for (std::size_t i = 0; i < c.size(); ++i) {
        const double r = c[i] - prev[i];
        dir[i] = it == 0 ? r / theta : keep * dir[i] + gain * r;
        c[i] = prev[i] + dir[i];
      }
      at += c.size();
    }
    rho_prev = rho_k;
  }
}

}  // namespace dorun
