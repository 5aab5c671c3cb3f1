// Linearised advection of a complex perturbation field about a base flow with a third
// velocity component W (out of plane, or swirl in an axisymmetric run). The perturbation
// is the amplitude of exp(i k z) (planar) or exp(i k theta) (axisymmetric), its real and
// imaginary parts held apart; d/dz (or (1/r) d/dtheta) of a part a + i b is -k b + i k a.
//
// Forward: -[(U.grad)u' + (u'.grad)U], in cylindrical form with the curvature terms
//   radial    +2 W w'/r          azimuthal  -(W v' + V w')/r.
// Adjoint, with respect to the energy inner product (weighted by r in an axisymmetric run,
// where div(r U) = 0): (U.grad)u' - (grad U)^T u', the transpose taking the gradient of W
// into the in-plane rows (u row -w' dW/dx, v row -w' dW/dy) and none into the w row. The advective
// operator is skew-adjoint, so its curvature part (radial -W w'/r, azimuthal +W v'/r) changes sign
// with it; the base-gradient operator is transposed, so its curvature part (radial -W w'/r,
// azimuthal +V w'/r) is transposed, not negated:
//   radial  -W w'/r            azimuthal  +2 W v'/r - V w'/r.
#include <algorithm>

#include "core/run.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/ti_step_pert.hpp"

namespace dorun {

namespace {

using CSpan = std::span<const double>;
using Span = std::span<double>;

}  // namespace

void advection_rhs_2d_pert_w(const Run& run, double k, const PertVelocity& base,
                             const PertVelocity& re, const PertVelocity& im,
                             const PertResult& out_re, const PertResult& out_im, bool forward,
                             std::vector<double>& elem) {
  const MeshData& me = run.mesh;
  const FlowVectors& f = run.flow;
  const int np = me.nperel;
  const bool axi = run.state.axisymmetric;
  for (Span s : {out_re.u, out_re.v, out_re.w, out_im.u, out_im.v, out_im.w})
    std::ranges::fill(s, 0.0);
  const CSpan ux = *f.dudx_el3, uy = *f.dudy_el3, vx = *f.dvdx_el3, vy = *f.dvdy_el3,
              wx = *f.dwdx_el3, wy = *f.dwdy_el3;
  const std::size_t n = std::size_t(np);
  if (elem.size() < 22 * n) elem.resize(22 * n);
  auto a = [&](int i) { return Span(elem).subspan(std::size_t(i) * n, n); };
  const Span U = a(0), V = a(1), W = a(2), one_on_r = a(21);
  // Perturbation parts [real, imaginary][u, v, w] and their x and y derivatives.
  const Span p[2][3] = {{a(3), a(4), a(5)}, {a(6), a(7), a(8)}};
  const Span dx[2][3] = {{a(9), a(10), a(11)}, {a(12), a(13), a(14)}};
  const Span dy[2][3] = {{a(15), a(16), a(17)}, {a(18), a(19), a(20)}};
  const std::vector<double>& oor = run.ops.radial.one_on_r_and_zero_axis_u;
  const PertVelocity* parts[2] = {&re, &im};
  const PertResult* outs[2] = {&out_re, &out_im};
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * n;
    for (std::size_t i = 0; i < n; ++i) {
      const int gu = me.global_number_u[off + i], gv = me.global_number_v[off + i],
                gw = me.global_number_w[off + i];
      U[i] = base.u[gu];
      V[i] = base.v[gv];
      W[i] = base.w[gw];
      one_on_r[i] = axi ? oor[gu] : 1.0;
      for (int q = 0; q < 2; ++q) {
        p[q][0][i] = parts[q]->u[gu];
        p[q][1][i] = parts[q]->v[gv];
        p[q][2][i] = parts[q]->w[gw];
      }
    }
    for (int q = 0; q < 2; ++q)
      for (int c = 0; c < 3; ++c) grad_real(run.ops.derivs, e, p[q][c], dx[q][c], dy[q][c]);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t m = off + i;
      const double wt = run.ops.we[m];
      const double ir = one_on_r[i];
      // Base-gradient products B (forward) or B^T (adjoint) of the in-plane perturbation.
      const double gxu = ux[m], gxv = forward ? uy[m] : vx[m];
      const double gyu = forward ? vx[m] : uy[m], gyv = vy[m];
      for (int q = 0; q < 2; ++q) {
        // The other part: d/dz of part q takes -k (other) for the real part, +k for the imaginary.
        const int o = 1 - q;
        const double sgn = q == 0 ? -1.0 : 1.0;
        double adv[3], bgr[3], curv_adv[3] = {0.0, 0.0, 0.0}, curv_b[3] = {0.0, 0.0, 0.0};
        for (int c = 0; c < 3; ++c) {
          const double dz = sgn * k * p[o][c][i] * (axi ? ir : 1.0);
          adv[c] = (U[i] * dx[q][c][i] + V[i] * dy[q][c][i]) + W[i] * dz;
        }
        if (forward) {
          bgr[0] = p[q][0][i] * gxu + p[q][1][i] * gxv;
          bgr[1] = p[q][0][i] * gyu + p[q][1][i] * gyv;
          bgr[2] = p[q][0][i] * wx[m] + p[q][1][i] * wy[m];
        } else {
          // The transpose: the gradient of W acts on w' in the in-plane rows.
          bgr[0] = (p[q][0][i] * gxu + p[q][1][i] * gxv) + p[q][2][i] * wx[m];
          bgr[1] = (p[q][0][i] * gyu + p[q][1][i] * gyv) + p[q][2][i] * wy[m];
          bgr[2] = 0.0;
        }
        if (axi) {
          // (U.grad)u' curvature: radial -W w'/r, azimuthal +W v'/r;
          // (u'.grad)U curvature: radial -W w'/r, azimuthal +V w'/r (transposed in the adjoint:
          // radial 0, azimuthal -W v'/r + V w'/r).
          curv_adv[1] = -W[i] * p[q][2][i] * ir;
          curv_adv[2] = W[i] * p[q][1][i] * ir;
          if (forward) {
            curv_b[1] = -W[i] * p[q][2][i] * ir;
            curv_b[2] = V[i] * p[q][2][i] * ir;
          } else {
            curv_b[2] = -W[i] * p[q][1][i] * ir + V[i] * p[q][2][i] * ir;
          }
        }
        const int gnum[3] = {me.global_number_u[m], me.global_number_v[m], me.global_number_w[m]};
        const Span dst[3] = {outs[q]->u, outs[q]->v, outs[q]->w};
        for (int c = 0; c < 3; ++c) {
          const double a_term = adv[c] + curv_adv[c];
          const double b_term = bgr[c] + curv_b[c];
          const double val = forward ? -(a_term + b_term) : a_term - b_term;
          dst[c][gnum[c]] += wt * val;
        }
      }
    }
  }
  const SolverPrep& sp = run.solver;
  for (const PertResult* o : outs) {
    for (std::size_t i = 0; i < o->u.size(); ++i) o->u[i] *= sp.inv_mg_u[i];
    for (std::size_t i = 0; i < o->v.size(); ++i) o->v[i] *= sp.inv_mg_v[i];
    for (std::size_t i = 0; i < o->w.size(); ++i) o->w[i] *= sp.inv_mg_w[i];
  }
}

}  // namespace dorun
