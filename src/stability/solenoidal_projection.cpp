// SPDX-License-Identifier: GPL-2.0-or-later
// The energy-orthogonal projection of a perturbation velocity onto the fields free of
// divergence (see solenoidal_projection.hpp).
#include "stability/solenoidal_projection.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "config/config_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {
namespace {

using CSpan = std::span<const double>;
using Span = std::span<double>;

// The inverse energy masses of one velocity component: those of the solver in planar runs;
// in axisymmetric runs the r-weighted masses of the energy (the 2 pi they share cancels in
// the projection), zero on the axis, where a field carries no energy: the projection leaves
// the axis values as they are, so a field that vanishes there keeps doing so.
std::vector<double> inverse_masses(const MeshData& me, const Operators& ops, bool axisymmetric,
                                   const std::vector<int>& num, int nglobal,
                                   const std::vector<double>& solver_inverse,
                                   const std::vector<char>& axis) {
  if (!axisymmetric) return solver_inverse;
  std::vector<double> mass(std::size_t(std::max(nglobal, 0)), 0.0);
  for (std::size_t p = 0; p < std::size_t(me.nelemental); ++p)
    mass[std::size_t(num[p])] += ops.we[p] * me.geom.local_y[p];
  for (std::size_t i = 0; i < mass.size(); ++i)
    mass[i] = axis[i] || !(mass[i] > 0.0) ? 0.0 : 1.0 / mass[i];
  return mass;
}

// The unknowns of one velocity component that the viscous solves hold at zero on symmetry
// sides (timeint/ti_symmetry.hpp): a field of the flow has no velocity through the side, and
// one with it would be read by the step's first stages (the scalar's coupling -u'.grad S,
// the pressure condition's du/dt) before the solves clear it, so that the growth over such
// fields is not the flow's. Both the field's values there and their inverse masses, which
// hold them out of the projection's correction, are cleared.
void clear_held(Span x, const HeldUnknowns& held) {
  const int end = std::min<int>(held.end, int(x.size()));
  for (int i = std::max(held.first, 0); i < end; ++i) x[std::size_t(i)] = 0.0;
}

std::vector<double> held_out(std::vector<double> inv, const HeldUnknowns& held) {
  clear_held(inv, held);
  return inv;
}

// The radius at or below which a node lies on the axis (that of the radial masks).
constexpr double kAxisTol = double(1e-11f);

// In axisymmetric runs the divergence at the pressure unknowns on the axis is not held: it
// reads there only the axis values (i m w), which carry no energy and which the projection
// leaves as they are, and r-weighted derivatives that vanish with the radius; holding it
// would bend the field off the axis for values that no energy measures.
std::vector<char> axis_free_rows(const MeshData& me, bool axisymmetric) {
  if (!axisymmetric) return {};
  std::vector<char> keep(std::size_t(std::max(me.nglobal_p, 0)), 1);
  for (std::size_t p = 0; p < std::size_t(me.nelemental); ++p)
    if (me.geom.local_y[p] <= kAxisTol) keep[std::size_t(me.global_number_p[p])] = 0;
  return keep;
}

// The divergence and its transpose on one component set of wavenumber m, whose w part
// enters the divergence with the factor cw (-m for the first set's Im w, +m for the second
// set's Re w). In axisymmetric runs u and v take their radius factor first, as the
// intermediate field of the pressure substep does: r du/dx + d(r v)/dr + cw w.
struct Divergence {
  const MeshData& me;
  const Operators& ops;
  const ElementDerivatives& d;
  double cw;
  std::span<const double> ru, rv;  // node radius of u and v (axisymmetric runs), else empty
  std::vector<double> inv_u, inv_v, inv_w;
  std::vector<char> free_rows;  // pressure unknowns whose divergence is held (empty: all)

  static double radius(std::span<const double> r, int g) {
    return r.empty() ? 1.0 : r[std::size_t(g)];
  }

  // out = D (u, v, w): the mass-weighted divergence at the pressure unknowns, zero at the
  // pressure's Dirichlet values.
  void apply(CSpan u, CSpan v, CSpan w, std::vector<double>& out) const {
    const int np = me.nperel;
    out.assign(std::size_t(me.nglobal_p), 0.0);
    const std::size_t n = std::size_t(np);
    std::vector<double> a(n), ux(n), vy(n);
    for (int e = 0; e < me.nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      for (int i = 0; i < np; ++i) {
        const int g = me.global_number_u[off + i];
        a[std::size_t(i)] = radius(ru, g) * u[std::size_t(g)];
      }
      ddx_real(ops.derivs, e, a, ux);
      for (int i = 0; i < np; ++i) {
        const int g = me.global_number_v[off + i];
        a[std::size_t(i)] = radius(rv, g) * v[std::size_t(g)];
      }
      ddy_real(ops.derivs, e, a, vy);
      for (int i = 0; i < np; ++i) {
        const double div = (ux[std::size_t(i)] + vy[std::size_t(i)]) +
                           cw * w[std::size_t(me.global_number_w[off + i])];
        out[std::size_t(me.global_number_p[off + i])] += ops.we[off + i] * div;
      }
    }
    held_zero(out, me.var_bmaps.p);
    if (!free_rows.empty())
      for (std::size_t i = 0; i < out.size(); ++i)
        if (!free_rows[i]) out[i] = 0.0;
  }

  // (u, v, w) = M^-1 D^T l, zero at the velocity's Dirichlet values and where M^-1 is zero.
  void transposed(CSpan l, std::vector<double>& u, std::vector<double>& v,
                  std::vector<double>& w) const {
    const int np = me.nperel;
    u.assign(std::size_t(me.nglobal_u), 0.0);
    v.assign(std::size_t(me.nglobal_v), 0.0);
    w.assign(std::size_t(me.nglobal_w), 0.0);
    const std::size_t n = std::size_t(np);
    std::vector<double> t(n), tx(n), ty(n);
    for (int e = 0; e < me.nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      for (int i = 0; i < np; ++i)
        t[std::size_t(i)] = ops.we[off + i] * l[std::size_t(me.global_number_p[off + i])];
      std::ranges::fill(tx, 0.0);
      std::ranges::fill(ty, 0.0);
      const double* dx = d.dx.data() + std::size_t(e) * np * np;
      const double* dy = d.dy.data() + std::size_t(e) * np * np;
      for (int i = 0; i < np; ++i) {
        const double ti = t[std::size_t(i)];
        for (int j = 0; j < np; ++j) {
          tx[std::size_t(j)] += dx[std::size_t(i) * np + j] * ti;
          ty[std::size_t(j)] += dy[std::size_t(i) * np + j] * ti;
        }
      }
      for (int j = 0; j < np; ++j) {
        const int gu = me.global_number_u[off + j], gv = me.global_number_v[off + j];
        u[std::size_t(gu)] += radius(ru, gu) * tx[std::size_t(j)];
        v[std::size_t(gv)] += radius(rv, gv) * ty[std::size_t(j)];
        w[std::size_t(me.global_number_w[off + j])] += cw * t[std::size_t(j)];
      }
    }
    for (std::size_t i = 0; i < u.size(); ++i) u[i] *= inv_u[i];
    for (std::size_t i = 0; i < v.size(); ++i) v[i] *= inv_v[i];
    for (std::size_t i = 0; i < w.size(); ++i) w[i] *= inv_w[i];
    held_zero(u, me.var_bmaps.u);
    held_zero(v, me.var_bmaps.v);
    held_zero(w, me.var_bmaps.w);
  }

  // The element sums of the diagonal of D M^-1 D^T (its entries taken element by element,
  // without the products of two elements' terms): the preconditioner of the iteration.
  std::vector<double> diagonal() const {
    const int np = me.nperel;
    std::vector<double> diag(std::size_t(me.nglobal_p), 0.0);
    const auto free = [](const VarNumbering& num, int g) {
      return g < num.nhomog || g >= num.nbndry;
    };
    const VarBmaps& vb = me.var_bmaps;
    for (int e = 0; e < me.nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      const double* dx = d.dx.data() + std::size_t(e) * np * np;
      const double* dy = d.dy.data() + std::size_t(e) * np * np;
      for (int i = 0; i < np; ++i) {
        const double wi = ops.we[off + i];
        double sum = 0.0;
        for (int l = 0; l < np; ++l) {
          const int gu = me.global_number_u[off + l], gv = me.global_number_v[off + l];
          const double a = wi * dx[std::size_t(i) * np + l] * radius(ru, gu);
          const double b = wi * dy[std::size_t(i) * np + l] * radius(rv, gv);
          if (free(vb.u, gu)) sum += a * a * inv_u[std::size_t(gu)];
          if (free(vb.v, gv)) sum += b * b * inv_v[std::size_t(gv)];
        }
        const int gw = me.global_number_w[off + i];
        if (free(vb.w, gw)) sum += (wi * cw) * (wi * cw) * inv_w[std::size_t(gw)];
        diag[std::size_t(me.global_number_p[off + i])] += sum;
      }
    }
    return diag;
  }

  static void held_zero(std::vector<double>& x, const VarNumbering& num) {
    const int lo = std::max(num.nhomog, 0), hi = std::min<int>(num.nbndry, int(x.size()));
    for (int i = lo; i < hi; ++i) x[std::size_t(i)] = 0.0;
  }
};

// The growth of the squared residual over its least value at which the conjugate
// gradients count as lost (a residual a thousand times its best): converging, their
// residual falls without such rises.
constexpr double kDrift = 1e6;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// One component set's projection (its levels u, v, w; cw as in Divergence).
SolenoidalProjection project_set(const RunState& state, const MeshOps& mesh_ops, int k,
                                 const ElementDerivatives& d, PertLevels& lu, PertLevels& lv,
                                 PertLevels& lw, double cw, int most_passes) {
  const MeshData& me = mesh_ops.mesh;
  const SolverPrep& sp = mesh_ops.solver;
  const RadialArrays& ra = mesh_ops.ops.radial;
  const bool axi = state.axisymmetric;
  const VarBmaps& vb = me.var_bmaps;
  // An axisymmetric v is held on the sides r = const at every wavenumber (solved by itself
  // at 0, through the held solve of v and w at the others).
  const HeldUnknowns hu = unknowns_held_on_sides(vb.u, axi, false, true),
                     hv = unknowns_held_on_sides(vb.v, axi, true, true),
                     hw = unknowns_held_on_sides(vb.w, axi, false, true);
  const Divergence div{me,
                       mesh_ops.ops,
                       d,
                       cw,
                       axi ? CSpan(ra.radius_u) : CSpan(),
                       axi ? CSpan(ra.radius_v) : CSpan(),
                       held_out(inverse_masses(me, mesh_ops.ops, axi, me.global_number_u,
                                               me.nglobal_u, sp.inv_mg_u, ra.radial_mask_u),
                                hu),
                       held_out(inverse_masses(me, mesh_ops.ops, axi, me.global_number_v,
                                               me.nglobal_v, sp.inv_mg_v, ra.radial_mask_v),
                                hv),
                       held_out(inverse_masses(me, mesh_ops.ops, axi, me.global_number_w,
                                               me.nglobal_w, sp.inv_mg_w, ra.radial_mask_w),
                                hw),
                       axis_free_rows(me, axi)};
  const Span u = lu.g[3].col(k), v = lv.g[3].col(k), w = lw.g[3].col(k);
  clear_held(u, hu);
  clear_held(v, hv);
  clear_held(w, hw);
  std::vector<double> r;
  // The size of the divergence's terms before they cancel: a residual at 1e-13 of it is at
  // the rounding of the divergence, however small the divergence itself is.
  double terms = 0.0;
  {
    const std::vector<double> nu(u.size(), 0.0), nv(v.size(), 0.0), nw(w.size(), 0.0);
    for (int part = 0; part < 3; ++part) {
      div.apply(part == 0 ? CSpan(u) : CSpan(nu), part == 1 ? CSpan(v) : CSpan(nv),
                part == 2 ? CSpan(w) : CSpan(nw), r);
      terms = std::max(terms, dot(r, r));
    }
  }
  div.apply(u, v, w, r);
  // Conjugate gradients on D M^-1 D^T l = D x from l = 0, preconditioned by the diagonal
  // (the rows it does not reach, Dirichlet values of the pressure, stay zero).
  std::vector<double> inv = div.diagonal();
  for (double& x : inv) x = x > 0.0 ? 1.0 / x : 0.0;
  const double r0 = dot(r, r), stop = kSolenoidalTol * kSolenoidalTol * r0;
  std::vector<double> l(r.size(), 0.0), z(r.size()), p, q, tu, tv, tw;
  for (std::size_t i = 0; i < r.size(); ++i) z[i] = inv[i] * r[i];
  p = z;
  double rz = dot(r, z), rr = dot(r, r);
  int passes = 0;
  const int most = most_passes > 0 ? most_passes : 10 * std::max(me.nglobal_p, 1);
  // A field nearly free of divergence can ask for a residual below what rounding of its
  // divergence allows; past that floor the iteration has only rounding to work on, whose
  // part along the null space of D M^-1 D^T (a constant pressure between walls and periodic
  // sides) it cannot reduce: l then grows along that space without bound and D^T l, in
  // rounding, puts back a divergence larger than the one removed. The best iterate is kept
  // and the iteration ends once its residual has grown well past that best.
  std::vector<double> best = l;
  double best_rr = rr;
  while (rr > stop && rr > 0.0 && passes < most) {
    div.transposed(p, tu, tv, tw);
    div.apply(tu, tv, tw, q);
    const double pq = dot(p, q);
    if (!(pq > 0.0)) break;
    const double alpha = rz / pq;
    for (std::size_t i = 0; i < l.size(); ++i) l[i] += alpha * p[i];
    for (std::size_t i = 0; i < r.size(); ++i) r[i] -= alpha * q[i];
    for (std::size_t i = 0; i < r.size(); ++i) z[i] = inv[i] * r[i];
    const double rz_new = dot(r, z);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = z[i] + (rz_new / rz) * p[i];
    rz = rz_new;
    rr = dot(r, r);
    ++passes;
    if (rr < best_rr) {
      best_rr = rr;
      best = l;
    } else if (rr > kDrift * best_rr) {
      break;
    }
  }
  div.transposed(best, tu, tv, tw);
  const auto take = [&](PertLevels& c, const std::vector<double>& t) {
    const Span x = c.g[3].col(k);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] -= t[i];
    for (int lev = 0; lev < 3; ++lev) std::ranges::copy(x, c.g[std::size_t(lev)].col(k).begin());
  };
  take(lu, tu);
  take(lv, tv);
  take(lw, tw);
  const double tol2 = kSolenoidalTol * kSolenoidalTol;
  SolenoidalProjection res;
  res.passes = passes;
  res.short_of_tol = best_rr > stop && best_rr > tol2 * terms;
  res.residual = best_rr > 0.0 && r0 > 0.0 ? std::sqrt(best_rr / r0) : 0.0;
  return res;
}

}  // namespace

SolenoidalProjection project_solenoidal(const RunState& state, const MeshSolve& mesh_solve,
                                        PertFields& pert, int k, const ElementDerivatives& d,
                                        int most_passes) {
  PertFields& pf = pert;
  const double m = pf.floq_modes[std::size_t(k - 1)];
  SolenoidalProjection res =
      project_set(state, mesh_solve, k, d, pf.up, pf.vp, pf.wp_imag, -m, most_passes);
  // With swirl, the second set (Im u, Im v, Re w): i m w contributes +m Re w to Im div.
  if (state.wvel_active) {
    const SolenoidalProjection second =
        project_set(state, mesh_solve, k, d, pf.up_imag, pf.vp_imag, pf.wp, m, most_passes);
    res.passes += second.passes;
    res.short_of_tol = res.short_of_tol || second.short_of_tol;
    res.residual = std::max(res.residual, second.residual);
  }
  return res;
}

}  // namespace dorun
