// The energy-orthogonal projection of a perturbation velocity onto the fields free of
// divergence (see solenoidal_projection.hpp).
#include "stability/solenoidal_projection.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "config/config_data.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/ti_step_pert.hpp"

namespace dorun {
namespace {

using CSpan = std::span<const double>;
using Span = std::span<double>;

// The divergence and its transpose on one component set of wavenumber m.
struct Divergence {
  const MeshData& me;
  const Operators& ops;
  const SolverPrep& sp;
  const ElementDerivatives& d;
  double m;

  // out = D (u, v, w): the mass-weighted du/dx + dv/dy - m w (w the imaginary part) at the
  // pressure unknowns, zero at the pressure's Dirichlet values.
  void apply(CSpan u, CSpan v, CSpan w, std::vector<double>& out) const {
    const int np = me.nperel;
    out.assign(std::size_t(me.nglobal_p), 0.0);
    const std::size_t n = std::size_t(np);
    std::vector<double> a(n), ux(n), vy(n);
    for (int e = 0; e < me.nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      for (int i = 0; i < np; ++i) a[std::size_t(i)] = u[std::size_t(me.global_number_u[off + i])];
      ddx_real(ops.derivs, e, a, ux);
      for (int i = 0; i < np; ++i) a[std::size_t(i)] = v[std::size_t(me.global_number_v[off + i])];
      ddy_real(ops.derivs, e, a, vy);
      for (int i = 0; i < np; ++i) {
        const double div = (ux[std::size_t(i)] + vy[std::size_t(i)]) -
                           m * w[std::size_t(me.global_number_w[off + i])];
        out[std::size_t(me.global_number_p[off + i])] += ops.we[off + i] * div;
      }
    }
    held_zero(out, me.var_bmaps.p);
  }

  // (u, v, w) = M^-1 D^T l, zero at the velocity's Dirichlet values.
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
        u[std::size_t(me.global_number_u[off + j])] += tx[std::size_t(j)];
        v[std::size_t(me.global_number_v[off + j])] += ty[std::size_t(j)];
        w[std::size_t(me.global_number_w[off + j])] += -m * t[std::size_t(j)];
      }
    }
    for (std::size_t i = 0; i < u.size(); ++i) u[i] *= sp.inv_mg_u[i];
    for (std::size_t i = 0; i < v.size(); ++i) v[i] *= sp.inv_mg_v[i];
    for (std::size_t i = 0; i < w.size(); ++i) w[i] *= sp.inv_mg_w[i];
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
          const double a = wi * dx[std::size_t(i) * np + l], b = wi * dy[std::size_t(i) * np + l];
          if (free(vb.u, gu)) sum += a * a * sp.inv_mg_u[std::size_t(gu)];
          if (free(vb.v, gv)) sum += b * b * sp.inv_mg_v[std::size_t(gv)];
        }
        const int gw = me.global_number_w[off + i];
        if (free(vb.w, gw)) sum += (wi * m) * (wi * m) * sp.inv_mg_w[std::size_t(gw)];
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

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

int project_solenoidal(const PertStepView& step, int k, const ElementDerivatives& d) {
  const MeshData& me = step.mesh;
  PertFields& pf = step.pert;
  const Divergence div{me, step.ops, step.solver, d, pf.floq_modes[std::size_t(k - 1)]};
  const Span u = pf.up.g[3].col(k), v = pf.vp.g[3].col(k), w = pf.wp_imag.g[3].col(k);
  std::vector<double> r;
  div.apply(u, v, w, r);
  // Conjugate gradients on D M^-1 D^T l = D x from l = 0, preconditioned by the diagonal
  // (the rows it does not reach, Dirichlet values of the pressure, stay zero).
  std::vector<double> inv = div.diagonal();
  for (double& x : inv) x = x > 0.0 ? 1.0 / x : 0.0;
  const double stop = kSolenoidalTol * kSolenoidalTol * dot(r, r);
  std::vector<double> l(r.size(), 0.0), z(r.size()), p, q, tu, tv, tw;
  for (std::size_t i = 0; i < r.size(); ++i) z[i] = inv[i] * r[i];
  p = z;
  double rz = dot(r, z), rr = dot(r, r);
  int passes = 0;
  const int most = 10 * std::max(me.nglobal_p, 1);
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
  }
  div.transposed(l, tu, tv, tw);
  const auto take = [&](PertLevels& lv, const std::vector<double>& t) {
    const Span x = lv.g[3].col(k);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] -= t[i];
    for (int lev = 0; lev < 3; ++lev) std::ranges::copy(x, lv.g[std::size_t(lev)].col(k).begin());
  };
  take(pf.up, tu);
  take(pf.vp, tv);
  take(pf.wp_imag, tw);
  return passes;
}

}  // namespace dorun
