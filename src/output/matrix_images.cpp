// SPDX-License-Identifier: GPL-2.0-or-later
// Plain PGM pictures of dense matrices, the grey level logarithmic in the magnitude.
#include "output/matrix_images.hpp"

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>

#include "core/fortran_format.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"

namespace dorun {
namespace {

// The zero tolerance added before the logarithm: a single-precision constant.
const double kTiny = double(1e-11f);

double magnitude(std::complex<double> z) {
  return std::abs(z);  // hypot: no overflow or underflow on the way
}
double magnitude(double x) {
  return std::fabs(x);
}

int grey_level(double ell, double lo, double range) {
  if (ell == std::numeric_limits<double>::infinity()) return 255;
  if (!(range > 0.0) || !std::isfinite(range)) return 0;
  const double q = 200.0 * (ell - lo) / range;
  if (!(q == q)) return 0;
  if (q >= 200.0) return 255;  // only where the tolerance lifts a tiny top magnitude
  const int level = int(std::trunc(std::max(q, -1.0))) + 55;
  return level < 56 ? 0 : level;
}

template <class T>
LogExtremes grey_image(std::ostream& out, const MatrixView<T>& a) {
  const double inf = std::numeric_limits<double>::infinity();
  double hi = -inf, lo = inf;
  for (int i = 0; i < a.nrows; ++i)
    for (int j = 0; j < a.ncols; ++j) {
      const double m = magnitude(a(i, j));
      const double top = std::log(m), bottom = std::log(m + kTiny);
      if (top > hi) hi = top;
      if (bottom < lo) lo = bottom;
    }
  // What the extremes of an empty matrix are taken as: the finite ends of the reals.
  if (a.nrows == 0 || a.ncols == 0) hi = -DBL_MAX, lo = DBL_MAX;
  const double range = hi - lo;
  out << "P2\n" << a.ncols << "  " << a.nrows << "\n255\n";
  std::string line;
  for (int i = 0; i < a.nrows; ++i) {
    line.clear();
    for (int j = 0; j < a.ncols; ++j) {
      line += format_i(grey_level(std::log(magnitude(a(i, j)) + kTiny), lo, range), 12);
      if (j % 6 == 5 || j + 1 == a.ncols) line += '\n';
    }
    if (a.ncols == 0) line += '\n';
    out << line;
  }
  return {hi, lo};
}

template <class T>
bool write_image(const std::string& base_name, const MatrixView<T>& a, std::ostream& out) {
  return replace_file_text(std::string(trim_right(base_name)) + ".pgm", out,
                           [&](std::ostream& f) { grey_image(f, a); });
}

}  // namespace

LogExtremes write_grey_image(std::ostream& out, const MatrixView<std::complex<double>>& a) {
  return grey_image(out, a);
}
LogExtremes write_grey_image(std::ostream& out, const MatrixView<double>& a) {
  return grey_image(out, a);
}

bool matrix_visualisation_full_c(const std::string& base_name,
                                 const MatrixView<std::complex<double>>& a, std::ostream& out) {
  return write_image(base_name, a, out);
}
bool matrix_visualisation_full_r(const std::string& base_name, const MatrixView<double>& a,
                                 std::ostream& out) {
  return write_image(base_name, a, out);
}

void matrix_visualisation() {}

}  // namespace dorun
