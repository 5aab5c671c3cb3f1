// SPDX-License-Identifier: GPL-2.0-or-later
// Circle through three points: centre, radius and orientation over the full turn.
#include "numerics/find_circle.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using dorun::Vec3;
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

Vec3 on_circle(double cx, double cy, double r, double deg) {
  return {cx + r * std::cos(deg * kDeg), cy + r * std::sin(deg * kDeg), 0.0};
}

struct ArcCase {
  double a1, a2, a3;          // angles of the three points (degrees)
  double nz, theta1, theta2;  // expected normal z and arc angles (degrees)
};

TEST(FindCircle, CentreRadiusAndArcsOverTheFullTurn) {
  const ArcCase cases[] = {
      {10, 50, 120, 1, 40, 70},   {120, 50, 10, -1, 70, 40},
      {0, 200, 300, 1, 200, 100},  // first arc longer than a half turn
      {0, 180, 270, 1, 180, 90},   // first arc exactly a half turn
      {0, 90, 180, 1, 90, 90},    {300, 200, 0, -1, 100, 200},
  };
  for (const auto& c : cases) {
    const Vec3 p1 = on_circle(1, 2, 3, c.a1), p2 = on_circle(1, 2, 3, c.a2),
               p3 = on_circle(1, 2, 3, c.a3);
    const dorun::Circle circ = dorun::find_circle(p1, p2, p3);
    ASSERT_TRUE(circ.found());
    EXPECT_NEAR(circ.centre[0], 1.0, 1e-13);
    EXPECT_NEAR(circ.centre[1], 2.0, 1e-13);
    EXPECT_NEAR(circ.radsqr, 9.0, 1e-12);
    EXPECT_NEAR(circ.normal[2], c.nz, 1e-15);
    EXPECT_NEAR(circ.theta1, c.theta1 * kDeg, 1e-13) << c.a1 << " " << c.a2;
    EXPECT_NEAR(circ.theta2, c.theta2 * kDeg, 1e-13) << c.a2 << " " << c.a3;
    // Turning the radius vectors by the arc angles reaches the next points.
    const Vec3 v1 = {p1[0] - 1, p1[1] - 2, 0}, v2 = {p2[0] - 1, p2[1] - 2, 0};
    const Vec3 r2 = dorun::rotate_about_vect(v1, circ.normal, circ.theta1);
    const Vec3 r3 = dorun::rotate_about_vect(v2, circ.normal, circ.theta2);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(r2[k] + circ.centre[k], p2[k], 1e-13);
      EXPECT_NEAR(r3[k] + circ.centre[k], p3[k], 1e-13);
    }
  }
}

TEST(FindCircle, TiltedPlaneInSpace) {
  // Circle of radius 2 about c in the plane with normal n.
  const Vec3 c = {0.5, -1.0, 2.0};
  const double nl = std::sqrt(0.09 + 0.25 + 0.64);
  const Vec3 n = {0.3 / nl, -0.5 / nl, 0.8 / nl};
  const Vec3 e1 = {0.5 / std::sqrt(0.34), 0.3 / std::sqrt(0.34), 0.0};  // e1 . n = 0
  const Vec3 e2 = dorun::cross_product(n, e1);
  auto pt = [&](double deg) {
    Vec3 p;
    for (int k = 0; k < 3; ++k)
      p[k] = c[k] + 2 * (std::cos(deg * kDeg) * e1[k] + std::sin(deg * kDeg) * e2[k]);
    return p;
  };
  const dorun::Circle circ = dorun::find_circle(pt(20), pt(100), pt(250));
  ASSERT_TRUE(circ.found());
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(circ.centre[k], c[k], 1e-13);
    EXPECT_NEAR(circ.normal[k], n[k], 1e-14);
  }
  EXPECT_NEAR(circ.radsqr, 4.0, 1e-12);
  EXPECT_NEAR(circ.theta1, 80 * kDeg, 1e-13);
  EXPECT_NEAR(circ.theta2, 150 * kDeg, 1e-13);
}

TEST(FindCircle, DegenerateAtAnyScale) {
  for (double scale : {1e-6, 1.0, 1e6}) {
    const Vec3 a = {0, 0, 0}, b = {scale, scale, 0}, c = {3 * scale, 3 * scale, 0};
    EXPECT_FALSE(dorun::find_circle(a, b, c).found()) << scale;
    EXPECT_FALSE(dorun::find_circle(a, a, c).found()) << scale;
    EXPECT_GT(dorun::find_circle(a, b, c).radsqr, dorun::kStraightRadsqr);
    // A small but genuine arc is still a circle, however small the mesh.
    const dorun::Circle circ = dorun::find_circle(
        on_circle(0, 0, scale, 0), on_circle(0, 0, scale, 1), on_circle(0, 0, scale, 2));
    ASSERT_TRUE(circ.found()) << scale;
    EXPECT_NEAR(circ.radsqr / (scale * scale), 1.0, 1e-9);
  }
}

TEST(FindCircle, RotationAndDeterminant) {
  const Vec3 r = dorun::rotate_about_vect({1, 0, 0}, {0, 0, 1}, kPi / 2);
  EXPECT_NEAR(r[0], 0.0, 1e-16);
  EXPECT_NEAR(r[1], 1.0, 1e-16);
  EXPECT_EQ(dorun::rotate_about_vect({1, 2, 3}, {0, 1, 0}, 0.0), (Vec3{1, 2, 3}));
  EXPECT_EQ(dorun::det_3by3({1, 0, 0, 0, 1, 0, 0, 0, 1}), 1.0);
  EXPECT_EQ(dorun::det_3by3({1, 2, 3, 1, 2, 3, 4, 5, 7}), 0.0);
  // Column-major: columns (1,0,0), (2,1,0), (3,4,2): upper triangular, det 2.
  EXPECT_EQ(dorun::det_3by3({1, 0, 0, 2, 1, 0, 3, 4, 2}), 2.0);
}

}  // namespace
