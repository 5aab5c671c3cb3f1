// SPDX-License-Identifier: GPL-2.0-or-later
// Linearised advection of a perturbation field about a base flow (U, V, W): the derivative
// of the base flow's own discrete advection term, in the form the base flow is computed in
// (ti_advect.hpp), so that the analysis is that of the discrete flow the user computes.
// With N(U) = -Q(U, U) for the bilinear form Q of the chosen form, the forward term is
//   L(U) u' = -[Q(U, u') + Q(u', U)],
// the same nodal products differentiated by the same element operators, so that
// (N(U + e u') - N(U - e u')) / 2e = L(U) u' at m = 0. The perturbation is the amplitude of
// exp(i m z) (planar) or exp(i m theta) (axisymmetric), its real and imaginary parts held
// apart; d/dz (or (1/r) d/dtheta) of a part a + i b is -m b + i m a. Per form, in
// cylindrical coordinates (x axial, y = r, w azimuthal) where the run is axisymmetric:
//   convective      Q(a, b) = (a.grad) b
//   skew-symmetric  Q(a, b) = 1/2 [(a.grad) b + div(a b)]
//   rotational      N(U) = U x curl U - grad |U|^2 / 2   (planar; axisymmetric runs take
//                   the convective form, as the base flow does)
// where (a.grad) b and div(a b) carry their curvature terms: radial -a_w b_w / r,
// azimuthal +a_w b_v / r, and the a_v b / r of the scalar divergence. The 1/r of these
// terms is left out on the axis, as in the base flow's term; the 1/r of the wavenumber
// terms is 1 there.
//
// The adjoint is that of the forward operator in the energy inner product. In planar
// runs it is the forward term's transpose in the mass inner product, formed element by
// element from the forward kernel's own products and the transposed element derivatives
// (transposed_pert_advect): exact to round-off on any element and boundary, in every
// form. In axisymmetric runs (r-weighted) it is derived by integration by parts and
// evaluated with the same products:
//   convective      div(U u') - (grad U)^T u'             (= (U.grad) u' - ..., div U = 0)
//   skew-symmetric  A u' - (grad U)^T u',  A = 1/2 [(U.grad) + div(U .)] skew-adjoint
// each with the transposed curvature terms. The integration by parts leaves a boundary
// term wherever the perturbation is free (Neumann and outlet sides): -(U.n) u'.u*, which
// the adjoint takes as its natural condition nu du*/dn + (U.n) u* = 0, added as the
// boundary integral -(U.n) u* phi_i of each free unknown. Without it the backward
// integration is no adjoint where the base flow crosses such a side: it carries energy in
// through an outlet that the forward flow carries out. <w, L u> = <L^+ w, u> then holds for
// fields the quadrature integrates exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "config/ti_vect.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/ti_advect.hpp"

namespace dorun {

namespace {

using CSpan = std::span<const double>;
using Span = std::span<double>;

constexpr double kAxisTol = double(1e-11f);

// One call: the base flow, the perturbation parts [real, imaginary][u, v, w] (empty:
// absent, read as zero) and the wanted results (empty: not formed).
struct PertAdvectCall {
  double m = 0.0;
  bool forward = true;
  std::array<CSpan, 3> base;  // w empty without swirl
  std::array<std::array<CSpan, 3>, 2> part;
  std::array<std::array<Span, 3>, 2> out;
};

// Element scratch: named slices of one buffer, nperel values each, sized once for the
// most slices a call takes (so that no slice handed out moves).
struct ElementScratch {
  static constexpr std::size_t kSlices = 56;
  std::vector<double>& store;
  std::size_t np;
  std::size_t used = 0;
  ElementScratch(std::vector<double>& s, std::size_t n) : store(s), np(n) {
    if (store.size() < kSlices * np) store.resize(kSlices * np);
  }
  Span next() {
    if (used == kSlices) throw std::logic_error("perturbation advection: scratch exhausted");
    return Span(store).subspan(used++ * np, np);
  }
};

// The nodal value of the linearised term of one result (part q, component c) at node i.
struct NodeTerms {
  double b[3], gx[3], gy[3];  // base flow and its x, y derivatives
  double p[3], px[3], py[3];  // part q of the perturbation and its derivatives
  double po[3];               // the other part (its d/dz enters part q)
  double s, mr, rc;           // sign of d/dz for part q, m rho, curvature 1/r (0 on axis)
  double pz(int c) const { return s * mr * po[c]; }
  double adv(int c) const { return (b[0] * px[c] + b[1] * py[c]) + b[2] * pz(c); }
  double bgr(int c) const { return p[0] * gx[c] + p[1] * gy[c]; }
  // Curvature terms of (a.grad) b for (a, b) = (U, u') and (u', U).
  double k_adv(int c) const { return c == 1 ? -b[2] * p[2] * rc : c == 2 ? b[2] * p[1] * rc : 0.0; }
  double k_bgr(int c) const { return c == 1 ? -p[2] * b[2] * rc : c == 2 ? p[2] * b[1] * rc : 0.0; }
  // (grad U)^T u' with the transposed curvature term of (u'.grad) U.
  double bgr_t(int c) const {
    if (c == 0) return (p[0] * gx[0] + p[1] * gx[1]) + p[2] * gx[2];
    if (c == 1) return (p[0] * gy[0] + p[1] * gy[1]) + p[2] * gy[2];
    return (b[1] * p[2] - b[2] * p[1]) * rc;
  }
};

// Per-element arrays of the form's derivatives of products.
struct FormArrays {
  Span sx[2][3], sy[2][3];  // skew: d/dx, d/dy of the products of each result
  Span g[2], gx[2], gy[2];  // rotational: U.u' and its derivatives
};

// Calls f(n, g, wx, wy) at every node of every side of the mesh on which the component
// `field` is free (its Neumann and outlet sides, and in planar runs its symmetry sides, on
// which the component along the side is free; Dirichlet unknowns, at or above nhomog of
// its numbering num, excepted): n the node's element-local position, g its unknown and
// (wx, wy) the quadrature-weighted outward normal of the side there. A node on two such
// sides is met once for each.
template <class F>
void for_free_side_nodes(const RunState& state, const MeshOps& mesh_ops, BcField field,
                         std::span<const int> num, int nhomog, F f) {
  const MeshData& me = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
  const std::size_t np = std::size_t(me.nperel);
  for (int e = 0; e < me.nelem; ++e)
    for (int s = 0; s < 4; ++s) {
      const int b = me.msh_elems[std::size_t(e)].bndry[std::size_t(s)];
      if (b < 1 || std::size_t(b) >= me.bndry_id.size()) continue;
      const int code = me.bndry_id[std::size_t(b)];
      const bool free_side = this_id(field, BcCond::neumann, code) ||
                             this_id(field, BcCond::outlet, code) ||
                             (!state.axisymmetric && this_id(field, BcCond::symmetry, code));
      if (!free_side) continue;
      for (int k = 0; k < me.nqdpts; ++k) {
        const std::size_t n = std::size_t(e) * np + std::size_t(side_node(me.elem_num_map, s, k));
        const int g = num[n];
        if (g < 0 || g >= nhomog) continue;
        const std::size_t at = nv.at_2d(k, s, e);
        const double wk = me.wi[std::size_t(k)];
        f(n, std::size_t(g), wk * nv.nx_2d[at], wk * nv.ny_2d[at]);
      }
    }
}

// The adjoint's boundary terms at the free sides of each wanted result: the Robin term
// -(U.n) u*_c.
void adjoint_boundary_terms(const RunState& state, const MeshOps& mesh_ops,
                            const PertAdvectCall& call) {
  const MeshData& me = mesh_ops.mesh;
  const VarBmaps& vb = me.var_bmaps;
  const std::vector<int>* num[3] = {&me.global_number_u, &me.global_number_v, &me.global_number_w};
  const int nhomog[3] = {vb.u.nhomog, vb.v.nhomog, vb.w.nhomog};
  const BcField fields[3] = {BcField::u, BcField::v, BcField::w};
  for (int q = 0; q < 2; ++q)
    for (int c = 0; c < 3; ++c) {
      const Span out = call.out[q][c];
      if (out.empty()) continue;
      if (!call.part[q][c].empty())
        add_adjoint_outflow_term(state, mesh_ops, fields[c], *num[c], nhomog[c], call.base[0],
                                 call.base[1], call.part[q][c], out);
    }
}

// The adjoint of a planar run: the transpose of the forward term in the mass inner
// product, M^-1 A^T M for the forward A = M^-1 sum_e WE F_e, so
//   L^+ y = M^-1 sum_e F_e^T (WE y)
// with F_e^T formed from the forward kernel's nodal products: a pointwise coefficient
// stays pointwise, c d/dx p becomes Dx^T (c z) and d/dx (c p) becomes c Dx^T z (z = WE y,
// Dx^T the transposed element matrix, grad_transposed_real). The transpose then needs no
// quadrature to be exact: <w, L u> = <L^+ w, u> to round-off on any element, curved sides
// and open boundaries included (the boundary terms of the forward differences, the
// base flow's flux through a free side among them, are in Dx^T), for any fields. The d/dz
// of a part, s m times the other part, transposes to -s m onto the other part. Per form
// (s the sign of part q's d/dz, o the other part, G_c = grad U_c):
//   convective  -Dx^T (U z_c) - Dy^T (V z_c) + s m W z_oc - G_c . z        (c < 2 for G)
//   skew        half that, and -1/2 (U Dx^T z_c + V Dy^T z_c) + 1/2 s m W z_oc with
//               -1/2 U.(Dx^T z) into u, -1/2 U.(Dy^T z) into v, 1/2 s m U.z_o into w
//   rotational  the transposes of U x curl u', u' x curl U and -grad (U.u').
void transposed_pert_advect(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                            const PertAdvectCall& call, std::vector<double>& elem) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& me = mesh_ops.mesh;
  const FlowVectors& f = flow;
  const SpatialDerivs& sd = ops.derivs;
  const std::size_t np = std::size_t(me.nperel);
  const bool swirl = !call.base[2].empty();
  const int form = effective_advection_form(state.advection_form, false);
  for (const auto& part : call.out)
    for (Span o : part) std::ranges::fill(o, 0.0);

  ElementScratch sc(elem, np);
  const Span zero = sc.next();
  std::ranges::fill(zero, 0.0);
  Span base[3], gx[3], gy[3], z[2][3], o[2][3], tx[2][3], ty[2][3];
  for (int c = 0; c < 3; ++c) {
    base[c] = sc.next();
    gx[c] = sc.next();
    gy[c] = sc.next();
  }
  bool has[2][3], want[2][3];
  for (int q = 0; q < 2; ++q)
    for (int c = 0; c < 3; ++c) {
      has[q][c] = !call.part[q][c].empty();
      want[q][c] = !call.out[q][c].empty();
      z[q][c] = has[q][c] ? sc.next() : zero;
      o[q][c] = want[q][c] ? sc.next() : Span();
      tx[q][c] = has[q][c] && form == kAdvSkewSymmetric ? sc.next() : zero;
      ty[q][c] = has[q][c] && form == kAdvSkewSymmetric ? sc.next() : zero;
    }
  const Span t = sc.next(), ax = sc.next(), ay = sc.next();
  const CSpan bx[3] = {*f.dudx_el3, *f.dvdx_el3, swirl ? CSpan(*f.dwdx_el3) : CSpan()};
  const CSpan by[3] = {*f.dudy_el3, *f.dvdy_el3, swirl ? CSpan(*f.dwdy_el3) : CSpan()};
  const std::vector<int>* num[3] = {&me.global_number_u, &me.global_number_v, &me.global_number_w};
  const double m = call.m;
  // sm[q]: s m of part q's d/dz.
  const double sm[2] = {-m, m};
  const Span &U = base[0], &V = base[1], &W = base[2];

  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (std::size_t i = 0; i < np; ++i) {
      const double wt = ops.we[off + i];
      for (int c = 0; c < 3; ++c) {
        const int g = (*num[c])[off + i];
        base[c][i] = c < 2 || swirl ? call.base[c][g] : 0.0;
        gx[c][i] = bx[c].empty() ? 0.0 : bx[c][off + i];
        gy[c][i] = by[c].empty() ? 0.0 : by[c][off + i];
        for (int q = 0; q < 2; ++q)
          if (has[q][c]) z[q][c][i] = wt * call.part[q][c][g];
      }
    }
    for (int q = 0; q < 2; ++q) {
      const int p = 1 - q;
      if (form == kAdvConvective || form == kAdvSkewSymmetric) {
        const double h = form == kAdvConvective ? 1.0 : 0.5;
        if (form == kAdvSkewSymmetric)
          for (int c = 0; c < 3; ++c)
            if (has[q][c]) {
              grad_transposed_real(sd, e, z[q][c], CSpan(), tx[q][c]);
              grad_transposed_real(sd, e, CSpan(), z[q][c], ty[q][c]);
            }
        for (int c = 0; c < 3; ++c) {
          if (!want[q][c]) continue;
          const Span out = o[q][c];
          if (has[q][c]) {
            for (std::size_t i = 0; i < np; ++i) {
              ax[i] = U[i] * z[q][c][i];
              ay[i] = V[i] * z[q][c][i];
            }
            grad_transposed_real(sd, e, ax, ay, t);
          } else {
            std::ranges::fill(t, 0.0);
          }
          const Span* gc = c == 0 ? gx : c == 1 ? gy : nullptr;
          for (std::size_t i = 0; i < np; ++i) {
            const double zq[3] = {z[q][0][i], z[q][1][i], z[q][2][i]};
            // Transported by the base flow, and the base flow's gradient.
            double v = -h * t[i] + h * (sm[q] * W[i] * z[p][c][i]);
            if (gc) v -= h * ((gc[0][i] * zq[0] + gc[1][i] * zq[1]) + gc[2][i] * zq[2]);
            if (form == kAdvSkewSymmetric) {
              // The divergence of the products U u'_c and u' U_c.
              v -= 0.5 * (U[i] * tx[q][c][i] + V[i] * ty[q][c][i]);
              v += 0.5 * (sm[q] * W[i] * z[p][c][i]);
              if (c < 2) {
                const Span* d = c == 0 ? tx[q] : ty[q];
                v -= 0.5 * ((U[i] * d[0][i] + V[i] * d[1][i]) + W[i] * d[2][i]);
              } else {
                v += 0.5 * (sm[q] * ((U[i] * z[p][0][i] + V[i] * z[p][1][i]) + W[i] * z[p][2][i]));
              }
            }
            out[i] = v;
          }
        }
      } else {
        // Rotational. The forward term of part q, with w' = curl u' (d/dz = s m of part p),
        // o = curl U, g = U.u':
        //   (U x w')_x + (u' x o)_x - dg/dx, (U x w')_y + ... - dg/dy, ... - s m g_p,
        // w'_x = dw'/dy - s m v'_p, w'_y = s m u'_p - dw'/dx, w'_z = dv'/dx - du'/dy.
        // The products with the components of w' are A_x = W z_y - V z_w,
        // A_y = U z_w - W z_u, A_z = V z_u - U z_v (of part q, and of part p for its d/dz).
        if (!want[q][0] && !want[q][1] && !want[q][2]) continue;
        const Span zx = t;
        const Span zq[3] = {z[q][0], z[q][1], z[q][2]}, zp[3] = {z[p][0], z[p][1], z[p][2]};
        // -grad g transposed: G = -(Dx^T z_u + Dy^T z_v).
        grad_transposed_real(sd, e, zq[0], zq[1], zx);
        for (std::size_t i = 0; i < np; ++i) {
          ax[i] = V[i] * zq[0][i] - U[i] * zq[1][i];  // A_z
        }
        // Dx^T A_z into v, -Dy^T A_z into u; Dy^T A_x - Dx^T A_y into w.
        const Span dxa = want[q][1] ? o[q][1] : Span(), dya = want[q][0] ? o[q][0] : Span();
        if (!dxa.empty()) grad_transposed_real(sd, e, ax, CSpan(), dxa);
        if (!dya.empty()) grad_transposed_real(sd, e, CSpan(), ax, dya);
        if (want[q][2]) {
          for (std::size_t i = 0; i < np; ++i) {
            ax[i] = -(U[i] * zq[2][i] - W[i] * zq[0][i]);  // -A_y
            ay[i] = W[i] * zq[1][i] - V[i] * zq[2][i];     // A_x
          }
          grad_transposed_real(sd, e, ax, ay, o[q][2]);
        }
        for (std::size_t i = 0; i < np; ++i) {
          const double ox = gy[2][i], oy = -gx[2][i], oz = gx[1][i] - gy[0][i];
          const double ayp = U[i] * zp[2][i] - W[i] * zp[0][i];
          const double axp = W[i] * zp[1][i] - V[i] * zp[2][i];
          const double gg = -zx[i] + sm[q] * zp[2][i];
          if (want[q][0])
            o[q][0][i] = ((-dya[i] - sm[q] * ayp) + (oy * zq[2][i] - oz * zq[1][i])) + U[i] * gg;
          if (want[q][1])
            o[q][1][i] = ((dxa[i] + sm[q] * axp) + (oz * zq[0][i] - ox * zq[2][i])) + V[i] * gg;
          if (want[q][2]) o[q][2][i] = (o[q][2][i] + (ox * zq[1][i] - oy * zq[0][i])) + W[i] * gg;
        }
      }
    }
    for (int q = 0; q < 2; ++q)
      for (int c = 0; c < 3; ++c)
        if (want[q][c])
          for (std::size_t i = 0; i < np; ++i)
            call.out[q][c][std::size_t((*num[c])[off + i])] += o[q][c][i];
  }
  const SolverPrep& sp = mesh_ops.solver;
  const std::vector<double>* inv_mg[3] = {&sp.inv_mg_u, &sp.inv_mg_v, &sp.inv_mg_w};
  for (const auto& part : call.out)
    for (int c = 0; c < 3; ++c)
      for (std::size_t i = 0; i < part[c].size(); ++i) part[c][i] *= (*inv_mg[c])[i];
}

void pert_advect(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                 const PertAdvectCall& call, std::vector<double>& elem) {
  if (!call.forward && !state.axisymmetric) {
    transposed_pert_advect(state, mesh_ops, flow, call, elem);
    return;
  }
  const Operators& ops = mesh_ops.ops;
  const MeshData& me = mesh_ops.mesh;
  const FlowVectors& f = flow;
  const SpatialDerivs& sd = ops.derivs;
  const std::size_t np = std::size_t(me.nperel);
  const bool axi = state.axisymmetric, swirl = !call.base[2].empty();
  const int form = effective_advection_form(state.advection_form, axi);
  const bool fwd = call.forward;
  for (const auto& part : call.out)
    for (Span o : part) std::ranges::fill(o, 0.0);

  ElementScratch sc(elem, np);
  const Span zero = sc.next();
  std::ranges::fill(zero, 0.0);
  Span base[3], rho = sc.next(), rc = sc.next(), tmp = sc.next(), tmp2 = sc.next();
  for (Span& b : base) b = sc.next();
  Span p[2][3], dx[2][3], dy[2][3];
  bool has_part[2][3], want[2][3], want_part[2];
  for (int q = 0; q < 2; ++q) {
    want_part[q] = false;
    for (int c = 0; c < 3; ++c) {
      has_part[q][c] = !call.part[q][c].empty();
      want[q][c] = !call.out[q][c].empty();
      want_part[q] = want_part[q] || want[q][c];
      p[q][c] = has_part[q][c] ? sc.next() : zero;
      dx[q][c] = has_part[q][c] ? sc.next() : zero;
      dy[q][c] = has_part[q][c] ? sc.next() : zero;
    }
  }
  FormArrays fa;
  for (int q = 0; q < 2; ++q) {
    if (!want_part[q]) continue;
    if (form == kAdvSkewSymmetric)
      for (int c = 0; c < 3; ++c)
        if (want[q][c]) {
          fa.sx[q][c] = sc.next();
          fa.sy[q][c] = sc.next();
        }
    if (form == kAdvRotational) {
      fa.g[q] = sc.next();
      fa.gx[q] = sc.next();
      fa.gy[q] = sc.next();
    }
  }
  const CSpan bx[3] = {*f.dudx_el3, *f.dvdx_el3, swirl ? CSpan(*f.dwdx_el3) : CSpan()};
  const CSpan by[3] = {*f.dudy_el3, *f.dvdy_el3, swirl ? CSpan(*f.dwdy_el3) : CSpan()};
  const std::vector<double>& oor = ops.radial.one_on_r_and_zero_axis_u;
  const std::vector<int>* num[3] = {&me.global_number_u, &me.global_number_v, &me.global_number_w};
  const double m = call.m;

  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (std::size_t i = 0; i < np; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int g = (*num[c])[off + i];
        base[c][i] = c < 2 || swirl ? call.base[c][g] : 0.0;
        for (int q = 0; q < 2; ++q)
          if (has_part[q][c]) p[q][c][i] = call.part[q][c][g];
      }
      const double r = me.geom.local_y[off + i];
      rho[i] = axi ? oor[me.global_number_u[off + i]] : 1.0;
      rc[i] = axi && r > kAxisTol ? 1.0 / r : 0.0;
    }
    for (int q = 0; q < 2; ++q)
      for (int c = 0; c < 3; ++c)
        if (has_part[q][c]) grad_real(sd, e, p[q][c], dx[q][c], dy[q][c]);
    // The derivatives of the form's products.
    for (int q = 0; q < 2; ++q) {
      if (!want_part[q]) continue;
      if (form == kAdvSkewSymmetric)
        for (int c = 0; c < 3; ++c) {
          if (!want[q][c]) continue;
          // Forward: d/dx (U u'_c + u' U_c), d/dy (V u'_c + v' U_c); adjoint: without the
          // second products (those of the base-gradient part).
          for (std::size_t i = 0; i < np; ++i) {
            tmp[i] = base[0][i] * p[q][c][i] + (fwd ? p[q][0][i] * base[c][i] : 0.0);
            tmp2[i] = base[1][i] * p[q][c][i] + (fwd ? p[q][1][i] * base[c][i] : 0.0);
          }
          ddx_real(sd, e, tmp, fa.sx[q][c]);
          ddy_real(sd, e, tmp2, fa.sy[q][c]);
        }
      if (!fa.g[q].empty()) {
        for (std::size_t i = 0; i < np; ++i)
          fa.g[q][i] =
              (base[0][i] * p[q][0][i] + base[1][i] * p[q][1][i]) + base[2][i] * p[q][2][i];
        grad_real(sd, e, fa.g[q], fa.gx[q], fa.gy[q]);
      }
    }
    for (std::size_t i = 0; i < np; ++i) {
      const std::size_t pos = off + i;
      const double wt = ops.we[pos];
      for (int q = 0; q < 2; ++q) {
        if (!want_part[q]) continue;
        const int o = 1 - q;
        NodeTerms t;
        for (int c = 0; c < 3; ++c) {
          t.b[c] = base[c][i];
          t.gx[c] = bx[c].empty() ? 0.0 : bx[c][pos];
          t.gy[c] = by[c].empty() ? 0.0 : by[c][pos];
          t.p[c] = p[q][c][i];
          t.px[c] = dx[q][c][i];
          t.py[c] = dy[q][c][i];
          t.po[c] = p[o][c][i];
        }
        t.s = q == 0 ? -1.0 : 1.0;
        t.mr = m * rho[i];
        t.rc = rc[i];
        double val[3] = {0.0, 0.0, 0.0};
        if (form == kAdvConvective) {
          for (int c = 0; c < 3; ++c)
            val[c] = fwd ? -((t.adv(c) + t.k_adv(c)) + (t.bgr(c) + t.k_bgr(c)))
                         : (t.adv(c) + t.k_adv(c)) - t.bgr_t(c);
        } else if (form == kAdvSkewSymmetric) {
          for (int c = 0; c < 3; ++c) {
            if (!want[q][c]) continue;
            const double sxy = fa.sx[q][c][i] + fa.sy[q][c][i];
            if (fwd) {
              // 1/2 [div(U u'_c + u' U_c)]: z part and the scalar divergence's V/r.
              const double sz = t.s * t.mr * (t.b[2] * t.po[c] + t.po[2] * t.b[c]);
              const double sr = (t.b[1] * t.p[c] + t.p[1] * t.b[c]) * t.rc;
              val[c] =
                  -(0.5 * (((t.adv(c) + t.bgr(c)) + sxy) + (sz + sr)) + (t.k_adv(c) + t.k_bgr(c)));
            } else {
              const double sz = t.s * t.mr * (t.b[2] * t.po[c]);
              const double sr = t.b[1] * t.p[c] * t.rc;
              const double a = 0.5 * ((t.adv(c) + sxy) + (sz + sr)) + t.k_adv(c);
              val[c] = a - t.bgr_t(c);
            }
          }
        } else {
          // Planar rotational form (forward only: its adjoint is the transposed kernel's).
          // Vorticity of part q of the perturbation and of the base.
          const double wx = t.py[2] - t.pz(1), wy = t.pz(0) - t.px[2], wz = t.px[1] - t.py[0];
          const double ox = t.gy[2], oy = -t.gx[2], oz = t.gx[1] - t.gy[0];
          const double gz = t.s * m * fa.g[o][i];
          val[0] = ((t.b[1] * wz - t.b[2] * wy) + (t.p[1] * oz - t.p[2] * oy)) - fa.gx[q][i];
          val[1] = ((t.b[2] * wx - t.b[0] * wz) + (t.p[2] * ox - t.p[0] * oz)) - fa.gy[q][i];
          val[2] = ((t.b[0] * wy - t.b[1] * wx) + (t.p[0] * oy - t.p[1] * ox)) - gz;
        }
        for (int c = 0; c < 3; ++c)
          if (want[q][c]) call.out[q][c][(*num[c])[pos]] += wt * val[c];
      }
    }
  }
  if (!fwd) adjoint_boundary_terms(state, mesh_ops, call);
  const SolverPrep& sp = mesh_ops.solver;
  const std::vector<double>* inv_mg[3] = {&sp.inv_mg_u, &sp.inv_mg_v, &sp.inv_mg_w};
  for (const auto& part : call.out)
    for (int c = 0; c < 3; ++c)
      for (std::size_t i = 0; i < part[c].size(); ++i) part[c][i] *= (*inv_mg[c])[i];
}

}  // namespace

void add_adjoint_outflow_term(const RunState& state, const MeshOps& mesh_ops, BcField field,
                              std::span<const int> num, int nhomog, CSpan u, CSpan v, CSpan x,
                              Span out) {
  const MeshData& me = mesh_ops.mesh;
  for_free_side_nodes(
      state, mesh_ops, field, num, nhomog, [&](std::size_t n, std::size_t g, double wx, double wy) {
        const double un =
            u[std::size_t(me.global_number_u[n])] * wx + v[std::size_t(me.global_number_v[n])] * wy;
        out[g] -= un * x[g];
      });
}

std::string adjoint_unsupported_side(const MeshData& mesh, const BoundaryNormals& normals) {
  const MeshData& me = mesh;
  if (me.ndimension != 2) return "";
  const bool have_normals =
      normals.nx_2d.size() == std::size_t(me.nqdpts) * 4 * std::size_t(me.nelem);
  static constexpr const char* kCond[] = {"high-order", "Dirichlet", "Neumann",
                                          "outlet",     "periodic",  "symmetry"};
  auto cond = [](int d) { return d >= 0 && d <= 5 ? kCond[d] : "unknown"; };
  for (int e = 0; e < me.nelem; ++e)
    for (int s = 0; s < 4; ++s) {
      const int b = me.msh_elems[std::size_t(e)].bndry[std::size_t(s)];
      if (b < 1 || std::size_t(b) >= me.bndry_id.size()) continue;
      const int code = me.bndry_id[std::size_t(b)];
      if (this_id(BcField::p, BcCond::dirichlet, code) || this_id(BcField::p, BcCond::outlet, code))
        continue;
      const struct {
        BcField field;
        const char* name;
        const std::vector<double>* normal;
      } comps[2] = {{BcField::u, "u", &normals.nx_2d}, {BcField::v, "v", &normals.ny_2d}};
      for (const auto& c : comps) {
        const int d = bndry_digit(code, c.field);
        if (d != int(BcCond::neumann) && d != int(BcCond::outlet)) continue;
        bool normal = !have_normals;
        for (int k = 0; k < me.nqdpts && !normal; ++k) {
          const std::size_t at = normals.at_2d(k, s, e);
          normal = std::fabs((*c.normal)[at]) > 1e-10 * normals.n_mag_2d[at];
        }
        if (normal)
          return "boundary " + std::to_string(b) + " (" + c.name + " " + cond(d) + ", p " +
                 cond(bndry_digit(code, BcField::p)) + ")";
      }
    }
  return "";
}

void advection_rhs_2d_pert(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                           CSpan u, CSpan v, double m, CSpan up, CSpan vp, CSpan wp, Span du,
                           Span dv, Span dw, bool forward, std::vector<double>& elem) {
  PertAdvectCall c;
  c.m = m;
  c.forward = forward;
  c.base = {u, v, CSpan()};
  // A field without swirl is real in u and v and imaginary in w.
  c.part = {{{up, vp, CSpan()}, {CSpan(), CSpan(), wp}}};
  c.out = {{{du, dv, Span()}, {Span(), Span(), dw}}};
  pert_advect(state, mesh_ops, flow, c, elem);
}

void advection_rhs_2d_pert_w(const RunState& state, const MeshOps& mesh_ops,
                             const FlowVectors& flow, double k, const PertVelocity& base,
                             const PertVelocity& re, const PertVelocity& im,
                             const PertResult& out_re, const PertResult& out_im, bool forward,
                             std::vector<double>& elem) {
  PertAdvectCall c;
  c.m = k;
  c.forward = forward;
  c.base = {base.u, base.v, base.w};
  c.part = {{{re.u, re.v, re.w}, {im.u, im.v, im.w}}};
  c.out = {{{out_re.u, out_re.v, out_re.w}, {out_im.u, out_im.v, out_im.w}}};
  pert_advect(state, mesh_ops, flow, c, elem);
}

}  // namespace dorun
