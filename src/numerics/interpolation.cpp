// SPDX-License-Identifier: GPL-2.0-or-later
// One-dimensional interpolation: Neville's tableau in its scalar, row and cube forms and
// at many points, blended quadratics, cubic splines and rational functions.
#include "numerics/interpolation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/console.hpp"

namespace dorun {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::size_t kStackPoints = 64;

// Neville's tableau in Aitken's arrangement for one data set whose k-th value sits at
// ya[k * stride]; t holds n doubles of work. Entry t[j] is not overwritten during column
// step j, so one in-place column reproduces the square tableau exactly. Every operation
// is rounded separately (no contraction), so all forms agree bit for bit.
double neville(const double* xa, std::size_t n, const double* ya, std::size_t stride, double x,
               double* t) {
  for (std::size_t k = 0; k < n; ++k) t[k] = ya[k * stride];
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const double x_sub_xaj = x - xa[j];
    for (std::size_t i = j + 1; i < n; ++i) {
      t[i] = (t[i] * x_sub_xaj - t[j] * (x - xa[i])) / (xa[i] - xa[j]);
    }
  }
  return t[n - 1];
}

// Work storage on the stack for the usual element orders, on the heap beyond.
class Tableau {
 public:
  explicit Tableau(std::size_t n) {
    if (n > kStackPoints) heap_.resize(n);
  }
  double* data() { return heap_.empty() ? stack_.data() : heap_.data(); }

 private:
  std::array<double, kStackPoints> stack_;
  std::vector<double> heap_;
};

// Runs the scalar tableau over `count` data sets: data set s starts at ya[s] and
// advances by `stride` per abscissa.
void neville_sets(std::span<const double> xa, std::span<const double> ya, std::size_t count,
                  double x, std::span<double> out) {
  const std::size_t n = xa.size();
  if (n == 0) {
    std::fill(out.begin(), out.begin() + std::ptrdiff_t(count), 0.0);
    return;
  }
  Tableau t(n);
  for (std::size_t s = 0; s < count; ++s) {
    out[s] = neville(xa.data(), n, ya.data() + s, count, x, t.data());
  }
}

// Point location calls these on the threads of parallel loops: each line in one write.
void say(const char* text) {
  write_lines(" " + std::string(text) + "\n");
}

}  // namespace

double polint_scalar(std::span<const double> xa, std::span<const double> ya, double x) {
  const std::size_t n = xa.size();
  if (n == 0) return 0.0;
  Tableau t(n);
  return neville(xa.data(), n, ya.data(), 1, x, t.data());
}

void polint_mat_vals_scal_x(std::span<const double> xa, std::span<const double> ya, int m, double x,
                            std::span<double> out) {
  neville_sets(xa, ya, std::size_t(std::max(m, 0)), x, out);
}

std::vector<double> polint_mat_vals_scal_x(std::span<const double> xa, std::span<const double> ya,
                                           int m, double x) {
  std::vector<double> out(std::size_t(std::max(m, 0)));
  polint_mat_vals_scal_x(xa, ya, m, x, out);
  return out;
}

void polint_cube_vals_scal_x(std::span<const double> xa, std::span<const double> ya, int m1, int m2,
                             double x, std::span<double> out) {
  // With both data-set indices leading, the cube is m1 * m2 interleaved data sets.
  neville_sets(xa, ya, std::size_t(std::max(m1, 0)) * std::size_t(std::max(m2, 0)), x, out);
}

std::vector<double> polint_cube_vals_scal_x(std::span<const double> xa, std::span<const double> ya,
                                            int m1, int m2, double x) {
  std::vector<double> out(std::size_t(std::max(m1, 0)) * std::size_t(std::max(m2, 0)));
  polint_cube_vals_scal_x(xa, ya, m1, m2, x, out);
  return out;
}

std::vector<double> polint_vector(std::span<const double> xa, std::span<const double> ya,
                                  std::span<const double> x) {
  std::vector<double> out(x.size());
  const std::size_t n = xa.size();
  if (n == 0) return out;
  Tableau t(n);
  for (std::size_t k = 0; k < x.size(); ++k) {
    out[k] = neville(xa.data(), n, ya.data(), 1, x[k], t.data());
  }
  return out;
}

std::vector<double> polint_matrix(std::span<const double> xa, std::span<const double> ya,
                                  std::span<const double> x) {
  return polint_vector(xa, ya, x);
}

double blended_quadratic_interp(std::span<const double> xa, std::span<const double> ya, double x) {
  static const char* const kBadXa =
      "Error: Bad \"xa\" input in \"blended_quadratic_interp\" function.";
  const std::size_t n = std::min(xa.size(), ya.size());
  // Fewer than three points leave no quadratic to take; the three-point views would
  // reach outside the table.
  if (n < 3) {
    say(kBadXa);
    return 0.0;
  }
  std::size_t klo = 0;
  std::size_t khi = n - 1;
  while (khi - klo > 1) {
    const std::size_t k = (khi + klo) / 2;
    if (xa[k] > x) {
      khi = k;
    } else {
      klo = k;
    }
  }
  if (xa[khi] - xa[klo] == 0.0) {
    say(kBadXa);
    return 0.0;
  }
  if (klo == 0) return polint_scalar(xa.subspan(0, 3), ya.subspan(0, 3), x);
  if (khi == n - 1) return polint_scalar(xa.subspan(n - 3, 3), ya.subspan(n - 3, 3), x);
  const double y1 = polint_scalar(xa.subspan(klo - 1, 3), ya.subspan(klo - 1, 3), x);
  const double y2 = polint_scalar(xa.subspan(klo, 3), ya.subspan(klo, 3), x);
  const double cos_val = 0.5 * std::cos(kPi * (x - xa[klo]) / (xa[khi] - xa[klo])) + 0.5;
  return y1 * cos_val + y2 * (1.0 - cos_val);
}

double pspline(std::span<const double> xa_in, std::span<const double> ya_in, double x) {
  const int n = int(std::min(xa_in.size(), ya_in.size()));
  if (n < 3) return 0.0;
  // 1-based views keep the elimination readable against its derivation.
  const auto xa = [&](int i) { return xa_in[std::size_t(i - 1)]; };
  const auto ya = [&](int i) { return ya_in[std::size_t(i - 1)]; };
  std::vector<double> bw(std::size_t(n) + 1), cw(std::size_t(n) + 1), dw(std::size_t(n) + 1);
  double* b = bw.data();
  double* c = cw.data();
  double* d = dw.data();

  for (int i = 1; i <= n - 1; ++i) {
    c[i] = xa(i + 1) - xa(i);
    if (c[i] <= 0.0) {
      say("ERROR! Failure in periodic spline interpolation: x-values not in ascending order.");
      return 0.0;
    }
  }
  c[n] = c[1];
  for (int i = 2; i <= n - 1; ++i) {
    const int i1 = i - 1;
    d[i] = 3.0 * ((ya(i + 1) - ya(i)) / c[i] - (ya(i) - ya(i1)) / c[i1]);
    b[i] = 2.0 * (c[i1] + c[i]);
  }
  d[n] = 3.0 * ((ya(2) - ya(1)) / c[1] - (ya(n) - ya(n - 1)) / c[n - 1]);
  b[n] = 2.0 * (c[n - 1] + c[n]);

  // Cyclic tridiagonal system for the half second derivatives c(2..n), c(1) = c(n):
  // forward sweep, row n against row n-1, backward sweep, row n against row 2.
  double h = c[2];
  c[2] = (n == 3) ? c[1] + c[2] : c[1];
  double f;
  for (int i = 3; i <= n - 1; ++i) {
    f = -h / b[i - 1];
    b[i] = b[i] + f * h;
    d[i] = d[i] + f * d[i - 1];
    h = c[i];
    if (i == n - 1) {
      c[i] = c[i] + f * c[i - 1];
    } else {
      c[i] = f * c[i - 1];
    }
  }
  f = -h / b[n - 1];
  b[n] = b[n] + f * c[n - 1];
  d[n] = d[n] + f * d[n - 1];
  for (int i = n - 2; i >= 2; --i) {
    f = -(xa(i + 1) - xa(i)) / b[i + 1];
    c[i] = c[i] + f * c[i + 1];
    d[i] = d[i] + f * d[i + 1];
  }
  f = -c[1] / b[2];
  b[n] = b[n] + f * c[2];
  d[n] = d[n] + f * d[2];
  c[1] = d[n] / b[n];
  c[n] = d[n] / b[n];
  for (int i = n - 1; i >= 2; --i) {
    c[i] = (d[i] - c[i] * c[n]) / b[i];
    f = xa(i + 1) - xa(i);
    b[i] = (ya(i + 1) - ya(i)) / f - (c[i + 1] + 2.0 * c[i]) * f / 3.0;
    d[i] = (c[i + 1] - c[i]) / (3.0 * f);
  }
  f = xa(2) - xa(1);
  b[1] = (ya(2) - ya(1)) / f - (c[2] + 2.0 * c[1]) * f / 3.0;
  d[1] = (c[2] - c[1]) / (3.0 * f);
  b[n] = b[1];
  d[n] = d[1];

  if (x < xa(1)) return ya(1) + b[1] * (x - xa(1));
  if (!(x < xa(n))) return ya(n) + b[n] * (x - xa(n));  // also a NaN x
  int low = 1;
  int high = n;
  while (high > low + 1) {
    const int i = (high + low) / 2;
    if (x >= xa(i)) {
      low = i;
    } else {
      high = i;
    }
  }
  const double xx = x - xa(low);
  return ((d[low] * xx + c[low]) * xx + b[low]) * xx + ya(low);
}

double cspline(std::span<const double> xa_in, std::span<const double> ya_in, double x, double yp1,
               double ypn) {
  static const char* const kBadXa = "Error: Bad \"xa\" input in \"spline\" function.";
  const double natural = double(0.99e30f);
  const int n = int(std::min(xa_in.size(), ya_in.size()));
  // One point has no interval to bracket; the end conditions read two points per end.
  if (n < 2) {
    say(kBadXa);
    return 0.0;
  }
  const auto xa = [&](int i) { return xa_in[std::size_t(i - 1)]; };
  const auto ya = [&](int i) { return ya_in[std::size_t(i - 1)]; };
  std::vector<double> y2w(std::size_t(n) + 1), uw(std::size_t(n) + 1);
  double* y2a = y2w.data();
  double* u = uw.data();

  if (yp1 > natural) {
    y2a[1] = 0.0;
    u[1] = 0.0;
  } else {
    y2a[1] = -0.5;
    u[1] = (3.0 / (xa(2) - xa(1))) * ((ya(2) - ya(1)) / (xa(2) - xa(1)) - yp1);
  }
  for (int i = 2; i <= n - 1; ++i) {
    const double sig = (xa(i) - xa(i - 1)) / (xa(i + 1) - xa(i - 1));
    const double p = sig * y2a[i - 1] + 2.0;
    y2a[i] = (sig - 1.0) / p;
    u[i] = (6.0 *
                ((ya(i + 1) - ya(i)) / (xa(i + 1) - xa(i)) -
                 (ya(i) - ya(i - 1)) / (xa(i) - xa(i - 1))) /
                (xa(i + 1) - xa(i - 1)) -
            sig * u[i - 1]) /
           p;
  }
  double qn;
  double un;
  if (ypn > natural) {
    qn = 0.0;
    un = 0.0;
  } else {
    qn = 0.5;
    un = (3.0 / (xa(n) - xa(n - 1))) * (ypn - (ya(n) - ya(n - 1)) / (xa(n) - xa(n - 1)));
  }
  y2a[n] = (un - qn * u[n - 1]) / (qn * y2a[n - 1] + 1.0);
  for (int k = n - 1; k >= 1; --k) y2a[k] = y2a[k] * y2a[k + 1] + u[k];

  int klo = 1;
  int khi = n;
  while (khi - klo > 1) {
    const int k = (khi + klo) / 2;
    if (xa(k) > x) {
      khi = k;
    } else {
      klo = k;
    }
  }
  const double h = xa(khi) - xa(klo);
  if (h == 0.0) {
    say(kBadXa);
    return 0.0;
  }
  const double a = (xa(khi) - x) / h;
  const double b = (x - xa(klo)) / h;
  return a * ya(klo) + b * ya(khi) +
         (a * (a * a - 1.0) * y2a[klo] + b * (b * b - 1.0) * y2a[khi]) * (h * h) / 6.0;
}

double interp(std::span<const double> xa, std::span<const double> ya, double x, bool periodic) {
  if (periodic) return pspline(xa, ya, x);
  return cspline(xa, ya, x, 2.0e30, 2.0e30);
}

double ratint(std::span<const double> xa_in, std::span<const double> ya_in, double x) {
  const int n = int(std::min(xa_in.size(), ya_in.size()));
  if (n < 1) return 0.0;
  const double shift = double(1e-11f);
  const auto xa = [&](int i) { return xa_in[std::size_t(i - 1)]; };
  const auto ya = [&](int i) { return ya_in[std::size_t(i - 1)]; };
  std::vector<double> cw(std::size_t(n) + 1), dw(std::size_t(n) + 1);
  double* c = cw.data();
  double* d = dw.data();

  int ns = 1;
  double hh = std::abs(x - xa(1));
  for (int i = 1; i <= n; ++i) {
    const double h = std::abs(x - xa(i));
    if (h == 0.0) return ya(i);
    if (h < hh) {
      ns = i;
      hh = h;
    }
    c[i] = ya(i);
    d[i] = ya(i) + shift;
  }
  double y = ya(ns);
  ns = ns - 1;
  for (int m = 1; m <= n - 1; ++m) {
    for (int i = 1; i <= n - m; ++i) {
      const double w = c[i + 1] - d[i];
      const double h = xa(i + m) - x;
      const double t = (xa(i) - x) * d[i] / h;
      double dd = t - c[i + 1];
      if (dd == 0.0) {
        // The rational function has a pole at x (or the tableau degenerates): the
        // polynomial through the same points is the usable alternative.
        say("Failure in interpolation routine \"ratint\". Attempting to use alternative "
            "method");
        return polint_scalar(xa_in.subspan(0, std::size_t(n)), ya_in.subspan(0, std::size_t(n)), x);
      }
      dd = w / dd;
      d[i] = c[i + 1] * dd;
      c[i] = t * dd;
    }
    double dy;
    if (2 * ns < n - m) {
      dy = c[ns + 1];
    } else {
      dy = d[ns];
      ns = ns - 1;
    }
    y = y + dy;
  }
  return y;
}

}  // namespace dorun
