// SPDX-License-Identifier: GPL-2.0-or-later
// The Beltrami flow of the hexahedral cases (Ethier and Steinman's exact solution of the
// Navier-Stokes equations, a = pi/4, d = pi/2, viscosity 1).
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace dorun::testing {

/// Its velocity at (x, y, z) with the decay factor f = exp(-d^2 t).
inline std::array<double, 3> beltrami_velocity(double x, double y, double z, double f) {
  const double a = std::numbers::pi / 4, d = std::numbers::pi / 2, af = -a * f;
  return {
      af * (std::exp(a * x) * std::sin(a * y + d * z) + std::exp(a * z) * std::cos(a * x + d * y)),
      af * (std::exp(a * y) * std::sin(a * z + d * x) + std::exp(a * x) * std::cos(a * y + d * z)),
      af * (std::exp(a * z) * std::sin(a * x + d * y) + std::exp(a * y) * std::cos(a * z + d * x))};
}

}  // namespace dorun::testing
