// SPDX-License-Identifier: GPL-2.0-or-later
// Gauss–Lobatto–Legendre basis: exact small cases, polynomial exactness of quadrature and
// differentiation, spectral convergence, and the Jacobi polynomial identities.
#include "numerics/gll.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace dorun {
namespace {

struct Basis {
  std::vector<double> xi, wi, dij;
  explicit Basis(int q) : xi(q), wi(q), dij(std::size_t(q) * q) { get_gll_pts(xi, wi, dij); }
  double d(int i, int j) const { return dij[std::size_t(i) * xi.size() + j]; }
};

TEST(Gll, SmallOrdersMatchExactValues) {
  {
    Basis b(2);
    EXPECT_EQ(b.xi, (std::vector<double>{-1, 1}));
    EXPECT_EQ(b.wi, (std::vector<double>{1, 1}));
    EXPECT_EQ(b.dij, (std::vector<double>{-0.5, 0.5, -0.5, 0.5}));
  }
  {
    Basis b(3);
    EXPECT_EQ(b.xi, (std::vector<double>{-1, 0, 1}));
    const std::vector<double> w{1.0 / 3, 4.0 / 3, 1.0 / 3};
    const std::vector<double> d{-1.5, 2, -0.5, -0.5, 0, 0.5, 0.5, -2, 1.5};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.wi[i], w[i], 1e-15);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(b.dij[i], d[i], 1e-15);
  }
  {
    Basis b(4);
    EXPECT_EQ(b.xi[1], -0.447213595499958);
    EXPECT_EQ(b.xi[2], 0.447213595499958);
    const std::vector<double> w{1.0 / 6, 5.0 / 6, 5.0 / 6, 1.0 / 6};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.wi[i], w[i], 1e-14);
    EXPECT_EQ(b.d(0, 0), -3.0);
    EXPECT_EQ(b.d(3, 3), 3.0);
    EXPECT_EQ(b.d(1, 1), 0.0);
  }
  {
    Basis b(5);
    const double x = std::sqrt(3.0 / 7.0);
    EXPECT_NEAR(b.xi[3], x, 2e-16);
    EXPECT_EQ(b.xi[2], 0.0);
    const std::vector<double> w{0.1, 49.0 / 90, 32.0 / 45, 49.0 / 90, 0.1};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(b.wi[i], w[i], 1e-14);
    EXPECT_EQ(b.d(0, 0), -5.0);
    EXPECT_EQ(b.d(4, 4), 5.0);
    EXPECT_EQ(b.d(2, 2), 0.0);
  }
}

TEST(Gll, PointsAscendAntisymmetricWeightsSumToTwo) {
  for (int q = 2; q <= 40; ++q) {
    Basis b(q);
    EXPECT_EQ(b.xi.front(), -1.0);
    EXPECT_EQ(b.xi.back(), 1.0);
    double sum = 0;
    for (int i = 0; i < q; ++i) {
      EXPECT_EQ(b.xi[q - 1 - i], -b.xi[i]) << "q=" << q;
      if (i > 0) {
        EXPECT_LT(b.xi[i - 1], b.xi[i]) << "q=" << q;
      }
      EXPECT_GT(b.wi[i], 0.0);
      EXPECT_EQ(b.wi[i], b.wi[q - 1 - i]) << "q=" << q;
      sum += b.wi[i];
    }
    EXPECT_NEAR(sum, 2.0, 1e-13);
    // Interior nodes are the roots of P'_{Q-1}.
    for (int i = 1; i < q - 1; ++i) EXPECT_NEAR(dpdx_00(q - 1, b.xi[i]), 0.0, 1e-9 * q * q);
  }
}

// Integrate the Legendre polynomials themselves: int P_k = 2 for k = 0, else 0. This is
// well conditioned for every degree, unlike monomials.
TEST(Gll, QuadratureExactToDegree2QMinus3ButNot2QMinus2) {
  for (int q = 2; q <= 20; ++q) {
    Basis b(q);
    for (int k = 0; k <= 2 * q - 3; ++k) {
      double s = 0;
      for (int i = 0; i < q; ++i) s += b.wi[i] * p_00(k, b.xi[i]);
      EXPECT_NEAR(s, k == 0 ? 2.0 : 0.0, 1e-13) << "q=" << q << " k=" << k;
    }
    // Degree 2Q - 2 is where Lobatto quadrature stops being exact (P_{Q-1}^2 has a
    // non-zero error), so the test would notice a rule of lower order.
    double s = 0;
    for (int i = 0; i < q; ++i) s += b.wi[i] * p_00(q - 1, b.xi[i]) * p_00(q - 1, b.xi[i]);
    EXPECT_GT(std::abs(s - 2.0 / (2 * q - 1)), 1e-3) << "q=" << q;
  }
}

TEST(Gll, DifferentiationExactForDegreeQMinus1) {
  for (int q = 2; q <= 20; ++q) {
    Basis b(q);
    for (int k = 0; k <= q - 1; ++k) {
      for (int i = 0; i < q; ++i) {
        double du = 0;
        for (int j = 0; j < q; ++j) du += b.d(i, j) * p_00(k, b.xi[j]);
        const double exact = dpdx_00(k, b.xi[i]);
        EXPECT_NEAR(du, exact, 1e-12 * (1 + std::abs(exact)) * q * q) << q << " " << k;
      }
    }
    // The monomial x^(Q-1) as the edge cases name it.
    for (int i = 0; i < q; ++i) {
      double du = 0;
      for (int j = 0; j < q; ++j) du += b.d(i, j) * std::pow(b.xi[j], q - 1);
      EXPECT_NEAR(du, (q - 1) * std::pow(b.xi[i], q - 2), 1e-11 * q * q);
    }
  }
}

TEST(Gll, SpectralConvergenceOfDerivativeAndIntegral) {
  // f = exp(sin(2x)) is analytic: errors must fall faster than any power of 1/Q.
  const auto f = [](double x) { return std::exp(std::sin(2 * x)); };
  const auto df = [](double x) { return 2 * std::cos(2 * x) * std::exp(std::sin(2 * x)); };
  // Reference integral from a much finer rule (itself converged to rounding).
  Basis fine(60);
  double ref = 0;
  for (int i = 0; i < 60; ++i) ref += fine.wi[i] * f(fine.xi[i]);
  std::vector<double> derr, ierr;
  for (int q : {6, 12, 18, 30}) {
    Basis b(q);
    double e = 0, s = 0;
    for (int i = 0; i < q; ++i) {
      double du = 0;
      for (int j = 0; j < q; ++j) du += b.d(i, j) * f(b.xi[j]);
      e = std::max(e, std::abs(du - df(b.xi[i])));
      s += b.wi[i] * f(b.xi[i]);
    }
    derr.push_back(e);
    ierr.push_back(std::abs(s - ref));
  }
  EXPECT_LT(derr[1], 1e-2 * derr[0]);
  EXPECT_LT(derr[2], 1e-2 * derr[1]);
  EXPECT_LT(derr[3], 1e-10);  // rounding floor grows like Q^2 eps
  EXPECT_LT(ierr[1], 1e-3 * ierr[0]);
  EXPECT_LT(ierr[2], 1e-13);
}

TEST(Gll, ManyPointsConvergeWithoutWarning) {
  testing::internal::CaptureStdout();
  for (int q : {50, 101, 300}) {
    Basis b(q);
    double sum = 0;
    for (double w : b.wi) sum += w;
    EXPECT_NEAR(sum, 2.0, 1e-11);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Jacobi, KnownValuesAndIdentities) {
  for (double x : {-1.0, -0.3, 0.0, 0.7, 1.0}) {
    EXPECT_EQ(p_00(0, x), 1.0);
    EXPECT_EQ(p(0, x, 0.5, 2.5), 1.0);
    EXPECT_EQ(dpdx(0, x, 1, 1), 0.0);
    EXPECT_EQ(dpdx_00(0, x), 0.0);
    EXPECT_EQ(dpdx_11(0, x), 0.0);
    EXPECT_NEAR(p_00(2, x), (3 * x * x - 1) / 2, 1e-15);
    EXPECT_EQ(dpdx_00(1, x), 1.0);
    EXPECT_NEAR(dpdx_00(2, x), 3 * x, 1e-15);
    EXPECT_EQ(dpdx_11(1, x), 2.0);
    for (int m = 0; m <= 12; ++m) {
      EXPECT_NEAR(p(m, x, 0, 0), p_00(m, x), 1e-13);
      EXPECT_NEAR(p(m, x, 1, 1), p_11(m, x), 1e-12);
      EXPECT_NEAR(p(m, x, 2, 2), p_22(m, x), 1e-11);
      EXPECT_NEAR(dpdx(m, x, 0, 0), dpdx_00(m, x), 1e-12);
      EXPECT_NEAR(dpdx(m, x, 1, 1), dpdx_11(m, x), 1e-11);
    }
  }
  for (int m = 0; m <= 15; ++m) {
    EXPECT_NEAR(p_00(m, 1.0), 1.0, 1e-14);
    EXPECT_NEAR(p_00(m, -1.0), m % 2 ? -1.0 : 1.0, 1e-14);
    EXPECT_NEAR(p_11(m, 1.0), m + 1.0, 1e-12);
    EXPECT_NEAR(p_22(m, 1.0), (m + 1.0) * (m + 2.0) / 2, 1e-11);
    // Non-symmetric parameters: P_m^(a,b)(1) = binomial(m + a, m).
    double binom = 1;
    for (int k = 1; k <= m; ++k) binom *= (k + 1.5) / k;
    EXPECT_NEAR(p(m, 1.0, 1.5, 0.5), binom, 1e-12 * binom);
  }
  // The derivative identity against a central difference.
  const double h = 1e-6;
  for (int m = 1; m <= 8; ++m) {
    const double x = 0.37;
    const double fd = (p(m, x + h, 0.5, 1.5) - p(m, x - h, 0.5, 1.5)) / (2 * h);
    EXPECT_NEAR(dpdx(m, x, 0.5, 1.5), fd, 1e-6 * (1 + std::abs(fd)));
  }
}

}  // namespace
}  // namespace dorun
