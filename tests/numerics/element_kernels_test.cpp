// SPDX-License-Identifier: GPL-2.0-or-later
// Dense element kernels: condensation, interior recovery and parametric derivatives
// against plain sums, and the AVX2 variant held to the baseline's bits.
#include "numerics/element_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = d(gen);
  return v;
}

// Column c of a column-major array with leading dimension ld, for every c < nc.
std::vector<const double*> columns(const std::vector<double>& a, std::size_t ld, int nc) {
  std::vector<const double*> p;
  for (int c = 0; c < nc; ++c) p.push_back(a.data() + std::size_t(c) * ld);
  return p;
}
std::vector<double*> columns(std::vector<double>& a, std::size_t ld, int nc) {
  std::vector<double*> p;
  for (int c = 0; c < nc; ++c) p.push_back(a.data() + std::size_t(c) * ld);
  return p;
}

struct BlockCase {
  int nb, ni, nc;
};

class ElementKernels : public ::testing::TestWithParam<BlockCase> {};

// Sizes of elements from 2 to 12 nodes per side (nb = 4(n - 1), ni = (n - 2)^2), with
// one to three columns (a pair, a single one, a pair and a single one), and odd sizes
// that leave every remainder of the partial sums: ni % 4 from 0 to 3 (the rows below
// every block of the recovery) and nb % 16 in each class of the condensation's row
// passes (16, 12, 8 and 4 rows, then single rows).
INSTANTIATE_TEST_SUITE_P(Sizes, ElementKernels,
                         ::testing::Values(BlockCase{4, 0, 1}, BlockCase{8, 1, 1},
                                           BlockCase{28, 36, 2}, BlockCase{32, 49, 2},
                                           BlockCase{44, 100, 3}, BlockCase{7, 13, 3},
                                           BlockCase{17, 9, 1}, BlockCase{10, 14, 2},
                                           BlockCase{13, 23, 3}, BlockCase{24, 6, 1},
                                           BlockCase{45, 31, 2}));

TEST_P(ElementKernels, CondensationIsTheProductSummedInColumnOrder) {
  const auto [nb, ni, nc] = GetParam();
  const std::size_t ldf = std::size_t(ni) + 3, ldp = std::size_t(nb) + 5;
  const auto lc = random_values(std::size_t(nb) * ni, 1);
  const auto f = random_values(ldf * nc, 2);
  std::vector<double> prod(ldp * nc, 99.0), base(ldp * nc, 99.0), avx(ldp * nc, 99.0);
  const auto fc = columns(f, ldf, nc);
  dorun::condense_element_columns(lc.data(), nb, ni, fc.data(), nc, prod.data(), ldp);
  dorun::element_kernels_base::condense_columns(lc.data(), nb, ni, fc.data(), nc, base.data(), ldp);
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nb; ++r) {
      double s = 0.0;
      for (int j = 0; j < ni; ++j) s += lc[r + std::size_t(j) * nb] * f[c * ldf + j];
      EXPECT_EQ(base[c * ldp + r], s) << r << " " << c;
      EXPECT_EQ(prod[c * ldp + r], s) << r << " " << c;
    }
  // Padding between columns is not written.
  for (int c = 0; c < nc; ++c)
    for (std::size_t r = std::size_t(nb); r < ldp; ++r) EXPECT_EQ(prod[c * ldp + r], 99.0);
  if (dorun::element_kernels_avx2_usable()) {
    dorun::element_kernels_avx2::condense_columns(lc.data(), nb, ni, fc.data(), nc, avx.data(),
                                                  ldp);
    EXPECT_EQ(avx, base);
  }
}

// A symmetric n x n matrix (full, column-major) and its lower triangle packed by columns.
struct Symmetric {
  std::vector<double> full, packed;
};
Symmetric random_symmetric(int n, unsigned seed) {
  Symmetric m{random_values(std::size_t(n) * n, seed), {}};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) m.full[i + std::size_t(j) * n] = m.full[j + std::size_t(i) * n];
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) m.packed.push_back(m.full[i + std::size_t(j) * n]);
  return m;
}

TEST_P(ElementKernels, RecoveryIsInverseTimesInteriorMinusTransposedCouplingTimesBoundary) {
  const auto [nb, ni, nc] = GetParam();
  const std::size_t ldf = std::size_t(ni) + 1, ldu = std::size_t(ni) + 2;
  const Symmetric sym = random_symmetric(ni, 3);
  const std::vector<double>& inv = sym.packed;
  const std::vector<double>& full = sym.full;
  const auto lc = random_values(std::size_t(nb) * ni, 4);
  const auto fi = random_values(ldf * nc, 5);
  const auto ub = random_values(std::size_t(nb) * nc, 6);
  std::vector<double> ui(ldu * nc, 99.0), base(ldu * nc, 99.0), avx(ldu * nc, 99.0);
  const auto fc = columns(fi, ldf, nc);
  dorun::recover_element_columns(inv.data(), lc.data(), nb, ni, fc.data(), ub.data(), nc,
                                 columns(ui, ldu, nc).data());
  dorun::element_kernels_base::recover_columns(inv.data(), lc.data(), nb, ni, fc.data(), ub.data(),
                                               nc, columns(base, ldu, nc).data());
  EXPECT_EQ(ui, base);
  for (int c = 0; c < nc; ++c) {
    for (int j = 0; j < ni; ++j) {
      long double s = 0.0L;
      for (int k = 0; k < ni; ++k)
        s += (long double)full[j + std::size_t(k) * ni] * fi[c * ldf + k];
      for (int k = 0; k < nb; ++k)
        s -= (long double)lc[k + std::size_t(j) * nb] * ub[std::size_t(c) * nb + k];
      EXPECT_NEAR(ui[c * ldu + j], double(s), 1e-14 * (ni + nb)) << j << " " << c;
    }
    for (std::size_t j = std::size_t(ni); j < ldu; ++j) EXPECT_EQ(ui[c * ldu + j], 99.0);
  }
  if (dorun::element_kernels_avx2_usable()) {
    dorun::element_kernels_avx2::recover_columns(inv.data(), lc.data(), nb, ni, fc.data(),
                                                 ub.data(), nc, columns(avx, ldu, nc).data());
    EXPECT_EQ(avx, base);
  }
}

// Columns sharing one element's blocks, eight to a pass (fewer in the last, whose other
// lanes are not written back), get the bits each would get by itself.
TEST_P(ElementKernels, SharedRecoveryGivesEveryColumnItsOwnBits) {
  const auto [nb, ni, nc0] = GetParam();
  const Symmetric sym = random_symmetric(ni, 21);
  const auto lc = random_values(std::size_t(nb) * ni, 22);
  const std::size_t ldf = std::size_t(ni) + 1, ldu = std::size_t(ni) + 2;
  std::vector<double> work(std::size_t(2 * ni + nb) * dorun::kSharedRecoveryColumns);
  for (int nc : {1, 7, 8, 9, 17 + nc0}) {
    const auto fi = random_values(ldf * nc, 23);
    const auto ub = random_values(std::size_t(nb) * nc, 24);
    std::vector<double> want(ldu * nc, 99.0), got(ldu * nc, 99.0), base(ldu * nc, 99.0);
    const auto fc = columns(fi, ldf, nc);
    for (int c = 0; c < nc; ++c) {
      double* y = want.data() + std::size_t(c) * ldu;
      dorun::element_kernels_base::recover_columns(sym.packed.data(), lc.data(), nb, ni,
                                                   fc.data() + c, ub.data() + std::size_t(c) * nb,
                                                   1, &y);
    }
    dorun::recover_shared_element_columns(sym.packed.data(), lc.data(), nb, ni, nc, fc.data(),
                                          ub.data(), columns(got, ldu, nc).data(), work.data());
    EXPECT_EQ(got, want) << "nc " << nc;
    dorun::element_kernels_base::recover_shared_columns(sym.packed.data(), lc.data(), nb, ni, nc,
                                                        fc.data(), ub.data(),
                                                        columns(base, ldu, nc).data(), work.data());
    EXPECT_EQ(base, want) << "nc " << nc;
  }
}

// The recovery keeps its documented order at every size: rows in blocks of four [j0, j1)
// (the last one shorter); row j adds the columns k < j1 in ascending order (those of
// earlier blocks, then the block's own on both sides of the diagonal), then the dot of
// the rest of packed column j below the block with f, then subtracts the coupling's dot
// product; the dots add entry i to partial i % 4 in ascending i and combine the partials
// as (0+2)+(1+3). Sizes 1 to 20 leave every remainder of 4 for both the blocks and the
// dots; three columns are taken as a pair and a single one.
double dot_in_partials(const double* a, const double* b, int n) {
  double p[4] = {0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) p[i % 4] += a[i] * b[i];
  return (p[0] + p[2]) + (p[1] + p[3]);
}

TEST(ElementKernelsOrder, RecoverySumsInItsDocumentedOrderAtEverySize) {
  for (int ni = 1; ni <= 20; ++ni) {
    const int nb = 21 - ni, nc = 3;
    const Symmetric sym = random_symmetric(ni, 11);
    const auto lc = random_values(std::size_t(nb) * ni, 12);
    const auto fi = random_values(std::size_t(ni) * nc, 13);
    const auto ub = random_values(std::size_t(nb) * nc, 14);
    std::vector<double> base(std::size_t(ni) * nc), avx(std::size_t(ni) * nc);
    const auto fc = columns(fi, std::size_t(ni), nc);
    dorun::element_kernels_base::recover_columns(sym.packed.data(), lc.data(), nb, ni, fc.data(),
                                                 ub.data(), nc,
                                                 columns(base, std::size_t(ni), nc).data());
    for (int c = 0; c < nc; ++c) {
      const double* f = fi.data() + std::size_t(c) * ni;
      for (int j = 0; j < ni; ++j) {
        const int j1 = std::min(j / 4 * 4 + 4, ni);
        double own = 0.0;
        for (int k = 0; k < j1; ++k) own += sym.full[j + std::size_t(k) * ni] * f[k];
        const double* col = sym.full.data() + std::size_t(j) * ni;
        const double below = dot_in_partials(col + j1, f + j1, ni - j1);
        const double want = (own + below) - dot_in_partials(lc.data() + std::size_t(j) * nb,
                                                            ub.data() + std::size_t(c) * nb, nb);
        EXPECT_EQ(base[std::size_t(c) * ni + j], want) << "ni " << ni << " j " << j << " c " << c;
      }
    }
    if (dorun::element_kernels_avx2_usable()) {
      dorun::element_kernels_avx2::recover_columns(sym.packed.data(), lc.data(), nb, ni, fc.data(),
                                                   ub.data(), nc,
                                                   columns(avx, std::size_t(ni), nc).data());
      EXPECT_EQ(avx, base) << "ni " << ni;
    }
  }
}

// Fixed-order instances (3 to 16 nodes per side; every remainder of 4 in the vector, pair
// and single lanes of a column) and the run-time-order kernel on either side of them:
// both derivatives are the line products summed in ascending position.
TEST(TensorParam2d, LineProductsInAscendingOrderAtEveryOrder) {
  for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 16, 17, 20}) {
    const auto dij = random_values(std::size_t(n) * n, 7);
    std::vector<double> dijt(dij.size());
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) dijt[j * n + i] = dij[i * n + j];
    const auto u = random_values(std::size_t(n) * n, 8);
    std::vector<double> d1(n * n), d2(n * n), b1(n * n), b2(n * n), a1(n * n), a2(n * n);
    dorun::tensor_param_2d(n, dij.data(), dijt.data(), u.data(), d1.data(), d2.data());
    dorun::element_kernels_base::tensor_param(n, dij.data(), dijt.data(), u.data(), b1.data(),
                                              b2.data());
    EXPECT_EQ(d1, b1);
    EXPECT_EQ(d2, b2);
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) {
        double s1 = 0.0, s2 = 0.0;
        for (int j = 0; j < n; ++j) {
          s1 += dij[q * n + j] * u[p + n * j];
          s2 += dij[p * n + j] * u[j + n * q];
        }
        EXPECT_EQ(d1[p + n * q], s1) << n;
        EXPECT_EQ(d2[p + n * q], s2) << n;
      }
    if (dorun::element_kernels_avx2_usable()) {
      dorun::element_kernels_avx2::tensor_param(n, dij.data(), dijt.data(), u.data(), a1.data(),
                                                a2.data());
      EXPECT_EQ(a1, b1) << n;
      EXPECT_EQ(a2, b2) << n;
    }
    // Either result alone: the same bits, and nothing written to the other.
    for (int dir = 0; dir < 2; ++dir) {
      const std::vector<double>& want = dir == 0 ? b1 : b2;
      std::vector<double> one(n * n + 1, 9.0), base(n * n + 1, 9.0), avx(n * n + 1, 9.0);
      dorun::tensor_param_2d_one(n, dij.data(), dijt.data(), u.data(), dir, one.data());
      dorun::element_kernels_base::tensor_param_one(n, dij.data(), dijt.data(), u.data(), dir,
                                                    base.data());
      EXPECT_EQ(std::vector<double>(one.begin(), one.end() - 1), want) << n << " dir " << dir;
      EXPECT_EQ(base, one) << n << " dir " << dir;
      EXPECT_EQ(one.back(), 9.0);
      if (dorun::element_kernels_avx2_usable()) {
        dorun::element_kernels_avx2::tensor_param_one(n, dij.data(), dijt.data(), u.data(), dir,
                                                      avx.data());
        EXPECT_EQ(avx, one) << n << " dir " << dir;
      }
    }
  }
}

}  // namespace
