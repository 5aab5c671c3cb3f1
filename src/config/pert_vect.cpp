// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation-field storage: creation of every component array, and the level exchange.
#include "config/pert_vect.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "mesh/mesh_data.hpp"

namespace dorun {

void PertArray::create(int r, int c) {
  rows = std::max(r, 0);
  ncols = std::max(c, 0);
  a.assign(std::size_t(rows) * std::size_t(ncols), 0.0);
}

void PertLevels::create(int rows, int ncols) {
  for (PertArray& x : g) x.create(rows, ncols);
}

void PertLevels::rotate() {
  // _G3 <- _G0, _G2 <- _G3, _G1 <- _G2, _G0 <- _G1: swapping storage only.
  std::swap(g[3].a, g[0].a);  // g3 = old g0, g0 = old g3
  std::swap(g[0].a, g[2].a);  // g2 = old g3, g0 = old g2
  std::swap(g[0].a, g[1].a);  // g1 = old g2, g0 = old g1
}

void realloc_floq_vectors(PertFields& pf, const MeshData& m, bool wvel_active, bool scalar_active) {
  const int n = pf.nfields();
  const int s_rows = scalar_active ? m.nglobal_s : 0;
  pf.npert_set2_u = wvel_active ? m.nglobal_u : 0;
  pf.npert_set2_v = wvel_active ? m.nglobal_v : 0;
  pf.npert_set2_w = wvel_active ? m.nglobal_w : 0;
  pf.npert_set2_p = wvel_active ? m.nglobal_p : 0;
  pf.npert_set2_s = wvel_active ? s_rows : 0;
  // Old storage goes first, so the old and the new never exist at once.
  for (PertLevels* l :
       {&pf.up, &pf.vp, &pf.wp_imag, &pf.sp, &pf.up_imag, &pf.vp_imag, &pf.wp, &pf.sp_imag})
    for (PertArray& a : l->g) a = PertArray{};
  pf.pp_g = PertArray{};
  pf.pp_imag_g = PertArray{};
  pf.up.create(m.nglobal_u, n);
  pf.vp.create(m.nglobal_v, n);
  pf.wp_imag.create(m.nglobal_w, n);
  pf.pp_g.create(m.nglobal_p, n);
  pf.up_imag.create(pf.npert_set2_u, n);
  pf.vp_imag.create(pf.npert_set2_v, n);
  pf.wp.create(pf.npert_set2_w, n);
  pf.pp_imag_g.create(pf.npert_set2_p, n);
  pf.sp.create(s_rows, n);
  pf.sp_imag.create(pf.npert_set2_s, n);
  pf.isfloqloaded.assign(std::size_t(std::max(n, 0)), 0);
  pf.scalar_flags_exist = scalar_active;
  pf.isfloqscalarloaded.assign(scalar_active ? std::size_t(std::max(n, 0)) : 0, 0);
  pf.isfloqfieldfinished.assign(std::size_t(std::max(n, 0)), 0);
  pf.levels_held.assign(std::size_t(std::max(n, 0)), 1);
  pf.levels_held_s.assign(scalar_active ? std::size_t(std::max(n, 0)) : 0, 1);
  pf.steps_taken.assign(std::size_t(std::max(n, 0)), 0);
  pf.steps_at_scaling.assign(std::size_t(std::max(n, 0)), 0);
  // Two step sizes of two component sets each.
  pf.open_influences.assign(std::size_t(std::max(n, 0)), OpenSideInfluences(4, true));
  pf.open_ways.assign(std::size_t(std::max(n, 0)), {});
  pf.allocated = true;
}

}  // namespace dorun
