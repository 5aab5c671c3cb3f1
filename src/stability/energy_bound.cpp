// SPDX-License-Identifier: GPL-2.0-or-later
// The bound of the perturbation energy's growth rate about the base flow from the
// Reynolds-Orr equation of [1] (see energy_bound.hpp), with its nodal eigenvalues by [2].
//
// References:
// [1] Schmid, P. J. and Henningson, D. S. 2001 Stability and Transition in Shear Flows.
//     Springer.
// [2] Smith, O. K. 1961 Eigenvalues of a symmetric 3 x 3 matrix. Comm. ACM 4, 168.
#include "stability/energy_bound.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/owner_views.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/nml_vect.hpp"
#include "numerics/ordered_assembly.hpp"
#include "operators/operators.hpp"
#include "operators/spatial_derivs.hpp"
#include "parser/math_parser.hpp"
#include "stability/floquet.hpp"

namespace dorun {
namespace {

constexpr double kAxisTol = double(1e-11f);

// The largest eigenvalue of the symmetric 3 x 3 matrix (a00 a01 a02; a01 a11 a12; a02 a12
// a22), by the trigonometric solution of its characteristic cubic [2].
double largest_symmetric_eigenvalue(double a00, double a11, double a22, double a01, double a02,
                                    double a12) {
  const double off = a01 * a01 + a02 * a02 + a12 * a12;
  if (off == 0.0) return std::max({a00, a11, a22});
  const double q = (a00 + a11 + a22) / 3.0;
  const double b00 = a00 - q, b11 = a11 - q, b22 = a22 - q;
  const double p = std::sqrt((b00 * b00 + b11 * b11 + b22 * b22 + 2.0 * off) / 6.0);
  const double det =
      b00 * (b11 * b22 - a12 * a12) - a01 * (a01 * b22 - a12 * a02) + a02 * (a01 * a12 - b11 * a02);
  const double r = std::clamp(det / (2.0 * p * p * p), -1.0, 1.0);
  return q + 2.0 * p * std::cos(std::acos(r) / 3.0);
}

// A perturbation component whose boundary values may be free: its numbering, its digit of
// the boundary codes and its diffusivity (0 where it does not diffuse).
struct FreeComponent {
  const std::vector<int>& global;
  int nhomog = 0;
  BcField field = BcField::u;
  double diffusivity = 0.0;
};

// Calls f(e, s, k, n, inflow) at every node k of every boundary side s of element e (n its
// element-local position) at which component c is free: not a Dirichlet unknown and not
// on a periodic side (whose partner's flux cancels its own). inflow is the flux of the
// carrying flow (u, v) * sign into the domain through the node, weighted by the surface
// weight (and the radius in axisymmetric runs); negative where the flow leaves.
template <class F>
void for_free_side_nodes(const RunState& state, const MeshOps& mesh_ops, const PertFields& pert,
                         std::span<const double> u, std::span<const double> v, double sign,
                         const FreeComponent& c, F f) {
  const MeshData& me = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
  const RotatingFrame frame = rotating_frame(pert, me, state);
  const std::size_t np = std::size_t(me.nperel);
  for (int e = 0; e < me.nelem; ++e) {
    for (int s = 0; s < 4; ++s) {
      const int b = me.msh_elems[std::size_t(e)].bndry[std::size_t(s)];
      if (b < 1 || std::size_t(b) >= me.bndry_id.size() ||
          this_id(c.field, BcCond::periodic, me.bndry_id[std::size_t(b)]))
        continue;
      for (int k = 0; k < me.nqdpts; ++k) {
        const std::size_t n = std::size_t(e) * np + std::size_t(side_node(me.elem_num_map, s, k));
        if (c.global[n] >= c.nhomog) continue;
        const std::size_t at = nv.at_2d(k, s, e);
        const std::size_t gu = std::size_t(me.global_number_u[n]);
        const std::size_t gv = std::size_t(me.global_number_v[n]);
        const double ur = frame.active() ? u[gu] - frame.u[gu] : u[gu];
        const double vr = frame.active() ? v[gv] - frame.v[gv] : v[gv];
        const double out = sign * (ur * nv.nx_2d[at] + vr * nv.ny_2d[at]);
        f(e, s, k, n, state.axisymmetric ? -out * me.geom.local_y[n] : -out);
      }
    }
  }
}

// The nodal bound: the advection's share of d|u'|^2/dt / 2 is the boundary sum of the net
// inflow at each free unknown times its value squared; over the energy, at most half the
// largest inflow over the unknown's assembled mass weight.
double nodal_inflow_rate(const RunState& state, const MeshOps& mesh_ops, const PertFields& pert,
                         std::span<const double> u, std::span<const double> v, double sign,
                         const FreeComponent& c, EnergyBoundWork::Component& work) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& me = mesh_ops.mesh;
  const std::size_t nb = std::size_t(std::max(c.nhomog, 0));
  std::vector<double>&inflow = work.inflow, &mass = work.mass;
  inflow.assign(nb, 0.0);
  mass.assign(nb, 0.0);
  bool any = false;
  for_free_side_nodes(state, mesh_ops, pert, u, v, sign, c,
                      [&](int, int, int, std::size_t n, double in) {
                        inflow[std::size_t(c.global[n])] += in;
                        any = true;
                      });
  if (!any) return 0.0;
  for (std::size_t n = 0; n < std::size_t(me.nelemental); ++n) {
    const std::size_t g = std::size_t(c.global[n]);
    if (g < nb) mass[g] += state.axisymmetric ? ops.we[n] * me.geom.local_y[n] : ops.we[n];
  }
  double most = 0.0;
  for (std::size_t g = 0; g < nb; ++g) {
    if (std::isnan(inflow[g])) return HUGE_VAL;
    if (inflow[g] > 0.0) most = std::max(most, mass[g] > 0.0 ? inflow[g] / mass[g] : HUGE_VAL);
  }
  return 0.5 * most;
}

// Element-local position of node j (0 on the side) of the line of nodes that leaves side s
// of a quadrilateral inwards at the side's node k; the parametric direction such lines run
// along (0: xi1, along the second tensor index; 1: xi2, along the first).
int inward_node(const ElemNumMap& map, int s, int k, int j) {
  const int last = map.n - 1;
  switch (s) {
    case 0:
      return map(j, k);
    case 1:
      return map(k, last - j);
    case 2:
      return map(last - j, k);
    default:
      return map(k, j);
  }
}
int inward_direction(int s) {
  return s % 2 == 0 ? 1 : 0;
}

// The trace bound (energy_bound.hpp): per element the sum over its two parametric
// directions of the largest rate of a line of nodes from an inflow side, of the sides at
// either end of the direction (each takes the half of the lines next to it).
double trace_inflow_rate(const RunState& state, const MeshOps& mesh_ops, const PertFields& pert,
                         std::span<const double> u, std::span<const double> v, double sign,
                         const FreeComponent& c, EnergyBoundWork::Component& work) {
  const MeshData& me = mesh_ops.mesh;
  const Geometry& geo = me.geom;
  const bool axi = state.axisymmetric;
  const std::size_t np = std::size_t(me.nperel);
  using Side = EnergyBoundWork::Component::Side;
  std::vector<std::array<Side, 4>>& sides = work.sides;
  std::vector<char>& has = work.has;
  sides.assign(std::size_t(me.nelem), {});
  has.assign(std::size_t(me.nelem), 0);
  bool any = false;
  for_free_side_nodes(
      state, mesh_ops, pert, u, v, sign, c, [&](int e, int s, int k, std::size_t, double a) {
        if (std::isnan(a)) {
          sides[std::size_t(e)][std::size_t(s)].mass = HUGE_VAL;
          has[std::size_t(e)] = 1;
          any = true;
        }
        if (!(a > 0.0)) return;
        const int dir = inward_direction(s);
        double m_least = HUGE_VAL, g_least = HUGE_VAL;
        for (int j = 0; j < me.nqdpts; ++j) {
          const std::size_t l =
              std::size_t(e) * np + std::size_t(inward_node(me.elem_num_map, s, k, j));
          const double jr = axi ? geo.jacobians[l] * geo.local_y[l] : geo.jacobians[l];
          const double tx = dir == 0 ? geo.d1z1[l] : geo.d1z2[l];
          const double ty = dir == 0 ? geo.d2z1[l] : geo.d2z2[l];
          m_least = std::min(m_least, jr);
          g_least = std::min(g_least, jr / (tx * tx + ty * ty));
        }
        Side& side = sides[std::size_t(e)][std::size_t(s)];
        const double mass = m_least > 0.0 ? a / (2.0 * m_least) : HUGE_VAL;
        const double stiff =
            m_least > 0.0 && g_least > 0.0 ? a * a / (4.0 * m_least * g_least) : HUGE_VAL;
        side.mass = std::max(side.mass, mass);
        side.stiff = std::max(side.stiff, stiff);
        has[std::size_t(e)] = 1;
        any = true;
      });
  if (!any) return 0.0;
  if (!(c.diffusivity > 0.0)) return HUGE_VAL;
  double most = 0.0;
  for (int e = 0; e < me.nelem; ++e) {
    if (!has[std::size_t(e)]) continue;
    const std::array<Side, 4>& sd = sides[std::size_t(e)];
    const bool both =
        (sd[0].mass > 0.0 || sd[2].mass > 0.0) && (sd[1].mass > 0.0 || sd[3].mass > 0.0);
    // The two directions' shares of |grad u|^2: d u/d xi1 and d u/d xi2 over the lengths
    // of their tangents sum to at most (1 + |cos angle between them|) |grad u|^2.
    double overlap = 0.0;
    if (both)
      for (std::size_t i = std::size_t(e) * np; i < std::size_t(e + 1) * np; ++i) {
        const double t1 = std::hypot(geo.d1z1[i], geo.d2z1[i]);
        const double t2 = std::hypot(geo.d1z2[i], geo.d2z2[i]);
        overlap = std::max(
            overlap, std::fabs(geo.d1z1[i] * geo.d1z2[i] + geo.d2z1[i] * geo.d2z2[i]) / (t1 * t2));
      }
    const double d = c.diffusivity / (1.0 + overlap);
    double rate = 0.0;
    for (int dir = 0; dir < 2; ++dir) {
      // Direction xi1 leaves sides 1 and 3, xi2 sides 0 and 2.
      double side_most = 0.0;
      for (int s = dir == 0 ? 1 : 0; s < 4; s += 2)
        side_most = std::max(side_most, sd[std::size_t(s)].mass + sd[std::size_t(s)].stiff / d);
      rate += side_most;
    }
    if (!(rate <= most)) most = std::isnan(rate) ? HUGE_VAL : rate;
  }
  return most;
}

// The rate of the energy the carrying flow brings in through the boundaries at which the
// perturbation is free: per component the smaller of the two bounds, the largest over the
// components.
double inflow_energy_rate(const RunState& state, const MeshOps& mesh_ops, const ConfigData& cfg,
                          const PertFields& pert, std::span<const double> u,
                          std::span<const double> v, bool forward, EnergyBoundWork& work) {
  const BoundaryNormals& normals = mesh_ops.normals;
  const MeshData& me = mesh_ops.mesh;
  const RunState& st = state;
  if (me.ndimension != 2 || !st.advection_on || u.empty() || v.empty() ||
      normals.nx_2d.size() != std::size_t(me.nqdpts) * 4 * std::size_t(me.nelem))
    return 0.0;
  const VarBmaps& vb = me.var_bmaps;
  const double nu = st.diffusion_on && st.rkv > 0.0 ? 1.0 / st.rkv : 0.0;
  const std::array<FreeComponent, 4> comps = {
      FreeComponent{me.global_number_u, vb.u.nhomog, BcField::u, nu},
      FreeComponent{me.global_number_v, vb.v.nhomog, BcField::v, nu},
      FreeComponent{me.global_number_w, vb.w.nhomog, BcField::w, nu},
      FreeComponent{me.global_number_s, vb.s.nhomog, BcField::s, cfg.scalar_diff}};
  const std::size_t ncomps = st.scalar_active && vb.s.built ? 4 : 3;
  const double sign = forward ? 1.0 : -1.0;
  // The components are independent passes over the mesh, so they go over threads; the
  // largest of their rates is the same in any order.
  std::array<double, 4> rates{};
  const std::size_t nodes = std::size_t(me.nelemental);
  for_weighted_entry_blocks(ncomps, ncomps * nodes, true, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const FreeComponent& c = comps[i];
      if (c.nhomog <= 0 || c.global.size() != nodes) continue;
      EnergyBoundWork::Component& cw = work.component[i];
      rates[i] = std::min(nodal_inflow_rate(state, mesh_ops, pert, u, v, sign, c, cw),
                          trace_inflow_rate(state, mesh_ops, pert, u, v, sign, c, cw));
    }
  });
  double most = 0.0;
  for (std::size_t i = 0; i < ncomps; ++i)
    if (!(rates[i] <= most)) most = std::isnan(rates[i]) ? HUGE_VAL : rates[i];
  return most;
}

}  // namespace

// The production term of the Reynolds-Orr equation [1], node by node, plus the inflow.
double perturbation_energy_rate(const RunState& state, const MeshOps& mesh_ops,
                                const ConfigData& cfg, const FieldsRead& fields,
                                std::span<const double> u, std::span<const double> v,
                                std::span<const double> w, std::span<const double> s, bool forward,
                                EnergyBoundWork& work) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& me = mesh_ops.mesh;
  const FlowVectors& f = fields.flow;
  const RunState& st = state;
  if (me.nelem < 1 || !f.dudx_el3 || !f.dvdx_el3 || !f.dudy_el3 || !f.dvdy_el3) return 0.0;
  const bool axi = st.axisymmetric;
  const bool swirl = !w.empty() && f.dwdx_el3 && f.dwdy_el3;
  const bool scalar = !s.empty() && st.scalar_active;
  const double buoyancy =
      scalar && st.bouss_active ? std::fabs(st.bouss_sign * st.bouss_coeff) : 0.0;
  const std::size_t np = std::size_t(me.nperel);
  // The largest rate over a run of elements; NaN counts as no bound (infinite). The
  // largest of the runs' is that of all the nodes in any order, so the runs go over threads
  // (a node, with its root and hypot, costs some ten entries of a pass over whole vectors).
  auto largest = [](double most, double rate) {
    return rate <= most ? most : (std::isnan(rate) ? HUGE_VAL : rate);
  };
  auto elements = [&](int e0, int e1, int b) {
    const std::span<double> sx =
        scalar ? std::span(work.grad).subspan(2 * np * std::size_t(b), np) : std::span<double>();
    const std::span<double> sy =
        scalar ? std::span(work.grad).subspan((2 * std::size_t(b) + 1) * np, np)
               : std::span<double>();
    double most = 0.0;
    for (int e = e0; e < e1; ++e) {
      const std::size_t off = std::size_t(e) * np;
      if (scalar)
        grad_real_gathered(ops.derivs, e, s, std::span(me.global_number_s).subspan(off, np), sx,
                           sy);
      for (std::size_t i = 0; i < np; ++i) {
        const std::size_t pos = off + i;
        const double ux = (*f.dudx_el3)[pos], uy = (*f.dudy_el3)[pos];
        const double vx = (*f.dvdx_el3)[pos], vy = (*f.dvdy_el3)[pos];
        const double wx = swirl ? (*f.dwdx_el3)[pos] : 0.0, wy = swirl ? (*f.dwdy_el3)[pos] : 0.0;
        // The azimuthal entries of the cylindrical gradient, V / r and W / r, take their
        // limits dV/dr and dW/dr on the axis.
        double v_r = 0.0, w_r = 0.0;
        if (axi) {
          const double r = me.geom.local_y[pos];
          const double vb = v[std::size_t(me.global_number_v[pos])];
          const double wb = swirl ? w[std::size_t(me.global_number_w[pos])] : 0.0;
          v_r = r > kAxisTol ? vb / r : vy;
          w_r = r > kAxisTol ? wb / r : wy;
        }
        // S in the order (x, y or r, z or theta).
        const double s00 = ux, s11 = vy, s22 = v_r;
        const double s01 = 0.5 * (uy + vx), s02 = 0.5 * wx, s12 = 0.5 * (wy - w_r);
        const double div = s00 + s11 + s22;
        // Without swirl and curvature -S has the eigenvalue 0 (the z direction) beside those
        // of its x-y block.
        const double production =
            s02 == 0.0 && s12 == 0.0 && s22 == 0.0
                ? std::max(0.0, -0.5 * (s00 + s11) + std::hypot(0.5 * (s00 - s11), s01))
                : largest_symmetric_eigenvalue(-s00, -s11, -s22, -s01, -s02, -s12);
        const double sigma_u = production + 0.5 * std::fabs(div);
        double rate = sigma_u;
        if (scalar) {
          const double sigma_s = 0.5 * std::fabs(div);
          const double c = buoyancy + std::hypot(sx[i], sy[i]);
          const double half = 0.5 * (sigma_u - sigma_s);
          rate = 0.5 * (sigma_u + sigma_s) + std::sqrt(half * half + 0.25 * c * c);
        }
        // A NaN gradient gives no bound: the growth check then sees the field itself.
        most = largest(most, rate);
      }
    }
    return most;
  };
  const std::size_t nelem = std::size_t(me.nelem);
  const std::size_t nblocks = std::size_t(omp_get_max_threads());
  std::vector<double>& block_most = work.block_most;
  block_most.assign(nblocks, 0.0);
  if (scalar && work.grad.size() < 2 * np * nblocks) work.grad.resize(2 * np * nblocks);
  for_weighted_entry_blocks(nelem, nelem * np * 10, true,
                            [&](std::size_t lo, std::size_t hi, int b) {
                              block_most[std::size_t(b)] = elements(int(lo), int(hi), b);
                            });
  double most = 0.0;
  for (double m : block_most) most = largest(most, m);
  return most + inflow_energy_rate(state, mesh_ops, cfg, fields.pert, u, v, forward, work);
}

double friction_energy_rate(const RunState& st, const FunctionStore& functions) {
  if (!st.quasi2d_active) return 0.0;
  const std::array<double, 7> vals = {st.t, 0.0, 0.0, 0.0, 0.0, st.rkv, 0.0};
  EvalError err = EvalError::ok;
  const double c = s_evaluatefn_real(functions, st.quasi2d_fn, vals, err);
  return std::isfinite(c) ? std::max(0.0, -c) : HUGE_VAL;
}

}  // namespace dorun
