// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' fixed point found by passes: on affine maps Q(q) = a + W q of the kinds
// a pass makes (W's eigenvalues in [-1, 0], symmetric or not, near -1 on thin elements;
// a SE/Fourier mode's complex q through a real W), the iterations end at q* = Q(q*),
// the solution of (I - W) q* = a, whatever q0.
#include "numerics/open_side_passes.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <vector>

namespace dorun {
namespace {

using Complex = std::complex<double>;

// W = S D S^-1 with D's eigenvalues in [lo, hi] and S the identity (symmetric W) or a
// matrix of upper-triangular coupling `skew` (a W far from normal).
Eigen::MatrixXd pass_matrix(int n, double lo, double hi, double skew, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Eigen::MatrixXd s = Eigen::MatrixXd::Identity(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) s(i, j) = skew * (u(rng) - 0.5);
  Eigen::VectorXd d(n);
  for (int i = 0; i < n; ++i) d(i) = lo + (hi - lo) * u(rng);
  return s * d.asDiagonal() * s.inverse();
}

template <class T>
struct Map {
  Eigen::MatrixXd w;
  std::vector<T> a;
  int passes = 0;
  void operator()(std::span<const T> q, std::vector<T>& out) {
    ++passes;
    out.assign(a.begin(), a.end());
    for (int i = 0; i < w.rows(); ++i)
      for (int j = 0; j < w.cols(); ++j) out[std::size_t(i)] += w(i, j) * q[std::size_t(j)];
  }
};

template <class T>
T draw(std::mt19937& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  if constexpr (std::is_same_v<T, double>)
    return g(rng);
  else
    return T(g(rng), g(rng));
}

// q* of the map, from the first pass at q0 on, and how far it is from the exact fixed
// point relative to the correction q* - q0 (the iterations end at a share of the first
// residual); the passes the iterations made.
template <class T>
std::pair<double, int> solve(int n, double lo, double hi, double skew, double q0_scale,
                             unsigned seed) {
  std::mt19937 rng(seed);
  Map<T> map{pass_matrix(n, lo, hi, skew, rng), std::vector<T>(std::size_t(n))};
  for (T& x : map.a) x = draw<T>(rng);
  std::vector<T> q0(std::size_t(n), T(0.0)), q1, q_star;
  for (T& x : q0) x = q0_scale * draw<T>(rng);
  map(q0, q1);
  OpenSidePassesWork<T> work;
  Map<T> counted = map;
  counted.passes = 0;
  const int passes = open_side_fixed_point_by_passes<T>(q0, q1, counted, q_star, work);
  EXPECT_EQ(passes, counted.passes);
  // The exact q* = (I - W)^-1 a, component by component of the complex parts.
  const Eigen::MatrixXd iw = Eigen::MatrixXd::Identity(n, n) - map.w;
  double err = 0.0, size = 0.0;
  for (int part = 0; part < (std::is_same_v<T, double> ? 1 : 2); ++part) {
    Eigen::VectorXd a(n);
    for (int i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<T, double>)
        a(i) = map.a[std::size_t(i)];
      else
        a(i) = part == 0 ? map.a[std::size_t(i)].real() : map.a[std::size_t(i)].imag();
    }
    const Eigen::VectorXd x = iw.partialPivLu().solve(a);
    for (int i = 0; i < n; ++i) {
      double got;
      if constexpr (std::is_same_v<T, double>)
        got = q_star[std::size_t(i)];
      else
        got = part == 0 ? q_star[std::size_t(i)].real() : q_star[std::size_t(i)].imag();
      double start;
      if constexpr (std::is_same_v<T, double>)
        start = q0[std::size_t(i)];
      else
        start = part == 0 ? q0[std::size_t(i)].real() : q0[std::size_t(i)].imag();
      err = std::max(err, std::abs(got - x(i)));
      size = std::max(size, std::abs(x(i) - start));
    }
  }
  return {err / size, passes};
}

TEST(OpenSideFixedPointByPasses, FindTheFixedPointOfEveryKindOfPass) {
  struct Case {
    const char* name;
    int n;
    double lo, hi, skew, q0_scale;
    bool complex;
    int most_passes;
  };
  const Case cases[] = {
      // A pass's W: eigenvalues in [-1, 0], those of I - W in [1, 2].
      {"symmetric", 200, -1.0, 0.0, 0.0, 1.0, false, 22},
      {"far from normal", 120, -1.0, 0.0, 0.5, 1.0, false, 40},
      // Thin elements: W near -1 (-0.997 on the outlet of 40 elements at 10 nodes).
      {"near -1", 200, -0.997, -0.9, 0.0, 1.0, false, 12},
      // An estimate far from the fixed point, and one at a thousandth of its size.
      {"far estimate", 150, -1.0, 0.0, 0.3, 1e3, false, 30},
      {"near estimate", 150, -1.0, 0.0, 0.3, 1e-3, false, 30},
      // A SE/Fourier mode: complex q through a real W.
      {"mode", 160, -1.0, 0.0, 0.3, 1.0, true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [err, passes] = c.complex ? solve<Complex>(c.n, c.lo, c.hi, c.skew, c.q0_scale, 7)
                                         : solve<double>(c.n, c.lo, c.hi, c.skew, c.q0_scale, 7);
    EXPECT_LT(err, 1e-9);
    EXPECT_GT(passes, 0);
    EXPECT_LE(passes, c.most_passes);
  }
}

TEST(OpenSideFixedPointByPasses, AnEstimateAtTheFixedPointTakesNoPass) {
  std::mt19937 rng(3);
  Map<double> map{pass_matrix(40, -1.0, 0.0, 0.0, rng), std::vector<double>(40)};
  for (double& x : map.a) x = draw<double>(rng);
  // q0 = q* itself: its first pass leaves it, and no iteration is made.
  const Eigen::MatrixXd iw = Eigen::MatrixXd::Identity(40, 40) - map.w;
  const Eigen::VectorXd x = iw.partialPivLu().solve(Eigen::Map<Eigen::VectorXd>(map.a.data(), 40));
  std::vector<double> q0(x.data(), x.data() + 40), q1, q_star;
  map(q0, q1);
  q1 = q0;  // exactly, as a steady flow's
  OpenSidePassesWork<double> work;
  Map<double> counted = map;
  EXPECT_EQ(open_side_fixed_point_by_passes<double>(q0, q1, counted, q_star, work), 0);
  EXPECT_EQ(q_star, q0);
}

}  // namespace
}  // namespace dorun
