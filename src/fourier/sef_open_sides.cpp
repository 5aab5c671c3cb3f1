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
// so the traction holds whatever the side's pressure and gradient. A step at the run's order
// then takes the fixed point of q - d from its one pass (timeint/open_side_fixed_point.hpp,
// sef_modes.cpp); one below it runs the pressure and viscous substeps once more from the
// same intermediate field with q and d of the first pass's new level. Where the flow meets both
// conditions q and d vanish to the scheme's order and so do the changes. The element sides at a
// corner where two open sides meet at an angle keep the plain conditions (mesh/open_corners.hpp).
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
#include "operators/operators.hpp"
#include "operators/spatial_derivs.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/open_side_fixed_point.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

void prepare_sef_open_sides(SefStepCall& c, int nm) {
  SefOpenSides& o = c.open;
  o = SefOpenSides{};
  o.sides = &c.mesh_ops.bc_lists.open_modes;
  o.modes = nm;
  o.gn.assign(o.sides->el.size() * std::size_t(nm), Complex(0.0, 0.0));
  o.p.assign(o.sides->held_p.size() * std::size_t(nm), Complex(0.0, 0.0));
  // The fixed point's unknowns and the modes' influences are of one numbering and mode
  // count: made anew for another (its key set last, so that a failure leaves it unset).
  SefOpenSideFixedPoint& fp = c.sef.open_fixed_point;
  const MeshData& m = c.mesh_ops.mesh;
  if (o.sides->empty() ||
      (fp.generation == m.numbering_generation && fp.modes.size() == std::size_t(nm)))
    return;
  // A loaded run's count not yet taken up is the run's, not the numbering's.
  const std::optional<OpenSideStepCount> seed = fp.ways.pending_seed();
  fp = SefOpenSideFixedPoint{};
  fp.ways.seed(seed);
  open_side_unknowns(m, o.sides->elems, true, fp.local);
  fp.modes.resize(std::size_t(nm));
  fp.generation = m.numbering_generation;
}

void sef_open_side_values(SefStepCall& c, const FunctionStore& functions) {
  SefOpenSides& o = c.open;
  const OpenSides& os = *o.sides;
  if (os.empty()) return;
  const MeshData& m = c.mesh_ops.mesh;
  const RunState& st = c.state;
  const std::size_t nm = std::size_t(o.modes);
  const Geometry& geo = m.geom;
  // The modes of the side's function of a field at node el, into c.bc_modes.
  const auto sample = [&](BcField f, int bn, int el) {
    sef_sample_modes(c.sef, functions, st, c.cfg.usr_def_num(f, bn), st.t, geo.local_x[el],
                     geo.local_y[el], c.bc_planes, c.bc_coefs, c.bc_modes, {bc_field_name(f), bn});
    return std::span<const Complex>(c.bc_modes);
  };
  os.boundary_values<Complex>(m.bndry_id, 2, nm, sample, o.gn, o.p);
}

void sef_open_side_qd(SefStepCall& c, int k, SefModeWork& w) {
  const OpenSides& os = *c.open.sides;
  const MeshData& m = c.mesh_ops.mesh;
  const SeFourier& sef = c.sef;
  const std::size_t n = os.el.size(), np = std::size_t(m.nperel);
  const Complex ik(0.0, c.mesh_ops.ops.elem.sef_z_omegas[std::size_t(k)]);
  w.open_qd.resize(n);
  const Complex* vel[3] = {sef.u.g[3].col(k), sef.v.g[3].col(k), sef.w.g[3].col(k)};
  const std::span<const int> gnum[3] = {m.global_number_u, m.global_number_v, m.global_number_w};
  const OpenSideDivergence<Complex> dv{c.state.axisymmetric, true, ik};
  const std::span<const Complex> gn(c.open.gn.data() + std::size_t(k) * n, n);
  const auto gather = [&](int e, int comp, std::span<Complex> fe) {
    const std::size_t off = std::size_t(e) * np;
    for (std::size_t j = 0; j < np; ++j) fe[j] = vel[comp][gnum[comp][off + j]];
  };
  // On the axis off m 0 the flux's weight r vanishes with s: the side holds its given value.
  os.tractions<Complex>(c.mesh_ops.ops.derivs, 2, gather, dv, gn, std::span(w.open_qd),
                        w.open_scratch);
}

void sef_open_side_hold(SefStepCall& c, int k, SefModeWork& w) {
  const OpenSides& os = *c.open.sides;
  const std::size_t nh = os.held_p.size();
  os.hold<Complex>(std::span<const Complex>(c.open.p.data() + std::size_t(k) * nh, nh), w.open_qd,
                   1.0 / c.state.rkv, c.sef.pf.column(k));
}

}  // namespace dorun
