// SPDX-License-Identifier: GPL-2.0-or-later
// Gaussian numbers by inversion: a rational start (Abramowitz and Stegun 26.2.23, error
// below 4.5e-4) refined by two Halley steps on Phi(x) = erfc(-x / sqrt 2) / 2, which
// converge cubically to the double-precision quantile. Inversion keeps one uniform number
// per Gaussian number, so a stream of Gaussians is a fixed function of the generator.
#include "particles/random_stream.hpp"

#include <cmath>
#include <limits>

namespace dorun {

namespace {

// Lower-tail quantile for p in (0, 0.5].
double lower_quantile(double p) {
  const double t = std::sqrt(-2.0 * std::log(p));
  double x = -(t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                       (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t));
  for (int it = 0; it < 2; ++it) {
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2.0 * M_PI) * std::exp(0.5 * x * x);
    x = x - u / (1.0 + 0.5 * x * u);
  }
  return x;
}

}  // namespace

double inverse_normal_cdf(double p) {
  if (!(p > 0.0 && p < 1.0)) return std::numeric_limits<double>::quiet_NaN();
  return p <= 0.5 ? lower_quantile(p) : -lower_quantile(1.0 - p);
}

void RandomStream::gaussian(std::span<double> r, double mean, double sigma) {
  // (k + 1/2) / 2^32 lies strictly inside (0, 1) and 1 - u is exact, so both tails keep
  // their full precision.
  for (double& v : r) {
    const double u = (double(gen_()) + 0.5) * (1.0 / 4294967296.0);
    v = mean + sigma * inverse_normal_cdf(u);
  }
}

}  // namespace dorun
