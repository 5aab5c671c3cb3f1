// SPDX-License-Identifier: GPL-2.0-or-later
// Metrics of the isoparametric hexahedron mapping x(xi1, xi2, xi3): the node coordinates
// are differentiated grid line by grid line with the one-dimensional Gauss-Lobatto-
// Legendre differentiation matrix, exact for the element's polynomial mapping; the
// inverse metrics are the cofactors of the 3x3 derivative matrix over its determinant.
#include "mesh/metrics_3d.hpp"

#include <cstddef>
#include <vector>

namespace dorun {

void make_phys_para_mappings_3d(int m, int n, std::span<const double> d1d,
                                std::span<const int> num_map, std::span<const double> loc_x,
                                std::span<const double> loc_y, std::span<const double> loc_z,
                                const Metrics3dOut& d) {
  const std::size_t ne = static_cast<std::size_t>(n) * n * n;
  std::vector<double> vec_in(n);
  // Tensor-index stride of each parametric direction in num_map: xi1 along q, xi2 along
  // p, xi3 along r.
  const int stride[3] = {n, 1, n * n};
  const std::span<const double> src[3] = {loc_x, loc_y, loc_z};
  const std::span<double> dst[3][3] = {
      {d.d1_z1, d.d1_z2, d.d1_z3}, {d.d2_z1, d.d2_z2, d.d2_z3}, {d.d3_z1, d.d3_z2, d.d3_z3}};
  for (int e = 0; e < m; ++e) {
    const std::size_t o = static_cast<std::size_t>(e) * ne;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        const int s = stride[b];
        // Every line of direction b starts at a tensor index whose b-component is 0.
        for (int r = 0; r < (b == 2 ? 1 : n); ++r)
          for (int q = 0; q < (b == 0 ? 1 : n); ++q)
            for (int p = 0; p < (b == 1 ? 1 : n); ++p) {
              const int base = p + n * (q + n * r);
              for (int j = 0; j < n; ++j) vec_in[j] = src[a][o + num_map[base + j * s]];
              for (int i = 0; i < n; ++i) {
                double sum = 0.0;
                for (int j = 0; j < n; ++j) sum += d1d[i * n + j] * vec_in[j];
                dst[a][b][o + num_map[base + i * s]] = sum;
              }
            }
      }
  }
}

void make_jac_para_phys_3d(std::span<const double> d1_z1, std::span<const double> d1_z2,
                           std::span<const double> d1_z3, std::span<const double> d2_z1,
                           std::span<const double> d2_z2, std::span<const double> d2_z3,
                           std::span<const double> d3_z1, std::span<const double> d3_z2,
                           std::span<const double> d3_z3, const Inverse3dOut& z) {
  const std::size_t len = z.jac.size();
  for (std::size_t k = 0; k < len; ++k)
    z.jac[k] = d1_z1[k] * (d2_z2[k] * d3_z3[k] - d2_z3[k] * d3_z2[k]) -
               d1_z2[k] * (d2_z1[k] * d3_z3[k] - d2_z3[k] * d3_z1[k]) +
               d1_z3[k] * (d2_z1[k] * d3_z2[k] - d2_z2[k] * d3_z1[k]);
  for (std::size_t k = 0; k < len; ++k) {
    const double j = z.jac[k];
    z.z1_d1[k] = (d2_z2[k] * d3_z3[k] - d2_z3[k] * d3_z2[k]) / j;
    z.z1_d2[k] = -(d1_z2[k] * d3_z3[k] - d1_z3[k] * d3_z2[k]) / j;
    z.z1_d3[k] = (d1_z2[k] * d2_z3[k] - d1_z3[k] * d2_z2[k]) / j;
    z.z2_d1[k] = -(d2_z1[k] * d3_z3[k] - d2_z3[k] * d3_z1[k]) / j;
    z.z2_d2[k] = (d1_z1[k] * d3_z3[k] - d1_z3[k] * d3_z1[k]) / j;
    z.z2_d3[k] = -(d1_z1[k] * d2_z3[k] - d1_z3[k] * d2_z1[k]) / j;
    z.z3_d1[k] = (d2_z1[k] * d3_z2[k] - d2_z2[k] * d3_z1[k]) / j;
    z.z3_d2[k] = -(d1_z1[k] * d3_z2[k] - d1_z2[k] * d3_z1[k]) / j;
    z.z3_d3[k] = (d1_z1[k] * d2_z2[k] - d1_z2[k] * d2_z1[k]) / j;
  }
}

}  // namespace dorun
