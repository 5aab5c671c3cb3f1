// SPDX-License-Identifier: GPL-2.0-or-later
// The solver's less travelled paths: the generalised problem (requests -1 and 2, a
// B-orthonormal basis), shifts supplied by the caller (request 3), both resumed from a
// stored run bit for bit, and the failures of a factorisation that cannot be built.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "../case_name.hpp"
#include "arnoldi_fixture.hpp"
#include "stability/arnoldi_kernels.hpp"

namespace dorun::stability::testing {
namespace {

/// Operators of a run: OP for requests -1 and 1, B for 2.
struct Problem {
  Dense op, b;
};

// A x = lambda M x with M the SPD tridiagonal mass matrix of linear elements: OP = M^-1 A.
Problem generalised(int n) {
  Dense a{n, std::vector<double>(std::size_t(n) * n)},
      m{n, std::vector<double>(std::size_t(n) * n)};
  std::mt19937 gen(21);
  std::normal_distribution<double> g;
  for (double& x : a.a) x = g(gen) / std::sqrt(double(n));
  for (int i = 0; i < n; ++i) {
    a(i, i) += 0.05 * i;  // a few well separated eigenvalues of largest magnitude
    m(i, i) = 4.0 / 6.0;
    if (i > 0) m(i, i - 1) = m(i - 1, i) = 1.0 / 6.0;
  }
  Dense op = a, lu = m;
  std::vector<lapack_int> piv(n);
  EXPECT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, n, n, lu.a.data(), n, piv.data(), op.a.data(), n), 0);
  return {op, m};
}

std::vector<std::complex<double>> dense_eigenvalues(const Dense& a) {
  std::vector<double> copy = a.a, wr(a.n), wi(a.n);
  double dummy = 0;
  EXPECT_EQ(LAPACKE_dgeev(LAPACK_COL_MAJOR, 'N', 'N', a.n, copy.data(), a.n, wr.data(), wi.data(),
                          &dummy, 1, &dummy, 1),
            0);
  std::vector<std::complex<double>> e(a.n);
  for (int i = 0; i < a.n; ++i) e[i] = {wr[i], wi[i]};
  std::sort(e.begin(), e.end(), [](auto x, auto y) { return std::abs(x) > std::abs(y); });
  return e;
}

/// The caller's shifts for a request 3: the first NP Ritz values of the solver's split,
/// ordered as the solver orders its own exact shifts (largest error estimate first).
void supply_exact_shifts(ArnoldiRun& run) {
  const int np = run.iparam[7];
  const double* wl = run.workl.data();
  std::vector<double> re(wl + run.ipntr[5] - 1, wl + run.ipntr[5] - 1 + np);
  std::vector<double> im(wl + run.ipntr[6] - 1, wl + run.ipntr[6] - 1 + np);
  std::vector<double> bd(wl + run.ipntr[7] - 1, wl + run.ipntr[7] - 1 + np);
  dsortc("SR", true, np, bd.data(), re.data(), im.data());
  double* dest = run.workl.data() + run.ipntr[13] - 1;
  std::copy(re.begin(), re.end(), dest);
  std::copy(im.begin(), im.end(), dest + np);
}

struct Trace {
  std::vector<int> ido;                       // every request code
  std::vector<std::vector<double>> operands;  // its operand (empty for 3)
  std::vector<int> shifts_asked;              // IPARAM(8) at each request 3
  std::vector<bool> restarted_residual;       // request for B times the restarted residual
  std::vector<double> workl;
  std::vector<std::complex<double>> values;  // extracted eigenvalues of a finished run
  int info = 0;
  std::string console;
};

// Drives a run to its end; after request `stop` (counted from 1; 0: never) it is stored and
// continued from the stored bytes in a fresh run object.
// With `reverse`, the caller hands its shifts over in the opposite order.
Trace drive_problem(ArnoldiRun run, const Problem& p, int stop = 0, bool reverse = false) {
  auto cur = std::make_unique<ArnoldiRun>(std::move(run));
  std::ostringstream out;
  Trace t;
  for (int count = 1;; ++count) {
    cur->step(out);
    if (cur->finished()) break;
    t.ido.push_back(cur->ido);
    t.restarted_residual.push_back(cur->ido == 2 && cur->state.naup2.cnorm);
    if (cur->ido == 3) {
      t.operands.emplace_back();
      t.shifts_asked.push_back(cur->iparam[7]);
    } else {
      t.operands.emplace_back(cur->x().begin(), cur->x().end());
    }
    if (count == stop) {
      BinaryOut file;
      cur->save(file);
      cur = std::make_unique<ArnoldiRun>();
      BinaryIn in = BinaryIn::from_bytes(file.bytes());
      std::string why;
      EXPECT_TRUE(cur->load(in, why)) << why;
    }
    if (cur->ido == 3) {
      supply_exact_shifts(*cur);
      if (reverse) {
        const int np = cur->iparam[7];
        double* d = cur->workl.data() + cur->ipntr[13] - 1;
        std::reverse(d, d + np);
        std::reverse(d + np, d + 2 * np);
      }
    } else if (cur->ido == 2)
      p.b.apply(cur->x(), cur->y());
    else
      p.op.apply(cur->x(), cur->y());
  }
  t.info = cur->info;
  t.console = out.str();
  t.workl = cur->workl;
  if (t.info == 0) t.values = extract(*cur, "").values;
  return t;
}

ArnoldiRun new_run(int n, int nev, int ncv, char bmat, int ishift, double tol, int maxiter) {
  ArnoldiRun run;
  std::vector<double> start(n);
  for (int i = 0; i < n; ++i) start[i] = 1.0 + 0.1 * std::sin(1.0 + i);
  run.begin(n, nev, ncv, "LM", tol, maxiter, start);
  run.bmat = bmat;
  run.iparam[0] = ishift;
  run.iparam[6] = bmat == 'G' ? 2 : 1;
  return run;
}

// ---------------------------------------------------------------- generalised problem

TEST(ArnoldiGeneralised, FindsTheEigenvaluesOfOpWithABOrthonormalBasis) {
  const int n = 60, nev = 4, ncv = 20;
  const Problem p = generalised(n);
  ArnoldiRun run = new_run(n, nev, ncv, 'G', 1, 1e-10, 300);
  std::ostringstream out;
  std::vector<int> codes;
  while (true) {
    run.step(out);
    if (run.finished()) break;
    codes.push_back(run.ido);
    (run.ido == 2 ? p.b : p.op).apply(run.x(), run.y());
  }
  ASSERT_EQ(run.info, 0) << out.str();
  // The start vector is first put into the range of OP, then its B-norm is formed.
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], -1);
  EXPECT_EQ(codes[1], 2);
  const int nop = int(std::count(codes.begin(), codes.end(), 1)) +
                  int(std::count(codes.begin(), codes.end(), -1));
  EXPECT_EQ(run.iparam[8], nop);
  EXPECT_EQ(run.iparam[9], int(std::count(codes.begin(), codes.end(), 2)));
  EXPECT_GT(run.iparam[9], run.iparam[2]);  // at least one B product per pass

  // The basis is orthonormal in the B inner product, not the Euclidean one.
  double worst_b = 0, worst_euclid = 0;
  std::vector<double> bv(n);
  for (int j = 0; j < ncv; ++j) {
    p.b.apply({run.v.data() + std::size_t(j) * n, std::size_t(n)}, bv);
    for (int k = 0; k < ncv; ++k) {
      const double* vk = run.v.data() + std::size_t(k) * n;
      const double* vj = run.v.data() + std::size_t(j) * n;
      double gb = 0, ge = 0;
      for (int i = 0; i < n; ++i) gb += vk[i] * bv[i], ge += vk[i] * vj[i];
      worst_b = std::max(worst_b, std::abs(gb - (j == k ? 1.0 : 0.0)));
      worst_euclid = std::max(worst_euclid, std::abs(ge - (j == k ? 1.0 : 0.0)));
    }
  }
  EXPECT_LT(worst_b, 1e-12);
  EXPECT_GT(worst_euclid, 1e-2);

  const Eigenpairs e = extract(run, out.str());
  ASSERT_EQ(e.eupd_info, 0);
  ASSERT_GE(e.nconv, nev);
  const auto dense = dense_eigenvalues(p.op);
  for (int k = 0; k < nev; ++k) {
    double best = 1e300;
    for (auto z : e.values) best = std::min(best, std::abs(z - dense[k]));
    EXPECT_LE(best, 1e-8 * std::abs(dense[k])) << "eigenvalue " << dense[k];
  }
  for (std::size_t j = 0; j < e.values.size(); ++j) {
    std::vector<double> xr(n), xi(n), yr(n), yi(n);
    for (int i = 0; i < n; ++i) xr[i] = e.vectors[j][i].real(), xi[i] = e.vectors[j][i].imag();
    p.op.apply(xr, yr);
    p.op.apply(xi, yi);
    double res = 0, xn = 0;
    for (int i = 0; i < n; ++i) {
      res += std::norm(std::complex<double>(yr[i], yi[i]) - e.values[j] * e.vectors[j][i]);
      xn += std::norm(e.vectors[j][i]);
    }
    EXPECT_LE(std::sqrt(res / xn), 1e-8 * std::abs(e.values[j])) << "pair " << e.values[j];
  }
}

// ---------------------------------------------------------------- caller's shifts

// Tightly clustered wanted values: nothing converges in three passes, so the exact-shift
// run never enlarges its wanted set and the caller's shifts meet the same factorisations.
Problem clustered() {
  const int n = 80;
  Dense a{n, std::vector<double>(std::size_t(n) * n, 0.0)};
  for (int i = 0; i < n; ++i) a(i, i) = 1.0 + 1e-3 * i;
  for (int i = 0; i + 1 < n; ++i) a(i, i + 1) = 0.3;
  return {a, {}};
}

TEST(ArnoldiCallerShifts, ExactShiftsFromTheCallerRepeatTheSolversOwnBitForBit) {
  const Problem p = clustered();
  const Trace own = drive_problem(new_run(80, 4, 9, 'I', 1, 1e-14, 3), p);
  const Trace caller = drive_problem(new_run(80, 4, 9, 'I', 0, 1e-14, 3), p);
  ASSERT_EQ(own.info, 1);
  ASSERT_EQ(std::count(own.ido.begin(), own.ido.end(), 3), 0);
  // One request 3 per pass that restarts (three of the four passes), each for at most
  // NCV - NEV shifts (one fewer where the split would cut a conjugate pair).
  ASSERT_EQ(caller.shifts_asked.size(), 3u);
  for (int np : caller.shifts_asked) EXPECT_TRUE(np == 4 || np == 5) << np;
  std::vector<std::vector<double>> caller_ops;
  for (std::size_t k = 0; k < caller.ido.size(); ++k)
    if (caller.ido[k] != 3) caller_ops.push_back(caller.operands[k]);
  ASSERT_EQ(caller_ops.size(), own.operands.size());
  for (std::size_t k = 0; k < own.operands.size(); ++k)
    ASSERT_EQ(std::memcmp(caller_ops[k].data(), own.operands[k].data(), 80 * sizeof(double)), 0)
        << "request " << k + 1;
  EXPECT_EQ(caller.info, own.info);
  EXPECT_EQ(caller.console, own.console);
}

// Upper bidiagonal with diagonal 1..60: the eigenvalues are the diagonal entries.
Problem bidiagonal() {
  const int n = 60;
  Dense a{n, std::vector<double>(std::size_t(n) * n, 0.0)};
  for (int i = 0; i < n; ++i) a(i, i) = 1.0 + i;
  for (int i = 0; i + 1 < n; ++i) a(i, i + 1) = 0.5;
  return {a, {}};
}

TEST(ArnoldiCallerShifts, ReversedShiftsStillConvergeButTakeAnotherPath) {
  // The caller's values are really used: the same shifts in another order give another
  // (equally valid) iteration.
  const Problem p = bidiagonal();
  const Trace in_order = drive_problem(new_run(60, 3, 12, 'I', 0, 1e-10, 300), p);
  const Trace reversed = drive_problem(new_run(60, 3, 12, 'I', 0, 1e-10, 300), p, 0, true);
  ASSERT_EQ(in_order.info, 0);
  ASSERT_EQ(reversed.info, 0) << reversed.console;
  EXPECT_FALSE(reversed.shifts_asked.empty());
  const int first_restart =
      int(std::find(reversed.ido.begin(), reversed.ido.end(), 3) - reversed.ido.begin());
  ASSERT_LT(first_restart + 1, int(reversed.ido.size()));
  EXPECT_NE(reversed.operands[first_restart + 1], in_order.operands[first_restart + 1]);
  // Both end with the largest eigenvalues 60, 59, 58 (the diagonal of the upper bidiagonal).
  for (const Trace* t : {&in_order, &reversed}) {
    for (double want : {60.0, 59.0, 58.0}) {
      double best = 1e300;
      for (auto z : t->values) best = std::min(best, std::abs(z - want));
      EXPECT_LE(best, 1e-8 * want) << want;
    }
  }
}

// ---------------------------------------------------------------- resumption on both paths

struct PathStop {
  const char* name;
  char bmat;
  int ishift;
  int stop;  // request after which the run is stored; -k: the k-th B product of a residual
             // after the shifts were applied
};

class ArnoldiPathResume : public ::testing::TestWithParam<PathStop> {};

TEST_P(ArnoldiPathResume, ContinuesBitForBit) {
  const auto& c = GetParam();
  const Problem p = c.bmat == 'G' ? generalised(60) : bidiagonal();
  const int n = p.op.n;
  const Trace whole = drive_problem(new_run(n, 4, 12, c.bmat, c.ishift, 1e-10, 300), p);
  ASSERT_EQ(whole.info, 0) << whole.console;
  int stop = c.stop;
  for (int k = 0, seen = 0; stop < 0 && k < int(whole.ido.size()); ++k)
    if (whole.restarted_residual[k] && ++seen == -c.stop) stop = k + 1;
  ASSERT_GT(stop, 0);
  ASSERT_LT(stop, int(whole.ido.size()));
  if (c.ishift == 0) {
    ASSERT_EQ(whole.ido[stop - 1], 3);
  }
  const Trace resumed = drive_problem(new_run(n, 4, 12, c.bmat, c.ishift, 1e-10, 300), p, stop);
  ASSERT_EQ(resumed.ido, whole.ido);
  for (std::size_t k = 0; k < whole.operands.size(); ++k)
    ASSERT_EQ(resumed.operands[k], whole.operands[k]) << "request " << k + 1;
  EXPECT_EQ(
      std::memcmp(resumed.workl.data(), whole.workl.data(), whole.workl.size() * sizeof(double)),
      0);
  EXPECT_EQ(resumed.values, whole.values);
  EXPECT_EQ(resumed.console, whole.console);
}

// Generalised: request 1 is the -1 of the start vector, 2 its B product; the factorisation
// asks for OP and B products in turn; after each restart the residual's B product is asked.
INSTANTIATE_TEST_SUITE_P(StopPoints, ArnoldiPathResume,
                         ::testing::Values(PathStop{"start_vector_op", 'G', 1, 1},
                                           PathStop{"start_vector_b", 'G', 1, 2},
                                           PathStop{"mid_extension", 'G', 1, 15},
                                           PathStop{"first_restarted_residual", 'G', 1, -1},
                                           PathStop{"second_restarted_residual", 'G', 1, -2},
                                           PathStop{"at_first_shift_request", 'I', 0, 13},
                                           PathStop{"at_later_shift_request", 'I', 0, 22}),
                         CaseName{});

// ---------------------------------------------------------------- failures and their lines

TEST(ArnoldiFailures, SingularBLeavesNoRoomForAFactorisation) {
  // B = e1 e1^T and OP = I: the first step's residual has B-norm 0, and every restart vector
  // B-orthogonalised against the first basis vector has B-norm 0 as well.
  const int n = 10;
  Problem p{{n, std::vector<double>(std::size_t(n) * n, 0.0)},
            {n, std::vector<double>(std::size_t(n) * n, 0.0)}};
  for (int i = 0; i < n; ++i) p.op(i, i) = 1.0;
  p.b(0, 0) = 1.0;
  ArnoldiRun run = new_run(n, 2, 6, 'G', 1, 0.0, 10);
  std::ostringstream out;
  while (true) {
    run.step(out);
    if (run.finished()) break;
    (run.ido == 2 ? p.b : p.op).apply(run.x(), run.y());
  }
  EXPECT_EQ(run.info, -9999);
  EXPECT_EQ(out.str(),
            "     ARPACK dnaup2() info = -9999: Could not build an Arnoldi factorization.\n"
            "         Size that was built is returned in NP: NP = 1.\n");
  EXPECT_EQ(run.iparam[4], 1);  // the length built
  // One invariant subspace met, three restart vectors tried for it and refused.
  EXPECT_EQ(run.state.statn.nrstrt, 1);
  EXPECT_EQ(run.state.naitr.itry, 4);
}

TEST(ArnoldiFailures, OperatorGivingNaNEndsWithTheEigenvalueFailure) {
  // A product that is not a number reaches the Hessenberg matrix; its QR iteration can split
  // nothing off and runs out of sweeps.
  const int n = 30;
  ArnoldiRun run;
  run.begin(n, 2, 8, "LM", 0.0, 10, std::vector<double>(n, 1.0));
  std::ostringstream out;
  int requests = 0;
  while (true) {
    run.step(out);
    if (run.finished()) break;
    auto y = run.y();
    auto x = run.x();
    for (int i = 0; i < n; ++i) y[i] = (i + 1.0) * x[i];
    if (++requests == 3) y[5] = std::numeric_limits<double>::quiet_NaN();
  }
  EXPECT_EQ(run.info, -8);
  EXPECT_EQ(out.str().substr(out.str().rfind("     ARPACK")),
            "     ARPACK dnaup2() info = -8: Error return from LAPACK eigenvalue calculation; "
            "this should never happen.\n");
}

TEST(ArnoldiFailures, EveryCodeHasItsReportLines) {
  struct Case {
    int info, np;
    const char* text;
  };
  const Case cases[] = {
      {1, 3,
       "     ARPACK dnaup2() info = 1: Maximum number of iterations taken.\n"
       "         All possible eigenvalues of OP has been found. NP returns the number of "
       "converged Ritz values: NP = 3.\n"},
      {2, 0, "     ARPACK dnaup2() info = 2: No shifts could be applied.\n"},
      {-8, 5,
       "     ARPACK dnaup2() info = -8: Error return from LAPACK eigenvalue calculation; this "
       "should never happen.\n"},
      {-9, 5, "     ARPACK dnaup2() info = -9: Starting vector is zero.\n"},
      {-9999, 4,
       "     ARPACK dnaup2() info = -9999: Could not build an Arnoldi factorization.\n"
       "         Size that was built is returned in NP: NP = 4.\n"},
      {3, 0,
       "     ARPACK dnaup2() info = 3: ***** Unknown error code! Contact Dorun developers. "
       "*****\n"},
      {-1, 0,
       "     ARPACK dnaup2() info = -1: ***** Unknown error code! Contact Dorun developers. "
       "*****\n"},
      {-20, 0,
       "     ARPACK dnaup2() info = -20: ***** Unknown error code! Contact Dorun "
       "developers. *****\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    report_naup2(out, c.info, c.np);
    EXPECT_EQ(out.str(), c.text) << c.info;
  }
}

}  // namespace
}  // namespace dorun::stability::testing
