// SPDX-License-Identifier: GPL-2.0-or-later
// Geometry node numbers of every element's vertices, sides and whole face, the index
// tables the two-dimensional geometry build walks. All indices 0-based.
#pragma once

#include <span>
#include <vector>

namespace dorun {

/// Views of the geometry numbering by element vertex, side and tensor index.
/// Side k (0..3) lists its nodes in the element's parametric order: side 0 from vertex 0
/// to 1, side 1 from vertex 1 to 2, side 2 from vertex 3 to 2, side 3 from vertex 0 to 3
/// (so sides 2 and 3 run against the mesh side k = vertex k -> vertex (k + 1) % 4).
struct GeomTables {
  int nelem = 0;
  int n = 0;               ///< nodes per side (nqdpts)
  std::vector<int> verts;  ///< [e * 4 + k]
  std::vector<int> edges;  ///< [(e * 4 + k) * n + j]
  std::vector<int> face;   ///< [(e * n + q) * n + p], tensor index (p, q)

  int gvert(int e, int k) const { return verts[e * 4 + k]; }
  int gedge(int e, int k, int j) const { return edges[(e * 4 + k) * n + j]; }
  int gface(int e, int p, int q) const { return face[(e * n + q) * n + p]; }
};

/// Builds the tables from the element numbering map (num_map[p + q * n] = local node of
/// tensor index (p, q)) and the geometry numbering (global_number[l + e * n * n]).
GeomTables make_geom_tables(int nelem, int n, std::span<const int> num_map,
                            std::span<const int> global_number);

}  // namespace dorun
