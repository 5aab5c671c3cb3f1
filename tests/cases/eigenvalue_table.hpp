// SPDX-License-Identifier: GPL-2.0-or-later
// The eigenvalue table the stability drivers write: a header line, then one row per
// eigenvalue with its number, real part and imaginary part.
#pragma once

#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace dorun::testing {

inline std::vector<std::complex<double>> eigenvalue_table(const FlowRun& r,
                                                          const std::string& file) {
  std::vector<std::complex<double>> v;
  const std::vector<std::string> lines = r.lines(file);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    int n = 0;
    double re = 0, im = 0;
    row >> n >> re >> im;
    v.emplace_back(re, im);
  }
  return v;
}

}  // namespace dorun::testing
