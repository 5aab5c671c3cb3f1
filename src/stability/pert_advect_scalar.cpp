// SPDX-License-Identifier: GPL-2.0-or-later
// Linearised advection of the scalar of a perturbation field: the perturbation velocity
// carried across the base scalar, -u'.grad S, and the perturbation scalar carried by the
// base flow, -(U.grad + i m W rho) s' (rho = 1/r in axisymmetric runs, 1 otherwise); and
// the couplings between the perturbation's velocity and scalar, forward and adjoint.
//
// The forward equations couple the two through the buoyancy b s' e_x (b = BOUSS_SIGN x
// BOUSS_COEFF) in the x-momentum equation and -u'.grad S in the scalar equation. In the
// energy inner product that transient growth measures, int (u.u + s s) (r-weighted in
// axisymmetric runs, the scalar with the same unit weight as the velocity), the adjoint
// swaps them: the adjoint momentum equations carry -s* grad S and the adjoint scalar
// equation b u*. So the adjoint advection of the scalar is the reversed transport alone,
// and the couplings are added by the step: each is the transpose, unknown by unknown in
// the assembled mass, of its forward term. In planar runs the reversed transport is the
// transpose of the forward one in the mass inner product, -Dx^T (U WE s*) - Dy^T (V WE s*)
// element by element (grad_transposed_real) with i m W s* node by node, exact on any
// element and boundary; in axisymmetric runs it is (U.grad + i m W rho) s* with the
// boundary term of its integration by parts where the scalar is free (pert_advect.cpp).
//
// Element terms weighted by the mass weights, summed at shared unknowns and multiplied by
// the inverse assembled mass; serial.
#include <algorithm>

#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/ti_step_pert.hpp"

namespace dorun {

namespace {

using CSpan = std::span<const double>;
using Span = std::span<double>;

}  // namespace

void advection_rhs_2d_pert_scalar(const RunState& state, const MeshOps& mesh_ops,
                                  const PertScalarBase& base, const PertScalarPart& re,
                                  const PertScalarPart* im, double m, Span ds, Span ds_imag,
                                  bool forward, std::vector<double>& elem) {
  const Operators& ops = mesh_ops.ops;
  const SolverPrep& solver = mesh_ops.solver;
  const MeshData& me = mesh_ops.mesh;
  const std::size_t n = std::size_t(me.nperel);
  const bool axi = state.axisymmetric;
  const bool swirl = im != nullptr;
  std::ranges::fill(ds, 0.0);
  std::ranges::fill(ds_imag, 0.0);
  if (elem.size() < 17 * n) elem.resize(17 * n);
  auto a = [&](int i) { return Span(elem).subspan(std::size_t(i) * n, n); };
  const Span U = a(0), V = a(1), W = a(2), S = a(3), sx = a(4), sy = a(5), rho = a(6);
  // Perturbation parts [real, imaginary]: u', v', s' and the derivatives of s'.
  const Span up[2] = {a(7), a(8)}, vp[2] = {a(9), a(10)}, sp[2] = {a(11), a(12)};
  const Span spx[2] = {a(13), a(14)}, spy[2] = {a(15), a(16)};
  // The planar adjoint: the forward transport transposed, spx and spy holding U and V
  // times WE s*, up (the adjoint reads no velocity) their transposed derivatives.
  const bool transposed = !forward && !axi;
  const PertScalarPart* parts[2] = {&re, im};
  const Span out[2] = {ds, ds_imag};
  const std::vector<double>& oor = ops.radial.one_on_r_and_zero_axis_u;
  const int nparts = swirl ? 2 : 1;
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * n;
    for (std::size_t i = 0; i < n; ++i) {
      const int gu = me.global_number_u[off + i], gv = me.global_number_v[off + i],
                gs = me.global_number_s[off + i];
      U[i] = base.u[gu];
      V[i] = base.v[gv];
      W[i] = swirl ? base.w[me.global_number_w[off + i]] : 0.0;
      S[i] = base.s[gs];
      rho[i] = axi ? oor[gu] : 1.0;
      for (int q = 0; q < nparts; ++q) {
        if (forward) {
          up[q][i] = parts[q]->u[gu];
          vp[q][i] = parts[q]->v[gv];
        }
        sp[q][i] = parts[q]->s[gs];
      }
    }
    if (transposed) {
      for (int q = 0; q < nparts; ++q) {
        for (std::size_t i = 0; i < n; ++i) {
          const double z = ops.we[off + i] * sp[q][i];
          spx[q][i] = U[i] * z;
          spy[q][i] = V[i] * z;
        }
        grad_transposed_real(ops.derivs, e, spx[q], spy[q], up[q]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        const double wt = ops.we[off + i];
        const int gs = me.global_number_s[off + i];
        for (int q = 0; q < nparts; ++q) {
          // The transpose of -i m W s': i m W s* (the forward's sign of part q's d/dz).
          double f = -up[q][i];
          if (swirl) f += (q == 0 ? -m : m) * W[i] * (wt * sp[1 - q][i]);
          out[q][gs] += f;
        }
      }
      continue;
    }
    if (forward) grad_real(ops.derivs, e, S, sx, sy);
    for (int q = 0; q < nparts; ++q) grad_real(ops.derivs, e, sp[q], spx[q], spy[q]);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = off + i;
      const double wt = ops.we[p];
      const int gs = me.global_number_s[p];
      for (int q = 0; q < nparts; ++q) {
        // (U.grad + i m rho W) s': i m W s' takes -m W Im s' into the real part and
        // +m W Re s' into the imaginary part.
        double carried = U[i] * spx[q][i] + V[i] * spy[q][i];
        if (swirl) carried += (q == 0 ? -m : m) * W[i] * sp[1 - q][i] * rho[i];
        // The forward term's coupling to the base scalar, u'.grad S; in the adjoint its
        // transpose acts on the momentum equations (add_adjoint_scalar_gradient).
        const double f = forward ? -((up[q][i] * sx[i] + vp[q][i] * sy[i]) + carried) : carried;
        out[q][gs] += wt * f;
      }
    }
  }
  if (!forward && !transposed) {
    const int nhomog = me.var_bmaps.s.nhomog;
    for (int q = 0; q < nparts; ++q)
      add_adjoint_outflow_term(state, mesh_ops, BcField::s, me.global_number_s, nhomog, base.u,
                               base.v, parts[q]->s, out[q]);
  }
  const std::vector<double>& inv = solver.inv_mg_s;
  for (std::size_t i = 0; i < ds.size(); ++i) ds[i] *= inv[i];
  for (std::size_t i = 0; i < ds_imag.size(); ++i) ds_imag[i] *= inv[i];
}

void add_buoyancy(const MeshData& mesh, double b, CSpan s, Span du) {
  const VarBmaps& vb = mesh.var_bmaps;
  const int ninterior = mesh.niperel * mesh.nelem;
  for (int i = 0; i < vb.u.nbndry; ++i) du[i] += b * s[vb.indx.indx_u_to_s[i]];
  for (int j = 0; j < ninterior; ++j) du[vb.u.nbndry + j] += b * s[vb.s.nbndry + j];
}

// The transpose of add_buoyancy in the assembled masses M: ds[g_s] gains b M_u/M_s u* for
// each u unknown whose buoyancy reads g_s (one at the same node; the two masses are those
// of one node, so their ratio is 1 up to round-off).
void add_adjoint_buoyancy(const MeshOps& mesh_ops, double b, CSpan u, Span ds) {
  const MeshData& mesh = mesh_ops.mesh;
  const SolverPrep& solver = mesh_ops.solver;
  const VarBmaps& vb = mesh.var_bmaps;
  const std::vector<double>&mu = solver.inv_mg_u, &ms = solver.inv_mg_s;
  const int ninterior = mesh.niperel * mesh.nelem;
  auto add = [&](int gu, int gs) { ds[gs] += b * ((ms[gs] / mu[gu]) * u[gu]); };
  for (int i = 0; i < vb.u.nbndry; ++i) add(i, vb.indx.indx_u_to_s[i]);
  for (int j = 0; j < ninterior; ++j) add(vb.u.nbndry + j, vb.s.nbndry + j);
}

// The transpose of the forward coupling -M_s^-1 sum_e WE u'.grad S: the same element sums
// of WE s* grad S, gathered into the u and v numberings and divided by their masses.
void add_adjoint_scalar_gradient(const MeshOps& mesh_ops, CSpan base_s, CSpan s, Span du, Span dv,
                                 std::vector<double>& elem) {
  const Operators& ops = mesh_ops.ops;
  const SolverPrep& solver = mesh_ops.solver;
  const MeshData& me = mesh_ops.mesh;
  const std::size_t n = std::size_t(me.nperel);
  if (elem.size() < 3 * n + du.size() + dv.size()) elem.resize(3 * n + du.size() + dv.size());
  const Span S = Span(elem).first(n), sx = Span(elem).subspan(n, n),
             sy = Span(elem).subspan(2 * n, n);
  const Span fu = Span(elem).subspan(3 * n, du.size()),
             fv = Span(elem).subspan(3 * n + du.size(), dv.size());
  std::ranges::fill(fu, 0.0);
  std::ranges::fill(fv, 0.0);
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * n;
    for (std::size_t i = 0; i < n; ++i) S[i] = base_s[me.global_number_s[off + i]];
    grad_real(ops.derivs, e, S, sx, sy);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = off + i;
      const double ws = ops.we[p] * s[me.global_number_s[p]];
      fu[me.global_number_u[p]] += ws * sx[i];
      fv[me.global_number_v[p]] += ws * sy[i];
    }
  }
  const std::vector<double>&iu = solver.inv_mg_u, &iv = solver.inv_mg_v;
  for (std::size_t i = 0; i < du.size(); ++i) du[i] -= fu[i] * iu[i];
  for (std::size_t i = 0; i < dv.size(); ++i) dv[i] -= fv[i] * iv[i];
}

}  // namespace dorun
