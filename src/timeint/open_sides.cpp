// SPDX-License-Identifier: GPL-2.0-or-later
// The traction condition of open sides split between the substeps (see open_sides.hpp).
#include "timeint/open_sides.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "mesh/bndry_id.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/open_corners.hpp"
#include "operators/spatial_derivs.hpp"
#include "timeint/substep_views.hpp"

namespace dorun {

namespace {

bool free_digit(BcField f, int code) {
  return this_id(f, BcCond::neumann, code) || this_id(f, BcCond::outlet, code);
}

int side_count(const MeshData& m) {
  return m.ndimension == 3 ? 6 : 4;
}

int open_code(const MeshData& m, int e, int s, bool with_w) {
  const int bn = m.msh_elems[e].bndry[s];
  if (bn < 1 || bn >= int(m.bndry_id.size())) return -1;
  return open_side(m.bndry_id[bn], with_w) ? bn : -1;
}

}  // namespace

bool free_velocity(int code, bool with_w) {
  return free_digit(BcField::u, code) && free_digit(BcField::v, code) &&
         (!with_w || free_digit(BcField::w, code));
}

bool open_side(int code, bool with_w) {
  return (this_id(BcField::p, BcCond::dirichlet, code) ||
          this_id(BcField::p, BcCond::outlet, code)) &&
         free_velocity(code, with_w);
}

void make_open_sides(OpenSides& os, const MeshData& m, const BoundaryNormals& nv, bool with_w,
                     OpenCorners corners) {
  os = OpenSides{};
  os.nperel = m.nperel;
  const int n = m.nqdpts, np = m.nperel;
  const bool three_d = m.ndimension == 3;
  const int nsides = side_count(m), nnodes = three_d ? n * n : n;
  const int nhomog = m.var_bmaps.p.nhomog;
  // Every node of every open side, in the order of the entries (unit normal nx, ny, nz,
  // raw normal N, its side k of the element's sides).
  struct Node {
    int e, bn, gp, side;
    std::size_t el;
    double w, nx, ny, nz, N[3];
  };
  std::vector<Node> nodes;
  for (int e = 0; e < m.nelem; ++e)
    for (int s = 0; s < nsides; ++s) {
      const int bn = open_code(m, e, s, with_w);
      if (bn < 0) continue;
      for (int k = 0; k < nnodes; ++k) {
        const int ka = k % n, kb = k / n;
        const int l =
            three_d ? face_node(m.elem_num_map, s, ka, kb) : side_node(m.elem_num_map, s, k);
        const std::size_t el = std::size_t(e) * np + std::size_t(l);
        const std::size_t at = three_d ? nv.at_3d(ka, kb, s, e) : nv.at_2d(k, s, e);
        const double N[3] = {three_d ? nv.nx_3d[at] : nv.nx_2d[at],
                             three_d ? nv.ny_3d[at] : nv.ny_2d[at], three_d ? nv.nz_3d[at] : 0.0};
        const double mag = three_d ? nv.n_mag_3d[at] : nv.n_mag_2d[at];
        nodes.push_back({e,
                         bn,
                         m.global_number_p[el],
                         e * nsides + s,
                         el,
                         three_d ? m.wi[ka] * m.wi[kb] : m.wi[k],
                         N[0] / mag,
                         N[1] / mag,
                         N[2] / mag,
                         {N[0], N[1], N[2]}});
      }
    }
  // Where two open sides meet at an angle (a corner, or an edge of two faces), the element
  // sides (faces) at it keep the plain conditions, the pressure P and the gradient g, as
  // each substep takes them (open_corners.hpp): a vortex through the open sides x = 1 and
  // y = 1 grew without bound at nu dt 0.01 (N 14) with the traction held up to the corner,
  // or at all but the corner's nodes.
  // The perturbation step keeps the traction on the corner's element sides but at the
  // corner's nodes (pert_stage_open.cpp).
  std::vector<int> mark;
  std::vector<char> plain(std::size_t(m.nelem) * std::size_t(nsides), 0);
  const auto gp_of = [](const Node& x) { return x.gp; };
  if (corners == OpenCorners::nodes)
    erase_open_corners(nodes, mark, m.nglobal_p, gp_of);
  else if (mark_open_corners(nodes, mark, m.nglobal_p, gp_of))
    for (const Node& x : nodes)
      if (mark[std::size_t(x.gp)] == kOpenCorner) plain[std::size_t(x.side)] = 1;
  // The held unknowns' places in held_p, by Dirichlet number (only while building).
  std::vector<int> place;
  for (const Node& x : nodes) {
    if (plain[std::size_t(x.side)] != 0) continue;
    if (os.elems.empty() || os.elems.back() != x.e) {
      os.elems.push_back(x.e);
      os.elem_start.push_back(int(os.el.size()));
    }
    os.el.push_back(int(x.el));
    os.bndry.push_back(x.bn);
    os.nx.push_back(x.nx);
    os.ny.push_back(x.ny);
    os.nz.push_back(x.nz);
    os.y.push_back(m.geom.local_y[x.el]);
    os.wx.push_back(x.w * x.N[0]);
    os.wy.push_back(x.w * x.N[1]);
    os.wz.push_back(x.w * x.N[2]);
    int h = -1;
    if (x.gp >= nhomog) {
      const std::size_t d = std::size_t(x.gp - nhomog);
      if (place.size() <= d) place.resize(d + 1, -1);
      if (place[d] < 0) {
        place[d] = int(os.held_p.size());
        os.held_p.push_back(x.gp);
        os.held_entry.push_back(int(os.el.size()) - 1);
        os.held_weight.push_back(0.0);
      }
      h = place[d];
      os.held_weight[std::size_t(h)] += 1.0;
    }
    os.held.push_back(h);
  }
  os.elem_start.push_back(int(os.el.size()));
  for (double& w : os.held_weight) w = 1.0 / w;
}

void OpenSides::hold_transposed(std::span<const double> ap, double nu, std::span<double> a) const {
  for (std::size_t i = 0; i < el.size(); ++i) {
    const int h = held[i];
    a[i] =
        h < 0 ? 0.0 : nu * (held_weight[std::size_t(h)] * ap[std::size_t(held_p[std::size_t(h)])]);
  }
}

}  // namespace dorun
