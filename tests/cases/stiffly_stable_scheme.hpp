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
// restarted integration is: steps 1, 2, ... of orders 1, 2, ... up to J.
inline Mat2 stiffly_stable_propagator(const Mat2& b, double a, double dt, int n, int order) {
  // gamma_0, alpha_q (newest level first) and the extrapolation weights beta_q of orders 1-3.
  constexpr double gamma0[4] = {0.0, 1.0, 1.5, 11.0 / 6.0};
  constexpr double alpha[4][3] = {{}, {1.0}, {2.0, -0.5}, {3.0, -1.5, 1.0 / 3.0}};
  constexpr double beta[4][3] = {{}, {1.0}, {2.0, -1.0}, {3.0, -3.0, 1.0}};
  Mat2 map{};
  for (int col = 0; col < 2; ++col) {
    std::deque<std::array<double, 2>> levels;  // newest first
    levels.push_front({col == 0 ? 1.0 : 0.0, col == 1 ? 1.0 : 0.0});
    for (int step = 1; step <= n; ++step) {
      const int q = std::min(step, order);
      std::array<double, 2> est{}, rhs{};
      for (int j = 0; j < q; ++j)
        for (int c = 0; c < 2; ++c) {
          est[c] += beta[q][j] * levels[j][c];
          rhs[c] += alpha[q][j] * levels[j][c];
        }
      std::array<double, 2> next{};
      for (int c = 0; c < 2; ++c)
        next[c] = (rhs[c] + dt * (b[c][0] * est[0] + b[c][1] * est[1])) / (gamma0[q] + dt * a);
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
