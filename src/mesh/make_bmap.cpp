// SPDX-License-Identifier: GPL-2.0-or-later
// Geometry numbering of element-boundary nodes by vertex, edge and face matching.
#include "mesh/make_bmap.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh/elem_num_map.hpp"
#include "mesh/global_numbering.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {
namespace {

/// The earliest (element, vertex slot / edge / face) that holds a shared entity.
struct Holder {
  int elem;
  int index;
};

std::uint64_t pair_key(int a, int b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
         static_cast<std::uint32_t>(b);
}

// Hexahedron edges: end slots (the running index goes from the first to the second) and
// per tensor axis 0 (index 0), 1 (last index) or 2 (the running index).
struct HexEdge {
  int slot1, slot2;
  std::array<int, 3> axis;
};
constexpr std::array<HexEdge, 12> kHexEdges = {{
    {0, 1, {0, 2, 0}},
    {1, 2, {2, 1, 0}},
    {3, 2, {1, 2, 0}},
    {0, 3, {2, 0, 0}},
    {4, 5, {0, 2, 1}},
    {5, 6, {2, 1, 1}},
    {7, 6, {1, 2, 1}},
    {4, 7, {2, 0, 1}},
    {0, 4, {0, 0, 2}},
    {1, 5, {0, 1, 2}},
    {2, 6, {1, 1, 2}},
    {3, 7, {1, 0, 2}},
}};

// A face as the element that owns its nodes sees it: corner slots counter-clockwise seen
// from outside (across x up points out of the element), and the tensor axes along which
// the running indices "across" (corner 1 -> 2) and "up" (corner 1 -> 4) grow.
struct OwnFace {
  std::array<int, 4> slots;
  int across_axis, up_axis;
};
constexpr std::array<OwnFace, 6> kOwnFaces = {{
    {{0, 1, 2, 3}, 1, 0},
    {{0, 4, 5, 1}, 2, 1},
    {{1, 5, 6, 2}, 2, 0},
    {{3, 2, 6, 7}, 1, 2},
    {{0, 3, 7, 4}, 0, 2},
    {{4, 7, 6, 5}, 0, 1},
}};

// The same faces as a neighbour sees them: corners counter-clockwise seen from inside,
// and per tensor axis 0 (index 0), 1 (last index), 2 (frame index s) or 3 (frame index t),
// corner k sitting at (s, t) = (0,0), (l,0), (l,l), (0,l).
struct NeighbourFace {
  std::array<int, 4> slots;
  std::array<int, 3> axis;
};
constexpr std::array<NeighbourFace, 6> kNeighbourFaces = {{
    {{0, 3, 2, 1}, {2, 3, 0}},
    {{0, 1, 5, 4}, {0, 2, 3}},
    {{1, 2, 6, 5}, {2, 1, 3}},
    {{3, 7, 6, 2}, {1, 3, 2}},
    {{0, 4, 7, 3}, {3, 0, 2}},
    {{4, 5, 6, 7}, {3, 2, 1}},
}};

using FaceKey = std::array<int, 4>;  // corner vertex numbers, sorted

struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const int v : k) {
      h ^= static_cast<std::uint32_t>(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 0xff51afd7ed558ccdull;
    }
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
};

std::string vertex_label(int v) {
  return std::to_string(v + 1);
}

class BmapBuilder {
 public:
  explicit BmapBuilder(MeshData& mesh)
      : mesh_(mesh), map_(mesh.elem_num_map), nbperel_(mesh.nbperel), l_(mesh.nqdpts - 1) {}

  void run() {
    const int nvert = mesh_.ndimension == 3 ? 8 : 4;
    vertex_pass(nvert);
    if (mesh_.ndimension == 2) {
      edge_pass_2d();
    } else {
      edge_pass_3d();
      face_pass_3d();
    }
  }

 private:
  int& entry(int e, int k) { return mesh_.bmap_x[static_cast<std::size_t>(e) * nbperel_ + k]; }
  const std::array<int, 8>& vert(int e) const { return mesh_.msh_elems[e].vert; }

  void vertex_pass(int nvert) {
    std::unordered_map<int, Holder> first;
    first.reserve(static_cast<std::size_t>(mesh_.nelem) * 2 + 16);
    for (int e = 0; e < mesh_.nelem; ++e) {
      const auto& v = vert(e);
      for (int k = 0; k < nvert; ++k) {
        const auto it = first.find(v[k]);
        entry(e, k) = it != first.end() ? entry(it->second.elem, it->second.index) : next_++;
      }
      // Only earlier elements are searched: register this one's slots afterwards.
      for (int k = 0; k < nvert; ++k) first.try_emplace(v[k], Holder{e, k});
    }
  }

  void edge_pass_2d() {
    const int m = l_ - 1;
    std::unordered_map<std::uint64_t, Holder> directed;  // edge t of J runs N(t) -> N(t+1)
    directed.reserve(static_cast<std::size_t>(mesh_.nelem) * 4 + 16);
    for (int e = 0; e < mesh_.nelem; ++e) {
      const auto& v = vert(e);
      for (int s = 0; s < 4; ++s) {
        const int a = v[s], b = v[(s + 1) % 4];
        if (a != b) {
          const auto same = directed.find(pair_key(a, b));
          if (same != directed.end())
            numbering_fatal("elements " + std::to_string(same->second.elem + 1) + " and " +
                            std::to_string(e + 1) + " both run their shared edge from vertex " +
                            vertex_label(a) + " to vertex " + vertex_label(b) +
                            ": every element must list its vertices in the same sense of rotation");
        }
        const auto opposite = directed.find(pair_key(b, a));
        for (int i = 0; i < m; ++i) {
          entry(e, 4 + m * s + i) =
              opposite != directed.end()
                  ? entry(opposite->second.elem, 4 + m * opposite->second.index + m - 1 - i)
                  : next_++;
        }
      }
      for (int s = 0; s < 4; ++s)
        directed.try_emplace(pair_key(v[s], v[(s + 1) % 4]), Holder{e, s});
    }
  }

  int edge_node(int edge, int running) const {
    std::array<int, 3> t{};
    for (int d = 0; d < 3; ++d) {
      const int code = kHexEdges[edge].axis[d];
      t[d] = code == 0 ? 0 : code == 1 ? l_ : running;
    }
    return map_(t[0], t[1], t[2]);
  }

  void edge_pass_3d() {
    const int m = l_ - 1;
    std::unordered_map<std::uint64_t, Holder> directed;  // N1 -> N2 of edge K of J
    directed.reserve(static_cast<std::size_t>(mesh_.nelem) * 8 + 16);
    for (int e = 0; e < mesh_.nelem; ++e) {
      const auto& v = vert(e);
      for (int k = 0; k < 12; ++k) {
        const int n1 = v[kHexEdges[k].slot1], n2 = v[kHexEdges[k].slot2];
        // First match: lowest earlier element, then lowest edge, same sense before opposite.
        const auto same = directed.find(pair_key(n1, n2));
        const auto opposite = directed.find(pair_key(n2, n1));
        const Holder* match = nullptr;
        bool reversed = false;
        if (same != directed.end()) match = &same->second;
        if (opposite != directed.end() &&
            (!match || std::pair(opposite->second.elem, opposite->second.index) <
                           std::pair(match->elem, match->index))) {
          match = &opposite->second;
          reversed = true;
        }
        int running_axis = 0;
        while (kHexEdges[k].axis[running_axis] != 2) ++running_axis;
        for (int i = 0; i < m; ++i) {
          const int node = 8 + m * k + i;
          const int up = local_index(node, running_axis);
          entry(e, node) =
              match ? entry(match->elem, edge_node(match->index, reversed ? l_ - up : up))
                    : next_++;
        }
      }
      for (int k = 0; k < 12; ++k)
        directed.try_emplace(pair_key(v[kHexEdges[k].slot1], v[kHexEdges[k].slot2]), Holder{e, k});
    }
  }

  int local_index(int node, int axis) const {
    return axis == 0   ? mesh_.local_sort_p[node]
           : axis == 1 ? mesh_.local_sort_q[node]
                       : mesh_.local_sort_r[node];
  }

  int neighbour_face_node(int face, int s, int t) const {
    std::array<int, 3> x{};
    for (int d = 0; d < 3; ++d) {
      const int code = kNeighbourFaces[face].axis[d];
      x[d] = code == 0 ? 0 : code == 1 ? l_ : code == 2 ? s : t;
    }
    return map_(x[0], x[1], x[2]);
  }

  static FaceKey sorted_corners(std::array<int, 4> c) {
    std::sort(c.begin(), c.end());
    return c;
  }

  void face_pass_3d() {
    const int m = l_ - 1;
    const int first_face_node = 8 + 12 * m;
    // Faces by corner set; candidates chained in order of registration (element, face).
    struct Chain {
      int head, tail;
    };
    std::unordered_map<FaceKey, Chain, FaceKeyHash> faces;
    faces.reserve(static_cast<std::size_t>(mesh_.nelem) * 4 + 16);
    std::vector<int> next_face(static_cast<std::size_t>(mesh_.nelem) * 6, -1);

    for (int e = 0; e < mesh_.nelem; ++e) {
      const auto& v = vert(e);
      for (int f = 0; f < 6; ++f) {
        std::array<int, 4> c{};
        for (int i = 0; i < 4; ++i) c[i] = v[kOwnFaces[f].slots[i]];
        int match_elem = -1, match_face = -1, shift = 0;
        const auto found = faces.find(sorted_corners(c));
        if (found != faces.end()) {
          for (int id = found->second.head; id >= 0 && match_elem < 0; id = next_face[id]) {
            const int j = id / 6, kf = id % 6;
            std::array<int, 4> cj{};
            for (int i = 0; i < 4; ++i) cj[i] = vert(j)[kNeighbourFaces[kf].slots[i]];
            // Rotation blocks 1..4: E's list is J's begun at corner 1, 4, 3, 2.
            for (const int sh : {0, 3, 2, 1}) {
              bool holds = true;
              for (int i = 0; i < 4; ++i) holds = holds && c[i] == cj[(i + sh) % 4];
              if (holds) {
                match_elem = j;
                match_face = kf;
                shift = sh;
                break;
              }
            }
          }
          const bool distinct = c[0] != c[1] && c[0] != c[2] && c[0] != c[3] && c[1] != c[2] &&
                                c[1] != c[3] && c[2] != c[3];
          if (match_elem < 0 && distinct)
            numbering_fatal("elements " + std::to_string(found->second.head / 6 + 1) + " and " +
                            std::to_string(e + 1) + " share the face with vertices " +
                            vertex_label(c[0]) + ", " + vertex_label(c[1]) + ", " +
                            vertex_label(c[2]) + ", " + vertex_label(c[3]) +
                            " with opposite handedness: every element must list its vertices "
                            "with the same handedness");
        }
        for (int i = 0; i < m * m; ++i) {
          const int node = first_face_node + f * m * m + i;
          if (match_elem < 0) {
            entry(e, node) = next_++;
            continue;
          }
          const int a = local_index(node, kOwnFaces[f].across_axis);
          const int u = local_index(node, kOwnFaces[f].up_axis);
          int s = a, t = u;  // block 1
          if (shift == 3) s = u, t = l_ - a;
          if (shift == 2) s = l_ - a, t = l_ - u;
          if (shift == 1) s = l_ - u, t = a;
          entry(e, node) = entry(match_elem, neighbour_face_node(match_face, s, t));
        }
      }
      for (int kf = 0; kf < 6; ++kf) {
        std::array<int, 4> cj{};
        for (int i = 0; i < 4; ++i) cj[i] = v[kNeighbourFaces[kf].slots[i]];
        const int id = e * 6 + kf;
        auto [it, fresh] = faces.try_emplace(sorted_corners(cj), Chain{id, id});
        if (!fresh) {
          next_face[it->second.tail] = id;
          it->second.tail = id;
        }
      }
    }
  }

 public:
  /// Global numbers given so far: after run(), the number of element-boundary nodes.
  int count() const { return next_; }

 private:
  MeshData& mesh_;
  const ElemNumMap& map_;
  int nbperel_;
  int l_;         // last tensor index
  int next_ = 0;  // the next new global number
};

void check_inputs(const MeshData& mesh) {
  const int n = mesh.nqdpts;
  if (mesh.ndimension != 2 && mesh.ndimension != 3)
    numbering_fatal("The mesh needs dimension 2 or 3, not " + std::to_string(mesh.ndimension));
  if (mesh.nelem < 0 || static_cast<std::size_t>(mesh.nelem) != mesh.msh_elems.size())
    numbering_fatal("Internal: element count and element records disagree");
  const int m = n - 2;
  const int nbperel = mesh.ndimension == 2 ? 4 * (n - 1) : 8 + 12 * m + 6 * m * m;
  if (mesh.elem_num_map.n != n || mesh.nbperel != nbperel ||
      static_cast<int>(mesh.local_sort_p.size()) != mesh.nperel)
    numbering_fatal(
        "Internal: element-local numbering missing before the geometry "
        "numbering");
  const std::int64_t nglobal_bound = static_cast<std::int64_t>(mesh.nelem) * mesh.nperel;
  if (nglobal_bound > std::numeric_limits<int>::max())
    numbering_fatal("The mesh has too many element nodes (" + std::to_string(nglobal_bound) +
                    ") for 32-bit node numbers");
}

}  // namespace

void make_bmap(MeshData& mesh) {
  check_inputs(mesh);
  mesh.bmap_x.assign(static_cast<std::size_t>(mesh.nelem) * mesh.nbperel, 0);
  BmapBuilder builder(mesh);
  builder.run();
  mesh.nbndry_x = builder.count();
  mesh.nglobal_x = mesh.nbndry_x + mesh.nelem * mesh.niperel;
  make_var_global_number(mesh.global_number, mesh.nbndry_x, mesh.bmap_x, mesh);
}

}  // namespace dorun
