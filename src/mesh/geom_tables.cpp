// SPDX-License-Identifier: GPL-2.0-or-later
// Index tables of the two-dimensional geometry build.
#include "mesh/geom_tables.hpp"

namespace dorun {

GeomTables make_geom_tables(int nelem, int n, std::span<const int> num_map,
                            std::span<const int> global_number) {
  GeomTables t;
  t.nelem = nelem;
  t.n = n;
  t.verts.resize(static_cast<std::size_t>(nelem) * 4);
  t.edges.resize(static_cast<std::size_t>(nelem) * 4 * n);
  t.face.resize(static_cast<std::size_t>(nelem) * n * n);
  const std::size_t nperel = static_cast<std::size_t>(n) * n;
  for (int e = 0; e < nelem; ++e) {
    auto gn = [&](int p, int q) { return global_number[num_map[p + q * n] + e * nperel]; };
    const int m = n - 1;
    const int corner[4][2] = {{0, 0}, {0, m}, {m, m}, {m, 0}};
    for (int k = 0; k < 4; ++k) t.verts[e * 4 + k] = gn(corner[k][0], corner[k][1]);
    for (int j = 0; j < n; ++j) {
      t.edges[(e * 4 + 0) * n + j] = gn(0, j);
      t.edges[(e * 4 + 1) * n + j] = gn(j, m);
      t.edges[(e * 4 + 2) * n + j] = gn(m, j);
      t.edges[(e * 4 + 3) * n + j] = gn(j, 0);
    }
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) t.face[(e * n + q) * n + p] = gn(p, q);
  }
  return t;
}

}  // namespace dorun
