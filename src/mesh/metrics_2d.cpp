// SPDX-License-Identifier: GPL-2.0-or-later
// Metrics of the isoparametric element mapping x(xi1, xi2): its derivatives come from
// differentiating the node coordinates line by line with the one-dimensional
// Gauss-Lobatto-Legendre differentiation matrix, which is exact for the polynomial
// mapping of the element; the inverse metrics follow from the 2x2 inverse.
#include "mesh/metrics_2d.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/fatal.hpp"

namespace dorun {
namespace {

// out[i] = sum_j d1d(i, j) * in[j].
void apply_d(int n, std::span<const double> d1d, const std::vector<double>& in,
             std::vector<double>& out) {
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += d1d[i * n + j] * in[j];
    out[i] = s;
  }
}

}  // namespace

void make_phys_para_mappings_2d(int m, int n, std::span<const double> d1d,
                                std::span<const int> num_map, std::span<const double> loc_x,
                                std::span<const double> loc_y, std::span<double> d1_z1,
                                std::span<double> d1_z2, std::span<double> d2_z1,
                                std::span<double> d2_z2) {
  std::vector<double> vec_in(n), vec_out(n);
  const std::size_t nperel = static_cast<std::size_t>(n) * n;
  // Differentiate one coordinate along a line of nodes: fixed p (xi1 direction) when
  // along_q, fixed q (xi2 direction) otherwise.
  auto pass = [&](std::size_t o, std::span<const double> src, std::span<double> dst, bool along_q) {
    for (int fixed = 0; fixed < n; ++fixed) {
      for (int k = 0; k < n; ++k)
        vec_in[k] = src[o + num_map[along_q ? fixed + k * n : k + fixed * n]];
      apply_d(n, d1d, vec_in, vec_out);
      for (int k = 0; k < n; ++k)
        dst[o + num_map[along_q ? fixed + k * n : k + fixed * n]] = vec_out[k];
    }
  };
  for (int e = 0; e < m; ++e) {
    const std::size_t o = static_cast<std::size_t>(e) * nperel;
    pass(o, loc_x, d1_z1, true);
    pass(o, loc_y, d2_z1, true);
    pass(o, loc_x, d1_z2, false);
    pass(o, loc_y, d2_z2, false);
  }
}

void make_jac_para_phys_2d(std::span<const double> d1_z1, std::span<const double> d1_z2,
                           std::span<const double> d2_z1, std::span<const double> d2_z2,
                           std::span<double> jac, std::span<double> z1_d1, std::span<double> z1_d2,
                           std::span<double> z2_d1, std::span<double> z2_d2) {
  const std::size_t len = jac.size();
  for (std::size_t i = 0; i < len; ++i) jac[i] = d1_z1[i] * d2_z2[i] - d1_z2[i] * d2_z1[i];
  for (std::size_t i = 0; i < len; ++i) z2_d2[i] = d1_z1[i] / jac[i];
  for (std::size_t i = 0; i < len; ++i) z2_d1[i] = 0.0 - d2_z1[i] / jac[i];
  for (std::size_t i = 0; i < len; ++i) z1_d2[i] = 0.0 - d1_z2[i] / jac[i];
  for (std::size_t i = 0; i < len; ++i) z1_d1[i] = d2_z2[i] / jac[i];
}

void check_jacobians(int nelem, int nperel, std::span<const double> jac, std::ostream& out,
                     int ndimension) {
  for (int e = 0; e < nelem; ++e) {
    const auto el = jac.subspan(static_cast<std::size_t>(e) * nperel, nperel);
    const auto [lo, hi] = std::minmax_element(el.begin(), el.end());
    const double largest = std::max(std::fabs(*lo), std::fabs(*hi));
    const double tol = 1e-10 * largest;
    const std::string label = std::to_string(e + 1);
    std::string msg;
    if (!(largest > 0.0) || (*lo <= tol && *hi >= -tol)) {
      msg = "Element " + label +
            " has a zero or sign-changing Jacobian: its mapping is degenerate or folded";
    } else if (*hi < 0.0 && ndimension == 3) {
      msg = "Element " + label +
            " is inside out (negative Jacobian): list vertices 1 to 4 of its bottom face "
            "counter-clockwise seen from the side of vertices 5 to 8";
    } else if (*hi < 0.0) {
      msg = "Element " + label +
            " is listed clockwise (negative Jacobian): list its vertices counter-clockwise";
    }
    if (!msg.empty()) fatal_report(out, msg);
  }
}

}  // namespace dorun
