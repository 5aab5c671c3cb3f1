// SPDX-License-Identifier: GPL-2.0-or-later
// The solver's entry and extraction: argument checks and their codes, the workspace layout,
// the status report lines, the convergence block, and the ordering and selection rules.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "../case_name.hpp"
#include "arnoldi_fixture.hpp"
#include "stability/arnoldi_kernels.hpp"

namespace dorun::stability::testing {
namespace {

struct EntryArgs {
  int n = 10, nev = 2, ncv = 6, mxiter = 10, mode = 1, ishift = 1;
  char bmat = 'I';
  const char* which = "LM";
  long lworkl = 3 * 36 + 6 * 6;
};

struct EntryCase {
  const char* name;
  void (*change)(EntryArgs&);
  int info;
};

class ArnoldiEntryChecks : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ArnoldiEntryChecks, FirstCallCodes) {
  EntryArgs a;
  GetParam().change(a);
  ArpackState s;
  s.statn.nopx = 9;
  std::vector<double> resid(std::max(a.n, 1), 1.0), v(std::size_t(std::max(a.n, 1)) * 20),
      workd(3 * std::max(a.n, 1)), workl(std::max(a.lworkl, 1L), 7.0);
  std::array<std::int32_t, 11> iparam{};
  iparam[0] = a.ishift, iparam[2] = a.mxiter, iparam[6] = a.mode;
  std::array<std::int32_t, 14> ipntr{};
  int ido = 0, info = 1;
  double tol = 0.0;
  std::ostringstream out;
  dnaupd(s, ido, a.bmat, a.n, a.which, a.nev, tol, resid, a.ncv, v, std::max(a.n, 1), iparam, ipntr,
         workd, std::span(workl.data(), a.lworkl), info, out);
  EXPECT_EQ(s.statn.nopx, GetParam().info == 0 ? 1 : 0);  // cleared first, then counting
  if (GetParam().info != 0) {
    EXPECT_EQ(info, GetParam().info);
    EXPECT_EQ(ido, 99);
    EXPECT_EQ(out.str(), "");  // a refused run prints nothing and touches no array
    EXPECT_EQ(workl[0], 7.0);
    EXPECT_EQ(ipntr[4], 0);
    EXPECT_EQ(tol, 0.0);
  } else {
    EXPECT_EQ(ido, 1);
    EXPECT_EQ(tol, 1.1102230246251565e-16);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ArnoldiEntryChecks,
    ::testing::Values(
        EntryCase{"accepted", [](EntryArgs&) {}, 0},
        EntryCase{"n_zero_and_nev_zero", [](EntryArgs& a) { a.n = 0, a.nev = 0; }, -1},
        EntryCase{"nev_zero", [](EntryArgs& a) { a.nev = 0; }, -2},
        EntryCase{"ncv_nev_plus_one", [](EntryArgs& a) { a.ncv = 3; }, -3},
        EntryCase{"ncv_nev_plus_two", [](EntryArgs& a) { a.ncv = 4, a.lworkl = 72; }, 0},
        EntryCase{"ncv_above_n", [](EntryArgs& a) { a.ncv = 11, a.lworkl = 500; }, -3},
        EntryCase{"ncv_equal_n", [](EntryArgs& a) { a.ncv = 10, a.lworkl = 360; }, 0},
        EntryCase{"mxiter_zero", [](EntryArgs& a) { a.mxiter = 0; }, -4},
        EntryCase{"which_lower_case", [](EntryArgs& a) { a.which = "lm"; }, -5},
        EntryCase{"which_and_bmat_bad", [](EntryArgs& a) { a.which = "XX", a.bmat = 'i'; }, -5},
        EntryCase{"bmat_lower_case", [](EntryArgs& a) { a.bmat = 'i'; }, -6},
        EntryCase{"lworkl_one_short", [](EntryArgs& a) { a.lworkl = 143; }, -7},
        EntryCase{"mode_zero", [](EntryArgs& a) { a.mode = 0; }, -10},
        EntryCase{"mode_five", [](EntryArgs& a) { a.mode = 5; }, -10},
        EntryCase{"mode_one_generalised", [](EntryArgs& a) { a.bmat = 'G'; }, -11},
        EntryCase{"ishift_two", [](EntryArgs& a) { a.ishift = 2; }, -12},
        EntryCase{"ishift_negative", [](EntryArgs& a) { a.ishift = -1; }, -12}),
    CaseName{});

TEST(ArnoldiEntry, WorkspaceLayoutForSixVectors) {
  ArnoldiRun run;
  run.begin(10, 2, 6, "LM", 0.0, 10, std::vector<double>(10, 1.0));
  std::ostringstream out;
  run.step(out);
  const auto& u = run.state.naupd;
  EXPECT_EQ(std::vector<int>({u.ih, u.ritzr, u.ritzi, u.bounds, u.iq, u.iw, u.next}),
            std::vector<int>({1, 37, 43, 49, 55, 91, 145}));
  EXPECT_EQ(std::vector<int>({run.ipntr[3], run.ipntr[4], run.ipntr[5], run.ipntr[6], run.ipntr[7],
                              run.ipntr[13]}),
            std::vector<int>({145, 1, 37, 43, 49, 91}));
  // After the first call of a run with a supplied start vector.
  const auto& g = run.state.getv0;
  EXPECT_FALSE(g.inits);
  EXPECT_EQ(g.iseed, (std::array<std::int32_t, 4>{1, 3, 5, 7}));
  EXPECT_EQ(g.rnorm0, std::sqrt(10.0));
  EXPECT_TRUE(run.state.naitr.step3);
  EXPECT_EQ(run.state.naitr.j, 1);
  EXPECT_EQ(run.state.naitr.irj, 11);
  EXPECT_EQ(run.state.naitr.ivj, 21);
  EXPECT_TRUE(run.state.napps.first);
  EXPECT_EQ(run.state.statn.nopx, 1);
}

TEST(ArnoldiEntry, ContinuingCallWithoutARunIsRefused) {
  ArnoldiRun run;
  run.begin(10, 2, 6, "LM", 0.0, 10, {});
  run.ido = 1;  // as if a run had been started: the state says otherwise
  std::ostringstream out;
  run.step(out);
  EXPECT_EQ(run.ido, 99);
  EXPECT_EQ(run.info, arnoldi_info_not_started);
}

TEST(ArnoldiEntry, ZeroStartVectorReportsMinusNine) {
  ArnoldiRun run;
  run.begin(10, 2, 6, "LM", 0.0, 10, std::vector<double>(10, 0.0));
  std::ostringstream out;
  run.step(out);
  EXPECT_EQ(run.ido, 99);
  EXPECT_EQ(run.info, -9);
  EXPECT_EQ(run.iparam[2], 0);
  EXPECT_EQ(out.str(), "     ARPACK dnaup2() info = -9: Starting vector is zero.\n");
}

TEST(ArnoldiEntry, IterationLimitReportsOneWithConvergedCount) {
  // Tightly clustered wanted values cannot converge in two passes.
  Dense a{80, std::vector<double>(80 * 80, 0.0)};
  for (int i = 0; i < 80; ++i) a(i, i) = 1.0 + 1e-3 * i;
  for (int i = 0; i + 1 < 80; ++i) a(i, i + 1) = 0.3;
  ArnoldiRun run;
  run.begin(80, 4, 9, "LM", 1e-14, 2, std::vector<double>(80, 1.0));
  std::ostringstream out;
  drive(run, a, out);
  EXPECT_EQ(run.info, 1);
  EXPECT_EQ(run.iparam[2], 3);  // MXITER + 1 passes begun
  const std::string text = out.str();
  const std::string first = "     ARPACK dnaup2() info = 1: Maximum number of iterations taken.\n";
  const std::string second =
      "         All possible eigenvalues of OP has been found. NP returns the number of "
      "converged Ritz values: NP = " +
      std::to_string(run.iparam[4]) + ".\n";
  EXPECT_NE(text.find(first + second), std::string::npos) << text;
  EXPECT_EQ(text.size() - text.rfind(first), first.size() + second.size());
}

// ---------------------------------------------------------------- convergence report

TEST(ArnoldiConvergenceReport, BlockForms) {
  struct Case {
    int n;
    std::vector<double> re, im, bounds;
    double tol;
    int nconv;
    std::string residual_line;
  };
  const std::string frame = "     " + std::string(65, '-') + "\n";
  const Case cases[] = {
      {1,
       {2.0},
       {0.0},
       {2.0 * 1e-6 * std::exp(-24.4912)},
       1e-6,
       1,
       "       Log(residual) =   -24.49    \n"},
      {2,
       {1.0, 1.0},
       {0.5, -0.5},
       {0.0, 0.0},
       1e-6,
       2,
       "       Log(residuals) [min/max] =    -Infinity /    -Infinity\n"},
      {0, {}, {}, {}, 1e-6, 0, "       Log(residuals) [min/max] =  0.1798E+309 / -0.1798E+309\n"},
      {2,
       {1.0, 3.0},
       {0.0, 0.0},
       {1e-6, 1.0},
       1e-6,
       1,
       "       Log(residuals) [min/max] =    0.000     /    12.72    \n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    int nconv = -1;
    dnconv(c.n, c.re.data(), c.im.data(), c.bounds.data(), c.tol, nconv, out);
    EXPECT_EQ(nconv, c.nconv);
    EXPECT_EQ(out.str(), frame +
                             "       Number of converged eigenvalues = " + std::to_string(c.nconv) +
                             " (converged if log(residual) < 0)\n" + c.residual_line + frame);
  }
}

// The estimates printed beside the test, largest first: "Log(residual)" is the natural
// logarithm of the error bound over |mu| shown there, divided by the tolerance.
TEST(ArnoldiConvergenceReport, RitzEstimatesShowWhatTheResidualIs) {
  const double re[3] = {0.25, 0.6, 0.6}, im[3] = {0.0, -0.8, 0.8};
  const double bounds[3] = {1e-3, 2.5e-4, 2.5e-4};
  std::ostringstream out;
  report_ritz_estimates(3, re, im, bounds, out);
  EXPECT_EQ(out.str(),
            "       Ritz value 1: 0.6000000000 + 0.8000000000i, |mu| = 1.0000000000, error bound / "
            "|mu| = 2.50e-04\n"
            "       Ritz value 2: 0.6000000000 - 0.8000000000i, |mu| = 1.0000000000, error bound / "
            "|mu| = 2.50e-04\n"
            "       Ritz value 3: 0.2500000000 + 0.0000000000i, |mu| = 0.2500000000, error bound / "
            "|mu| = 4.00e-03\n");
  std::ostringstream test;
  int nconv = 0;
  dnconv(1, re, im, bounds, 1e-6, nconv, test);
  EXPECT_NE(test.str().find("Log(residual) =    8.294"), std::string::npos) << test.str();
  EXPECT_NEAR(std::log(4.00e-03 / 1e-6), 8.294, 5e-4);
}

// ---------------------------------------------------------------- ordering and selection

struct SortCase {
  const char* name;
  const char* which;
  std::vector<double> xr, xi, y;
  std::vector<double> want_xr, want_xi, want_y;
};

class ArnoldiSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(ArnoldiSort, OrdersWithTheWantedLast) {
  auto c = GetParam();
  dsortc(c.which, true, static_cast<int>(c.xr.size()), c.xr.data(), c.xi.data(), c.y.data());
  EXPECT_EQ(c.xr, c.want_xr);
  EXPECT_EQ(c.xi, c.want_xi);
  EXPECT_EQ(c.y, c.want_y);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ArnoldiSort,
    ::testing::Values(
        SortCase{"LM",
                 "LM",
                 {3, -1, 0, 2},
                 {0, 0, 4, 0},
                 {1, 2, 3, 4},
                 {-1, 2, 3, 0},
                 {0, 0, 0, 4},
                 {2, 4, 1, 3}},
        SortCase{"SM",
                 "SM",
                 {3, -1, 0, 2},
                 {0, 0, 4, 0},
                 {1, 2, 3, 4},
                 {0, 3, 2, -1},
                 {4, 0, 0, 0},
                 {3, 1, 4, 2}},
        SortCase{"LR_unstable_ties",
                 "LR",
                 {0, 1, 0, 0},
                 {1, 2, 3, 4},
                 {10, 20, 30, 40},
                 {0, 0, 0, 1},
                 {1, 4, 3, 2},
                 {10, 40, 30, 20}},
        SortCase{"LI_pair_reversed",
                 "LI",
                 {1, 1, 5, 2},
                 {2, -2, 0.5, -3},
                 {1, 2, 3, 4},
                 {5, 1, 1, 2},
                 {0.5, -2, 2, -3},
                 {3, 2, 1, 4}},
        SortCase{"lower_case_is_no_key", "lm", {3, 1}, {0, 0}, {1, 2}, {3, 1}, {0, 0}, {1, 2}}),
    CaseName{});

TEST(ArnoldiSelect, PairCutByTheSplitBecomesWanted) {
  std::vector<double> re{3, 1, 1, 0.5}, im{0, 2, -2, 0}, b{0.1, 0.2, 0.3, 0.4};
  int kev = 2, np = 2;
  dngets(1, "LM", kev, np, re.data(), im.data(), b.data());
  EXPECT_EQ(re, (std::vector<double>{0.5, 1, 1, 3}));
  EXPECT_EQ(im, (std::vector<double>{0, -2, 2, 0}));
  EXPECT_EQ(b, (std::vector<double>{0.4, 0.3, 0.2, 0.1}));
  EXPECT_EQ(kev, 3);
  EXPECT_EQ(np, 1);
}

TEST(ArnoldiSelect, ExactShiftsComeLargestEstimateFirst) {
  for (int ishift : {1, 0}) {
    std::vector<double> re{6, 1, 5, 2, 4, 3}, im(6, 0.0), b{0.6, 0.3, 0.5, 0.1, 0.4, 0.2};
    int kev = 2, np = 4;
    dngets(ishift, "LM", kev, np, re.data(), im.data(), b.data());
    EXPECT_EQ(kev, 2);
    EXPECT_EQ(np, 4);
    if (ishift == 1) {
      EXPECT_EQ(re, (std::vector<double>{4, 1, 3, 2, 5, 6}));
      EXPECT_EQ(b, (std::vector<double>{0.4, 0.3, 0.2, 0.1, 0.5, 0.6}));
    } else {
      EXPECT_EQ(re, (std::vector<double>{1, 2, 3, 4, 5, 6}));
      EXPECT_EQ(b, (std::vector<double>{0.3, 0.1, 0.2, 0.4, 0.5, 0.6}));
    }
  }
}

// ---------------------------------------------------------------- Hessenberg QR

TEST(ArnoldiHessenbergQr, TriangularMatrixDeflatesAtOnce) {
  const int n = 4;
  std::vector<double> h{1, 0, 0, 0, 2, 3, 0, 0, 4, 5, 6, 0, 7, 8, 9, 10};
  const auto h0 = h;
  std::vector<double> wr(n), wi(n), z(n);
  int info = -1;
  dlaqrb(true, n, 1, n, h.data(), n, wr.data(), wi.data(), z.data(), info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(h, h0);
  EXPECT_EQ(wr, (std::vector<double>{1, 3, 6, 10}));
  EXPECT_EQ(wi, (std::vector<double>(4, 0.0)));
  EXPECT_EQ(z, (std::vector<double>{0, 0, 0, 1}));
}

TEST(ArnoldiHessenbergQr, LastRowAndFullFormAgreeAndReconstruct) {
  const int n = 7;
  std::vector<double> h(n * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= std::min(j + 1, n - 1); ++i) h[i + j * n] = std::sin(1.0 + i + 3.0 * j);
  auto t1 = h, t2 = h;
  std::vector<double> wr1(n), wi1(n), z1(n), wr2(n), wi2(n), q(n * n, 0.0);
  for (int i = 0; i < n; ++i) q[i + i * n] = 1.0;
  int info1 = -1, info2 = -1;
  dlaqrb(true, n, 1, n, t1.data(), n, wr1.data(), wi1.data(), z1.data(), info1);
  dlaqrb_full(n, t2.data(), n, wr2.data(), wi2.data(), q.data(), n, info2);
  ASSERT_EQ(info1, 0);
  ASSERT_EQ(info2, 0);
  EXPECT_EQ(t1, t2);  // the same Schur form, bit for bit, so the same eigenvalue order
  EXPECT_EQ(wr1, wr2);
  EXPECT_EQ(wi1, wi2);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(z1[k], q[(n - 1) + k * n], 1e-15);
  // H = Q T Q^T.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) s += q[i + a * n] * t2[a + b * n] * q[j + b * n];
      EXPECT_NEAR(s, h[i + j * n], 1e-13);
    }
  // Complex pairs come positive imaginary part first.
  for (int k = 0; k + 1 < n; ++k) {
    if (wi2[k] != 0.0 && wi2[k + 1] == -wi2[k]) {
      EXPECT_GT(wi2[k], 0.0);
      ++k;
    }
  }
}

}  // namespace
}  // namespace dorun::stability::testing
