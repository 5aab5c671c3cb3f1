// SPDX-License-Identifier: GPL-2.0-or-later
// Gauss–Lobatto–Legendre points, weights and differentiation matrix, and the Jacobi
// polynomials they are built from (see gll.hpp for the method).
#include "numerics/gll.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/fatal.hpp"

namespace dorun {

namespace {

constexpr double kPi = 3.141592653589793;

// The fixed-parameter recurrences share one shape: only the first-degree value and the
// integer offsets of c, A1 and A4 differ. Two rolling values replace the table of all
// degrees; the arithmetic and its order are those of the full table.
template <int kShift>
double p_symmetric(int m, double x) {
  // kShift = alpha = beta (0, 1 or 2).
  if (m <= 0) return 1.0;
  const double p1 = double(kShift + 1) * x;
  if (m == 1) return p1;
  double pm2 = 1.0;
  double pm1 = p1;
  for (int i = 2; i <= m; ++i) {
    const int n = i - 1;
    const double c = double(2 * n + 2 * kShift);
    const double c1 = c + 1.0;
    const double c2 = c + 2.0;
    double a1;
    double a4;
    if constexpr (kShift == 0) {
      a1 = double((i + i) * i) * c;
      a4 = double((n + n) * n) * c2;
    } else {
      a1 = double((i + i) * (i + 2 * kShift)) * c;
      a4 = double(2 * (n + kShift) * (n + kShift)) * c2;
    }
    const double a3 = c * c1 * c2;
    const double pi = (a3 * x * pm1 - a4 * pm2) / a1;
    pm2 = pm1;
    pm1 = pi;
  }
  return pm1;
}

}  // namespace

double p(int m, double x, double alpha, double beta) {
  if (m <= 0) return 1.0;
  const double p1 = 0.5 * ((alpha - beta) + (alpha + beta + 2.0) * x);
  if (m == 1) return p1;
  double pm2 = 1.0;
  double pm1 = p1;
  for (int i = 2; i <= m; ++i) {
    const int n = i - 1;
    const double c = double(2 * n) + alpha + beta;
    const double c1 = c + 1.0;
    const double c2 = c + 2.0;
    const double a1 = double(i + i) * (double(i) + alpha + beta) * c;
    const double a2 = c1 * (alpha * alpha - beta * beta);
    const double a3 = c * c1 * c2;
    const double a4 = 2.0 * (double(n) + alpha) * (double(n) + beta) * c2;
    const double pi = ((a3 * x + a2) * pm1 - a4 * pm2) / a1;
    pm2 = pm1;
    pm1 = pi;
  }
  return pm1;
}

double p_00(int m, double x) {
  return p_symmetric<0>(m, x);
}
double p_11(int m, double x) {
  return p_symmetric<1>(m, x);
}
double p_22(int m, double x) {
  return p_symmetric<2>(m, x);
}

double dpdx(int m, double x, double alpha, double beta) {
  if (m <= 0) return 0.0;
  return 0.5 * (alpha + beta + double(m) + 1.0) * p(m - 1, x, alpha + 1.0, beta + 1.0);
}

double dpdx_00(int m, double x) {
  if (m <= 0) return 0.0;
  return 0.5 * double(m + 1) * p_11(m - 1, x);
}

double dpdx_11(int m, double x) {
  if (m <= 0) return 0.0;
  return 0.5 * double(m + 3) * p_22(m - 1, x);
}

void calc_gll_pts(std::span<double> xi_pts) {
  const int q = static_cast<int>(xi_pts.size());
  if (q < 2) return;  // no Lobatto rule; callers refuse such counts beforehand
  if (q == 2) {
    xi_pts[0] = -1.0;
    xi_pts[1] = 1.0;
    return;
  }
  if (q == 3) {
    xi_pts[0] = -1.0;
    xi_pts[1] = 0.0;
    xi_pts[2] = 1.0;
    return;
  }
  if (q == 4) {
    // sqrt(1/5) as a 15-digit decimal (one ulp above the correctly rounded root); kept so
    // that Q = 4 reproduces the established node set bit for bit.
    xi_pts[0] = -1.0;
    xi_pts[1] = -0.447213595499958;
    xi_pts[2] = 0.447213595499958;
    xi_pts[3] = 1.0;
    return;
  }
  // Interior nodes: roots of P^{(1,1)}_{Q-2}. Newton's method on the polynomial deflated
  // by the roots already found (and by -1) cannot return to a known root. Only the lower
  // half is iterated; the upper half is its exact mirror image.
  xi_pts[0] = -1.0;
  const int deg = q - 2;
  for (int k = 1; k <= (q - 2) / 2; ++k) {
    double r = -std::cos(((double(k) - 0.5) * kPi) / double(deg));
    // Chebyshev guesses lie slightly off; averaging with the point two places below
    // moves the guess towards the root's side of the interval.
    if (k >= 2) r = 0.5 * (r + xi_pts[k - 2]);
    double del = 0.0;
    for (int step = 0; step < 200; ++step) {
      double pv = p_11(deg, r);
      if (std::abs(pv) < 1e-20) {
        del = 0.0;
        break;
      }
      double s = 0.0;
      for (int i = 0; i < k; ++i) s += 1.0 / (r - xi_pts[i]);
      const double d = dpdx_11(deg, r);
      pv = p_11(deg, r);
      del = 1.0 / (s - d / pv);
      r += del;
      if (std::abs(del) < 1e-16) break;
    }
    if (std::abs(del) > 1e-16) {
      std::printf(
          "   WARNING: Quadrature point evaluation failed to achieve desired accuracy for "
          "point %d\n",
          k);
      std::fflush(stdout);
    }
    xi_pts[k] = r;
    xi_pts[q - 1 - k] = -r;
  }
  xi_pts[q - 1] = 1.0;
  if (q % 2 == 1) xi_pts[(q - 1) / 2] = 0.0;
}

void calc_1d_deriv_matrix(std::span<double> d1d, std::span<const double> xi_pts,
                          std::span<const double> p_values) {
  const int q = static_cast<int>(xi_pts.size());
  if (q < 1) return;
  const auto at = [q](int i, int j) { return std::size_t(i) * std::size_t(q) + std::size_t(j); };
  d1d[at(0, 0)] = (0.25 * double(q)) * (1.0 - double(q));
  d1d[at(q - 1, q - 1)] = -d1d[at(0, 0)];
  for (int i = 1; i < q - 1; ++i) d1d[at(i, i)] = 0.0;
  for (int j = 0; j < q; ++j) {
    for (int i = 0; i < q; ++i) {
      if (i == j) continue;
      d1d[at(i, j)] = p_values[i] / (p_values[j] * (xi_pts[i] - xi_pts[j]));
    }
  }
}

void get_gll_pts(std::span<double> xi, std::span<double> wi, std::span<double> dij) {
  const int q = static_cast<int>(xi.size());
  if (q < 2) return;
  calc_gll_pts(xi);
  std::vector<double> p_vals(q);
  const double qq = double((q - 1) * q);
  for (int i = 0; i < q; ++i) {
    p_vals[i] = p_00(q - 1, xi[i]);
    wi[i] = 2.0 / (qq * p_vals[i] * p_vals[i]);
  }
  calc_1d_deriv_matrix(dij, xi, p_vals);
}

void check_gll_point_count(int q, const char* what) {
  if (q >= kMinGllPoints && q <= kMaxGllPoints) return;
  std::fflush(stdout);
  fatal_report(std::cout, std::string(what) + " = " + std::to_string(q) +
                              ": the number of points per element side must lie between " +
                              std::to_string(kMinGllPoints) + " and " +
                              std::to_string(kMaxGllPoints));
}

}  // namespace dorun
