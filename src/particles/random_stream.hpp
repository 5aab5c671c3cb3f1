// SPDX-License-Identifier: GPL-2.0-or-later
// The Gaussian random stream of particle diffusion: a Mersenne Twister (MT19937) and the
// inverse of the normal distribution function applied to uniform numbers in (0, 1) made
// from its 32-bit outputs. Draws are taken in bulk on one thread, so the numbers a run
// sees do not depend on how many threads later use them.
#pragma once

#include <cstdint>
#include <random>
#include <span>

namespace dorun {

/// Inverse of the standard normal distribution function at p in (0, 1); NaN outside.
double inverse_normal_cdf(double p);

class RandomStream {
 public:
  explicit RandomStream(std::uint32_t seed) : gen_(seed) {}

  /// Fills r with Gaussian numbers of the given mean and standard deviation, continuing the
  /// stream.
  void gaussian(std::span<double> r, double mean, double sigma);

 private:
  std::mt19937 gen_;
};

}  // namespace dorun
