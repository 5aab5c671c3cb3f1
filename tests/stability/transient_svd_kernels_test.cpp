// SPDX-License-Identifier: GPL-2.0-or-later
// The dense complex kernels of the transient-growth analysis: the Cholesky factor, the
// inverse, the evolution matrix, the condition estimate and the singular value
// decomposition, with the reports and stops of every failure the library returns.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <sstream>
#include <string>

#include "core/fatal.hpp"
#include "stability/transient_svd.hpp"

namespace dorun {
namespace {

using cd = std::complex<double>;

// Column-major storage from rows.
CMatrix by_rows(int n, std::initializer_list<cd> rows) {
  CMatrix a(std::size_t(n) * n);
  int k = 0;
  for (cd v : rows) {
    a[std::size_t(k % n) * n + k / n] = v;
    ++k;
  }
  return a;
}

CMatrix product(int n, const CMatrix& a, const CMatrix& b, bool conj_a = false) {
  CMatrix c(std::size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const cd aik = conj_a ? std::conj(a[std::size_t(i) * n + k]) : a[std::size_t(k) * n + i];
        c[std::size_t(j) * n + i] += aik * b[std::size_t(j) * n + k];
      }
  return c;
}

void expect_near(const CMatrix& a, const CMatrix& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(std::abs(a[i] - b[i]), 0.0, tol) << i;
}

CMatrix identity(int n) {
  CMatrix a(std::size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) a[std::size_t(i) * n + i] = 1.0;
  return a;
}

// A Hermitian positive-definite matrix and the same with garbage below the diagonal.
const CMatrix kGram = by_rows(3, {4.0,
                                  {1.0, 2.0},
                                  {0.0, -1.0},  //
                                  {1.0, -2.0},
                                  6.0,
                                  {0.5, 0.5},  //
                                  {0.0, 1.0},
                                  {0.5, -0.5},
                                  3.0});

TEST(TransientKernels, CholeskyFactorIsUpperAndReadsOnlyTheUpperTriangle) {
  std::ostringstream out;
  CMatrix garbage = kGram;
  garbage[1] = {99.0, 7.0}, garbage[2] = -5.0, garbage[5] = {0.0, 3.0};
  const CMatrix f = factor_f_from_m(3, kGram, out);
  EXPECT_EQ(f, factor_f_from_m(3, garbage, out));
  expect_near(product(3, f, f, true), kGram, 1e-13);
  for (int j = 0; j < 3; ++j) {
    EXPECT_GT(f[std::size_t(j) * 3 + j].real(), 0.0);
    EXPECT_EQ(f[std::size_t(j) * 3 + j].imag(), 0.0);
    for (int i = j + 1; i < 3; ++i) EXPECT_EQ(f[std::size_t(j) * 3 + i], cd(0.0));
  }
  EXPECT_EQ(out.str(), "");
}

TEST(TransientKernels, InverseAndEvolutionMatrix) {
  std::ostringstream out;
  const CMatrix f = factor_f_from_m(3, kGram, out);
  const CMatrix invf = inv(3, f, out);
  expect_near(product(3, f, invf), identity(3), 1e-14);
  expect_near(make_b_from_invf(3, f, invf, std::vector<cd>(3, 1.0)), identity(3), 1e-14);
  // B = F diag(lambda) F^-1: B F = F diag(lambda), column by column.
  const std::vector<cd> lambda{{0.5, 0.25}, -2.0, 0.0};
  const CMatrix b = make_b_from_invf(3, f, invf, lambda);
  CMatrix fl = f;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) fl[std::size_t(j) * 3 + i] *= lambda[j];
  expect_near(product(3, b, f), fl, 1e-13);
  // A zero factor drops its row of INVF: B's rank falls to two.
  CMatrix bb = make_b_from_invf(3, f, invf, lambda);
  EXPECT_NEAR(svd_of(3, bb, out).s[2], 0.0, 1e-14);
}

TEST(TransientKernels, SingularValueDecompositionGivesVNotItsAdjoint) {
  std::ostringstream out;
  const CMatrix a = by_rows(2, {{1.0, 1.0}, 2.0, 0.0, {0.0, -3.0}});
  CMatrix b = a;
  const SvdResult r = svd_of(2, b, out);
  ASSERT_EQ(r.s.size(), 2u);
  EXPECT_GE(r.s[0], r.s[1]);
  // A v1 = s1 u1 with v1 the first column of V.
  for (int i = 0; i < 2; ++i) {
    cd av = 0.0;
    for (int k = 0; k < 2; ++k) av += a[std::size_t(k) * 2 + i] * r.v[k];
    EXPECT_NEAR(std::abs(av - r.s[0] * r.u[i]), 0.0, 1e-13);
  }
  // The Frobenius norm is the root of the sum of the squared singular values.
  double fro = 0.0;
  for (cd v : a) fro += std::norm(v);
  EXPECT_NEAR(r.s[0] * r.s[0] + r.s[1] * r.s[1], fro, 1e-12);
}

TEST(TransientKernels, ConditionEstimateInEitherNorm) {
  std::ostringstream out;
  // |A|_1 = 2, |A^-1|_1 = 2; |A|_inf = 3, |A^-1|_inf = 3.
  const CMatrix a = by_rows(3, {1.0, 1.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
  struct Case {
    const char* which;
    double rcond;
  };
  for (const Case c :
       {Case{"O", 0.25}, Case{"1", 0.25}, Case{"o", 0.25}, Case{"I", 1.0 / 9}, Case{"i", 1.0 / 9}})
    EXPECT_NEAR(get_reciprocal_condition_number(c.which, 3, a, out), c.rcond, 1e-15) << c.which;
  EXPECT_EQ(out.str(), "");
}

// Every failure prints its one report and stops; nothing else is printed.
TEST(TransientKernels, FailuresReportAndStop) {
  const CMatrix indefinite = by_rows(2, {1.0, 2.0, 2.0, 1.0});
  const CMatrix singular = by_rows(3, {1.0, 2.0, 3.0, 2.0, 4.0, 6.0, 0.0, 0.0, 1.0});
  struct Case {
    const char* what;
    std::function<void(std::ostream&)> call;
    std::string text;
  };
  const std::vector<Case> cases{
      {"indefinite Gram matrix", [&](std::ostream& o) { factor_f_from_m(2, indefinite, o); },
       "     Error! The ZPOTRF routine failed: the leading minor order of 2 is not "
       "positive-definite.\n            This is likely a problem with forming the input "
       "matrix.\n"},
      {"singular factor", [&](std::ostream& o) { inv(3, singular, o); },
       "     Error! The ZGETRF routine failed: diagonal element 2 of factor U is zero (matrix "
       "is singular).\n"},
      {"singular in the estimate",
       [&](std::ostream& o) { get_reciprocal_condition_number("O", 3, singular, o); },
       "     Error! The ZGETRF routine failed: diagonal element 2 of factor U is zero (matrix "
       "is singular).\n"},
      {"unknown norm letter",
       [&](std::ostream& o) { get_reciprocal_condition_number("X", 3, kGram, o); },
       "     Error! Parameter 1 supplied to ZGECON routine has an illegal value. Dorun "
       "terminating.\n"},
      {"negative order", [&](std::ostream& o) { factor_f_from_m(-1, {}, o); },
       "     Error! Parameter 2 supplied to ZPOTRF routine in SVD solver has an illegal value. "
       "Dorun terminating.\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_THROW(c.call(out), Fatal) << c.what;
    EXPECT_EQ(out.str(), c.text) << c.what;
  }
}

}  // namespace
}  // namespace dorun
