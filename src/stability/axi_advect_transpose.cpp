// SPDX-License-Identifier: GPL-2.0-or-later
// The transpose of the linearised advection of an axisymmetric perturbation, with or without
// swirl (pert_advect.cpp, forward, in its convective or skew-symmetric form), element by
// element:
// the forward term at each node is a sum of nodal coefficients times the perturbation or
// times an element derivative of a nodal product, so its transpose takes each derivative
// matrix transposed. Unlike the adjoint equations' advection, which integrates by parts and
// meets the forward term only to the quadrature's accuracy where the weight r varies, this
// is the forward term's exact transpose on every element, the axis and the curvature terms
// included.
#include <array>
#include <vector>

#include "config/ti_vect.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/ti_advect.hpp"

namespace dorun {

namespace {

constexpr double kAxisTol = double(1e-11f);

}  // namespace

void transposed_axi_advection(const RunState& state, const MeshOps& mesh_ops,
                              const FlowVectors& flow, const ElementDerivatives& d,
                              const PertVelocity& base, double m, const PertVelocity& a_re,
                              const PertVelocity& a_im, const PertResult& g_re,
                              const PertResult& g_im) {
  const MeshData& me = mesh_ops.mesh;
  const Operators& ops = mesh_ops.ops;
  const FlowVectors& f = flow;
  const SolverPrep& sp = mesh_ops.solver;
  const std::size_t np = std::size_t(me.nperel);
  const bool skew = effective_advection_form(state.advection_form, true) == kAdvSkewSymmetric;
  const bool swirl = !base.w.empty();
  const std::array<std::array<std::span<const double>, 3>, 2> a = {
      {{a_re.u, a_re.v, a_re.w}, {a_im.u, a_im.v, a_im.w}}};
  const std::array<std::array<std::span<double>, 3>, 2> g = {
      {{g_re.u, g_re.v, g_re.w}, {g_im.u, g_im.v, g_im.w}}};
  for (const auto& part : g)
    for (const std::span<double>& o : part) std::ranges::fill(o, 0.0);
  const std::vector<int>* num[3] = {&me.global_number_u, &me.global_number_v, &me.global_number_w};
  // Per element: the weighted adjoints A of the results, the base flow b and its
  // derivatives, and the gradients G of the element-local perturbation parts.
  std::array<std::array<std::vector<double>, 3>, 2> A, G;
  for (int q = 0; q < 2; ++q)
    for (int c = 0; c < 3; ++c) {
      A[q][c].assign(np, 0.0);
      G[q][c].assign(np, 0.0);
    }
  std::array<std::vector<double>, 3> b;
  for (auto& x : b) x.assign(np, 0.0);
  std::vector<double> rc(np), rho(np), t0(np), t1(np), t2(np), t3(np);
  const std::span<const double> zero;
  const std::array<std::span<const double>, 3> bx = {*f.dudx_el3, *f.dvdx_el3,
                                                     swirl ? *f.dwdx_el3 : zero};
  const std::array<std::span<const double>, 3> by = {*f.dudy_el3, *f.dvdy_el3,
                                                     swirl ? *f.dwdy_el3 : zero};
  const auto bgrad = [&](const std::array<std::span<const double>, 3>& dd, int c, std::size_t pos) {
    return dd[std::size_t(c)].empty() ? 0.0 : dd[std::size_t(c)][pos];
  };
  for (int e = 0; e < me.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (std::size_t i = 0; i < np; ++i) {
      const std::size_t pos = off + i;
      for (int c = 0; c < 3; ++c) {
        const std::size_t gc = std::size_t((*num[c])[pos]);
        for (int q = 0; q < 2; ++q) {
          A[q][c][i] = a[q][c].empty() ? 0.0 : ops.we[pos] * a[q][c][gc];
          G[q][c][i] = 0.0;
        }
      }
      b[0][i] = base.u[std::size_t(me.global_number_u[pos])];
      b[1][i] = base.v[std::size_t(me.global_number_v[pos])];
      b[2][i] = swirl ? base.w[std::size_t(me.global_number_w[pos])] : 0.0;
      const double r = me.geom.local_y[pos];
      rc[i] = r > kAxisTol ? 1.0 / r : 0.0;
      rho[i] = ops.radial.one_on_r_and_zero_axis_u[std::size_t(me.global_number_u[pos])];
    }
    // The part q's result c (its weighted adjoint x) transposed: the forward term is
    // -h [(U.grad) u'_c + (u'.grad) U_c] with h = 1 (convective) or 1/2 (skew-symmetric,
    // beside 1/2 div(U u'_c + u' U_c) with its d/dtheta and V/r terms), and the curvature
    // terms at full weight. d/dtheta of part q reads the other part o: s m rho p_o.
    for (int q = 0; q < 2; ++q) {
      const int o = 1 - q;
      const double sq = q == 0 ? -1.0 : 1.0;
      for (int c = 0; c < 3; ++c) {
        const std::vector<double>& x = A[q][c];
        const double h = skew ? -0.5 : -1.0;
        // Transport U d/dx + V d/dy of u'_c.
        for (std::size_t i = 0; i < np; ++i) {
          t0[i] = h * b[0][i] * x[i];
          t1[i] = h * b[1][i] * x[i];
        }
        d.dx.add_transposed(e, t0, G[q][c]);
        d.dy.add_transposed(e, t1, G[q][c]);
        for (std::size_t i = 0; i < np; ++i) {
          const std::size_t pos = off + i;
          const double hx = h * x[i];
          // W (1/r) d/dtheta u'_c, and (u'.grad) U_c.
          G[o][c][i] += hx * b[2][i] * sq * m * rho[i];
          G[q][0][i] += hx * bgrad(bx, c, pos);
          G[q][1][i] += hx * bgrad(by, c, pos);
        }
        if (skew) {
          // d/dx (U u'_c + u' U_c) + d/dy (V u'_c + v' U_c), the d/dtheta of (W u'_c +
          // w' U_c) and (V u'_c + v' U_c) / r.
          std::ranges::fill(t2, 0.0);
          std::ranges::fill(t3, 0.0);
          for (std::size_t i = 0; i < np; ++i) t0[i] = h * x[i];
          d.dx.add_transposed(e, t0, t2);
          d.dy.add_transposed(e, t0, t3);
          for (std::size_t i = 0; i < np; ++i) {
            const double hx = t0[i], bc = b[std::size_t(c)][i];
            G[q][c][i] += (b[0][i] * t2[i] + b[1][i] * t3[i]) + hx * b[1][i] * rc[i];
            G[q][0][i] += bc * t2[i];
            G[q][1][i] += bc * (t3[i] + hx * rc[i]);
            G[o][c][i] += hx * sq * m * rho[i] * b[2][i];
            G[o][2][i] += hx * sq * m * rho[i] * bc;
          }
        }
      }
      // The curvature terms: radial W w'/r twice (once from each product), azimuthal
      // -(W v' + V w')/r.
      for (std::size_t i = 0; i < np; ++i) {
        G[q][2][i] += rc[i] * (2.0 * b[2][i] * A[q][1][i] - b[1][i] * A[q][2][i]);
        G[q][1][i] -= rc[i] * b[2][i] * A[q][2][i];
      }
    }
    for (int q = 0; q < 2; ++q)
      for (int c = 0; c < 3; ++c) {
        if (g[q][c].empty()) continue;
        for (std::size_t i = 0; i < np; ++i) g[q][c][std::size_t((*num[c])[off + i])] += G[q][c][i];
      }
  }
  const std::vector<double>* inv[3] = {&sp.inv_mg_u, &sp.inv_mg_v, &sp.inv_mg_w};
  for (const auto& part : g)
    for (int c = 0; c < 3; ++c)
      for (std::size_t i = 0; i < part[c].size(); ++i) part[c][i] *= (*inv[c])[i];
}

}  // namespace dorun
