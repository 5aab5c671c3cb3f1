// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides of the perturbation step and their transposes. An open side holds the
// pressure and leaves every velocity component free; a perturbation can never meet p' = 0
// and du'/dn = 0 together, only the traction -p' n + nu du'/dn = 0 the two give at once.
// Split between the substeps one condition each, the step meets them in a layer of width
// sqrt(nu dt) next to the side and its answers converge at order one half in dt. The sides
// therefore hold the traction at the new level whatever dt: with s = q - d at each
// open-side node, q = n.(grad u~).n and d = div u~ of the velocity u~ the pass reads (the
// levels extrapolated at the step's order, with the pass before's new level after the first),
//   the pressure substep holds p' = nu s on the open-side pressure unknowns (the mean over
//   the element nodes sharing the unknown), and
//   the viscous substep's Neumann term gains the normal flux W s n (r-weighted in
//   axisymmetric runs, W the node's surface weight),
// so that -p' + nu n.du'/dn = 0 holds where the pass's velocity is the new level's. A
// step of one pass takes one more when there are open sides, the second from the first's
// new level and the extrapolated levels in equal shares (kBeforeShare), which brings the
// answers to the scheme's order. A start's whole and order-2 steps, in passes already,
// take their later passes' terms so; its half steps, of one pass, take theirs from the
// whole step's new level and their own levels before (whole_level_share), so that no
// step of the start takes a pass for the open sides alone.
//
// Every map here is linear in the velocity the pass reads; the transposes are those of
// the mass-matrix inner product (s itself in the plain one).
#include <algorithm>
#include <cmath>

#include "mesh/nml_vect.hpp"
#include "mesh/open_corners.hpp"
#include "numerics/element_kernels.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/level_history.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"
#include "timeint/ti_diffusion.hpp"

namespace dorun {

using namespace pert_stage;

namespace {

// The share of the pass before's new level in a later pass's open-side terms, the rest
// from the levels. The passes approach the step whose terms read its own new level; taken
// whole the pass before's level overshoots it where two open sides meet at a corner and
// rigid or symmetry sides close the rest (a box open below and to the right, closed above
// by a symmetry side, grows without bound), which half of it damps, while it moves the
// multipliers of a channel's outlet little.
constexpr double kBeforeShare = 0.5;

// The entries of every open side of field k into w.open: each node of each open side of
// each element, its unit normal, surface weight and radius, and 1 / (the entries sharing
// its pressure unknown) where that unknown is held (else 0).
const OpenSideList& open_side_list(const PertStepCall& c) {
  const MeshData& me = c.mesh_solve.mesh;
  const BoundaryNormals& nv = c.mesh_solve.normals;
  OpenSideList& o = c.w.open;
  o.entries.clear();
  if (!c.state.pressure_on || !c.state.diffusion_on || me.ndimension != 2) return o;
  const int n = me.nqdpts, np = me.nperel;
  for (int e = 0; e < me.nelem; ++e)
    for (int s = 0; s < 4; ++s) {
      const int bn = me.msh_elems[std::size_t(e)].bndry[s];
      // An open side as the perturbation takes it: its w is tangential, so w's condition
      // does not enter the normal stress.
      if (bn < 1 || bn >= int(me.bndry_id.size()) ||
          !open_side(me.bndry_id[std::size_t(bn)], false))
        continue;
      for (int k = 0; k < n; ++k) {
        const int l = side_node(me.elem_num_map, s, k);
        const std::size_t at = nv.at_2d(k, s, e), el = std::size_t(e) * np + std::size_t(l);
        const double mag = nv.n_mag_2d[at];
        const double r = c.state.axisymmetric ? me.geom.local_y[el] : 1.0;
        o.entries.push_back(
            {e, l, me.wi[std::size_t(k)] * mag, nv.nx_2d[at] / mag, nv.ny_2d[at] / mag, r, 0.0});
      }
    }
  if (o.entries.empty()) return o;
  const auto gp_of = [&](const OpenSideEntry& x) {
    return std::size_t(me.global_number_p[std::size_t(x.e) * np + std::size_t(x.l)]);
  };
  erase_open_corners(o.entries, o.count, me.nglobal_p, gp_of);
  if (o.entries.empty()) return o;
  const CondensedSystem sys =
      condensed_system(me, c.mesh_solve.ops, c.mesh_solve.solver, kVarP, c.k);
  o.nmh = sys.sizes.nmh;
  o.nbndry = sys.sizes.nbndry_glbl;
  std::ranges::fill(o.count, 0);
  const auto held = [&](std::size_t gp) { return int(gp) >= o.nmh && int(gp) < o.nbndry; };
  for (const OpenSideEntry& x : o.entries)
    if (held(gp_of(x))) ++o.count[gp_of(x)];
  for (OpenSideEntry& x : o.entries) x.inv_count = held(gp_of(x)) ? 1.0 / o.count[gp_of(x)] : 0.0;
  return o;
}

// s = cux u_x + cuy u_y + cvx v_x + cvy v_y + cv v + cw W at an entry (W the set's w part
// as stored, ws its sign): s = q - d with q = n.(grad u).n and d = u_x + v_y - m ws W, and
// in axisymmetric runs d = u_x + v_r + v / r - m ws W / r. On the axis the pressure of a
// mode off azimuthal number 0 vanishes (it varies as r^|m| there): s is 0, whatever the
// field's v and w there; at number 0, where v vanishes, v / r takes its limit v_r.
struct Coefs {
  double ux, uy, vx, vy, v, w;
};
Coefs coefs(const PertStepCall& c, const OpenSideEntry& x, double ws) {
  const double nx = x.nx, ny = x.ny, mw = c.m * ws;
  Coefs k{nx * nx - 1.0, nx * ny, nx * ny, ny * ny - 1.0, 0.0, mw};
  if (!c.state.axisymmetric) return k;
  if (x.r >= kEps) {
    k.v = -1.0 / x.r;
    k.w = mw / x.r;
  } else if (std::fabs(c.m) >= kEps) {
    k = {};
  } else {
    k.vy -= 1.0;
    k.w = 0.0;
  }
  return k;
}

// The velocity the pass reads, node g of a component's levels: the levels extrapolated
// at the step's order, or after the first pass kBeforeShare of the new level of the pass
// before and the rest of the extrapolated levels.
struct Source {
  CSpan x3, x2, x1, x0;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0;
  bool before = false;
  double share = kBeforeShare;  ///< x3's share where `before`
  double at(int g) const {
    const std::size_t i = std::size_t(g);
    const double extrapolated = (b0 * x2[i] + b1 * x1[i]) + b2 * x0[i];
    return before ? share * x3[i] + (1.0 - share) * extrapolated : extrapolated;
  }
};
Source source(const PertLevels& l, int k, int q, bool before) {
  return {l.g[3].col(k), l.g[2].col(k), l.g[1].col(k), l.g[0].col(k),
          kTibeta0[q],   kTibeta1[q],   kTibeta2[q],   before};
}

// The whole step of a start reads, in its later passes, its level before and half its
// pass before's new level: its terms converge to those of the mean of its old and new
// levels, the velocity at the middle of the step. Its half steps take one pass each and
// read the same middle of their own steps from the whole step's new level and their
// levels before (the start level, the first half step's), so that the Richardson
// combination meets the whole step's terms: a quarter of the whole step's level in the
// first, a half in the second.
double whole_level_share(const PertStepCall& c) {
  return c.split != 2 ? 0.0 : c.half == 1 ? 0.25 : 0.5;
}

}  // namespace

bool open_sides_act(const PertStepCall& c) {
  return !open_side_list(c).entries.empty();
}

namespace pert_stage {

void open_side_values(const PertStepCall& c, const SetView& set, bool from_before,
                      std::vector<double>& s) {
  const OpenSideList& o = open_side_list(c);
  const MeshData& me = c.mesh_solve.mesh;
  const Operators& ops = c.mesh_solve.ops;
  const int np = me.nperel;
  s.assign(o.entries.size(), 0.0);
  Source su = source(*set.u, c.k, c.q, from_before), sv = source(*set.v, c.k, c.q, from_before),
         sw = source(*set.w, c.k, c.q, from_before);
  if (const double share = whole_level_share(c); share > 0.0) {
    su.x3 = start_whole_column(c, set, *set.u, 0);
    sv.x3 = start_whole_column(c, set, *set.v, 1);
    sw.x3 = start_whole_column(c, set, *set.w, 2);
    for (Source* x : {&su, &sv, &sw}) {
      x->before = true;
      x->share = share;
    }
  }
  auto t = scratch(c.w.open_elem, 7, np);
  const Span ue = t[0], ve = t[1], we = t[2], ux = t[3], uy = t[4], vx = t[5], vy = t[6];
  int at = -1;
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    const OpenSideEntry& x = o.entries[i];
    if (x.e != at) {
      at = x.e;
      const std::size_t off = std::size_t(x.e) * np;
      for (int j = 0; j < np; ++j) {
        ue[j] = su.at(me.global_number_u[off + j]);
        ve[j] = sv.at(me.global_number_v[off + j]);
        we[j] = sw.at(me.global_number_w[off + j]);
      }
      ddx_real(ops.derivs, x.e, ue, ux);
      ddy_real(ops.derivs, x.e, ue, uy);
      ddx_real(ops.derivs, x.e, ve, vx);
      ddy_real(ops.derivs, x.e, ve, vy);
    }
    const Coefs k = coefs(c, x, set.wsign);
    const std::size_t l = std::size_t(x.l);
    s[i] = (((k.ux * ux[l] + k.uy * uy[l]) + (k.vx * vx[l] + k.vy * vy[l])) + k.v * ve[l]) +
           k.w * we[l];
  }
}

void open_side_values_transposed(const PertStepCall& c, int set, bool from_before, CSpan a,
                                 PertCotangent* before) {
  const OpenSideList& o = open_side_list(c);
  const MeshData& me = c.mesh_solve.mesh;
  const SolverPrep& sp = c.mesh_solve.solver;
  const ElementDerivatives& d = *c.d;
  const int np = me.nperel;
  const double ws = set == 0 ? 1.0 : -1.0;
  auto t = scratch(c.w.open_elem, 7, np);
  const Span ue = t[0], ve = t[1], we = t[2], ux = t[3], uy = t[4], vx = t[5], vy = t[6];
  // The levels' share, then the pass before's (or a half step's whole step's).
  std::array<PertCotangent*, 4> to{};
  const double whole = whole_level_share(c);
  const double later = whole > 0.0 ? whole : from_before ? kBeforeShare : 0.0;
  const double levels = 1.0 - later;
  std::array<double, 4> beta{levels * kTibeta0[c.q], levels * kTibeta1[c.q], levels * kTibeta2[c.q],
                             later};
  for (std::size_t j = 0; j < 3; ++j) to[j] = &(*c.lev[j])[std::size_t(set)];
  if (whole > 0.0)
    to[3] = &(*c.whole)[std::size_t(set)];
  else if (from_before)
    to[3] = before;
  // Element by element: the entries' adjoints into those of the derivatives at the nodes,
  // then through the derivatives into the element's values, scattered to the unknowns.
  std::size_t i = 0;
  while (i < o.entries.size()) {
    const int e = o.entries[i].e;
    for (Span v : {ue, ve, we, ux, uy, vx, vy}) std::ranges::fill(v, 0.0);
    for (; i < o.entries.size() && o.entries[i].e == e; ++i) {
      const OpenSideEntry& x = o.entries[i];
      const Coefs k = coefs(c, x, ws);
      const std::size_t l = std::size_t(x.l);
      const double ai = a[i];
      ux[l] += k.ux * ai;
      uy[l] += k.uy * ai;
      vx[l] += k.vx * ai;
      vy[l] += k.vy * ai;
      ve[l] += k.v * ai;
      we[l] += k.w * ai;
    }
    add_transposed(d.dx, np, e, ux, ue);
    add_transposed(d.dy, np, e, uy, ue);
    add_transposed(d.dx, np, e, vx, ve);
    add_transposed(d.dy, np, e, vy, ve);
    const std::size_t off = std::size_t(e) * np;
    for (int j = 0; j < np; ++j) {
      const int gu = me.global_number_u[off + j], gv = me.global_number_v[off + j],
                gw = me.global_number_w[off + j];
      for (std::size_t q = 0; q < 4; ++q) {
        if (to[q] == nullptr || beta[q] == 0.0) continue;
        to[q]->u[std::size_t(gu)] += sp.inv_mg_u[std::size_t(gu)] * (beta[q] * ue[j]);
        to[q]->v[std::size_t(gv)] += sp.inv_mg_v[std::size_t(gv)] * (beta[q] * ve[j]);
        to[q]->w[std::size_t(gw)] += sp.inv_mg_w[std::size_t(gw)] * (beta[q] * we[j]);
      }
    }
  }
}

void hold_open_pressure(const PertStepCall& c, CSpan s, Span p) {
  const OpenSideList& o = c.w.open;
  const MeshData& me = c.mesh_solve.mesh;
  const double nu = 1.0 / c.state.rkv;
  const int np = me.nperel;
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    const OpenSideEntry& x = o.entries[i];
    if (x.inv_count == 0.0) continue;
    const int gp = me.global_number_p[std::size_t(x.e) * np + std::size_t(x.l)];
    p[std::size_t(gp)] += nu * (x.inv_count * s[i]);
  }
}

// With the Poisson problem A p = f solved for the free unknowns F given the held ones D,
// p_F = A_FF^-1 (f_F - A_FD p_D), the adjoint of p_D given that of p (r, in every row) is
// r_D - A_DF A_FF^-1 r_F. Condensed as the solve is (static_condensation.hpp), it is
// r~_D - S_DH z_H with r~ = r_B - sum_e P_e^T (A_bi A_ii^-1)_e r_I,e, S_HD the condensed
// coupling the solve holds and z_H = S_HH^-1 r~_H the boundary part of the transposed
// solution (pz).
void hold_open_pressure_transposed(const PertStepCall& c, CSpan r, CSpan z,
                                   std::vector<double>& a) {
  const OpenSideList& o = c.w.open;
  const MeshData& me = c.mesh_solve.mesh;
  const CondensedSystem sys =
      condensed_system(me, c.mesh_solve.ops, c.mesh_solve.solver, kVarP, c.k);
  const StatCondSizes& sz = sys.sizes;
  const double nu = 1.0 / c.state.rkv;
  const int np = me.nperel, nb = sz.nbperel, ni = sz.niperel;
  std::vector<double>& ad = c.w.open_held;
  ad.assign(std::size_t(me.nglobal_p), 0.0);
  const auto held = [&](int gp) { return gp >= o.nmh && gp < o.nbndry && o.count[gp] > 0; };
  for (int g = o.nmh; g < o.nbndry; ++g)
    if (held(g)) ad[std::size_t(g)] = r[std::size_t(g)];
  if (ni > 0) {
    c.w.open_prod.resize(std::size_t(nb));
    for (int e = 0; e < me.nelem; ++e) {
      const int* map = sys.loc_bmap.data() + std::size_t(e) * nb;
      bool any = false;
      for (int kb = 0; kb < nb && !any; ++kb) any = held(map[kb]);
      if (!any) continue;
      const double* fi[1] = {r.data() + sz.nbndry_glbl + std::size_t(e) * ni};
      condense_element_columns(
          sys.blocks.lc_invli.data() + std::size_t(sys.blocks.block(e)) * nb * ni, nb, ni, fi, 1,
          c.w.open_prod.data(), std::size_t(nb));
      for (int kb = 0; kb < nb; ++kb)
        if (held(map[kb])) ad[std::size_t(map[kb])] -= c.w.open_prod[std::size_t(kb)];
    }
  }
  const CsrMatrix& ahd = *sys.ahd;
  for (int i = 0; i < sz.nmh && i < ahd.nrows(); ++i)
    for (int k = ahd.rowindex[std::size_t(i)]; k < ahd.rowindex[std::size_t(i) + 1]; ++k) {
      const int g = sz.nmh + ahd.col[std::size_t(k)];
      if (held(g)) ad[std::size_t(g)] -= ahd.val[std::size_t(k)] * z[std::size_t(i)];
    }
  a.assign(o.entries.size(), 0.0);
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    const OpenSideEntry& x = o.entries[i];
    if (x.inv_count == 0.0) continue;
    const int gp = me.global_number_p[std::size_t(x.e) * np + std::size_t(x.l)];
    a[i] = nu * (x.inv_count * ad[std::size_t(gp)]);
  }
}

// The flux W s n (times r in axisymmetric runs) is added to the right-hand side coef M f
// of the solves; f, not mass-weighted, gains it divided by coef M. Held rows take none.
void add_open_flux(const PertStepCall& c, CSpan s, double coef, Span u, Span v) {
  const OpenSideList& o = c.w.open;
  const MeshData& me = c.mesh_solve.mesh;
  const SolverPrep& sp = c.mesh_solve.solver;
  const int np = me.nperel;
  const int nu = me.var_bmaps.u.nhomog, nv = me.var_bmaps.v.nhomog;
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    const OpenSideEntry& x = o.entries[i];
    const std::size_t el = std::size_t(x.e) * np + std::size_t(x.l);
    const int gu = me.global_number_u[el], gv = me.global_number_v[el];
    const double f = x.r * x.weight * s[i] / coef;
    if (gu < nu) u[std::size_t(gu)] += sp.inv_mg_u[std::size_t(gu)] * (f * x.nx);
    if (gv < nv) v[std::size_t(gv)] += sp.inv_mg_v[std::size_t(gv)] * (f * x.ny);
  }
}

void add_open_flux_transposed(const PertStepCall& c, CSpan au, CSpan av, double coef,
                              std::vector<double>& a) {
  const OpenSideList& o = c.w.open;
  const MeshData& me = c.mesh_solve.mesh;
  const int np = me.nperel;
  const int nu = me.var_bmaps.u.nhomog, nv = me.var_bmaps.v.nhomog;
  a.assign(o.entries.size(), 0.0);
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    const OpenSideEntry& x = o.entries[i];
    const std::size_t el = std::size_t(x.e) * np + std::size_t(x.l);
    const int gu = me.global_number_u[el], gv = me.global_number_v[el];
    const double f = x.r * x.weight / coef;
    a[i] = (gu < nu ? f * x.nx * au[std::size_t(gu)] : 0.0) +
           (gv < nv ? f * x.ny * av[std::size_t(gv)] : 0.0);
  }
}

}  // namespace pert_stage

}  // namespace dorun
