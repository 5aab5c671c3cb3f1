// SPDX-License-Identifier: GPL-2.0-or-later
// Curved boundaries: chaining of boundary sides into curves, circle windows through
// three consecutive vertices, and the blend of overlapping windows along each edge.
//
// Method. A curve with vertices V(0..n) is covered by the windows W(k), k = 0..n-2, the
// circles through V(k), V(k+1), V(k+2). Edge k (V(k) -> V(k+1)) lies in windows W(k-1)
// and W(k); the blend weights fall smoothly from 1 at an edge's first vertex to 0 at its
// second for the window behind it, so consecutive edges meet with a common tangent
// where the circles agree. The first and last edges lie wholly on their one window.
// Nodes are spaced along each arc at the Gauss-Lobatto-Legendre fractions of its angle.
#include "mesh/curved_bndry.hpp"

#include <cmath>
#include <ostream>
#include <string>

#include "core/fatal.hpp"
#include "numerics/find_circle.hpp"

namespace dorun {
namespace {

CurvedEdge make_edge(const MeshData& mesh, int e, int s) {
  CurvedEdge c;
  const auto& el = mesh.msh_elems[e];
  const auto& a = mesh.msh_nodes[el.vert[s]];
  const auto& b = mesh.msh_nodes[el.vert[(s + 1) % 4]];
  c.x1 = a[0];
  c.y1 = a[1];
  c.x2 = b[0];
  c.y2 = b[1];
  c.length = std::sqrt((c.x2 - c.x1) * (c.x2 - c.x1) + (c.y2 - c.y1) * (c.y2 - c.y1));
  c.elem = e;
  c.side = s;
  c.vertex2 = (s + 1) % 4;
  c.bndry_num = el.bndry[s];
  return c;
}

// Chaining of the curved edges of one geometry build.
class CurveChainer {
 public:
  CurveChainer(const MeshData& mesh, const GeomTables& tab, const CurveConfig& cfg)
      : mesh_(mesh), tab_(tab) {
    for (int e = 0; e < mesh.nelem; ++e)
      for (int b : cfg.boundary_for_curvature)
        for (int s = 0; s < 4; ++s)
          if (mesh.msh_elems[e].bndry[s] == b) edges_.push_back(make_edge(mesh, e, s));
    std::size_t nglobal = 0;
    for (int v : tab.verts) nglobal = std::max<std::size_t>(nglobal, v + 1);
    is_kink_node_.assign(nglobal, false);
    for (const auto& k : cfg.kinks) is_kink_node_[tab.gvert(k.elem, k.vertex)] = true;
  }

  std::vector<CurvedBndry> chain() {
    const std::size_t nedges = edges_.size();
    std::vector<bool> unsorted(nedges, true);
    std::vector<CurvedBndry> curves;
    // Open curves, grown from every edge that no other element's edge leads into, or
    // that begins at a kink.
    for (std::size_t n = 0; n < nedges; ++n) {
      const bool iskink = starts_at_kink(n);
      bool isstart = true;
      if (!iskink)
        for (std::size_t m = 0; m < nedges && isstart; ++m)
          if (m != n && follows(m, n)) isstart = false;
      if (!isstart) continue;
      unsorted[n] = false;
      curves.push_back(grow(n, unsorted, true));
    }
    // What is left are loops without a start: each becomes a closed curve.
    for (std::size_t n = 0; n < nedges; ++n) {
      if (!unsorted[n]) continue;
      unsorted[n] = false;
      curves.push_back(grow(n, unsorted, false));
      curves.back().isclosed = true;
    }
    return curves;
  }

 private:
  bool starts_at_kink(std::size_t j) const {
    return is_kink_node_[tab_.gvert(edges_[j].elem, edges_[j].side)];
  }

  // Edge b follows edge a: same boundary, another element, and b starts where a ends
  // (the same mesh vertex, or coordinates equal to within 1e-11 of the edges' size).
  bool follows(std::size_t ia, std::size_t ib) const {
    const CurvedEdge& a = edges_[ia];
    const CurvedEdge& b = edges_[ib];
    if (a.bndry_num != b.bndry_num || a.elem == b.elem) return false;
    if (mesh_.msh_elems[a.elem].vert[a.vertex2] == mesh_.msh_elems[b.elem].vert[b.side])
      return true;
    const double tol = double(1e-11f) * (a.length + b.length);
    return std::fabs(b.x1 - a.x2) < tol && std::fabs(b.y1 - a.y2) < tol;
  }

  CurvedBndry grow(std::size_t first, std::vector<bool>& unsorted, bool stop_at_kinks) {
    CurvedBndry c;
    std::vector<std::size_t> ids{first};
    bool added = true;
    while (added) {
      added = false;
      for (std::size_t j = 0; j < edges_.size(); ++j) {
        if (!unsorted[j] || (stop_at_kinks && starts_at_kink(j)) || !follows(ids.back(), j))
          continue;
        unsorted[j] = false;
        ids.push_back(j);
        added = true;
      }
    }
    for (std::size_t id : ids) c.curve.push_back(edges_[id]);
    return c;
  }

  const MeshData& mesh_;
  const GeomTables& tab_;
  std::vector<CurvedEdge> edges_;
  std::vector<bool> is_kink_node_;
};

struct Pt {
  double x, y;
};

// Geometry nodes of an edge's interior, j = 1..n-2, in the curve's direction.
std::vector<int> order_edge_nodes(const CurvedEdge& c, const GeomTables& tab) {
  const int n = tab.n;
  const bool forward = tab.gedge(c.elem, c.side, 0) == tab.gvert(c.elem, c.side) &&
                       tab.gedge(c.elem, c.side, n - 1) == tab.gvert(c.elem, c.vertex2);
  std::vector<int> nodes(n, -1);
  for (int j = 1; j < n - 1; ++j)
    nodes[j] = forward ? tab.gedge(c.elem, c.side, j) : tab.gedge(c.elem, c.side, n - 1 - j);
  return nodes;
}

// Accumulates weighted placements of curved-edge nodes and their counts.
struct Accumulator {
  std::span<const double> xi;
  std::vector<double>& gx;
  std::vector<double>& gy;
  std::vector<int> multiplicity;

  // Adds w[j] times node j's position on the arc from a, turning by theta about the
  // window's circle (or on the chord a -> b when the window has no circle).
  void add_arc_nodes(const std::vector<int>& nodes, Pt a, Pt b, const Circle& circ, double theta,
                     const std::vector<double>& w) {
    const int n = static_cast<int>(xi.size());
    for (int j = 1; j < n - 1; ++j) {
      const double t = 0.5 * (xi[j] + 1.0);
      const Vec3 p = arc_point(circ, {a.x, a.y, 0.0}, {b.x, b.y, 0.0}, theta, t);
      gx[nodes[j]] += w[j] * p[0];
      gy[nodes[j]] += w[j] * p[1];
    }
  }

  void count(const std::vector<int>& nodes) {
    for (std::size_t j = 1; j + 1 < nodes.size(); ++j) ++multiplicity[nodes[j]];
  }
};

std::vector<double> sum(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> s(a.size());
  for (std::size_t j = 0; j < a.size(); ++j) s[j] = a[j] + b[j];
  return s;
}

void place_curve(const CurvedBndry& cb, const GeomTables& tab, const BlendWeights& bw,
                 Accumulator& acc) {
  const auto& cv = cb.curve;
  const int ne = static_cast<int>(cv.size());
  if (ne == 0) return;
  std::vector<Pt> v(ne + 1);
  for (int k = 0; k < ne; ++k) v[k] = {cv[k].x1, cv[k].y1};
  v[ne] = {cv[ne - 1].x2, cv[ne - 1].y2};
  std::vector<std::vector<int>> nodes(ne);
  for (int k = 0; k < ne; ++k) {
    nodes[k] = order_edge_nodes(cv[k], tab);
    acc.count(nodes[k]);
  }
  if (ne == 1) {
    // A lone edge has no neighbour to fit a circle with: it stays on its chord, added
    // and counted like every other placement so a side reached twice averages right.
    const std::vector<double> one(tab.n, 1.0);
    acc.add_arc_nodes(nodes[0], v[0], v[1], Circle{}, 0.0, one);
    return;
  }
  // Window k covers edges k (as its first edge) and k + 1 (as its second).
  const auto first_end = sum(bw.left_bndry_wt, bw.left_edge_wt);     // == 1
  const auto first_mid = sum(bw.middler_edge_wt, bw.left_edge_wt);   // share of W(k) on k
  const auto second_end = sum(bw.right_edge_wt, bw.right_bndry_wt);  // == 1
  const auto second_mid = sum(bw.right_edge_wt, bw.middlel_edge_wt);
  for (int k = 0; k + 1 < ne; ++k) {
    auto p3 = [](Pt p) { return Vec3{p.x, p.y, 0.0}; };
    const Circle circ = find_circle(p3(v[k]), p3(v[k + 1]), p3(v[k + 2]));
    acc.add_arc_nodes(nodes[k], v[k], v[k + 1], circ, circ.theta1, k == 0 ? first_end : first_mid);
    acc.add_arc_nodes(nodes[k + 1], v[k + 1], v[k + 2], circ, circ.theta2,
                      k + 2 == ne ? second_end : second_mid);
  }
}

}  // namespace

std::vector<CurvedBndry> make_curved_bndrys(const MeshData& mesh, const GeomTables& tab,
                                            const CurveConfig& cfg, std::ostream& out) {
  for (const auto& k : cfg.kinks) {
    const int e = k.elem, v = k.vertex;
    if (e < 0 || e >= mesh.nelem || v < 0 || v > 3) {
      fatal_report(out, "Kink vertex " + std::to_string(v + 1) + " of element " +
                            std::to_string(e + 1) + " is not in the mesh");
    }
  }
  CurveChainer chainer(mesh, tab, cfg);
  std::vector<CurvedBndry> curves = chainer.chain();
  for (std::size_t i = 0; i < curves.size(); ++i) {
    auto& c = curves[i];
    out << (c.isclosed ? "     Number of edges in closed curve "
                       : "     Number of edges in open curve ")
        << i + 1 << " = " << c.curve.size() << '\n';
    for (std::size_t j = 1; j < c.curve.size(); ++j)
      c.curve[j].cum_length = c.curve[j - 1].cum_length + c.curve[j - 1].length;
  }
  return curves;
}

BlendWeights make_blend_weights(std::span<const double> xi) {
  BlendWeights w;
  const std::size_t n = xi.size();
  for (auto* t : {&w.left_edge_wt, &w.right_edge_wt, &w.middlel_edge_wt, &w.middler_edge_wt,
                  &w.left_bndry_wt, &w.right_bndry_wt})
    t->assign(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const double x = xi[j];
    const double c = std::cos(x * 1.5707963267948966);
    const bool low = x <= 0.0;
    w.left_edge_wt[j] = low ? 0.0 : 0.5 * (1.0 - c);
    w.right_edge_wt[j] = low ? 0.5 * (1.0 - c) : 0.0;
    w.middlel_edge_wt[j] = 0.5 * (1.0 - x) * 0.5 * (c + 1.0);
    w.middler_edge_wt[j] = 0.5 * (1.0 + x) * 0.5 * (c + 1.0);
    w.left_bndry_wt[j] = low ? 1.0 : 0.5 * (c + 1.0);
    w.right_bndry_wt[j] = low ? 0.5 * (c + 1.0) : 1.0;
  }
  return w;
}

void place_curved_edges(const std::vector<CurvedBndry>& curves, const GeomTables& tab,
                        std::span<const double> xi, std::vector<double>& global_x,
                        std::vector<double>& global_y) {
  const int n = tab.n;
  // Clear the interior nodes of every curved side once, so placements can accumulate.
  for (const auto& cb : curves)
    for (const auto& c : cb.curve)
      for (int j = 1; j < n - 1; ++j) {
        global_x[tab.gedge(c.elem, c.side, j)] = 0.0;
        global_y[tab.gedge(c.elem, c.side, j)] = 0.0;
      }
  Accumulator acc{xi, global_x, global_y, std::vector<int>(global_x.size(), 0)};
  const BlendWeights bw = make_blend_weights(xi);
  for (const auto& cb : curves) place_curve(cb, tab, bw, acc);
  // A side reached by several curves holds the sum of complete placements: take the mean.
  for (std::size_t i = 0; i < global_x.size(); ++i) {
    if (acc.multiplicity[i] > 1) {
      global_x[i] /= acc.multiplicity[i];
      global_y[i] /= acc.multiplicity[i];
    }
  }
}

}  // namespace dorun
