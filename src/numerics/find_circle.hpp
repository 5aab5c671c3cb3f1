// SPDX-License-Identifier: GPL-2.0-or-later
// Circles through three points and rotations about an axis: the geometry behind curved
// boundaries. Curved element sides are rebuilt as arcs of the circle through three
// consecutive boundary vertices; a node at a fraction of an arc is the first point's
// radius vector rotated about the circle's normal.
#pragma once

#include <array>

namespace dorun {

using Vec3 = std::array<double, 3>;

/// RADSQR reported when no circle exists (one tenth of the largest finite double).
inline constexpr double kNoCircleRadsqr = 1.7976931348623157e308 / 10.0;
/// Any RADSQR above this (one hundredth of the largest double) means "straight".
inline constexpr double kStraightRadsqr = 1.7976931348623157e308 / 100.0;

/// a x b.
Vec3 cross_product(const Vec3& a, const Vec3& b);

/// Determinant of a 3x3 matrix stored column by column (a[0..2] is column 1).
double det_3by3(const std::array<double, 9>& a);

/// v rotated right-handedly about the unit vector axis (used as given) by theta radians.
Vec3 rotate_about_vect(const Vec3& v, const Vec3& axis, double theta);

/// The circle through three points, oriented by the order of the points.
struct Circle {
  Vec3 centre{};
  double radsqr = kNoCircleRadsqr;  ///< squared radius; kNoCircleRadsqr when degenerate
  Vec3 normal{};                    ///< unit normal; rotating about it goes p1 -> p2 -> p3
  double theta1 = 0.0;              ///< angle p1 -> p2 about normal, in [0, 2 pi)
  double theta2 = 0.0;              ///< angle p2 -> p3 about normal, in [0, 2 pi)
  /// True when the three points admit a circle (not coincident or collinear).
  bool found() const { return radsqr <= kStraightRadsqr; }
};

/// The circle through p1, p2, p3. The normal is the unit normal of the triangle
/// (p2 - p1) x (p3 - p1), so rotating p1 - centre about it by theta1 reaches p2 and
/// rotating p2 - centre by theta2 reaches p3, along the arc that runs p1 -> p2 -> p3
/// however much of the circle that arc covers. Points whose triangle area is below
/// 1e-11 of the square of its longest side count as collinear: the degenerate result
/// (radsqr = kNoCircleRadsqr, normal 0, angles 0, centre 0) is returned.
Circle find_circle(const Vec3& p1, const Vec3& p2, const Vec3& p3);

/// The point at fraction t (0..1) of the arc that starts at s and turns by theta about
/// circ's normal; on the chord s -> e, at the same fraction, when circ has no circle.
Vec3 arc_point(const Circle& circ, const Vec3& s, const Vec3& e, double theta, double t);

}  // namespace dorun
