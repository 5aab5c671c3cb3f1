// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the special-function sources only (not for other folders).
#pragma once

#include <cstddef>

namespace dorun::math_detail {

/// Largest finite double, the value returned at logarithmic singularities.
inline constexpr double kHuge = 1.7976931348623157e308;

/// Horner's rule over n coefficients, highest power first: one multiplication and one
/// addition per step, each rounded on its own (no fused multiply-add).
inline double horner(const double* c, std::size_t n, double t) {
  double y = c[0];
  for (std::size_t i = 1; i < n; ++i) y = y * t + c[i];
  return y;
}

/// I0(w) exp(-w) for finite w >= 12.5 (the large-argument form without its exponential),
/// for callers that must combine it with exp(w) in logarithms to avoid overflow.
double besi0_scaled(double w);

}  // namespace dorun::math_detail
