// SPDX-License-Identifier: GPL-2.0-or-later
// Geometry node numbers of hexahedra by vertex, edge and face.
#include "mesh/hex_topology.hpp"

namespace dorun {
namespace {

void set_axis(std::array<int, 3>& pqr, HexAxis ax, int v) {
  pqr[static_cast<int>(ax)] = v;
}

}  // namespace

std::array<int, 3> hex_edge_node(int n, int k, int j) {
  const auto& ed = kHexEdges[k];
  std::array<int, 3> pqr{};
  for (int i = 0; i < 3; ++i) pqr[i] = kHexVertices[ed.from][i] * (n - 1);
  set_axis(pqr, ed.along, j);
  return pqr;
}

std::array<int, 3> hex_face_node(int n, int f, int a, int b) {
  const auto& fd = kHexFaces[f];
  std::array<int, 3> pqr{};
  set_axis(pqr, fd.fixed, fd.at_end ? n - 1 : 0);
  set_axis(pqr, fd.a, a);
  set_axis(pqr, fd.b, b);
  return pqr;
}

HexTables make_hex_tables(int nelem, int n, std::span<const int> num_map,
                          std::span<const int> global_number) {
  HexTables t;
  t.nelem = nelem;
  t.n = n;
  const std::size_t ne = static_cast<std::size_t>(nelem);
  t.verts.resize(ne * 8);
  t.edges.resize(ne * 12 * n);
  t.faces.resize(ne * 6 * n * n);
  const std::size_t nperel = static_cast<std::size_t>(n) * n * n;
  for (int e = 0; e < nelem; ++e) {
    auto gn = [&](const std::array<int, 3>& x) {
      return global_number[num_map[x[0] + n * (x[1] + n * x[2])] + e * nperel];
    };
    for (int v = 0; v < 8; ++v) {
      std::array<int, 3> x{};
      for (int i = 0; i < 3; ++i) x[i] = kHexVertices[v][i] * (n - 1);
      t.verts[e * 8 + v] = gn(x);
    }
    for (int k = 0; k < 12; ++k)
      for (int j = 0; j < n; ++j) t.edges[(e * 12 + k) * n + j] = gn(hex_edge_node(n, k, j));
    for (int f = 0; f < 6; ++f)
      for (int b = 0; b < n; ++b)
        for (int a = 0; a < n; ++a)
          t.faces[((e * 6 + f) * n + b) * n + a] = gn(hex_face_node(n, f, a, b));
  }
  return t;
}

}  // namespace dorun
