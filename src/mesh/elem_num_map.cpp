// SPDX-License-Identifier: GPL-2.0-or-later
// Element-local node numbering and its inverse tables.
#include "mesh/elem_num_map.hpp"

#include <cstdint>
#include <iostream>

#include "core/fatal.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/gll.hpp"

namespace dorun {

void numbering_fatal(const std::string& message) {
  fatal_report(std::cout, message);
}

void make_elem_num_map(ElemNumMap& num_map, int d, int n) {
  if (d != 2 && d != 3)
    numbering_fatal("Element numbering needs dimension 2 or 3, not " + std::to_string(d));
  check_gll_point_count(n, "nodes per element side");
  const std::int64_t total = d == 3 ? std::int64_t{n} * n * n : std::int64_t{n} * n;

  num_map.n = n;
  num_map.nxi3 = d == 3 ? n : 1;
  num_map.map.assign(static_cast<std::size_t>(total), -1);
  const int l = n - 1;  // last index
  const int m = n - 2;  // inner nodes per edge
  int next = 0;
  auto put = [&](int p, int q, int r) { num_map.map[p + n * (q + n * r)] = next++; };

  // Vertices: counter-clockwise in the (xi1, xi2) plane, then the same at r = l.
  const int vp[4] = {0, 0, l, l};
  const int vq[4] = {0, l, l, 0};
  for (int r : {0, l}) {
    for (int k = 0; k < 4; ++k) put(vp[k], vq[k], r);
    if (d == 2) break;
  }

  // Edges around a face of constant r, each from its first vertex to its second.
  auto face_cycle = [&](int r) {
    for (int j = 1; j <= m; ++j) put(0, j, r);
    for (int j = 1; j <= m; ++j) put(j, l, r);
    for (int j = 1; j <= m; ++j) put(l, l - j, r);
    for (int j = 1; j <= m; ++j) put(l - j, 0, r);
  };
  face_cycle(0);
  if (d == 2) {
    for (int p = 1; p <= m; ++p)
      for (int q = 1; q <= m; ++q) put(p, q, 0);
    return;
  }
  face_cycle(l);
  for (int k = 0; k < 4; ++k)
    for (int j = 1; j <= m; ++j) put(vp[k], vq[k], j);

  // Faces: both running indices rise, the first named slower.
  for (int a = 1; a <= m; ++a)  // r = 0: p, then q
    for (int b = 1; b <= m; ++b) put(a, b, 0);
  for (int a = 1; a <= m; ++a)  // p = 0: q, then r
    for (int b = 1; b <= m; ++b) put(0, a, b);
  for (int a = 1; a <= m; ++a)  // q = l: p, then r
    for (int b = 1; b <= m; ++b) put(a, l, b);
  for (int a = 1; a <= m; ++a)  // p = l: q, then r
    for (int b = 1; b <= m; ++b) put(l, a, b);
  for (int a = 1; a <= m; ++a)  // q = 0: p, then r
    for (int b = 1; b <= m; ++b) put(a, 0, b);
  for (int a = 1; a <= m; ++a)  // r = l: p, then q
    for (int b = 1; b <= m; ++b) put(a, b, l);

  for (int p = 1; p <= m; ++p)
    for (int q = 1; q <= m; ++q)
      for (int r = 1; r <= m; ++r) put(p, q, r);
}

void make_local_sort(MeshData& mesh) {
  const ElemNumMap& map = mesh.elem_num_map;
  const std::size_t count = map.map.size();
  mesh.local_sort_p.assign(count, 0);
  mesh.local_sort_q.assign(count, 0);
  mesh.local_sort_r.assign(count, 0);
  for (int r = 0; r < map.nxi3; ++r)
    for (int q = 0; q < map.n; ++q)
      for (int p = 0; p < map.n; ++p) {
        const int node = map(p, q, r);
        mesh.local_sort_p[node] = p;
        mesh.local_sort_q[node] = q;
        mesh.local_sort_r[node] = r;
      }
}

}  // namespace dorun
