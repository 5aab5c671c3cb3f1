// SPDX-License-Identifier: GPL-2.0-or-later
// Curved faces of hexahedral meshes: the list of faces on boundaries named for curvature,
// the search for the curved neighbours of their edges, and the arcs of those edges.
//
// Method. A curved surface meshed by quadrilateral faces is bent one grid line at a time:
// the edges of curved faces along a grid line form a chain of vertices V(0..m), and the
// circle through V(k-1), V(k), V(k+1) is a local fit of the line around V(k). Edge
// V(k) -> V(k+1) lies under two such circles, the one behind it and the one in front;
// its nodes are a blend of the two, with weights that follow cos(pi xi / 2) from 1 at the
// vertex a circle shares with no other fit to 1/2 at the edge's middle, so consecutive
// edges meet with a common tangent where the circles agree and every node lies on the
// circle when all vertices of the line do. The shares are added by the visits of the
// edge itself and of its neighbours, each visit counting only its own edge; the sums
// are divided by the count at the end, which makes an edge on several curved faces the
// mean of their arcs. Nodes sit along each arc at the Gauss-Lobatto-Legendre fractions of
// its angle.
#include "mesh/curved_faces_3d.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "mesh/curved_bndry.hpp"
#include "mesh/hex_topology.hpp"
#include "numerics/find_circle.hpp"

namespace dorun {
namespace {

int wrap4(int p) {
  return ((p % 4) + 4) % 4;
}

// Geometry node of the vertex at cyclic position p of a curved face.
int face_vertex(const HexTables& tab, const CurvedFace& f, int p) {
  return tab.gvert(f.elem, kHexFaces[f.face].vert[wrap4(p)]);
}

// An edge of a curved surface: its boundary and its two vertices in either order.
struct EdgeKey {
  int crvid, lo, hi;
  bool operator==(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const {
    std::uint64_t h = static_cast<std::uint32_t>(k.lo);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.hi);
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.crvid);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

EdgeKey edge_key(int crvid, int a, int b) {
  return {crvid, std::min(a, b), std::max(a, b)};
}

// The curved face that continues a grid line beyond one end of an edge: its index in the
// list, the position of its edge on the line and that edge's far vertex.
struct Neighbour {
  int face = -1;
  int pos = 0;
  int far_vtx = -1;
  bool found() const { return face >= 0; }
};

// Every edge of every curved face, by boundary and vertex pair.
class FaceEdgeIndex {
 public:
  FaceEdgeIndex(const std::vector<CurvedFace>& faces, const HexTables& tab)
      : faces_(faces), tab_(tab) {
    map_.reserve(faces.size() * 4);
    for (int i = 0; i < static_cast<int>(faces.size()); ++i)
      for (int p = 0; p < 4; ++p)
        map_[edge_key(faces[i].crvid, face_vertex(tab, faces[i], p),
                      face_vertex(tab, faces[i], p + 1))]
            .push_back({i, p});
  }

  // The neighbour of face i beyond vertex `end`, across i's side edge side-end: of the
  // faces on the same boundary that hold that edge and belong to another element, the
  // last in list order. The line goes on along its other edge at `end`.
  Neighbour across(int i, int side, int end) const {
    const CurvedFace& f = faces_[i];
    const auto it = map_.find(edge_key(f.crvid, side, end));
    if (it == map_.end() || side == end) return {};
    for (auto s = it->second.rbegin(); s != it->second.rend(); ++s) {
      const CurvedFace& g = faces_[s->face];
      if (g.elem == f.elem) continue;
      const int q = s->pos;  // the side edge joins positions q and q + 1 of g
      if (face_vertex(tab_, g, q) == end)
        return {s->face, wrap4(q - 1), face_vertex(tab_, g, q - 1)};
      return {s->face, wrap4(q + 1), face_vertex(tab_, g, q + 2)};
    }
    return {};
  }

 private:
  struct Slot {
    int face, pos;
  };
  const std::vector<CurvedFace>& faces_;
  const HexTables& tab_;
  std::unordered_map<EdgeKey, std::vector<Slot>, EdgeKeyHash> map_;
};

class EdgeCurver {
 public:
  EdgeCurver(const std::vector<CurvedFace>& faces, const HexTables& tab, std::span<const double> xi,
             const std::array<std::vector<double>*, 3>& coord)
      : faces_(faces),
        tab_(tab),
        xi_(xi),
        coord_(coord),
        index_(faces, tab),
        w_(make_blend_weights(xi)),
        zeroed_(coord[0]->size(), false),
        multiplicity_(coord[0]->size(), 0) {}

  // Edge position pos of curved face i, from its vertex at pos (left) to pos + 1 (right).
  void visit(int i, int pos) {
    const int al = face_vertex(tab_, faces_[i], pos - 1), l = face_vertex(tab_, faces_[i], pos);
    const int r = face_vertex(tab_, faces_[i], pos + 1), ar = face_vertex(tab_, faces_[i], pos + 2);
    const Neighbour prev = index_.across(i, al, l);
    const Neighbour next = index_.across(i, ar, r);
    if (!prev.found() && !next.found()) return;
    const std::vector<int> cur = edge_nodes(i, pos, l, r);
    std::vector<int> prev_nodes, next_nodes;
    if (next.found()) next_nodes = edge_nodes(next.face, next.pos, r, next.far_vtx);
    if (prev.found()) prev_nodes = edge_nodes(prev.face, prev.pos, prev.far_vtx, l);
    zero(cur);
    if (next.found()) zero(next_nodes);
    if (prev.found()) zero(prev_nodes);
    for (std::size_t j = 1; j + 1 < cur.size(); ++j) ++multiplicity_[cur[j]];

    const Vec3 lp = point(l), rp = point(r);
    if (prev.found() && next.found()) {
      const Vec3 pp = point(prev.far_vtx), np = point(next.far_vtx);
      const Circle behind = find_circle(pp, lp, rp);
      const Circle ahead = find_circle(lp, rp, np);
      add(cur, behind, lp, rp, behind.theta2, w_.middlel_edge_wt);
      add(cur, ahead, lp, rp, ahead.theta1, w_.middler_edge_wt);
      add(prev_nodes, behind, pp, lp, behind.theta1, w_.left_edge_wt);
      add(next_nodes, ahead, rp, np, ahead.theta2, w_.right_edge_wt);
    } else if (prev.found()) {
      const Vec3 pp = point(prev.far_vtx);
      const Circle behind = find_circle(pp, lp, rp);
      add(cur, behind, lp, rp, behind.theta2, w_.right_bndry_wt);
      add(prev_nodes, behind, pp, lp, behind.theta1, w_.left_edge_wt);
    } else {
      const Vec3 np = point(next.far_vtx);
      const Circle ahead = find_circle(lp, rp, np);
      add(cur, ahead, lp, rp, ahead.theta1, w_.left_bndry_wt);
      add(next_nodes, ahead, rp, np, ahead.theta2, w_.right_edge_wt);
    }
  }

  // An edge curved by several visits holds the sum of complete placements: the mean.
  void average() {
    for (std::size_t g = 0; g < multiplicity_.size(); ++g)
      if (multiplicity_[g] > 1)
        for (auto* c : coord_) (*c)[g] /= multiplicity_[g];
  }

 private:
  // Interior nodes j = 1..n-2 of edge position pos of curved face i, listed from vertex a
  // to vertex b (the edge joins them, as the face positions or the edge index say).
  std::vector<int> edge_nodes(int i, int pos, int a, int b) const {
    const int n = tab_.n, e = faces_[i].elem, le = kHexFaces[faces_[i].face].edge[pos];
    const bool forward = tab_.gedge(e, le, 0) == a && tab_.gedge(e, le, n - 1) == b;
    std::vector<int> nodes(n, -1);
    for (int j = 1; j < n - 1; ++j) nodes[j] = tab_.gedge(e, le, forward ? j : n - 1 - j);
    return nodes;
  }

  // The first visit that involves an edge clears its straight nodes for the sums.
  void zero(const std::vector<int>& nodes) {
    if (zeroed_[nodes[1]]) return;
    for (std::size_t j = 1; j + 1 < nodes.size(); ++j) {
      for (auto* c : coord_) (*c)[nodes[j]] = 0.0;
      zeroed_[nodes[j]] = true;
    }
  }

  void add(const std::vector<int>& nodes, const Circle& circ, const Vec3& s, const Vec3& e,
           double theta, const std::vector<double>& w) {
    for (std::size_t j = 1; j + 1 < nodes.size(); ++j) {
      const Vec3 p = arc_point(circ, s, e, theta, 0.5 * (xi_[j] + 1.0));
      for (int c = 0; c < 3; ++c) (*coord_[c])[nodes[j]] += w[j] * p[c];
    }
  }

  Vec3 point(int g) const { return {(*coord_[0])[g], (*coord_[1])[g], (*coord_[2])[g]}; }

  const std::vector<CurvedFace>& faces_;
  const HexTables& tab_;
  std::span<const double> xi_;
  std::array<std::vector<double>*, 3> coord_;
  FaceEdgeIndex index_;
  BlendWeights w_;
  std::vector<bool> zeroed_;
  std::vector<int> multiplicity_;
};

}  // namespace

std::vector<CurvedFace> list_curved_faces(const MeshData& mesh,
                                          std::span<const int> boundary_for_curvature) {
  std::vector<CurvedFace> faces;
  for (int e = 0; e < mesh.nelem; ++e)
    for (int b : boundary_for_curvature)
      for (int f = 0; f < 6; ++f)
        if (mesh.msh_elems[e].bndry[f] == b) faces.push_back({e, f, b});
  return faces;
}

void curve_face_edges(const std::vector<CurvedFace>& faces, const HexTables& tab,
                      std::span<const double> xi,
                      const std::array<std::vector<double>*, 3>& coord) {
  // Edges of two nodes have nothing to move.
  if (faces.empty() || tab.n < 3) return;
  EdgeCurver curver(faces, tab, xi, coord);
  for (int i = 0; i < static_cast<int>(faces.size()); ++i)
    for (int pos = 0; pos < 4; ++pos) curver.visit(i, pos);
  curver.average();
}

}  // namespace dorun
