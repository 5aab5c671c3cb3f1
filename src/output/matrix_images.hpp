// SPDX-License-Identifier: GPL-2.0-or-later
// Grey-level pictures of dense matrices in the plain PGM form: one pixel per entry, the
// level growing with the logarithm of the entry's magnitude, so that the structure of a
// matrix (which entries vanish, how the rest spread over the decades) can be looked at.
#pragma once

#include <complex>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace dorun {

/// A column-major matrix in place: entry (i, j), from 0, is data[j * ld + i].
template <class T>
struct MatrixView {
  const T* data = nullptr;
  int nrows = 0, ncols = 0;
  std::ptrdiff_t ld = 0;
  T operator()(int i, int j) const { return data[std::ptrdiff_t(j) * ld + i]; }
};

/// The grey levels of a matrix: level
/// 55 + trunc(200 (ln(|a| + 1e-11) - lo) / (hi - lo)), where hi is the largest ln|a| (no
/// tolerance) and lo the smallest ln(|a| + 1e-11); levels of 55 or less become 0. A range
/// hi - lo that is not positive and finite, or a level that is not a number, gives 0, an
/// infinite magnitude 255, and levels above 255 are written as 255, so the file is always a
/// valid image. The extremes are those over the entries that are numbers: an empty matrix
/// has hi = -DBL_MAX and lo = +DBL_MAX; a zero entry makes lo = ln(1e-11), and a matrix of
/// zeros has hi = -infinity.
/// Writes the image text to out, row by row as the levels are formed, and returns the
/// extremes {hi, lo}.
struct LogExtremes {
  double hi = 0.0, lo = 0.0;
};
LogExtremes write_grey_image(std::ostream& out, const MatrixView<std::complex<double>>& a);
LogExtremes write_grey_image(std::ostream& out, const MatrixView<double>& a);

/// MATRIX_VISUALISATION_FULL_C / _R: writes the image of a to base_name (trailing blanks
/// removed) followed by ".pgm", replacing a file of that name by the one output rule
/// (core/output_file.hpp): "P2", "<ncols>  <nrows>", "255", then per matrix row its levels
/// in fields of 12 characters, six to a line. Prints only a refusal of the name (a
/// directory, a write-protected file) on out; returns false when the file cannot be
/// created or written.
bool matrix_visualisation_full_c(const std::string& base_name,
                                 const MatrixView<std::complex<double>>& a, std::ostream& out);
bool matrix_visualisation_full_r(const std::string& base_name, const MatrixView<double>& a,
                                 std::ostream& out);

/// MATRIX_VISUALISATION, the routine of the `vismat` command: the matrices it once pictured
/// are no longer formed, so it does nothing.
void matrix_visualisation();

}  // namespace dorun
