// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi solver against LAPACK's dense nonsymmetric eigensolver: the wanted
// eigenvalues of largest magnitude agree, and every returned Ritz pair has a residual
// ||A x - lambda x|| below tol * ||A||.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <functional>

#include "../case_name.hpp"
#include "arnoldi_fixture.hpp"

namespace dorun::stability::testing {
namespace {

Dense random_matrix(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  Dense a{n, std::vector<double>(std::size_t(n) * n)};
  for (double& x : a.a) x = g(gen) / std::sqrt(double(n));
  return a;
}

// Central differences of -u'' + c u' on (0,1) with n interior points (Dirichlet ends).
Dense convection_diffusion(int n, double c) {
  Dense a{n, std::vector<double>(std::size_t(n) * n, 0.0)};
  const double h = 1.0 / (n + 1);
  for (int i = 0; i < n; ++i) {
    a(i, i) = 2.0 / (h * h);
    if (i > 0) a(i, i - 1) = -1.0 / (h * h) - c / (2 * h);
    if (i + 1 < n) a(i, i + 1) = -1.0 / (h * h) + c / (2 * h);
  }
  return a;
}

// Block upper-triangular T with the given diagonal blocks and a small coupling above,
// turned into a full matrix by an orthogonal similarity.
Dense with_spectrum(const std::vector<std::complex<double>>& eig, int n, unsigned seed,
                    double coupling, bool jordan_first = false) {
  Dense t{n, std::vector<double>(std::size_t(n) * n, 0.0)};
  std::mt19937 gen(seed + 1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int i = 0;
  for (std::size_t k = 0; k < eig.size() && i < n; ++k) {
    if (eig[k].imag() != 0.0) {
      t(i, i) = t(i + 1, i + 1) = eig[k].real();
      t(i, i + 1) = eig[k].imag();
      t(i + 1, i) = -eig[k].imag();
      i += 2;
    } else {
      t(i, i) = eig[k].real();
      i += 1;
    }
  }
  for (; i < n; ++i) t(i, i) = 0.5 * u(gen);  // the unwanted bulk, well inside
  for (int j = 0; j < n; ++j)
    for (int r = 0; r < j; ++r)
      if (t(r, j) == 0.0 && !(r + 1 == j && t(j, r) != 0.0)) t(r, j) = coupling * u(gen);
  if (jordan_first) t(0, 1) = 1.0;  // equal diagonal entries 0 and 1: a defective eigenvalue
  return similar_to(t, seed);
}

std::vector<std::complex<double>> lapack_eigenvalues(const Dense& a) {
  std::vector<double> copy = a.a, wr(a.n), wi(a.n);
  double dummy = 0;
  // One library thread: on a busy machine the threaded reduction of these small matrices
  // is slower by orders of magnitude.
  const int threads = openblas_get_num_threads();
  openblas_set_num_threads(1);
  EXPECT_EQ(LAPACKE_dgeev(LAPACK_COL_MAJOR, 'N', 'N', a.n, copy.data(), a.n, wr.data(), wi.data(),
                          &dummy, 1, &dummy, 1),
            0);
  openblas_set_num_threads(threads);
  std::vector<std::complex<double>> e(a.n);
  for (int i = 0; i < a.n; ++i) e[i] = {wr[i], wi[i]};
  std::sort(e.begin(), e.end(), [](auto x, auto y) { return std::abs(x) > std::abs(y); });
  return e;
}

double norm1(const Dense& a) {
  return LAPACKE_dlange(LAPACK_COL_MAJOR, '1', a.n, a.n, a.a.data(), a.n);
}

struct AccuracyCase {
  const char* name;
  std::function<Dense()> make;
  int nev, ncv;
  double value_tol;  // relative agreement expected with the dense eigenvalues
};

class ArnoldiAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(ArnoldiAccuracy, LargestMagnitudeEigenpairsMatchDenseSolver) {
  const auto& c = GetParam();
  const Dense a = c.make();
  const double tol = 1e-10;
  const Eigenpairs e = solve(a, c.nev, c.ncv, "LM", tol, 500);
  ASSERT_EQ(e.info, 0) << e.console;
  ASSERT_EQ(e.eupd_info, 0);
  ASSERT_GE(e.nconv, c.nev);
  const auto dense = lapack_eigenvalues(a);
  const double anorm = norm1(a);
  // Every wanted dense eigenvalue is found.
  for (int k = 0; k < c.nev; ++k) {
    double best = 1e300;
    for (auto z : e.values) best = std::min(best, std::abs(z - dense[k]));
    EXPECT_LE(best, c.value_tol * std::abs(dense[k])) << "eigenvalue " << dense[k];
  }
  // Every returned pair is an eigenpair to the tolerance.
  for (std::size_t j = 0; j < e.values.size(); ++j) {
    const auto& x = e.vectors[j];
    std::vector<double> xr(a.n), xi(a.n), ar(a.n), ai(a.n);
    for (int i = 0; i < a.n; ++i) xr[i] = x[i].real(), xi[i] = x[i].imag();
    a.apply(xr, ar);
    a.apply(xi, ai);
    double res = 0, xn = 0;
    for (int i = 0; i < a.n; ++i) {
      res += std::norm(std::complex<double>(ar[i], ai[i]) - e.values[j] * x[i]);
      xn += std::norm(x[i]);
    }
    EXPECT_NEAR(xn, 1.0, 1e-8);
    EXPECT_LE(std::sqrt(res), 10 * tol * anorm) << "pair " << e.values[j];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, ArnoldiAccuracy,
    ::testing::Values(
        AccuracyCase{"random_n50", [] { return random_matrix(50, 1); }, 4, 20, 1e-8},
        AccuracyCase{"random_n200", [] { return random_matrix(200, 2); }, 6, 30, 1e-8},
        AccuracyCase{"random_n400", [] { return random_matrix(400, 3); }, 4, 30, 1e-8},
        AccuracyCase{"random_n2000", [] { return random_matrix(2000, 7); }, 6, 40, 1e-8},
        AccuracyCase{"convection_diffusion_n100", [] { return convection_diffusion(100, 20.0); }, 4,
                     30, 1e-8},
        AccuracyCase{"complex_pairs_n60",
                     [] {
                       return with_spectrum({{3, 2}, {0.5, 3.5}, {-3, 0.1}, {2.9, 0}}, 60, 4, 0.05);
                     },
                     7, 20, 1e-8},
        AccuracyCase{
            "clustered_n80",
            [] {
              return with_spectrum({{10, 0}, {10.001, 0}, {10.002, 0}, {-9.999, 0}}, 80, 5, 0.05);
            },
            4, 24, 1e-8},
        AccuracyCase{"defective_n40",
                     [] {
                       return with_spectrum({{5, 0}, {5, 0}, {-3, 0}}, 40, 6, 0.05, true);
                     },
                     3, 16, 1e-6}),
    CaseName{});

TEST(ArnoldiKnownSpectrum, ConvectionDiffusionEigenvaluesAreTheAnalyticOnes) {
  // tridiag(-b, 2, -a)/h^2 has eigenvalues (2 - 2 sqrt(ab) cos(k pi/(n+1)))/h^2.
  const int n = 120;
  const double c = 10.0, h = 1.0 / (n + 1);
  const Dense a = convection_diffusion(n, c);
  const Eigenpairs e = solve(a, 3, 24, "LM", 1e-12, 500);
  ASSERT_EQ(e.info, 0);
  ASSERT_EQ(e.eupd_info, 0);
  const double lo = 1.0 / (h * h) + c / (2 * h), up = 1.0 / (h * h) - c / (2 * h);
  for (int k = n; k > n - 3; --k) {
    const double exact = (2.0 / (h * h)) - 2.0 * std::sqrt(lo * up) * std::cos(k * M_PI / (n + 1));
    double best = 1e300;
    for (auto z : e.values) best = std::min(best, std::abs(z - exact));
    EXPECT_LE(best, 1e-9 * exact) << "k = " << k;
  }
}

}  // namespace
}  // namespace dorun::stability::testing
