// SPDX-License-Identifier: GPL-2.0-or-later
// Circle through three points (circumcentre by the vector formula, which holds in any
// plane of space) and Rodrigues rotation about an axis.
#include "numerics/find_circle.hpp"

#include <algorithm>
#include <cmath>

namespace dorun {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Signed angle from a to b about the unit normal n, measured over the full turn [0, 2 pi).
double turn_angle(const Vec3& a, const Vec3& b, const Vec3& n) {
  const double ang = std::atan2(dot(cross_product(a, b), n), dot(a, b));
  return ang < 0.0 ? ang + 2.0 * 3.141592653589793 : ang;
}

}  // namespace

Vec3 cross_product(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double det_3by3(const std::array<double, 9>& a) {
  // a(i, j) = a[(j - 1) * 3 + (i - 1)]; cofactor expansion along the first row.
  auto m = [&](int i, int j) { return a[(j - 1) * 3 + (i - 1)]; };
  return m(1, 1) * (m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2)) -
         m(1, 2) * (m(2, 1) * m(3, 3) - m(2, 3) * m(3, 1)) +
         m(1, 3) * (m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1));
}

Vec3 rotate_about_vect(const Vec3& v, const Vec3& u, double theta) {
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double omc = 1.0 - c;
  const double m[3][3] = {
      {omc * u[0] * u[0] + c, omc * u[0] * u[1] - s * u[2], omc * u[0] * u[2] + s * u[1]},
      {omc * u[0] * u[1] + s * u[2], omc * u[1] * u[1] + c, omc * u[1] * u[2] - s * u[0]},
      {omc * u[0] * u[2] - s * u[1], omc * u[1] * u[2] + s * u[0], omc * u[2] * u[2] + c}};
  Vec3 r{};
  for (int k = 0; k < 3; ++k) r[k] = m[k][0] * v[0] + m[k][1] * v[1] + m[k][2] * v[2];
  return r;
}

Circle find_circle(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
  Circle c;
  const Vec3 a = sub(p2, p1);
  const Vec3 b = sub(p3, p1);
  const Vec3 n = cross_product(a, b);
  const double nn = dot(n, n);
  const double longest = std::max({dot(a, a), dot(b, b), dot(sub(p3, p2), sub(p3, p2))});
  // |n| is twice the triangle area; compare it with the squared size so the test means
  // the same at any length scale.
  if (!(std::sqrt(nn) >= double(1e-11f) * longest) || longest == 0.0) return c;

  // Circumcentre: p1 + ((|a|^2 b - |b|^2 a) x n) / (2 |n|^2).
  const double aa = dot(a, a), bb = dot(b, b);
  const Vec3 w = {aa * b[0] - bb * a[0], aa * b[1] - bb * a[1], aa * b[2] - bb * a[2]};
  const Vec3 off = cross_product(w, n);
  for (int k = 0; k < 3; ++k) c.centre[k] = p1[k] + off[k] / (2.0 * nn);

  const Vec3 v1 = sub(p1, c.centre), v2 = sub(p2, c.centre), v3 = sub(p3, c.centre);
  c.radsqr = dot(v1, v1);
  const double inv = 1.0 / std::sqrt(nn);
  c.normal = {n[0] * inv, n[1] * inv, n[2] * inv};
  c.theta1 = turn_angle(v1, v2, c.normal);
  c.theta2 = turn_angle(v2, v3, c.normal);
  return c;
}

Vec3 arc_point(const Circle& circ, const Vec3& s, const Vec3& e, double theta, double t) {
  if (!circ.found())
    return {s[0] + t * (e[0] - s[0]), s[1] + t * (e[1] - s[1]), s[2] + t * (e[2] - s[2])};
  const Vec3 r = rotate_about_vect(sub(s, circ.centre), circ.normal, theta * t);
  return {r[0] + circ.centre[0], r[1] + circ.centre[1], r[2] + circ.centre[2]};
}

}  // namespace dorun
