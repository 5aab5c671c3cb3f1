// SPDX-License-Identifier: GPL-2.0-or-later
// Open sides of SE/Fourier modes: the sides through which the flow may leave, where the
// pressure is held (a Dirichlet or outlet pressure digit) and u, v and w are free (Neumann or
// outlet digits, normal gradient g, zero at an outlet).
//
// The splitting gives the held pressure to the pressure substep and the normal gradient to
// the viscous one. A flow that meets both conditions at once converges at the scheme's
// order; any other (a mode, a wake at a finite distance, an outlet whose pressure is not
// exactly the flow's) meets them in a layer of width sqrt(nu dt) at the side and converges
// at order one half towards the flow of the traction condition
//   -p + nu du_n/dn = -P + nu g_n   (and nu du_t/dn = nu g_t)
// that the two give together [1, 2]. Each mode k therefore holds, with q = n.(grad u).n - n.g
// and d = div u = du/dx + dv/dy + i kappa_k w (axisymmetric: du/dx + dv/dr + (v + i m w) / r)
// at the side's nodes, both taken from the step's estimate of the new level,
//   the pressure at     p = P + nu (q - d),
//   the velocity's normal gradient raised by (q - d) n (its viscous boundary integral),
// so the traction holds whatever the side's pressure and gradient; then the pressure and
// viscous substeps run once more from the same intermediate field with q and d of the first
// pass's new level. Where the flow meets both conditions q and d vanish to the scheme's
// order and so do the changes. The element sides at a corner where two open sides meet
// at an angle keep the plain conditions (mesh/open_corners.hpp).
//
// References:
// [1] Guermond, J. L., Minev, P. and Shen, J. 2005 Error analysis of pressure-correction
//     schemes for the time-dependent Stokes equations with open boundary conditions. SIAM
//     J. Numer. Anal. 43, 239-258.
// [2] Dong, S. and Shen, J. 2010 An unconditionally stable rotational velocity-correction
//     scheme for incompressible flows. J. Comput. Phys. 229, 7013-7029.
#include <algorithm>

#include "config/config_data.hpp"
#include "core/run_state.hpp"
#include "fourier/sef_step_internal.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "mesh/open_corners.hpp"
#include "operators/operators.hpp"
#include "operators/spatial_derivs.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

namespace {

// The radius below which a node lies on the axis.
constexpr double kOpenAxisEps = 1e-11;

}  // namespace

void prepare_sef_open_sides(SefStepCall& c, int nm) {
  SefOpenSides& o = c.open;
  o = SefOpenSides{};
  o.modes = nm;
  const MeshData& m = c.mesh_ops.mesh;
  if (m.ndimension != 2) return;
  const BoundaryNormals& nv = c.mesh_ops.normals;
  const VarNumbering& p = m.var_bmaps.p;
  const int n = m.nqdpts;
  for (int e = 0; e < m.nelem; ++e)
    for (int s = 0; s < 4; ++s) {
      const int bn = m.msh_elems[e].bndry[s];
      if (bn < 1 || bn >= int(m.bndry_id.size()) || !open_side(m.bndry_id[bn], true)) continue;
      for (int k = 0; k < n; ++k) {
        const int el = e * m.nperel + side_node(m.elem_num_map, s, k);
        const std::size_t at = nv.at_2d(k, s, e);
        SefOpenSides::Entry q;
        q.el = el;
        q.bndry = bn;
        q.side = s;
        q.gu = m.global_number_u[std::size_t(el)];
        q.gv = m.global_number_v[std::size_t(el)];
        q.gw = m.global_number_w[std::size_t(el)];
        q.nx = nv.nx_2d[at] / nv.n_mag_2d[at];
        q.ny = nv.ny_2d[at] / nv.n_mag_2d[at];
        // The viscous substep's right-hand sides of axisymmetric runs are weighted by r.
        const double r = c.state.axisymmetric ? m.geom.local_y[std::size_t(el)] : 1.0;
        q.wx = r * (m.wi[std::size_t(k)] * nv.nx_2d[at]);
        q.wy = r * (m.wi[std::size_t(k)] * nv.ny_2d[at]);
        o.entries.push_back(q);
      }
    }
  const auto gp_of = [&](const SefOpenSides::Entry& q) {
    return m.global_number_p[std::size_t(q.el)];
  };
  // The element sides at a corner of two open sides keep the plain conditions, the
  // corner's element sides whole (see mesh/open_corners.hpp).
  std::vector<int> slot_of;
  if (mark_open_corners(o.entries, slot_of, m.nglobal_p, gp_of)) {
    std::vector<char> at_corner(std::size_t(m.nelem) * 4, 0);
    const auto side_of = [&](const SefOpenSides::Entry& q) {
      return std::size_t(q.el / m.nperel) * 4 + std::size_t(q.side);
    };
    for (const SefOpenSides::Entry& q : o.entries)
      if (slot_of[std::size_t(gp_of(q))] == kOpenCorner) at_corner[side_of(q)] = 1;
    std::erase_if(o.entries, [&](const SefOpenSides::Entry& q) { return at_corner[side_of(q)]; });
  }
  std::ranges::fill(slot_of, -1);
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    SefOpenSides::Entry& q = o.entries[i];
    const int e = q.el / m.nperel;
    if (o.elems.empty() || o.elems.back().first != e) o.elems.emplace_back(e, int(i));
    const int gp = gp_of(q);
    if (gp < p.nhomog || gp >= p.nbndry) continue;
    int& slot = slot_of[std::size_t(gp)];
    if (slot < 0) {
      slot = int(o.held_unknown.size());
      o.held_unknown.push_back(gp);
      o.held_count.push_back(0);
      o.held_bndry.push_back(q.bndry);
      o.held_el.push_back(q.el);
    }
    ++o.held_count[std::size_t(slot)];
    q.held = slot;
  }
  o.elems.emplace_back(m.nelem, int(o.entries.size()));
  o.gn.assign(o.entries.size() * std::size_t(nm), Complex(0.0, 0.0));
  o.p.assign(o.held_unknown.size() * std::size_t(nm), Complex(0.0, 0.0));
}

void sef_open_side_values(SefStepCall& c, const FunctionStore& functions) {
  SefOpenSides& o = c.open;
  if (o.empty()) return;
  const MeshData& m = c.mesh_ops.mesh;
  const RunState& st = c.state;
  const std::size_t nm = std::size_t(o.modes);
  const Geometry& geo = m.geom;
  // The side's function of a field at node el: its modes into c.bc_modes (0 where the
  // side's digit gives no value).
  const auto sample = [&](BcField f, BcCond cond, int bn, int el) {
    const int code = m.bndry_id[std::size_t(bn)];
    if (!this_id(f, cond, code)) {
      std::fill(c.bc_modes.begin(), c.bc_modes.end(), Complex(0.0, 0.0));
      return;
    }
    sef_sample_modes(c.sef, functions, st, c.cfg.usr_def_num(f, bn), st.t, geo.local_x[el],
                     geo.local_y[el], c.bc_planes, c.bc_coefs, c.bc_modes, {bc_field_name(f), bn});
  };
  for (std::size_t i = 0; i < o.entries.size(); ++i) {
    const SefOpenSides::Entry& q = o.entries[i];
    Complex* gn = o.gn.data() + i * nm;
    sample(BcField::u, BcCond::neumann, q.bndry, q.el);
    for (std::size_t k = 0; k < nm; ++k) gn[k] = q.nx * c.bc_modes[k];
    sample(BcField::v, BcCond::neumann, q.bndry, q.el);
    for (std::size_t k = 0; k < nm; ++k) gn[k] += q.ny * c.bc_modes[k];
  }
  for (std::size_t h = 0; h < o.held_unknown.size(); ++h) {
    sample(BcField::p, BcCond::dirichlet, o.held_bndry[h], o.held_el[h]);
    std::copy_n(c.bc_modes.begin(), nm, o.p.begin() + std::ptrdiff_t(h * nm));
  }
}

void sef_open_side_terms(SefStepCall& c, int k, SefModeWork& w) {
  const SefOpenSides& o = c.open;
  const MeshData& m = c.mesh_ops.mesh;
  const SpatialDerivs& sd = c.mesh_ops.ops.derivs;
  const SeFourier& sef = c.sef;
  const std::size_t nm = std::size_t(o.modes);
  const Complex ik(0.0, c.mesh_ops.ops.elem.sef_z_omegas[std::size_t(k)]);
  w.open_qd.resize(o.entries.size());
  w.open_sum.assign(o.held_unknown.size(), Complex(0.0, 0.0));
  const Complex* u = sef.u.g[3].col(k);
  const Complex* v = sef.v.g[3].col(k);
  const Complex* wz = sef.w.g[3].col(k);
  const bool axi = c.state.axisymmetric;
  // The element vectors of u, v (and w) and of their x and y (r) derivatives.
  [[maybe_unused]] auto& [ue, ve, dux, duy, dvx, dvy, we, spare] = w.el;
  for (std::size_t b = 0; b + 1 < o.elems.size(); ++b) {
    const int e = o.elems[b].first;
    const std::size_t e0 = std::size_t(e) * std::size_t(m.nperel);
    for (int j = 0; j < m.nperel; ++j) {
      ue[std::size_t(j)] = u[m.global_number_u[e0 + std::size_t(j)]];
      ve[std::size_t(j)] = v[m.global_number_v[e0 + std::size_t(j)]];
      if (axi) we[std::size_t(j)] = wz[m.global_number_w[e0 + std::size_t(j)]];
    }
    grad_cmplx(sd, e, ue, dux, duy);
    grad_cmplx(sd, e, ve, dvx, dvy);
    for (int i = o.elems[b].second; i < o.elems[b + 1].second; ++i) {
      const SefOpenSides::Entry& q = o.entries[std::size_t(i)];
      const std::size_t l = std::size_t(q.el) - e0;
      const Complex dun = dux[l] * q.nx + duy[l] * q.ny, dvn = dvx[l] * q.nx + dvy[l] * q.ny;
      const Complex qn = (q.nx * dun + q.ny * dvn) - o.gn[std::size_t(i) * nm + std::size_t(k)];
      Complex d = (dux[l] + dvy[l]) + ik * wz[q.gw];
      const double r = axi ? m.geom.local_y[std::size_t(q.el)] : 1.0;
      // Cylindrical: du/dx + dv/dr + (v + i m w) / r, on the axis at m 0 (where v vanishes)
      // du/dx + 2 dv/dr.
      if (axi)
        d = r > kOpenAxisEps ? (dux[l] + dvy[l]) + (ve[l] + ik * we[l]) / r
                             : (dux[l] + dvy[l]) + dvy[l];
      // On the axis the pressure of a mode off m 0 vanishes (it varies as r^|m| there), and
      // the flux's weight r with it: the side holds its given value.
      const Complex s = axi && r <= kOpenAxisEps && ik != 0.0 ? Complex(0.0, 0.0) : qn - d;
      w.open_qd[std::size_t(i)] = s;
      if (q.held >= 0) w.open_sum[std::size_t(q.held)] += s;
    }
  }
  Complex* pf = c.sef.pf.col(k);
  const double nu = 1.0 / c.state.rkv;
  for (std::size_t h = 0; h < o.held_unknown.size(); ++h)
    pf[o.held_unknown[h]] =
        o.p[h * nm + std::size_t(k)] + nu * (w.open_sum[h] / double(o.held_count[h]));
}

}  // namespace dorun
