// SPDX-License-Identifier: GPL-2.0-or-later
// The energy of a field in the highest Legendre degrees of its elements.
#include "stability/high_degree_energy.hpp"

#include <cstddef>

#include "mesh/mesh_data.hpp"
#include "numerics/gll.hpp"

namespace dorun {

void add_high_degree_energy(const MeshData& m, const std::vector<double>& we,
                            const std::vector<int>& global_number, std::span<const double> field,
                            double& high, double& total) {
  const int nq = m.nqdpts, np = m.nperel;
  if (nq < 3 || m.ndimension != 2) return;
  // The discrete Legendre transform on the Lobatto points: c_k = sum_i w_i f_i P_k(x_i) /
  // g_k with g_k = sum_i w_i P_k(x_i)^2, under which sum_k g_k c_k^2 = sum_i w_i f_i^2.
  std::vector<double> pk(std::size_t(nq) * nq), g(std::size_t(nq), 0.0);
  for (int k = 0; k < nq; ++k)
    for (int i = 0; i < nq; ++i) {
      pk[std::size_t(k) * nq + i] = p_00(k, m.xi[i]);
      g[k] += m.wi[i] * pk[std::size_t(k) * nq + i] * pk[std::size_t(k) * nq + i];
    }
  std::vector<double> f(static_cast<std::size_t>(np)), half(static_cast<std::size_t>(np));
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t off = std::size_t(e) * std::size_t(np);
    double mass_energy = 0.0;
    for (int n = 0; n < np; ++n) {
      const double v = field[std::size_t(global_number[off + n])];
      f[std::size_t(m.local_sort_q[n]) * nq + m.local_sort_p[n]] = v;
      mass_energy += we[off + n] * v * v;
    }
    if (!(mass_energy > 0.0)) continue;
    // Along p, then along q.
    for (int q = 0; q < nq; ++q)
      for (int k = 0; k < nq; ++k) {
        double s = 0.0;
        for (int i = 0; i < nq; ++i)
          s += m.wi[i] * f[std::size_t(q) * nq + i] * pk[std::size_t(k) * nq + i];
        half[std::size_t(q) * nq + k] = s / g[k];
      }
    double all = 0.0, top = 0.0;
    for (int l = 0; l < nq; ++l)
      for (int k = 0; k < nq; ++k) {
        double c = 0.0;
        for (int q = 0; q < nq; ++q)
          c += m.wi[q] * half[std::size_t(q) * nq + k] * pk[std::size_t(l) * nq + q];
        c /= g[l];
        const double energy = g[k] * g[l] * c * c;
        all += energy;
        if (k >= nq - 2 || l >= nq - 2) top += energy;
      }
    if (all > 0.0) {
      high += mass_energy * (top / all);
      total += mass_energy;
    }
  }
}

}  // namespace dorun
