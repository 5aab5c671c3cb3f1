// SPDX-License-Identifier: GPL-2.0-or-later
// Interpolation: Neville forms (exactness, bit-identity between forms), blended quadratics,
// splines and rational interpolation against hand-computed values.
#include "numerics/interpolation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/gll.hpp"

namespace dorun {
namespace {

using V = std::vector<double>;

TEST(Neville, TableauValuesAndSmallTables) {
  EXPECT_EQ(polint_scalar(V{-1, 0, 1}, V{1, 0, 1}, 0.5), 0.25);
  EXPECT_EQ(polint_scalar(V{2.0}, V{7.0}, -40.0), 7.0);
  EXPECT_DOUBLE_EQ(polint_scalar(V{0, 1}, V{1, 3}, 5.0), 11.0);  // line, extrapolated
  EXPECT_EQ(polint_mat_vals_scal_x(V{-1, 0, 1}, V{1, 0, 0, 1, 1, 2}, 2, 0.5), (V{0.25, 1.5}));
  EXPECT_TRUE(polint_mat_vals_scal_x(V{-1, 0, 1}, V{}, 0, 0.5).empty());
  EXPECT_TRUE(polint_cube_vals_scal_x(V{-1, 0, 1}, V{}, 0, 3, 0.5).empty());
  // Longer value arrays contribute nothing beyond N.
  EXPECT_EQ(polint_scalar(V{-1, 0, 1}, V{1, 0, 1, 99}, 0.5), 0.25);
}

TEST(Neville, TemporalWeightsOfFourLevels) {
  V id(16, 0.0);
  for (int i = 0; i < 4; ++i) id[i + 4 * i] = 1.0;
  const V xa{-3, -2, -1, 0};
  const V half = polint_mat_vals_scal_x(xa, id, 4, 0.5);
  const V one = polint_mat_vals_scal_x(xa, id, 4, 1.0);
  const V wh{-5.0 / 16, 21.0 / 16, -35.0 / 16, 35.0 / 16};
  const V w1{-1, 4, -6, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(half[i], wh[i], 1e-14);
    EXPECT_NEAR(one[i], w1[i], 1e-14);
  }
}

TEST(Neville, ReproducesPolynomialsOnGllNodes) {
  for (int q : {2, 3, 5, 9, 16}) {
    V xi(q), wi(q), dij(std::size_t(q) * q);
    get_gll_pts(xi, wi, dij);
    V ya(q);
    const auto poly = [q](double x) {
      double s = 0;
      for (int k = 0; k < q; ++k) s = s * x + (k % 3 - 1.0) / (k + 1);
      return s;  // degree q - 1
    };
    for (int k = 0; k < q; ++k) ya[k] = poly(xi[k]);
    // Aitken's arrangement loses accuracy with the degree, the more so outside the
    // table; the bounds are what double precision gives for these degrees.
    for (double x : {-1.0, -0.71, 0.0, 0.33, 1.0}) {
      EXPECT_NEAR(polint_scalar(xi, ya, x), poly(x), 1e-9 * (1 + std::abs(poly(x))))
          << q << " " << x;
    }
    if (q <= 9) {
      for (double x : {-1.3, 1.5}) {
        EXPECT_NEAR(polint_scalar(xi, ya, x), poly(x), 1e-10 * (1 + std::abs(poly(x))));
      }
    }
  }
}

TEST(Neville, ArrayFormsAreBitIdenticalToScalar) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 6, m1 = 3, m2 = 4;
  V xa{-1, -0.6, -0.1, 0.3, 0.8, 1.1};
  V cube(std::size_t(m1) * m2 * n);
  for (double& v : cube) v = u(gen);
  const double x = 0.4173;
  const V face = polint_cube_vals_scal_x(xa, cube, m1, m2, x);
  const V rows = polint_mat_vals_scal_x(xa, cube, m1 * m2, x);
  for (int a = 0; a < m1; ++a) {
    for (int b = 0; b < m2; ++b) {
      V line(n);
      for (int k = 0; k < n; ++k) line[k] = cube[a + m1 * (b + m2 * k)];
      const double s = polint_scalar(xa, line, x);
      EXPECT_EQ(face[a + m1 * b], s);
      EXPECT_EQ(rows[a + m1 * b], s);
    }
  }
  V pts(11);
  for (double& p : pts) p = 2 * u(gen);
  const V ya(cube.begin(), cube.begin() + n);
  const V vec = polint_vector(xa, ya, pts);
  const V mat = polint_matrix(xa, ya, pts);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    EXPECT_EQ(vec[k], polint_scalar(xa, ya, pts[k]));
    EXPECT_EQ(mat[k], vec[k]);
  }
  EXPECT_TRUE(polint_vector(xa, ya, V{}).empty());
  // The in-place column equals the full square tableau bit for bit, on the stack path
  // and on the heap path of long tables.
  for (int big : {7, 80}) {
    V xb(big), yb(big);
    for (int k = 0; k < big; ++k) {
      xb[k] = -std::cos(3.141592653589793 * k / (big - 1));
      yb[k] = u(gen);
    }
    std::vector<V> t(big, V(big));
    for (int k = 0; k < big; ++k) t[k][0] = yb[k];
    const double xe = 0.3;
    for (int j = 0; j < big - 1; ++j) {
      const double xs = xe - xb[j];
      for (int i = j + 1; i < big; ++i) {
        t[i][j + 1] = (t[i][j] * xs - t[j][j] * (xe - xb[i])) / (xb[i] - xb[j]);
      }
    }
    EXPECT_EQ(polint_scalar(xb, yb, xe), t[big - 1][big - 1]) << big;
  }
}

TEST(BlendedQuadratic, ReproducesQuadraticsAndHitsNodes) {
  const V xa{0, 0.5, 1.5, 2, 3.5, 4};
  V ya(6);
  const auto q = [](double x) { return 2 * x * x - x + 0.25; };
  for (int i = 0; i < 6; ++i) ya[i] = q(xa[i]);
  for (double x : {-1.0, 0.2, 0.7, 1.7, 2.9, 3.9, 4.0, 5.0}) {
    EXPECT_NEAR(blended_quadratic_interp(xa, ya, x), q(x), 1e-12) << x;
  }
  V yb{1, -2, 0.5, 3, 3, -1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(blended_quadratic_interp(xa, yb, xa[i]), yb[i], 1e-13);
  // Three points: the single quadratic.
  EXPECT_EQ(blended_quadratic_interp(V{0, 1, 3}, V{1, 2, 0}, 2.2),
            polint_scalar(V{0, 1, 3}, V{1, 2, 0}, 2.2));
}

TEST(BlendedQuadratic, BadTablesReportAndGiveZero) {
  const std::string msg = " Error: Bad \"xa\" input in \"blended_quadratic_interp\" function.\n";
  for (const auto& [xa, x] : std::vector<std::pair<V, double>>{
           {V{1, 1, 2, 3}, 0.5}, {V{0, 1, 2, 2}, 2.5}, {V{1}, 1.0}, {V{0, 1}, 0.5}, {V{}, 0.0}}) {
    const V ya(xa.size(), 1.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(blended_quadratic_interp(xa, ya, x), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), msg);
  }
}

struct SplineCase {
  V xa, ya;
  std::vector<std::pair<double, double>> at;  // (x, expected)
};

TEST(Spline, PeriodicValues) {
  const std::vector<SplineCase> cases{
      {{0, 1, 2, 3, 4},
       {0, 1, 0, -1, 0},
       {{0.5, 0.6875},
        {1.5, 0.6875},
        {2.5, -0.6875},
        {3.5, -0.6875},
        {1, 1},
        {0, 0},
        {4, 0},
        {-1, -1.5},
        {5, 1.5}}},
      {{0, 1, 2, 3}, {1, 0, 0, 1}, {{0.5, 0.625}, {2.5, 0.625}, {1.5, -0.25}, {-1, 1}, {4, 1}}},
      {{0, 1, 3, 4},
       {0, 2, 1, 0},
       {{0.5, 0.86875}, {2, 2.4}, {3.5, 0.18125}, {-1, -0.75}, {5, 0.75}}},
      {{0, 1, 3}, {0, 1, 0}, {{0.5, 0.5}, {2, 0.5}, {-1, -0.5}, {4, 0.5}}},
      {{0, 1, 2, 5}, {2, 2, 2, 2}, {{-3, 2}, {1.5, 2}, {9, 2}}},
  };
  for (const auto& c : cases) {
    for (const auto& [x, want] : c.at) EXPECT_NEAR(pspline(c.xa, c.ya, x), want, 1e-13) << x;
  }
  EXPECT_EQ(pspline(V{0, 1}, V{1, 2}, 0.5), 0.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(pspline(V{0, 1, 1, 2}, V{0, 1, 2, 0}, 0.5), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " ERROR! Failure in periodic spline interpolation: x-values not in ascending "
            "order.\n");
}

TEST(Spline, PeriodicMatchesSmoothPeriodicFunction) {
  // A periodic spline of sin converges at fourth order and is C2 across the period end.
  const double two_pi = 2 * 3.141592653589793;
  std::vector<double> err;
  for (int n : {17, 33}) {
    V xa(n), ya(n);
    for (int i = 0; i < n; ++i) {
      const double t = two_pi * i / (n - 1);
      xa[i] = t + 0.3 * std::sin(t);  // smoothly unequal spacing
      ya[i] = std::sin(xa[i]);
    }
    xa[n - 1] = two_pi;
    ya[n - 1] = ya[0];
    double e = 0;
    for (double x = 0; x < two_pi; x += 0.01)
      e = std::max(e, std::abs(pspline(xa, ya, x) - std::sin(x)));
    err.push_back(e);
  }
  EXPECT_LT(err[1], err[0] / 10);
}

TEST(Spline, EndSlopeAndNaturalValues) {
  const V xa{0, 1, 2}, ya{0, 1, 0};
  EXPECT_NEAR(interp(xa, ya, 0.5), 0.6875, 1e-15);
  EXPECT_EQ(interp(xa, ya, 1.0), 1.0);
  EXPECT_EQ(interp(xa, ya, 2.0), 0.0);
  EXPECT_NEAR(interp(xa, ya, -1.0), -1.0, 1e-15);
  EXPECT_NEAR(interp(xa, ya, 3.0), -1.0, 1e-15);
  EXPECT_EQ(interp(xa, ya, 0.3, false), interp(xa, ya, 0.3));
  EXPECT_NEAR(cspline(xa, ya, 0.5, 0.0, 0.0), 0.5, 1e-15);
  EXPECT_NEAR(interp(V{0, 1}, V{0, 2}, 0.25), 0.5, 1e-15);
  // 1e30 is natural; 9.9e29 (below the single-precision threshold) is a slope.
  EXPECT_EQ(cspline(xa, ya, 0.5, 1e30, 1e30), interp(xa, ya, 0.5));
  EXPECT_NE(cspline(xa, ya, 0.5, 9.9e29, 1e30), interp(xa, ya, 0.5));
  EXPECT_EQ(interp(xa, ya, 0.5, true), pspline(xa, ya, 0.5));
  for (const V& bad : {V{1, 1}, V{1}}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(interp(bad, V(bad.size(), 1.0), 0.5), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Error: Bad \"xa\" input in \"spline\" function.\n");
  }
}

TEST(Rational, ValuesAndFallback) {
  EXPECT_NEAR(ratint(V{0, 1}, V{1, 3}, 0.5), 1.5, 1e-10);
  EXPECT_NEAR(ratint(V{1, 2, 3}, V{1, 0.5, 1.0 / 3}, 1.5), 2.0 / 3, 1e-10);
  EXPECT_NEAR(ratint(V{0, 1, 2, 3}, V{1, 0.5, 0.2, 0.1}, 0.5), 0.8, 1e-10);
  EXPECT_EQ(ratint(V{1, 2, 2}, V{4, 5, 6}, 2.0), 5.0);
  EXPECT_EQ(ratint(V{1}, V{4}, 9.0), 4.0);
  // A zero denominator: the message, then the polynomial through the points, not a
  // made-up huge value.
  const double s = double(1e-11f);
  const V xa{1, 2, 3}, ya{-s, 0, 1};
  testing::internal::CaptureStdout();
  const double r = ratint(xa, ya, 1.5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Failure in interpolation routine \"ratint\". Attempting to use alternative "
            "method\n");
  EXPECT_EQ(r, polint_scalar(xa, ya, 1.5));
}

}  // namespace
}  // namespace dorun
