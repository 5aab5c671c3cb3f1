// SPDX-License-Identifier: GPL-2.0-or-later
// One-dimensional interpolation of tabulated values.
//
// Polynomial interpolation by Neville's tableau in Aitken's arrangement (every entry of a
// column is combined with that column's diagonal entry), which is what interpolation
// inside a spectral element uses: a tensor-product value is obtained by collapsing one
// parametric direction per call (cube -> face -> edge -> value). Also blended quadratics,
// periodic and end-slope cubic splines (Forsythe, Malcolm and Moler 1977; Press et al.,
// Numerical Recipes, 3.3) and diagonal rational interpolation by the Bulirsch–Stoer
// recurrence (Numerical Recipes 3.2).
//
// Arrays are 0-based; multi-dimensional value arrays are column-major (first index
// fastest) with the abscissa index last. Every function is pure and reentrant: the
// particle loops call the Neville forms from all threads at once. The tableau is kept as
// one column per data set, updated in place, which gives the same numbers as the full
// square tableau; the Neville forms allocate nothing for tables of up to 64 points.
#pragma once

#include <span>
#include <vector>

namespace dorun {

/// Value at x of the polynomial through (xa[k], ya[k]), k < N = xa.size(); ya may be
/// longer (the rest is ignored). N = 0 gives 0. Abscissae must be distinct.
double polint_scalar(std::span<const double> xa, std::span<const double> ya, double x);

/// Matrix form: ya is m x (>= N) column-major, ya[i + k * m] the value of row i at xa[k];
/// out[i] (m values) receives the interpolant of row i at x, bit-identical to
/// polint_scalar on that row.
void polint_mat_vals_scal_x(std::span<const double> xa, std::span<const double> ya, int m, double x,
                            std::span<double> out);
std::vector<double> polint_mat_vals_scal_x(std::span<const double> xa, std::span<const double> ya,
                                           int m, double x);

/// Cube form: ya is m1 x m2 x (>= N) column-major; out (m1 * m2 values, column-major)
/// receives entry (a, b) = interpolant of ya(a, b, .) at x.
void polint_cube_vals_scal_x(std::span<const double> xa, std::span<const double> ya, int m1, int m2,
                             double x, std::span<double> out);
std::vector<double> polint_cube_vals_scal_x(std::span<const double> xa, std::span<const double> ya,
                                            int m1, int m2, double x);

/// The polynomial through one table evaluated at every point of x (any shape, flat):
/// result[k] = polint_scalar(xa, ya, x[k]). polint_matrix is the same on a flattened
/// column-major array of points.
std::vector<double> polint_vector(std::span<const double> xa, std::span<const double> ya,
                                  std::span<const double> x);
std::vector<double> polint_matrix(std::span<const double> xa, std::span<const double> ya,
                                  std::span<const double> x);

/// Blended quadratics: inside the table the two quadratics sharing the bracketing
/// interval are blended with a cosine weight; the end intervals use the end quadratic.
/// Uses N = min(sizes) points (ascending). A zero-width bracket, or a table of fewer than
/// three points, prints an error line and returns 0.
double blended_quadratic_interp(std::span<const double> xa, std::span<const double> ya, double x);

/// Periodic cubic spline through the N = min(sizes) points (xa strictly ascending,
/// ya[N-1] taken as the value one period after xa[0]). N < 3 gives 0; non-ascending
/// abscissae print an error line and give 0. Outside [xa[0], xa[N-1]) the end tangent.
double pspline(std::span<const double> xa, std::span<const double> ya, double x);

/// Cubic spline with end slopes yp1, ypn (a slope above 0.99e30f means a natural end).
/// A zero-width bracket, or fewer than two points, prints an error line and gives 0.
double cspline(std::span<const double> xa, std::span<const double> ya, double x, double yp1,
               double ypn);

/// Spline front end: the periodic spline when `periodic`, else the natural spline.
double interp(std::span<const double> xa, std::span<const double> ya, double x,
              bool periodic = false);

/// Diagonal rational interpolation (Bulirsch–Stoer) through N = min(sizes) points. When
/// the tableau meets a zero denominator it says so and falls back to the polynomial
/// through the same points. N = 0 gives 0.
double ratint(std::span<const double> xa, std::span<const double> ya, double x);

}  // namespace dorun
