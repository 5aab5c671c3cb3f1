// SPDX-License-Identifier: GPL-2.0-or-later
// Rebuilding a periodic base flow in time from stored snapshots: the time-Fourier
// coefficients of equally spaced snapshots over one period (a one-sided discrete Fourier
// series), Aitken's iterated linear interpolation for many data sets that share their
// abscissae, and Akima's local cubic interpolation (H. Akima, J. ACM 17, 1970) in the
// variant that keeps the left slope where both weights of an abscissa vanish.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "stability/reconvel_state.hpp"

namespace dorun {

/// Values at x of the interpolating polynomials of nd data sets through the abscissae xa
/// (pairwise distinct, any order): ya holds nd rows by xa.size() columns, column-major
/// (data set fastest). Aitken's scheme, all data sets side by side.
std::vector<double> polint_multiple_data_sets(std::span<const double> xa,
                                              std::span<const double> ya, int nd, double x);

/// Akima interpolation at xp of nsets data sets on npts >= 3 strictly increasing
/// abscissae x; y holds nsets rows by npts columns, column-major. Outside [x1, xn] the cubic
/// of the first or last interval extrapolates.
std::vector<double> akima_multiple_data_sets(int npts, int nsets, std::span<const double> x,
                                             std::span<const double> y, double xp);

/// One-sided time-Fourier coefficients of n series of nt equally spaced snapshots over one
/// period (snapshots: n rows by nt columns, column-major): K = nt/2 + 1 columns, the mean
/// first, modes 2 .. (nt+1)/2 doubled, the Nyquist mode of an even nt as it is, so that
/// Re sum_k c_k exp(2 pi i (k-1) j / nt) returns snapshot j + 1.
std::vector<std::complex<double>> reconvel_fourier_modes(std::span<const double> snapshots, int n,
                                                         int nt);

/// RECON_INTERP: field f of the loaded reconstruction at elapsed time t (from its t0) into
/// out (one value per unknown of the field). A scheme other than 0, 1, 2 leaves out as is.
void recon_interp(const ReconLoaded& rec, ReconField f, double t, std::span<double> out);

}  // namespace dorun
