// SPDX-License-Identifier: GPL-2.0-or-later
// The complex branch of the Arnoldi solver on a non-Hermitian complex matrix with known
// eigenvalues: A = Q T Q^H with T upper triangular (diagonal lambda_k = (1 + k/10) e^{0.7 i k},
// the strict upper part dense) and Q a Householder reflector, so A is far from normal and
// its eigenvalues are exactly the diagonal of T. The wanted eigenvalues come out to
// round-off for several criteria, each Ritz vector satisfies A z = lambda z to round-off,
// Schur vectors are orthonormal and span an invariant subspace, shift-invert mode finds
// the eigenvalues nearest the shift, and bad arguments get their codes.
#include "stability/arnoldi_complex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stability/lapack_f77.hpp"

namespace dorun::stability {
namespace {

constexpr int kN = 30;

struct TestMatrix {
  std::vector<Complex> a;  // column-major kN x kN
  std::vector<Complex> lambda;
};

TestMatrix make_matrix() {
  TestMatrix m;
  std::vector<Complex> t(std::size_t(kN) * kN, 0.0), u(kN);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24) - 0.5;
  };
  for (int k = 0; k < kN; ++k) {
    const double r = 1.0 + 0.1 * (k + 1);
    m.lambda.push_back(std::polar(r, 0.7 * (k + 1)));
    t[k + std::size_t(k) * kN] = m.lambda.back();
    for (int i = 0; i < k; ++i) t[i + std::size_t(k) * kN] = Complex(next(), next());
    u[k] = Complex(next(), next());
  }
  double uu = 0;
  for (const Complex& x : u) uu += std::norm(x);
  // Q = I - 2 u u^H / (u^H u), unitary and Hermitian; A = Q T Q.
  auto q = [&](int i, int j) { return (i == j ? 1.0 : 0.0) - 2.0 * u[i] * std::conj(u[j]) / uu; };
  std::vector<Complex> qt(std::size_t(kN) * kN, 0.0);
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i)
      for (int k = 0; k < kN; ++k)
        qt[i + std::size_t(j) * kN] += q(i, k) * t[k + std::size_t(j) * kN];
  m.a.assign(std::size_t(kN) * kN, 0.0);
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i)
      for (int k = 0; k < kN; ++k)
        m.a[i + std::size_t(j) * kN] += qt[i + std::size_t(k) * kN] * q(k, j);
  return m;
}

void apply(const std::vector<Complex>& a, const Complex* x, Complex* y) {
  for (int i = 0; i < kN; ++i) {
    Complex s = 0.0;
    for (int j = 0; j < kN; ++j) s += a[i + std::size_t(j) * kN] * x[j];
    y[i] = s;
  }
}

// One run of the solver with operator `op` and its extraction.
struct ComplexRun {
  int nev, ncv, mode = 1;
  std::string which;
  ArpackState state;
  std::vector<Complex> resid, v, workd, workl, workev, d, z;
  std::vector<double> rwork;
  std::vector<Logical> select;
  std::array<std::int32_t, 11> iparam{};
  std::array<std::int32_t, 14> ipntr{};
  double tol = 0.0;
  int info = 0;

  ComplexRun(int nev_, int ncv_, std::string which_) : nev(nev_), ncv(ncv_), which(which_) {
    resid.assign(kN, 0.0);
    v.assign(std::size_t(kN) * ncv, 0.0);
    workd.assign(3 * kN, 0.0);
    workl.assign(std::size_t(3 * ncv * ncv + 5 * ncv), 0.0);
    workev.assign(2 * ncv, 0.0);
    rwork.assign(ncv, 0.0);
    select.assign(ncv, false);
    d.assign(nev, 0.0);
    z.assign(std::size_t(kN) * nev, 0.0);
  }
  void iterate(const std::function<void(const Complex*, Complex*)>& op) {
    iparam[0] = 1;
    iparam[2] = 500;
    iparam[6] = mode;
    int ido = 0;
    for (int calls = 0; calls < 100000; ++calls) {
      znaupd(state, ido, 'I', kN, which.c_str(), nev, tol, resid, ncv, v, kN, iparam, ipntr, workd,
             workl, rwork, info);
      if (ido != -1 && ido != 1) break;
      op(&workd[ipntr[0] - 1], &workd[ipntr[1] - 1]);
    }
  }
  int extract(bool rvec, char howmny, Complex sigma = 0.0) {
    return zneupd(rvec, howmny, select, d, z.data(), kN, sigma, workev, 'I', kN, which.c_str(), nev,
                  tol, resid, ncv, v.data(), kN, iparam, ipntr, workd, workl, rwork);
  }
};

// The exact eigenvalues the criterion wants, most wanted first.
std::vector<Complex> wanted(std::vector<Complex> l, const std::string& which, int nev) {
  auto key = [&](Complex x) {
    if (which == "LM") return -std::abs(x);
    if (which == "LR") return -x.real();
    if (which == "SR") return x.real();
    return -x.imag();  // "LI"
  };
  std::ranges::sort(l, [&](Complex x, Complex y) { return key(x) < key(y); });
  l.resize(nev);
  return l;
}

double residual(const std::vector<Complex>& a, const Complex* z, Complex lambda) {
  std::vector<Complex> az(kN);
  apply(a, z, az.data());
  double r = 0;
  for (int i = 0; i < kN; ++i) r = std::max(r, std::abs(az[i] - lambda * z[i]));
  return r;
}

class ComplexArnoldiCriteria : public ::testing::TestWithParam<const char*> {};

TEST_P(ComplexArnoldiCriteria, FindsTheWantedEigenvaluesAndVectorsToRoundOff) {
  const TestMatrix m = make_matrix();
  const std::string which = GetParam();
  ComplexRun run(4, 16, which);
  run.iterate([&](const Complex* x, Complex* y) { apply(m.a, x, y); });
  ASSERT_EQ(run.info, 0);
  ASSERT_EQ(run.iparam[4], 4);
  ASSERT_EQ(run.extract(true, 'A'), 0);
  const std::vector<Complex> exact = wanted(m.lambda, which, 4);
  for (int j = 0; j < 4; ++j) {
    // Each value returned is one of the wanted eigenvalues, to round-off ...
    double best = 1e300;
    for (const Complex& e : exact) best = std::min(best, std::abs(run.d[j] - e));
    EXPECT_LT(best, 1e-12) << which << " " << run.d[j];
    // ... and its Ritz vector is its eigenvector, of unit length.
    const Complex* z = run.z.data() + std::size_t(j) * kN;
    double nz = 0;
    for (int i = 0; i < kN; ++i) nz += std::norm(z[i]);
    EXPECT_NEAR(std::sqrt(nz), 1.0, 1e-13);
    EXPECT_LT(residual(m.a, z, run.d[j]), 1e-11) << which << " " << j;
  }
  // All four are different: every wanted eigenvalue is found once.
  for (int j = 0; j < 4; ++j)
    for (int k = j + 1; k < 4; ++k) EXPECT_GT(std::abs(run.d[j] - run.d[k]), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Criteria, ComplexArnoldiCriteria,
                         ::testing::Values("LM", "LR", "SR", "LI"));

// Schur vectors: orthonormal columns spanning an invariant subspace (A Z = Z (Z^H A Z)),
// with the same eigenvalues.
TEST(ComplexArnoldi, SchurVectorsAreAnOrthonormalInvariantBasis) {
  const TestMatrix m = make_matrix();
  ComplexRun run(3, 12, "LM");
  run.iterate([&](const Complex* x, Complex* y) { apply(m.a, x, y); });
  ASSERT_EQ(run.info, 0);
  ASSERT_EQ(run.extract(true, 'P'), 0);
  const int k = run.iparam[4];
  ASSERT_EQ(k, 3);
  std::vector<Complex> az(std::size_t(kN) * k);
  for (int j = 0; j < k; ++j) apply(m.a, run.z.data() + j * kN, az.data() + j * kN);
  for (int j = 0; j < k; ++j) {
    for (int l = 0; l < k; ++l) {
      Complex g = 0.0;
      for (int i = 0; i < kN; ++i) g += std::conj(run.z[i + l * kN]) * run.z[i + j * kN];
      EXPECT_LT(std::abs(g - (l == j ? 1.0 : 0.0)), 1e-13);
    }
    // (I - Z Z^H) A z_j = 0
    std::vector<Complex> r(az.begin() + j * kN, az.begin() + (j + 1) * kN);
    for (int l = 0; l < k; ++l) {
      Complex c = 0.0;
      for (int i = 0; i < kN; ++i) c += std::conj(run.z[i + l * kN]) * az[i + j * kN];
      for (int i = 0; i < kN; ++i) r[i] -= c * run.z[i + l * kN];
    }
    double worst = 0;
    for (const Complex& x : r) worst = std::max(worst, std::abs(x));
    EXPECT_LT(worst, 1e-11);
  }
  const std::vector<Complex> exact = wanted(m.lambda, "LM", 3);
  for (int j = 0; j < 3; ++j) EXPECT_LT(std::abs(run.d[j] - exact[j]), 1e-12) << run.d[j];
}

// Shift-invert: the iteration runs on (A - sigma I)^-1 and the extraction returns
// sigma + 1/theta, the eigenvalues of A nearest sigma, with purified eigenvectors.
TEST(ComplexArnoldi, ShiftInvertFindsTheEigenvaluesNearestTheShift) {
  const TestMatrix m = make_matrix();
  const Complex sigma = m.lambda[9] + Complex(0.03, -0.02);
  std::vector<Complex> inv = m.a;
  for (int i = 0; i < kN; ++i) inv[i + std::size_t(i) * kN] -= sigma;
  int n = kN, info = 0, lwork = 4 * kN;
  std::vector<int> ipiv(kN);
  std::vector<Complex> work(lwork);
  zgetrf_(&n, &n, inv.data(), &n, ipiv.data(), &info);
  ASSERT_EQ(info, 0);
  zgetri_(&n, inv.data(), &n, ipiv.data(), work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
  ComplexRun run(3, 12, "LM");
  run.mode = 3;
  run.iterate([&](const Complex* x, Complex* y) { apply(inv, x, y); });
  ASSERT_EQ(run.info, 0);
  ASSERT_EQ(run.extract(true, 'A', sigma), 0);
  std::vector<Complex> near = m.lambda;
  std::ranges::sort(
      near, [&](Complex x, Complex y) { return std::abs(x - sigma) < std::abs(y - sigma); });
  for (int j = 0; j < 3; ++j) {
    double best = 1e300;
    for (int e = 0; e < 3; ++e) best = std::min(best, std::abs(run.d[j] - near[e]));
    EXPECT_LT(best, 1e-12) << run.d[j];
    EXPECT_LT(residual(m.a, run.z.data() + std::size_t(j) * kN, run.d[j]), 1e-10) << j;
  }
}

// Without vectors the iteration's own Ritz values are returned; refused arguments get
// their codes and write nothing.
TEST(ComplexArnoldi, ValuesWithoutVectorsAndArgumentCodes) {
  const TestMatrix m = make_matrix();
  ComplexRun run(4, 16, "LM");
  run.iterate([&](const Complex* x, Complex* y) { apply(m.a, x, y); });
  ASSERT_EQ(run.info, 0);
  ComplexRun bad = run;
  EXPECT_EQ(bad.extract(true, 'S'), -12);
  EXPECT_EQ(bad.extract(true, 'x'), -13);
  bad.iparam[4] = 0;
  EXPECT_EQ(bad.extract(true, 'A'), -14);
  bad.iparam[4] = run.iparam[4];
  bad.iparam[6] = 4;
  EXPECT_EQ(bad.extract(true, 'A'), -10);
  EXPECT_EQ(bad.d, run.d);
  ASSERT_EQ(run.extract(false, 'A'), 0);
  const std::vector<Complex> exact = wanted(m.lambda, "LM", 4);
  for (int j = 0; j < 4; ++j) EXPECT_LT(std::abs(run.d[j] - exact[3 - j]), 1e-12) << j;

  // The iteration's own checks: NCV = NEV is refused, NEV + 1 accepted.
  ComplexRun narrow(4, 4, "LM");
  narrow.iterate([&](const Complex* x, Complex* y) { apply(m.a, x, y); });
  EXPECT_EQ(narrow.info, -3);
  ComplexRun lower(4, 16, "lm");
  lower.iterate([&](const Complex* x, Complex* y) { apply(m.a, x, y); });
  EXPECT_EQ(lower.info, -5);
}

}  // namespace
}  // namespace dorun::stability
