// SPDX-License-Identifier: GPL-2.0-or-later
// The stiffly stable splitting scheme of order J (Karniadakis, Israeli and Orszag,
// J. Comput. Phys. 97, 1991) on a two-component linear system y' = B y - a y, B taken
// explicitly through the extrapolated estimate and a implicitly: the exact discrete answer
// that a run gives for a mode whose space dependence the elements represent exactly.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <deque>

namespace dorun::testing {

using Mat2 = std::array<std::array<double, 2>, 2>;

// The map y_0 -> y_N of N steps of size dt started from the single level y_0, as a
// restarted integration is: steps 1, 2, ... of orders 1, 2, ... up to J, the first step
// of a third-order run the Richardson extrapolation 2 y(two half steps) - y(one step) of
// steps of order 1.
inline Mat2 stiffly_stable_propagator(const Mat2& b, double a, double dt, int n, int order) {
  // gamma_0, alpha_q (newest level first) and the extrapolation weights beta_q of orders 1-3.
  constexpr double gamma0[4] = {0.0, 1.0, 1.5, 11.0 / 6.0};
  constexpr double alpha[4][3] = {{}, {1.0}, {2.0, -0.5}, {3.0, -1.5, 1.0 / 3.0}};
  constexpr double beta[4][3] = {{}, {1.0}, {2.0, -1.0}, {3.0, -3.0, 1.0}};
  using Vec = std::array<double, 2>;
  // One step of order q and size h from the levels (newest first).
  const auto step = [&](const std::deque<Vec>& levels, int q, double h) {
    Vec est{}, rhs{};
    for (int j = 0; j < q; ++j)
      for (int c = 0; c < 2; ++c) {
        est[c] += beta[q][j] * levels[j][c];
        rhs[c] += alpha[q][j] * levels[j][c];
      }
    Vec next{};
    for (int c = 0; c < 2; ++c)
      next[c] = (rhs[c] + h * (b[c][0] * est[0] + b[c][1] * est[1])) / (gamma0[q] + h * a);
    return next;
  };
  Mat2 map{};
  for (int col = 0; col < 2; ++col) {
    std::deque<Vec> levels;  // newest first
    levels.push_front({col == 0 ? 1.0 : 0.0, col == 1 ? 1.0 : 0.0});
    for (int s = 1; s <= n; ++s) {
      const int q = std::min(s, order);
      Vec next = step(levels, q, dt);
      if (s == 1 && order == 3) {
        const Vec half = step(levels, 1, 0.5 * dt);
        const Vec two = step(std::deque<Vec>{half}, 1, 0.5 * dt);
        for (int c = 0; c < 2; ++c) next[c] = 2.0 * two[c] - next[c];
      }
      levels.push_front(next);
      if (levels.size() > 3) levels.pop_back();
    }
    map[0][col] = levels.front()[0];
    map[1][col] = levels.front()[1];
  }
  return map;
}

// The eigenvalue of a real 2x2 matrix with the larger imaginary part (the larger one when
// both are real).
inline std::complex<double> leading_eigenvalue(const Mat2& m) {
  const double half_tr = 0.5 * (m[0][0] + m[1][1]);
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const std::complex<double> root = std::sqrt(std::complex<double>(half_tr * half_tr - det, 0.0));
  return half_tr + root;
}

}  // namespace dorun::testing
