// SPDX-License-Identifier: GPL-2.0-or-later
// The direct span transforms against the library's transforms of the same layouts.
#include "fourier/span_dft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "fourier/sef_fft.hpp"
#include "numerics/element_kernels.hpp"

namespace dorun {
namespace {

struct SpanCase {
  int l, nm;
};

class SpanDftTest : public ::testing::TestWithParam<SpanCase> {};

// Random modes of n rows (row 3 alone zero) with wavenumbers 0, 1.5, 3, ...
struct Fixture {
  int n, l, nm;
  std::vector<double> kappa;
  std::vector<Complex> modes;
  explicit Fixture(const SpanCase& c, int rows = 37)
      : n(rows), l(c.l), nm(c.nm), kappa(std::size_t(c.nm)) {
    for (int m = 0; m < nm; ++m) kappa[m] = 1.5 * m;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    modes.resize(std::size_t(n) * nm);
    for (Complex& z : modes) z = Complex(u(gen), u(gen));
    for (int m = 0; m < nm; ++m) modes[std::size_t(m) * n + 3] = 0.0;
  }
  // The library's planes of modes 1 .. nm - 1 times (i kappa)^q, q = 0 or 1.
  std::vector<double> library_planes(int q) const {
    PlaneTransform t;
    EXPECT_TRUE(t.make(n, l));
    std::vector<Complex> c(std::size_t(n) * t.slots(), Complex(0.0, 0.0));
    for (int m = 1; m < nm; ++m)
      for (int j = 0; j < n; ++j)
        c[std::size_t(m) * n + j] =
            (q == 0 ? Complex(1.0, 0.0) : Complex(0.0, kappa[m])) * modes[std::size_t(m) * n + j];
    std::vector<double> f(std::size_t(n) * l);
    t.backward(c.data(), f.data());
    return f;
  }
};

TEST(SpanDftTest, ServesShortSpansWithoutModeHalfL) {
  EXPECT_TRUE(SpanDft::suits(34, 17));
  EXPECT_TRUE(SpanDft::suits(49, 17));
  EXPECT_FALSE(SpanDft::suits(34, 18));  // mode 17 = L/2
  EXPECT_FALSE(SpanDft::suits(SpanDft::kMaxLength + 1, 2));
}

TEST_P(SpanDftTest, AgreeWithTheLibraryTransformsBothWays) {
  const Fixture x(GetParam());
  SpanDft d;
  ASSERT_TRUE(SpanDft::suits(x.l, x.nm));
  d.make(x.l, x.nm, x.kappa);
  EXPECT_TRUE(d.matches(x.l, x.nm, x.kappa));
  std::vector<double> f(std::size_t(x.n) * x.l), fz(f.size());
  d.to_planes(x.modes.data(), std::size_t(x.n), 0, x.n, f.data(), fz.data());
  const std::vector<double> f0 = x.library_planes(0), f1 = x.library_planes(1);
  const double kmax = x.kappa.back();
  for (std::size_t i = 0; i < f.size(); ++i) {
    ASSERT_NEAR(f[i], f0[i], 1e-14 * x.l) << i;
    ASSERT_NEAR(fz[i], f1[i], 1e-14 * x.l * std::max(kmax, 1.0)) << i;
  }
  // Back to the modes: modes 1 .. nm - 1 return, mode 0 is zero (the planes are without
  // the mean), and the row of zeros stays exactly zero.
  std::vector<Complex> back(x.modes.size(), Complex(9.0, 9.0));
  d.to_modes(f.data(), std::size_t(x.n), 0, x.n, back.data());
  PlaneTransform t;
  ASSERT_TRUE(t.make(x.n, x.l));
  std::vector<Complex> lib(std::size_t(x.n) * t.slots());
  t.forward(f.data(), lib.data());
  for (int m = 0; m < x.nm; ++m)
    for (int j = 0; j < x.n; ++j) {
      const std::size_t i = std::size_t(m) * x.n + j;
      ASSERT_NEAR(std::abs(back[i] - lib[i]), 0.0, 1e-15 * x.l) << m << " " << j;
      const Complex want = m == 0 ? Complex(0.0, 0.0) : x.modes[i];
      ASSERT_NEAR(std::abs(back[i] - want), 0.0, 1e-14 * x.l) << m << " " << j;
      if (j == 3) {
        EXPECT_EQ(back[i], Complex(0.0, 0.0));
      }
    }
}

// A field that does not vary along the span (the mean flow of most runs) stays exact
// both ways: its planes (without the mean) and z derivatives are zero, and planes of its
// value give back mode 0 and exact zeros above, so no rounding of the mean leaks into the
// other modes.
TEST_P(SpanDftTest, TheMeanModeAloneIsExactBothWays) {
  Fixture x(GetParam());
  for (int m = 1; m < x.nm; ++m)
    for (int j = 0; j < x.n; ++j) x.modes[std::size_t(m) * x.n + j] = 0.0;
  SpanDft d;
  d.make(x.l, x.nm, x.kappa);
  std::vector<double> f(std::size_t(x.n) * x.l), fz(f.size());
  d.to_planes(x.modes.data(), std::size_t(x.n), 0, x.n, f.data(), fz.data());
  for (std::size_t i = 0; i < f.size(); ++i) {
    ASSERT_EQ(f[i], 0.0);
    ASSERT_EQ(fz[i], 0.0);
  }
  for (int p = 0; p < x.l; ++p)
    for (int j = 0; j < x.n; ++j) f[std::size_t(p) * x.n + j] = x.modes[j].real();
  std::vector<Complex> back(x.modes.size(), Complex(9.0, 9.0));
  d.to_modes(f.data(), std::size_t(x.n), 0, x.n, back.data());
  for (int m = 0; m < x.nm; ++m)
    for (int j = 0; j < x.n; ++j)
      ASSERT_EQ(back[std::size_t(m) * x.n + j], Complex(m == 0 ? x.modes[j].real() : 0.0, 0.0))
          << m << " " << j;
}

// A call for rows [j0, j1) writes those rows alone, with the values of the whole call.
TEST_P(SpanDftTest, RowRangesWriteTheirRowsAlone) {
  const Fixture x(GetParam());
  SpanDft d;
  d.make(x.l, x.nm, x.kappa);
  std::vector<double> f(std::size_t(x.n) * x.l), fz(f.size());
  d.to_planes(x.modes.data(), std::size_t(x.n), 0, x.n, f.data(), fz.data());
  const int j0 = 5, j1 = 18;
  std::vector<double> g(f.size(), 7.0), gz(f.size(), 7.0);
  d.to_planes(x.modes.data(), std::size_t(x.n), j0, j1, g.data(), gz.data());
  std::vector<Complex> c(x.modes.size(), Complex(7.0, 7.0)), all(c);
  d.to_modes(f.data(), std::size_t(x.n), j0, j1, c.data());
  d.to_modes(f.data(), std::size_t(x.n), 0, x.n, all.data());
  for (int p = 0; p < x.l; ++p)
    for (int j = 0; j < x.n; ++j) {
      const std::size_t i = std::size_t(p) * x.n + j;
      const bool in = j >= j0 && j < j1;
      EXPECT_EQ(g[i], in ? f[i] : 7.0);
      EXPECT_EQ(gz[i], in ? fz[i] : 7.0);
    }
  for (int m = 0; m < x.nm; ++m)
    for (int j = 0; j < x.n; ++j) {
      const std::size_t i = std::size_t(m) * x.n + j;
      EXPECT_EQ(c[i], j >= j0 && j < j1 ? all[i] : Complex(7.0, 7.0));
    }
}

// A row's values do not depend on the other rows of a call: a call over many rows (the
// kernels then hold hundreds of rows at a time, in blocks that depend on the mode count)
// gives each row the bits of a call over that row alone, both ways.
TEST_P(SpanDftTest, ManyRowsAtOnceGiveEachRowItsOwnBits) {
  const Fixture x(GetParam(), 601);
  SpanDft d;
  d.make(x.l, x.nm, x.kappa);
  const std::size_t n = std::size_t(x.n);
  std::vector<double> f(n * x.l), fz(f.size()), g(f.size()), gz(f.size());
  d.to_planes(x.modes.data(), n, 0, x.n, f.data(), fz.data());
  for (int j = 0; j < x.n; ++j) d.to_planes(x.modes.data(), n, j, j + 1, g.data(), gz.data());
  EXPECT_EQ(f, g);
  EXPECT_EQ(fz, gz);
  std::vector<Complex> a(x.modes.size()), b(x.modes.size());
  d.to_modes(f.data(), n, 0, x.n, a.data());
  for (int j = 0; j < x.n; ++j) d.to_modes(f.data(), n, j, j + 1, b.data());
  EXPECT_EQ(a, b);
}

// The baseline and the AVX2 kernels give the same bits.
TEST_P(SpanDftTest, InstructionSetsGiveTheSameBits) {
  if (!element_kernels_avx2_usable()) GTEST_SKIP() << "no AVX2 on this processor";
  const Fixture x(GetParam());
  SpanDft d;
  d.make(x.l, x.nm, x.kappa);
  std::vector<double> f(std::size_t(x.n) * x.l), fz(f.size()), g(f.size()), gz(f.size());
  const SpanDftTables t = d.tables();
  span_dft_avx2::to_planes(t, x.modes.data(), std::size_t(x.n), 0, x.n, f.data(), fz.data());
  span_dft_base::to_planes(t, x.modes.data(), std::size_t(x.n), 0, x.n, g.data(), gz.data());
  EXPECT_EQ(f, g);
  EXPECT_EQ(fz, gz);
  std::vector<Complex> a(x.modes.size()), b(x.modes.size());
  span_dft_avx2::to_modes(t, f.data(), std::size_t(x.n), 0, x.n, a.data());
  span_dft_base::to_modes(t, f.data(), std::size_t(x.n), 0, x.n, b.data());
  EXPECT_EQ(a, b);
}

// The lengths of the minimal rule (NF + 2 planes, NF / 2 + 1 modes) and of the two-thirds
// rule (3 K + 1 planes, K + 1 modes), up to the longest served.
INSTANTIATE_TEST_SUITE_P(Lengths, SpanDftTest,
                         ::testing::Values(SpanCase{3, 2}, SpanCase{4, 2}, SpanCase{6, 3},
                                           SpanCase{10, 5}, SpanCase{13, 5}, SpanCase{18, 9},
                                           SpanCase{34, 17}, SpanCase{49, 17}, SpanCase{66, 33}),
                         [](const auto& info) {
                           return "L" + std::to_string(info.param.l) + "_m" +
                                  std::to_string(info.param.nm);
                         });

}  // namespace
}  // namespace dorun
