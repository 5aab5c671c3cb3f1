// SPDX-License-Identifier: GPL-2.0-or-later
// The substeps of one Fourier mode of an SE/Fourier step: the velocity-correction scheme
// [1] applied to mode k, whose out-of-plane derivative is i kappa_k (kappa_k = k 2 pi /
// span, or the azimuthal number of an axisymmetric run):
//   u*  = sum_q alpha_q u^{n-q} + dt (N(u) + forcing)                 explicit
//   (grad_k^2) p = (1/dt) div_k u*, dp/dn from the high-order condition  pressure [1]
//   u** = u* - dt grad_k p                                             correction
//   (-grad_k^2 + gamma0 rkv/dt) u^{n+1} = (rkv/dt) u**                 viscous
// with grad_k = (d/dx, d/dy, i kappa_k). Every elliptic solve is static condensation on the
// mode's factorisation made at init, real and imaginary parts as two real solves.
//
// Axisymmetric runs (x axial, y = r, the Fourier direction the azimuth) carry u*, v* and
// the scalar multiplied by r from the explicit substep on and w* from the correction on,
// the form the r-weighted operators take; v and w of a mode are coupled by the viscous
// terms and are solved as v + i w and v - i w with the operators of azimuthal numbers
// kappa + 1 and kappa - 1 ([2], sec. 2.3).
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
// [2] Blackburn, H. M. and Sherwin, S. J. 2004 Formulation of a Galerkin spectral
//     element-Fourier method for three-dimensional incompressible flows in cylindrical
//     geometries. J. Comput. Phys. 197, 759-778.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "config/config_data.hpp"
#include "core/console.hpp"
#include "core/run_state.hpp"
#include "core/thread_sharing.hpp"
#include "fourier/sef_step_internal.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/element_kernels.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/open_side_costs.hpp"
#include "timeint/open_side_fixed_point.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

namespace {

constexpr double kAxisEps = double(1e-11f);
const Complex kI(0.0, 1.0);

// x y as the compiler forms a complex product, (xr yr - xi yi, xr yi + xi yr), without
// its recovery of infinite parts from a NaN result (Annex G of C99), which made the
// products of i kappa in the per-node loops calls into the runtime library: the same
// bits for every finite value.
Complex times(const Complex& x, const Complex& y) {
  return Complex(x.real() * y.real() - x.imag() * y.imag(),
                 x.real() * y.imag() + x.imag() * y.real());
}

// The end of the given entries nmh .. nbndry_glbl - 1 of a system's column of n entries.
std::size_t given_end(const StatCondSizes& sizes, std::size_t n) {
  return std::min(n, std::size_t(std::max(sizes.nbndry_glbl, 0)));
}

void size(std::vector<Complex>& v, int n) {
  v.resize(std::size_t(std::max(n, 0)));
}

void atomic_add(double& acc, double d) {
#pragma omp atomic update
  acc += d;
}

// A phase's share of the step's wall clock: its duration over the threads of the loop.
double phase_time_share() {
  return omp_in_parallel() ? 1.0 / double(omp_get_num_threads()) : 1.0;
}

// Explicit right-hand side of one component: advection (or zero), then the filter.
void explicit_rhs(const RunState& state, const ModeArray& f, int k, std::vector<Complex>& adv) {
  if (state.advection_on) {
    std::copy_n(f.col(k), adv.size(), adv.begin());
  } else {
    std::fill(adv.begin(), adv.end(), Complex(0.0, 0.0));
  }
}

// Whether mode k's advection terms are ramped down near the axis.
bool ramp_filter_applies(const RunState& state, SeFourier& sef, int k) {
  return state.axisymmetric && k >= 2 && sef.filter_dist > 0.0;
}

void ramp_filter(const RunState& state, SeFourier& sef, int k, std::span<const double> radius,
                 std::vector<Complex>& adv) {
  if (!ramp_filter_applies(state, sef, k)) return;
  const double d = sef.filter_dist;
  for (std::size_t i = 0; i < adv.size(); ++i)
    if (d > radius[i]) adv[i] *= radius[i] / d;
}

// out = ((a0 x2 + a1 x1) + a2 x0) + dt f over n values (the parts of complex ones).
DORUN_AVX2_CLONES void weighted_levels(std::size_t n, double a0, const double* x2, double a1,
                                       const double* x1, double a2, const double* x0, double dt,
                                       const double* f, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = ((a0 * x2[i] + a1 * x1[i]) + a2 * x0[i]) + dt * f[i];
}

// The complex sums part by part: a real times a complex value scales both parts, and
// complex sums add them, so these are the operations of the complex expression.
void intermediate(const ModeLevels& lev, int k, int order, double dt, const Complex* adv,
                  std::vector<Complex>& gi) {
  auto parts = [](const Complex* c) { return reinterpret_cast<const double*>(c); };
  weighted_levels(2 * gi.size(), kTialpha0[order], parts(lev.g[2].col(k)), kTialpha1[order],
                  parts(lev.g[1].col(k)), kTialpha2[order], parts(lev.g[0].col(k)), dt, parts(adv),
                  reinterpret_cast<double*>(gi.data()));
}

// Whether mode k's explicit right-hand sides of u, v and w are the nonlinear terms as they
// stand (no forcing, filter, frame or buoyancy term changes them), so that the substep
// may read them in place instead of copying them first.
bool plain_velocity_rhs(const SefStepCall& c, int k) {
  const RunState& st = c.state;
  return st.advection_on && k != 0 && !ramp_filter_applies(c.state, c.sef, k) &&
         !(st.axisymmetric && st.axirotate_active) && !(st.bouss_active && st.scalar_active);
}

// Mode k's explicit right-hand sides of u, v and w when some term changes the nonlinear
// ones: copied into the mode's own vectors and changed there.
void forced_velocity_rhs(SefStepCall& c, int k, SefModeWork& w) {
  const RunState& st = c.state;
  const SeFourier& sef = c.sef;
  const MeshData& m = c.mesh_ops.mesh;
  const RadialArrays& ra = c.mesh_ops.ops.radial;
  // Sized here, not with the rest of a thread's work: most threads never take a mode
  // whose right-hand sides are copied, and need no storage for them.
  size(w.adv_u, m.nglobal_u);
  size(w.adv_v, m.nglobal_v);
  size(w.adv_w, m.nglobal_w);
  w.rhs_u = w.adv_u.data();
  w.rhs_v = w.adv_v.data();
  w.rhs_w = w.adv_w.data();
  explicit_rhs(c.state, c.fu, k, w.adv_u);
  explicit_rhs(c.state, c.fv, k, w.adv_v);
  explicit_rhs(c.state, c.fw, k, w.adv_w);
  if (k == 0) {
    for (Complex& a : w.adv_u) a += st.pgrad_x;
    for (Complex& a : w.adv_v) a += st.pgrad_y;
    for (Complex& a : w.adv_w) a += st.pgrad_z;
  }
  ramp_filter(c.state, c.sef, k, ra.radius_u, w.adv_u);
  ramp_filter(c.state, c.sef, k, ra.radius_v, w.adv_v);
  ramp_filter(c.state, c.sef, k, ra.radius_w, w.adv_w);
  if (k == 0 && st.movref_active) {
    for (Complex& a : w.adv_u) a -= c.movref_dudt[0];
    for (Complex& a : w.adv_v) a -= c.movref_dudt[1];
    for (Complex& a : w.adv_w) a -= c.movref_dudt[2];
  }
  const IndxMaps& ix = m.var_bmaps.indx;
  if (st.axisymmetric && st.axirotate_active) {
    const double two_omega = 2.0 * st.axirotate_omega;
    const Complex* w3 = sef.w.g[3].col(k);
    const Complex* v3 = sef.v.g[3].col(k);
    for (int i = 0; i < m.nglobal_v; ++i)
      w.adv_v[i] += two_omega * w3[ix.indx_x_to_w[ix.indx_v_to_x[i]]];
    for (int j = 0; j < m.nglobal_w; ++j)
      w.adv_w[j] -= two_omega * v3[ix.indx_x_to_v[ix.indx_w_to_x[j]]];
  }
  if (st.bouss_active && st.scalar_active) {
    const double cb = st.bouss_sign * st.bouss_coeff;
    const Complex* s3 = sef.s.g[3].col(k);
    const int nbu = m.var_bmaps.u.nbndry, nbs = m.var_bmaps.s.nbndry;
    for (int i = 0; i < nbu; ++i) w.adv_u[i] += cb * s3[ix.indx_u_to_s[i]];
    for (int q = 0; q < m.niperel * m.nelem; ++q) w.adv_u[nbu + q] += cb * s3[nbs + q];
  }
}

void explicit_substep(SefStepCall& c, int k, SefModeWork& w) {
  const RunState& st = c.state;
  const SeFourier& sef = c.sef;
  if (plain_velocity_rhs(c, k)) {
    w.rhs_u = c.fu.col(k);
    w.rhs_v = c.fv.col(k);
    w.rhs_w = c.fw.col(k);
  } else {
    forced_velocity_rhs(c, k, w);
  }
  const int o = c.order;
  intermediate(sef.u, k, o, st.dt, w.rhs_u, w.ugi);
  intermediate(sef.v, k, o, st.dt, w.rhs_v, w.vgi);
  intermediate(sef.w, k, o, st.dt, w.rhs_w, w.wgi);
}

void explicit_rest(SefStepCall& c, int k, SefModeWork& w) {
  const RunState& st = c.state;
  const RadialArrays& ra = c.mesh_ops.ops.radial;
  if (st.axisymmetric) {
    for (std::size_t i = 0; i < w.ugi.size(); ++i) w.ugi[i] *= ra.radius_u[i];
    for (std::size_t i = 0; i < w.vgi.size(); ++i) w.vgi[i] *= ra.radius_v[i];
  }
  if (!st.scalar_active) return;
  explicit_rhs(c.state, c.fs, k, w.adv_s);
  ramp_filter(c.state, c.sef, k, ra.radius_s, w.adv_s);
  intermediate(c.sef.s, k, c.order_s, st.dt, w.adv_s.data(), w.sgi);
  if (st.axisymmetric)
    for (std::size_t i = 0; i < w.sgi.size(); ++i) w.sgi[i] *= ra.radius_s[i];
}

// Gathers values of a global complex vector into an element vector.
void gather(std::span<const int> gnum, std::size_t e0, const std::vector<Complex>& g,
            std::vector<Complex>& el) {
  for (std::size_t i = 0; i < el.size(); ++i) el[i] = g[gnum[e0 + i]];
}

// The pressure right-hand side goes straight into the real and imaginary parts (re, im) of
// its solve column; a complex entry's sums are those of its parts.
void pressure_rhs(SefStepCall& c, int k, SefModeWork& w, double* re, double* im) {
  const MeshData& m = c.mesh_ops.mesh;
  const Operators& ops = c.mesh_ops.ops;
  const double kappa = ops.elem.sef_z_omegas[std::size_t(k)], dt = c.state.dt;
  const Complex ik(0.0, kappa);
  std::fill(re, re + m.nglobal_p, 0.0);
  std::fill(im, im + m.nglobal_p, 0.0);
  auto& a = w.el[0];
  auto& b = w.el[1];
  auto& dx = w.el[2];
  auto& dy = w.el[3];
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t e0 = std::size_t(e) * m.nperel;
    gather(m.global_number_u, e0, w.ugi, a);
    gather(m.global_number_v, e0, w.vgi, b);
    ddx_cmplx(ops.derivs, e, a, dx);
    ddy_cmplx(ops.derivs, e, b, dy);
    for (int j = 0; j < m.nperel; ++j) {
      const Complex div = (dx[j] + dy[j]) + times(ik, w.wgi[m.global_number_w[e0 + j]]);
      const Complex t = div * ops.we[e0 + j] / dt;
      const std::size_t g = std::size_t(m.global_number_p[e0 + j]);
      re[g] -= t.real();
      im[g] -= t.imag();
    }
  }
}

// The high-order pressure condition: n . (explicit rhs - nu curl curl u~ - du/dt).
void pressure_high_order(SefStepCall& c, int k, SefModeWork& w, double* re, double* im,
                         std::span<Complex> lsol_x, std::span<Complex> lsol_y) {
  const RunState& st = c.state;
  const MeshData& m = c.mesh_ops.mesh;
  const Operators& ops = c.mesh_ops.ops;
  const SeFourier& sef = c.sef;
  const RadialArrays& ra = ops.radial;
  const bool axi = st.axisymmetric;
  const double kappa = ops.elem.sef_z_omegas[std::size_t(k)], k2 = kappa * kappa;
  const Complex ik(0.0, kappa);
  // du/dt at the step's order; the viscous term extrapolated as in the base flow's
  // condition (viscous_extrapolation_order).
  const int o = c.order, om1 = viscous_extrapolation_order(o, st.ti_order);
  const double b0 = kTibeta0[om1], b1 = kTibeta1[om1];
  // lsol_x and lsol_y are read at the entries of the listed side elements alone, each of
  // which the loop below writes whole, so nothing else of them is cleared.
  auto& us = w.el[0];
  auto& vs = w.el[1];
  auto& ws = w.el[2];
  auto& vort = w.el[3];
  auto& t1 = w.el[4];
  auto& dox = w.el[5];
  auto& doy = w.el[6];
  auto& dwx = w.el[7];
  // In the passes of a start's first steps, the last pass's level c.viscous_level.
  auto extrap = [&](const ModeLevels& lev, int f, std::span<const int> gnum, std::size_t e0,
                    std::vector<Complex>& out) {
    if (c.viscous_level) {
      const Complex* g = (*c.viscous_level)[std::size_t(f)].col(k);
      for (std::size_t j = 0; j < out.size(); ++j) out[j] = g[gnum[e0 + j]];
      return;
    }
    const Complex* g2 = lev.g[2].col(k);
    const Complex* g1 = lev.g[1].col(k);
    for (std::size_t j = 0; j < out.size(); ++j)
      out[j] = b0 * g2[gnum[e0 + j]] + b1 * g1[gnum[e0 + j]];
  };
  const BcList& l = c.mesh_ops.bc_lists.kind(kBcPbc);
  // The viscous term is needed on the elements with boundary sides through listed nodes.
  for (int e : l.side_elems) {
    const std::size_t e0 = std::size_t(e) * m.nperel;
    extrap(sef.u, 0, m.global_number_u, e0, us);
    extrap(sef.v, 1, m.global_number_v, e0, vs);
    extrap(sef.w, 2, m.global_number_w, e0, ws);
    ddx_cmplx(ops.derivs, e, vs, vort);
    ddy_cmplx(ops.derivs, e, us, t1);
    for (int j = 0; j < m.nperel; ++j) vort[j] -= t1[j];
    grad_cmplx(ops.derivs, e, vort, dox, doy);
    grad_cmplx(ops.derivs, e, ws, dwx, t1);  // t1: dw/dy
    for (int j = 0; j < m.nperel; ++j) {
      const std::size_t l = e0 + j;
      if (!axi) {
        lsol_x[l] = -((doy[j] + times(ik, dwx[j])) + k2 * us[j]) / st.rkv;
        lsol_y[l] = -((k2 * vs[j] + times(ik, t1[j])) - dox[j]) / st.rkv;
      } else {
        const double ru = ra.radius_u[m.global_number_u[l]];
        const double rv = ra.radius_v[m.global_number_v[l]];
        lsol_x[l] =
            -(((vort[j] + ru * doy[j]) + times(ik, dwx[j])) + us[j] * k2 / (ru + kAxisEps)) /
            st.rkv;
        lsol_y[l] = -((-rv * dox[j] + times(ik, ws[j] / (rv + kAxisEps) + t1[j])) +
                      vs[j] * k2 / (rv + kAxisEps)) /
                    st.rkv;
      }
    }
  }
  // The boundary's acceleration: in a step of lower order than the run's, the backward
  // difference of the step's order through the new boundary values (which the newest
  // level holds from the step's start while the viscous substep runs) and the levels' at
  // their own times, as in the base flow's pressure condition (timeint/ti_pressure.cpp);
  // else, and where the component is solved for, the levels' polynomial.
  const double d0 = kTidelta0[o], d1 = kTidelta1[o], d2 = kTidelta2[o];
  const double g0 = kTigamma0[o], a0 = kTialpha0[o], a1 = kTialpha1[o], a2 = kTialpha2[o];
  const bool given_new = o < std::clamp(st.ti_order, 1, 3) && st.diffusion_on;
  // Formed part by part (the bits of the complex expressions): as complex values the
  // compiler packs the parts through the stack, a stall at every node of the list.
  auto ddt = [&](const ModeLevels& lev, const VarNumbering& num, int a) {
    const double* n2 = reinterpret_cast<const double*>(lev.g[2].col(k) + a);
    const double* n1 = reinterpret_cast<const double*>(lev.g[1].col(k) + a);
    const double* n0 = reinterpret_cast<const double*>(lev.g[0].col(k) + a);
    if (given_new && a >= num.nhomog && a < num.nbndry) {
      const double* n3 = reinterpret_cast<const double*>(lev.g[3].col(k) + a);
      return Complex(g0 * n3[0] - ((a0 * n2[0] + a1 * n1[0]) + a2 * n0[0]),
                     g0 * n3[1] - ((a0 * n2[1] + a1 * n1[1]) + a2 * n0[1]));
    }
    return Complex((d0 * n2[0] + d1 * n1[0]) + d2 * n0[0], (d0 * n2[1] + d1 * n1[1]) + d2 * n0[1]);
  };
  const int nhomog_axis_p = m.var_bmaps.p.nhomog_axis;
  const BcListView lv(l);
  const std::span<const Complex> lx(lsol_x), ly(lsol_y);
  for (int i = 0; i < l.n; ++i) {
    const int el = l.indx_el[i];
    const int ip = m.global_number_p[el], a = m.global_number_u[el], b = m.global_number_v[el];
    Complex bx, by;
    if (!axi) {
      bx = w.rhs_u[a] - ddt(sef.u, m.var_bmaps.u, a) / st.dt;
      by = w.rhs_v[b] - ddt(sef.v, m.var_bmaps.v, b) / st.dt;
    } else {
      if (ip >= nhomog_axis_p) continue;
      const double rau = ra.radius_u[a], rbv = ra.radius_v[b];
      bx = rau * w.rhs_u[a] - (rau * ddt(sef.u, m.var_bmaps.u, a)) / st.dt;
      by = rbv * w.rhs_v[b] - (rbv * ddt(sef.v, m.var_bmaps.v, b)) / st.dt;
    }
    // The viscous term of each element over its own boundary sides through the node.
    const Complex v =
        ((Complex(re[ip], im[ip]) + l.nml_x[i] * bx) + l.nml_y[i] * by) + lv.side_flux(i, lx, ly);
    re[ip] = v.real();
    im[ip] = v.imag();
  }
}

// The complex columns of one operator of mode k are solved together: the real and the
// imaginary part of each is a real column of one condensed solve, so every element block
// and the boundary factor are read once for all of them (the solve is bound by that
// traffic). Column j's real part sits at 2j n, its imaginary part at (2j + 1) n. Each
// column is solved in place: its right-hand side is put first, rhs(i) giving entry i
// (formed as it is put, without a pass of its own), then over it the prescribed entries
// of the solution, those the solve reads (the given values nmh .. nbndry_glbl - 1 of the
// column's system, where the right-hand side has no effect); the solve writes all others.
// Column j's storage in a batch of ncols, its real part (the imaginary part follows at n);
// the first column of a batch sizes the storage for all of them.
double* column_rhs(SefModeWork& w, int j, int ncols, std::size_t n) {
  if (j == 0) grow_exactly(w.cols, std::size_t(ncols) * n);
  return w.reals() + std::size_t(2 * j) * n;
}

// The given entries of the solution over column j's right-hand side.
void put_given(SefModeWork& w, int j, std::size_t n, const Complex* soln,
               const StatCondSizes& sizes) {
  double* sr = w.reals() + std::size_t(2 * j) * n;
  const std::size_t lo = std::size_t(std::max(sizes.nmh, 0));
  const std::size_t hi = given_end(sizes, n);
  for (std::size_t i = lo; i < hi; ++i) {
    sr[i] = soln[i].real();
    sr[n + i] = soln[i].imag();
  }
}

template <class Rhs>
void put_column(SefModeWork& w, int j, int ncols, std::size_t n, Rhs&& rhs, const Complex* soln,
                const StatCondSizes& sizes) {
  double* rr = column_rhs(w, j, ncols, n);
  for (std::size_t i = 0; i < n; ++i) {
    const Complex r = rhs(i);
    rr[i] = r.real();
    rr[n + i] = r.imag();
  }
  put_given(w, j, n, soln, sizes);
}

void take_column(SefModeWork& w, int j, std::size_t n, Complex* soln) {
  const double* sr = w.reals() + std::size_t(2 * j) * n;
  for (std::size_t i = 0; i < n; ++i) soln[i] = Complex(sr[i], sr[n + i]);
}

void solve_columns(SefStepCall& c, int var, int k, int ncols, double& timer, SefModeWork& w) {
  CondensedSystem& cs = c.sys[var][std::size_t(k)];
  const std::size_t n = std::size_t(std::max(cs.sizes.nglbl, 0));
  std::array<std::span<const double>, 2 * kMaxSolveColumns> rhs;
  std::array<std::span<double>, 2 * kMaxSolveColumns> soln;
  for (int q = 0; q < 2 * ncols; ++q) {
    soln[q] = std::span<double>(w.reals() + std::size_t(q) * n, n);
    rhs[q] = soln[q];
  }
  stat_cond_real_columns(std::span(rhs.data(), std::size_t(2 * ncols)),
                         std::span(soln.data(), std::size_t(2 * ncols)), cs.sizes, *cs.handle,
                         *cs.ahd, cs.blocks, cs.loc_bmap, timer, false, w.sc);
}

// What a solve of a step of lower order than the mode operators' needs of one complex
// column: the inverse mass and the node radius (none in planar runs) of its numbering and
// the coefficient of its mass-weighted intermediate field.
struct ShiftColumn {
  std::span<const double> inv_mg, radius;
  double coef = 0.0;
};

// The columns put (right-hand sides with the given entries over them) are solved; where
// the step's operator differs from the mode operator, the difference is then iterated on
// the right-hand side: each pass adds coef M d R s to the first right-hand side, kept
// before the first solve, and solves again (numerics/shifted_solve.hpp). The given entries
// stay as they were put.
void solve_shifted(SefStepCall& c, int var, int k, const HelmholtzShift* shift,
                   std::span<const ShiftColumn> cols, double& timer, SefModeWork& w) {
  const StatCondSizes& sizes = c.sys[var][std::size_t(k)].sizes;
  const std::size_t n = std::size_t(std::max(sizes.nglbl, 0));
  const std::size_t nreal = 2 * cols.size();
  const bool shifted = shift && !shift->none();
  if (shifted) w.part_rhs0.assign(w.reals(), w.reals() + nreal * n);
  solve_columns(c, var, k, int(cols.size()), timer, w);
  if (!shifted) return;
  const std::size_t lo = std::size_t(std::max(sizes.nmh, 0)), hi = given_end(sizes, n);
  std::array<std::span<double>, 2 * kMaxSolveColumns> soln;
  for (std::size_t q = 0; q < nreal; ++q) soln[q] = std::span(w.reals() + q * n, n);
  shifted_solve(
      shift->op, std::span<const std::span<double>>(soln.data(), nreal),
      [&] {
        for (std::size_t q = 0; q < nreal; ++q) {
          const ShiftColumn& col = cols[q / 2];
          const double* r0 = w.part_rhs0.data() + q * n;
          double* r = soln[q].data();
          const bool axi = !col.radius.empty();
          const auto put = [&](std::size_t i) {
            r[i] = r0[i] +
                   (col.coef / col.inv_mg[i]) * (shift->d * ((axi ? col.radius[i] : 1.0) * r[i]));
          };
          for (std::size_t i = 0; i < lo; ++i) put(i);
          for (std::size_t i = hi; i < n; ++i) put(i);
        }
        solve_columns(c, var, k, int(cols.size()), timer, w);
      },
      w.shift);
}

// One complex column: rhs into soln (whose Dirichlet entries are given); a viscous solve
// names its column's shift.
void solve(SefStepCall& c, int var, int k, const std::vector<Complex>& rhs, std::span<Complex> soln,
           double& timer, SefModeWork& w, const HelmholtzShift* shift = nullptr,
           const ShiftColumn* col = nullptr) {
  const StatCondSizes& sizes = c.sys[var][std::size_t(k)].sizes;
  const std::size_t n = std::size_t(std::max(sizes.nglbl, 0));
  put_column(
      w, 0, 1, n, [&](std::size_t i) { return rhs[i]; }, soln.data(), sizes);
  const ShiftColumn plain;
  solve_shifted(c, var, k, shift, std::span(col ? col : &plain, 1), timer, w);
  take_column(w, 0, n, soln.data());
}

// The node radius of a numbering's unknowns in axisymmetric runs, none in planar ones.
std::span<const double> radius_of(const RunState& state, const std::vector<double>& r) {
  return state.axisymmetric ? std::span<const double>(r) : std::span<const double>();
}

// Zeroes the axis entries nmh .. nhomog - 1 that the mode's operator holds fixed.
void zero_axis(std::span<Complex> col, int nmh, int nhomog) {
  for (int j = nmh; j < nhomog; ++j) col[j] = 0.0;
}

void pressure_substep(SefStepCall& c, int k, SefModeWork& w) {
  const MeshData& m = c.mesh_ops.mesh;
  const Operators& ops = c.mesh_ops.ops;
  const RunState& st = c.state;
  const RadialArrays& ra = ops.radial;
  std::span<Complex> pf = c.sef.pf.column(k);
  if (!st.pressure_on) {
    if (st.axisymmetric && st.diffusion_on)
      for (std::size_t n = 0; n < w.wgi.size(); ++n) w.wgi[n] *= ra.radius_w[n];
    std::fill(pf.begin(), pf.end(), Complex(0.0, 0.0));
    return;
  }
  if (open_sides_on(c)) sef_open_side_hold(c, k, w);
  const CondensedSystem& ps = c.sys[kVarP][std::size_t(k)];
  const std::size_t np = std::size_t(std::max(ps.sizes.nglbl, 0));
  // The solve column's storage holds all of the substep's vectors, none of which is read
  // after the viscous solves begin: the pressure column with the pressure condition's
  // viscous terms beside it (element-local, one entry per element node), then the
  // pressure gradient's three parts.
  const auto count = [](int n) { return std::size_t(std::max(n, 0)); };
  const std::size_t nel = st.high_order_pbc ? count(int(m.nelemental)) : 0;
  const std::size_t nu = count(m.nglobal_u), nv = count(m.nglobal_v), nw = count(m.nglobal_w);
  grow_exactly(w.cols, std::max(np + 2 * nel, nu + nv + nw));
  double* pr = column_rhs(w, 0, 1, np);
  pressure_rhs(c, k, w, pr, pr + np);
  if (st.high_order_pbc)
    pressure_high_order(c, k, w, pr, pr + np, std::span(w.cols.data() + np, nel),
                        std::span(w.cols.data() + np + nel, nel));
  zero_axis(pf, ps.sizes.nmh, m.var_bmaps.p.nhomog);
  put_given(w, 0, np, pf.data(), ps.sizes);
  solve_columns(c, kVarP, k, 1, c.timers.time_solve_press, w);
  take_column(w, 0, np, pf.data());
  // Gradient as the mass-weighted mean of the element gradients.
  const std::span<Complex> pfx(w.cols.data(), nu), pfy(w.cols.data() + nu, nv),
      pfz(w.cols.data() + nu + nv, nw);
  const double kappa = ops.elem.sef_z_omegas[std::size_t(k)];
  const Complex ik(0.0, kappa);
  for (const std::span<Complex> g : {pfx, pfy, pfz})
    std::fill(g.begin(), g.end(), Complex(0.0, 0.0));
  auto& pl = w.el[0];
  auto& dx = w.el[1];
  auto& dy = w.el[2];
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t e0 = std::size_t(e) * m.nperel;
    for (int j = 0; j < m.nperel; ++j) pl[j] = pf[m.global_number_p[e0 + j]];
    grad_cmplx(ops.derivs, e, pl, dx, dy);
    for (int j = 0; j < m.nperel; ++j) {
      const double we = ops.we[e0 + j];
      pfx[m.global_number_u[e0 + j]] += dx[j] * we;
      pfy[m.global_number_v[e0 + j]] += dy[j] * we;
      pfz[m.global_number_w[e0 + j]] += times(ik * we, pl[j]);
    }
  }
  const SolverPrep& sp = c.mesh_ops.solver;
  const double dt = st.dt;
  for (int n = 0; n < m.nglobal_u; ++n) {
    const Complex g = pfx[n] * sp.inv_mg_u[n];
    w.ugi[n] -= st.axisymmetric ? dt * ra.radius_u[n] * g : dt * g;
  }
  for (int n = 0; n < m.nglobal_v; ++n) {
    const Complex g = pfy[n] * sp.inv_mg_v[n];
    w.vgi[n] -= st.axisymmetric ? dt * ra.radius_v[n] * g : dt * g;
  }
  for (int n = 0; n < m.nglobal_w; ++n) {
    const Complex g = pfz[n] * sp.inv_mg_w[n];
    w.wgi[n] = st.axisymmetric ? ra.radius_w[n] * w.wgi[n] - dt * g : w.wgi[n] - dt * g;
  }
}

// add(unknown, integral) for every free unknown that a Neumann side of velocity component
// f (0 u, 1 v, 2 w) reaches, with mode k's boundary integral of its prescribed gradient.
template <class Add>
void neumann_modes(const SefStepCall& c, int f, int k, Add&& add) {
  const SefNeumannModes& n = c.neumann[std::size_t(f)];
  for (std::size_t s = 0; s < n.unknown.size(); ++s) add(n.unknown[s], n.at(s, k));
}

// The weighted right-hand side of one velocity component into column j of a batch of ncols, its
// target column's axis entries cleared first; the prescribed normal gradient's integrals
// at the unknowns the solve frees.
void velocity_column(SefStepCall& c, int var, int k, int j, int ncols,
                     const std::vector<Complex>& gi, std::span<const double> inv_mg, int nhomog,
                     ModeArray& g3, SefModeWork& w) {
  std::span<Complex> col = g3.column(k);
  const StatCondSizes& sizes = c.sys[var][std::size_t(k)].sizes;
  zero_axis(col, sizes.nmh, nhomog);
  const double f = c.state.rkv / c.state.dt;
  const std::size_t n = gi.size();
  put_column(
      w, j, ncols, n, [&](std::size_t i) { return gi[i] * (f / inv_mg[i]); }, col.data(), sizes);
  double* re = w.reals() + std::size_t(2 * j) * n;
  const auto add = [&](int g, Complex v) {
    if (g >= sizes.nmh) return;
    re[g] += v.real();
    re[n + std::size_t(g)] += v.imag();
  };
  neumann_modes(c, var - kVarU, k, add);
  // An open side's normal gradient gains (q - d) n: the in-plane components' fluxes.
  if (!open_sides_on(c) || var == kVarW) return;
  const MeshData& m = c.mesh_ops.mesh;
  c.open.sides->flux<Complex>(var == kVarU ? 0 : 1, w.open_qd,
                              var == kVarU ? m.global_number_u : m.global_number_v,
                              radius_of(c.state, m.geom.local_y), add);
}

void velocity_solve(SefStepCall& c, int var, int k, const std::vector<Complex>& gi,
                    std::span<const double> inv_mg, std::span<const double> radius, int nhomog,
                    ModeArray& g3, SefModeWork& w) {
  velocity_column(c, var, k, 0, 1, gi, inv_mg, nhomog, g3, w);
  const ShiftColumn col{inv_mg, radius, c.state.rkv / c.state.dt};
  solve_shifted(c, var, k, &c.shift, std::span(&col, 1), c.timers.time_solve_diff, w);
  take_column(w, 0, gi.size(), g3.col(k));
}

// True when v and w of mode k are solved with u's operator and numbering (the components
// of a plain run with the same conditions), so the three are one solve of three columns.
bool velocity_shares_system(const SefStepCall& c, int k) {
  const CondensedSystem& u = c.sys[kVarU][std::size_t(k)];
  for (int var : {kVarV, kVarW}) {
    if (c.sys[var].size() <= std::size_t(k)) return false;
    const CondensedSystem& o = c.sys[var][std::size_t(k)];
    if (o.handle != u.handle || o.loc_bmap.data() != u.loc_bmap.data() ||
        o.sizes.nglbl != u.sizes.nglbl || o.sizes.nbndry_glbl != u.sizes.nbndry_glbl ||
        o.sizes.nmh != u.sizes.nmh || o.sizes.nmd != u.sizes.nmd)
      return false;
  }
  return true;
}

// v + i w and v - i w, each with its own mode operator (azimuthal numbers kappa +- 1).
void coupled_vw_solve(SefStepCall& c, int k, const std::vector<Complex>& vgi,
                      const std::vector<Complex>& wgi, SefModeWork& w) {
  const MeshData& m = c.mesh_ops.mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  SeFourier& sef = c.sef;
  Complex* v3 = sef.v.g[3].col(k);
  Complex* w3 = sef.w.g[3].col(k);
  size(w.vt, m.nglobal_v);
  size(w.wt, m.nglobal_w);
  size(w.vt_out, m.nglobal_v);
  size(w.wt_out, m.nglobal_w);
  for (int j = 0; j < m.nglobal_x; ++j) {
    const int p = ix.indx_x_to_v[j], q = ix.indx_x_to_w[j];
    w.vt[p] = vgi[p] + times(kI, wgi[q]);
    w.wt[q] = vgi[p] - times(kI, wgi[q]);
    w.vt_out[p] = v3[p] + times(kI, w3[q]);
    w.wt_out[q] = v3[p] - times(kI, w3[q]);
  }
  const double f = c.state.rkv / c.state.dt;
  const SolverPrep& sp = c.mesh_ops.solver;
  const RadialArrays& ra = c.mesh_ops.ops.radial;
  double& timer = c.timers.time_solve_diff;
  // The prescribed normal gradients of v + i w and v - i w, g_v + i g_w and g_v - i g_w,
  // into w.rhs in the numbering of v (to_v) or of w (to_w); what lands on an unknown the
  // solve holds is overwritten by the held value.
  const auto neumann = [&](bool to_v) {
    const auto v_at = [&](int p) { return to_v ? p : ix.indx_x_to_w[ix.indx_v_to_x[p]]; };
    const auto w_at = [&](int q) { return to_v ? ix.indx_x_to_v[ix.indx_w_to_x[q]] : q; };
    const Complex i_sign(0.0, to_v ? 1.0 : -1.0);
    neumann_modes(c, 1, k, [&](int p, Complex g) { w.rhs[std::size_t(v_at(p))] += g; });
    neumann_modes(c, 2, k,
                  [&](int q, Complex g) { w.rhs[std::size_t(w_at(q))] += times(i_sign, g); });
    // An open side's flux (q - d) n is v's alone: its normal has no azimuthal part.
    if (!open_sides_on(c)) return;
    c.open.sides->flux<Complex>(1, w.open_qd, m.global_number_v, radius_of(c.state, m.geom.local_y),
                                [&](int p, Complex x) { w.rhs[std::size_t(v_at(p))] += x; });
  };
  zero_axis(w.vt_out, c.sys[kVarV][std::size_t(k)].sizes.nmh, m.var_bmaps.v.nhomog);
  size(w.rhs, m.nglobal_v);
  for (int n = 0; n < m.nglobal_v; ++n) w.rhs[n] = w.vt[n] * (f / sp.inv_mg_v[n]);
  neumann(true);
  const ShiftColumn vcol{sp.inv_mg_v, radius_of(c.state, ra.radius_v), f};
  solve(c, kVarV, k, w.rhs, w.vt_out, timer, w, &c.shift, &vcol);
  zero_axis(w.wt_out, c.sys[kVarW][std::size_t(k)].sizes.nmh, m.var_bmaps.w.nhomog);
  size(w.rhs, m.nglobal_w);
  for (int n = 0; n < m.nglobal_w; ++n) w.rhs[n] = w.wt[n] * (f / sp.inv_mg_w[n]);
  neumann(false);
  const ShiftColumn wcol{sp.inv_mg_w, radius_of(c.state, ra.radius_w), f};
  solve(c, kVarW, k, w.rhs, w.wt_out, timer, w, &c.shift, &wcol);
  for (int j = 0; j < m.nglobal_x; ++j) {
    const int p = ix.indx_x_to_v[j], q = ix.indx_x_to_w[j];
    v3[p] = 0.5 * (w.vt_out[p] + w.wt_out[q]);
    w3[q] = times(0.5 * kI, w.wt_out[q] - w.vt_out[p]);
  }
}

// The intermediate fields the viscous substep of a mode reads.
struct Intermediates {
  const std::vector<Complex>&u, &v, &w, &s;
};

// u, v and w on u's operator as one solve of six real columns.
void shared_velocity_solve(SefStepCall& c, int k, const Intermediates& gi, SefModeWork& w) {
  const MeshData& m = c.mesh_ops.mesh;
  const SolverPrep& sp = c.mesh_ops.solver;
  SeFourier& sef = c.sef;
  velocity_column(c, kVarU, k, 0, 3, gi.u, sp.inv_mg_u, m.var_bmaps.u.nhomog, sef.u.g[3], w);
  velocity_column(c, kVarV, k, 1, 3, gi.v, sp.inv_mg_v, m.var_bmaps.v.nhomog, sef.v.g[3], w);
  velocity_column(c, kVarW, k, 2, 3, gi.w, sp.inv_mg_w, m.var_bmaps.w.nhomog, sef.w.g[3], w);
  const double f = c.state.rkv / c.state.dt;
  const RadialArrays& ra = c.mesh_ops.ops.radial;
  const ShiftColumn cols[3] = {{sp.inv_mg_u, radius_of(c.state, ra.radius_u), f},
                               {sp.inv_mg_v, radius_of(c.state, ra.radius_v), f},
                               {sp.inv_mg_w, radius_of(c.state, ra.radius_w), f}};
  solve_shifted(c, kVarU, k, &c.shift, cols, c.timers.time_solve_diff, w);
  take_column(w, 0, gi.u.size(), sef.u.g[3].col(k));
  take_column(w, 1, gi.v.size(), sef.v.g[3].col(k));
  take_column(w, 2, gi.w.size(), sef.w.g[3].col(k));
}

void scalar_solve(SefStepCall& c, int k, const std::vector<Complex>& sgi, SefModeWork& w) {
  const RunState& st = c.state;
  const MeshData& m = c.mesh_ops.mesh;
  const SolverPrep& sp = c.mesh_ops.solver;
  std::span<Complex> col = c.sef.s.g[3].column(k);
  zero_axis(col, c.sys[kVarS][std::size_t(k)].sizes.nmh, m.var_bmaps.s.nhomog);
  size(w.rhs, m.nglobal_s);
  const double sd = c.cfg.scalar_diff;
  for (int j = 0; j < m.nglobal_s; ++j) w.rhs[j] = sgi[j] / ((sd * st.dt) * sp.inv_mg_s[j]);
  const ShiftColumn shift_col{sp.inv_mg_s, radius_of(c.state, c.mesh_ops.ops.radial.radius_s),
                              1.0 / (sd * st.dt)};
  solve(c, kVarS, k, w.rhs, col, c.timers.time_solve_diff, w, &c.shift_s, &shift_col);
}

// The solves of a mode's viscous substep, each writing only its own fields' columns.
enum class ViscousPiece { uvw, u, v, w, vw, s };

// The pieces of mode k's viscous substep, in the serial substep's order; u, v and w on
// one operator are one piece unless `apart` (then each is one, with the same bits).
int viscous_pieces(const SefStepCall& c, int k, std::array<ViscousPiece, 4>& pieces,
                   bool apart = false) {
  const RunState& st = c.state;
  int n = 0;
  // At azimuthal number 0 v and w are not coupled: solved by themselves, so that a symmetry
  // side can hold v alone at zero.
  const bool coupled = st.axisymmetric && c.mesh_ops.ops.elem.sef_z_omegas[std::size_t(k)] != 0.0;
  if (!st.axisymmetric && velocity_shares_system(c, k) && !apart) {
    pieces[n++] = ViscousPiece::uvw;
  } else if (coupled) {
    pieces[n++] = ViscousPiece::u;
    pieces[n++] = ViscousPiece::vw;  // Blackburn and Sherwin's coupled pair
  } else {
    pieces[n++] = ViscousPiece::u;
    pieces[n++] = ViscousPiece::v;
    pieces[n++] = ViscousPiece::w;
  }
  if (st.scalar_active) pieces[n++] = ViscousPiece::s;
  return n;
}

// The estimated time of a piece's solves (sef_solve_cost's unit).
double piece_cost(ViscousPiece p) {
  switch (p) {
    case ViscousPiece::uvw:
      return sef_solve_cost(3);
    case ViscousPiece::vw:
      return 2.0 * sef_solve_cost(1);
    default:
      return sef_solve_cost(1);
  }
}

// The factorisations a piece solves with (null where unused): pieces that share one may
// run at the same time only where its solves take a thread's work storage.
std::array<const DirectSolver*, 2> piece_handles(const SefStepCall& c, int k, ViscousPiece p) {
  auto h = [&](int var) { return c.sys[var][std::size_t(k)].handle; };
  switch (p) {
    case ViscousPiece::uvw:
    case ViscousPiece::u:
      return {h(kVarU), nullptr};
    case ViscousPiece::v:
      return {h(kVarV), nullptr};
    case ViscousPiece::w:
      return {h(kVarW), nullptr};
    case ViscousPiece::vw:
      return {h(kVarV), h(kVarW)};
    case ViscousPiece::s:
      break;
  }
  return {h(kVarS), nullptr};
}

void viscous_piece(SefStepCall& c, int k, ViscousPiece p, const Intermediates& gi, SefModeWork& w) {
  const MeshData& m = c.mesh_ops.mesh;
  const SolverPrep& sp = c.mesh_ops.solver;
  const RadialArrays& ra = c.mesh_ops.ops.radial;
  SeFourier& sef = c.sef;
  switch (p) {
    case ViscousPiece::uvw:
      shared_velocity_solve(c, k, gi, w);
      return;
    case ViscousPiece::u:
      velocity_solve(c, kVarU, k, gi.u, sp.inv_mg_u, radius_of(c.state, ra.radius_u),
                     m.var_bmaps.u.nhomog, sef.u.g[3], w);
      return;
    case ViscousPiece::v:
      velocity_solve(c, kVarV, k, gi.v, sp.inv_mg_v, radius_of(c.state, ra.radius_v),
                     m.var_bmaps.v.nhomog, sef.v.g[3], w);
      return;
    case ViscousPiece::w:
      velocity_solve(c, kVarW, k, gi.w, sp.inv_mg_w, radius_of(c.state, ra.radius_w),
                     m.var_bmaps.w.nhomog, sef.w.g[3], w);
      return;
    case ViscousPiece::vw:
      coupled_vw_solve(c, k, gi.v, gi.w, w);
      return;
    case ViscousPiece::s:
      scalar_solve(c, k, gi.s, w);
      return;
  }
}

// The viscous substep's solves (without the scalar's when `scalar` is false).
void viscous_substep(SefStepCall& c, int k, SefModeWork& w, bool scalar = true) {
  std::array<ViscousPiece, 4> pieces{};
  const int n = viscous_pieces(c, k, pieces);
  for (int i = 0; i < n; ++i)
    if (scalar || pieces[i] != ViscousPiece::s)
      viscous_piece(c, k, pieces[i], {w.ugi, w.vgi, w.wgi, w.sgi}, w);
}

// Without the viscous substep the new level is the intermediate field over gamma0 (radius
// weights removed again in axisymmetric runs, where the intermediate fields carry r; on
// the axis, where r u* is 0, the level keeps its extrapolated value).
void no_viscous_substep(SefStepCall& c, int k, SefModeWork& w) {
  const RunState& st = c.state;
  const MeshData& m = c.mesh_ops.mesh;
  const RadialArrays& ra = c.mesh_ops.ops.radial;
  auto finish = [&](const std::vector<Complex>& gi, const VarNumbering& num, ModeArray& g3,
                    double gamma, std::span<const double> radius, bool weighted) {
    Complex* col = g3.col(k);
    auto put = [&](int i) {
      if (!weighted) {
        col[i] = gi[i] / gamma;
      } else if (radius[i] > kAxisEps) {
        col[i] = gi[i] / radius[i] / gamma;
      }
    };
    for (int i = 0; i < num.nhomog; ++i) put(i);
    for (int i = num.nbndry; i < g3.n; ++i) put(i);
  };
  const double g = kTigamma0[c.order];
  const bool axi = st.axisymmetric;
  SeFourier& sef = c.sef;
  finish(w.ugi, m.var_bmaps.u, sef.u.g[3], g, ra.radius_u, axi);
  finish(w.vgi, m.var_bmaps.v, sef.v.g[3], g, ra.radius_v, axi);
  finish(w.wgi, m.var_bmaps.w, sef.w.g[3], g, ra.radius_w, axi && st.pressure_on);
  if (st.scalar_active)
    finish(w.sgi, m.var_bmaps.s, sef.s.g[3], kTigamma0[c.order_s], ra.radius_s, axi);
}

void symmetry_correction(SefStepCall& c, int k, SefModeWork& w) {
  SeFourier& sef = c.sef;
  Complex* u3 = sef.u.g[3].col(k);
  Complex* v3 = sef.v.g[3].col(k);
  const int nu = sef.u.g[3].n, nv = sef.v.g[3].n;
  w.sym_u.resize(std::size_t(nu));
  w.sym_v.resize(std::size_t(nv));
  std::vector<double>& re_u = w.sym_re_u;
  std::vector<double>& re_v = w.sym_re_v;
  re_u.resize(std::size_t(nu));
  re_v.resize(std::size_t(nv));
  for (int j = 0; j < nu; ++j) re_u[j] = u3[j].real();
  for (int j = 0; j < nv; ++j) re_v[j] = v3[j].real();
  symmetry_bndry_correction_2d(c.sym, re_u, re_v, &w.sym);
  if (k == 0) {
    for (int j = 0; j < nu; ++j) u3[j] = Complex(re_u[j], 0.0);
    for (int j = 0; j < nv; ++j) v3[j] = Complex(re_v[j], 0.0);
    return;
  }
  for (int j = 0; j < nu; ++j) w.sym_u[j] = u3[j].imag();
  for (int j = 0; j < nv; ++j) w.sym_v[j] = v3[j].imag();
  symmetry_bndry_correction_2d(c.sym, w.sym_u, w.sym_v, &w.sym);
  for (int j = 0; j < nu; ++j) u3[j] = Complex(re_u[j], w.sym_u[j]);
  for (int j = 0; j < nv; ++j) v3[j] = Complex(re_v[j], w.sym_v[j]);
}

// The viscous substep (or its replacement) of mode k from t2 on, its time accounting and
// the symmetry correction (which comes after the accounting and is not timed).
void viscous_part(SefStepCall& c, int k, SefModeWork& w, double t2) {
  if (c.state.diffusion_on) {
    viscous_substep(c, k, w);
  } else {
    no_viscous_substep(c, k, w);
  }
  const double t3 = omp_get_wtime();
  atomic_add(c.timers.time_diff, phase_time_share() * (t3 - t2));
  if (c.mesh_ops.mesh.var_bmaps.symmetry_bndry_present) symmetry_correction(c, k, w);
}

// What a mode's first part writes for later tasks or for itself alone (its intermediate
// fields, the copy of its explicit right-hand sides) changes places between a thread's
// work set and the mode's deferral.
void trade_intermediates(SefModeWork& w, SefDeferredViscous& d) {
  std::swap(w.ugi, d.ugi);
  std::swap(w.vgi, d.vgi);
  std::swap(w.wgi, d.wgi);
  std::swap(w.sgi, d.sgi);
  std::swap(w.adv_u, d.adv_u);
  std::swap(w.adv_v, d.adv_v);
  std::swap(w.adv_w, d.adv_w);
  std::swap(w.open_qd, d.open_qd);
}

void size_work(const RunState& state, const MeshData& m, SefModeWork& w) {
  size(w.ugi, m.nglobal_u);
  size(w.vgi, m.nglobal_v);
  size(w.wgi, m.nglobal_w);
  if (state.scalar_active)
    for (auto* v : {&w.adv_s, &w.sgi}) size(*v, m.nglobal_s);
  for (auto& e : w.el) size(e, m.nperel);
}

// Grows each buffer of w to at least the capacity of like's; the intermediate fields and
// the copied right-hand sides too where the thread's work set holds its own.
void reserve_work_like(SefModeWork& w, const SefModeWork& like, bool intermediates) {
  if (intermediates)
    for (auto m : {&SefModeWork::adv_u, &SefModeWork::adv_v, &SefModeWork::adv_w, &SefModeWork::ugi,
                   &SefModeWork::vgi, &SefModeWork::wgi, &SefModeWork::sgi})
      reserve_like(w.*m, like.*m);
  for (auto m : {&SefModeWork::adv_s, &SefModeWork::rhs, &SefModeWork::vt, &SefModeWork::wt,
                 &SefModeWork::vt_out, &SefModeWork::wt_out, &SefModeWork::cols})
    reserve_like(w.*m, like.*m);
  for (std::size_t i = 0; i < w.el.size(); ++i) reserve_like(w.el[i], like.el[i]);
  for (auto m : {&SefModeWork::sym_u, &SefModeWork::sym_v, &SefModeWork::sym_re_u,
                 &SefModeWork::sym_re_v, &SefModeWork::part_rhs0})
    reserve_like(w.*m, like.*m);
  for (auto m : {&SefModeWork::open_qd, &SefModeWork::open_ugi, &SefModeWork::open_vgi,
                 &SefModeWork::open_wgi, &SefModeWork::open_qe})
    reserve_like(w.*m, like.*m);
  for (auto m : {&OpenSideFixedPointWork<Complex>::qn, &OpenSideFixedPointWork<Complex>::dq})
    reserve_like(w.open_fp.*m, like.open_fp.*m);
  reserve_like(w.open_fp.planar, like.open_fp.planar);
  for (std::size_t i = 0; i < w.open_fp.local_change.size(); ++i)
    reserve_like(w.open_fp.local_change[i], like.open_fp.local_change[i]);
  reserve_like(w.open_scratch.fe, like.open_scratch.fe);
  reserve_like(w.open_scratch.grad, like.open_scratch.grad);
  reserve_like(w.open_scratch.g, like.open_scratch.g);
  reserve_like(w.open_scratch.nodes, like.open_scratch.nodes);
  reserve_like(w.sym, like.sym);
  reserve_like(w.shift.prev, like.shift.prev);
  reserve_like(w.shift.dir, like.shift.dir);
  reserve_like(w.sc, like.sc);
}

// The intermediate fields before the pressure substep, which repeated passes start from.
void keep_intermediates(SefModeWork& w) {
  w.open_ugi = w.ugi;
  w.open_vgi = w.vgi;
  w.open_wgi = w.wgi;
}

// Mode k's share of the open sides' fixed point, where the step has one.
SefOpenSideFixedPoint::Mode* open_side_mode(SefStepCall& c, int k) {
  std::vector<SefOpenSideFixedPoint::Mode>& modes = c.sef.open_fixed_point.modes;
  return std::size_t(k) < modes.size() ? &modes[std::size_t(k)] : nullptr;
}

// The levels of mode k that the fixed point changes: its columns of the newest u, v, w and
// of the pressure. No later step reads the pressure (each pass solves it afresh, its held
// values from the side's q), but what the step leaves there is what `save`, the samples
// and the monitors show: left as the pass solved it, it held the traction of the
// estimate's q, not of the new level's, and its error at the side was 5 to 18 times the
// two passes' (the vortex of tests/cases/taylor_green_open through a traction-only side).
std::array<Complex*, 4> open_side_levels(SefStepCall& c, int k) {
  SeFourier& sef = c.sef;
  return {sef.u.g[3].col(k), sef.v.g[3].col(k), sef.w.g[3].col(k), sef.pf.col(k)};
}

// A step whose modes take one pass at open sides: at the run's order, whole, and not one of
// a start's passes.
bool one_pass_step(const SefStepCall& c) {
  const RunState& st = c.state;
  return c.order == std::clamp(st.ti_order, 1, 3) && st.step_split <= 1 && !c.viscous_level &&
         !c.open.two_passes;
}

// The key of the step's influences: its order, dt, viscosity and numbering.
OpenSideInfluence sef_open_side_key(const SefStepCall& c) {
  return open_side_key(c.order, c.state.dt, c.state.rkv, c.mesh_ops.mesh.numbering_generation);
}

// Mode k's influence for the step, null where it has none yet.
const OpenSideInfluence* open_side_influence(const SefStepCall& c, int k) {
  const std::vector<SefOpenSideFixedPoint::Mode>& modes = c.sef.open_fixed_point.modes;
  if (std::size_t(k) >= modes.size()) return nullptr;
  return modes[std::size_t(k)].kept.find(sef_open_side_key(c));
}

// After a pass of mode k from q - d of the estimate in w.open_qe: q - d of the new level
// and the fixed point's change of the level.
void open_side_level_fixed_point(SefStepCall& c, int k, const OpenSideInfluence& inf,
                                 SefModeWork& w) {
  sef_open_side_qd(c, k, w);
  open_side_fixed_point<Complex>(
      inf, w.open_qe, w.open_qd, c.sef.open_fixed_point.local, open_side_levels(c, k),
      [](int f, Complex v) { return f == 2 ? Complex(-v.imag(), v.real()) : v; }, w.open_fp);
}

// A step of mode k at the run's order with open sides: q - d from the estimate, one pass
// (the pressure and viscous substeps but the scalar's), q - d of its new level and the
// fixed point's change of the level in the elements with open sides
// (timeint/open_side_fixed_point.hpp). The mode's influence is made at its first such step
// for the step's order, dt and viscosity: the passes with each unit q less the pass
// without, from the same intermediate field, into storage of its own that replaces the
// older of the two kept only once it is whole. False for a step below the run's order, a
// half step or a start's pass, which take two passes.
bool open_side_one_pass(SefStepCall& c, int k, SefModeWork& w, double explicit_time) {
  SefOpenSideFixedPoint& fp = c.sef.open_fixed_point;
  SefOpenSideFixedPoint::Mode* fm = open_side_mode(c, k);
  if (!fm || !one_pass_step(c)) return false;
  const OpenSideInfluence* inf = open_side_influence(c, k);
  const auto lev = open_side_levels(c, k);
  sef_open_side_qd(c, k, w);
  w.open_qe = w.open_qd;
  int passes = 0;
  const auto pass = [&] {
    if (passes++ > 0) {
      w.ugi = w.open_ugi;
      w.vgi = w.open_vgi;
      w.wgi = w.open_wgi;
    }
    pressure_substep(c, k, w);
    viscous_substep(c, k, w, false);
  };
  if (!inf && fm->refused.made_for(sef_open_side_key(c))) return false;
  if (!inf) {
    keep_intermediates(w);
    // The estimate in the new level and the intermediate field, put back after the
    // passes: a failed build's step takes the two passes from them.
    const MeshData& m = c.mesh_ops.mesh;
    OpenSideHeld<Complex>& held = w.open_held;
    held.clear();
    const std::size_t sizes[3] = {std::size_t(m.nglobal_u), std::size_t(m.nglobal_v),
                                  std::size_t(m.nglobal_w)};
    for (std::size_t f = 0; f < 3; ++f) held.add(std::span(lev[f], sizes[f]));
    for (std::vector<Complex>* x : {&w.ugi, &w.vgi, &w.wgi}) held.add(*x);
    OpenSideInfluence x = sef_open_side_key(c);
    OpenSideInfluencePassPart<Complex> part;
    part.out = &x;
    part.q = w.open_qd;
    part.level = lev;
    part.local = &fp.local;
    part.level_q = [&](std::vector<Complex>& out) {
      sef_open_side_qd(c, k, w);
      out = w.open_qd;
    };
    // A mode's failed I - W is handed to the modes' one choice of their way, which makes
    // every mode take the two passes from the next step on (sef_choose_open_side_way).
    const bool made = fm->kept.build(
        std::span(&x, 1), held,
        [&] {
          return make_open_side_influences_of<Complex>(
              std::span(&part, 1), pass,
              [](int f, Complex v) { return f == 2 ? v.imag() : v.real(); });
        },
        false);
    if (!made) {
      fm->refused = sef_open_side_key(c);
      return false;
    }
    inf = open_side_influence(c, k);
    w.open_qd = w.open_qe;
  }
  const double t1 = omp_get_wtime();
  pass();
  open_side_level_fixed_point(c, k, *inf, w);
  fm->passes = passes;
  atomic_add(c.timers.time_adv, phase_time_share() * explicit_time);
  atomic_add(c.timers.time_press, phase_time_share() * (omp_get_wtime() - t1));
  return true;
}

}  // namespace

void even_out_mode_work(std::span<SefModeWork> works, bool deferred) {
  if (works.size() < 2) return;
  for (std::size_t t = 1; t < works.size(); ++t) reserve_work_like(works[0], works[t], !deferred);
  for (std::size_t t = 1; t < works.size(); ++t) reserve_work_like(works[t], works[0], !deferred);
}

// A piece joins the first slot that solves with one of its factorisations that cannot
// serve two threads at once, else opens one; with a symmetry correction (which needs u
// and v complete) everything is one slot. Open sides' fixed point, which needs u, v and w
// too, is taken by whichever of the mode's slots ends last.
void plan_viscous_slots(const SefStepCall& c, int k, bool apart, SefDeferredViscous& d) {
  std::array<ViscousPiece, 4> pieces{};
  const bool one = c.mesh_ops.mesh.var_bmaps.symmetry_bndry_present;
  d.apart = apart && !one;
  const int n = viscous_pieces(c, k, pieces, d.apart);
  std::array<std::array<const DirectSolver*, 8>, SefDeferredViscous::kSlots> used{};
  std::array<int, SefDeferredViscous::kSlots> nused{};
  d.nslots = 0;
  d.slot_pieces.fill(0u);
  d.slot_cost.fill(0.0);
  for (int i = 0; i < n; ++i) {
    const auto hs = piece_handles(c, k, pieces[i]);
    int slot = one && d.nslots > 0 ? 0 : -1;
    for (int q = 0; q < d.nslots && slot < 0; ++q)
      for (int u = 0; u < nused[q]; ++u)
        if (used[q][u] == hs[0] || (hs[1] && used[q][u] == hs[1])) slot = q;
    if (slot < 0) slot = d.nslots++;
    d.slot_pieces[slot] |= 1u << i;
    d.slot_cost[slot] += piece_cost(pieces[i]);
    for (const DirectSolver* h : hs)
      if (h && !h->solves_in_outside_work()) used[slot][nused[slot]++] = h;
  }
}

void reserve_deferred(const SefStepCall& c, int k, SefDeferredViscous& d) {
  const MeshData& m = c.mesh_ops.mesh;
  const auto reserve = [](std::vector<Complex>& v, int n) {
    v.reserve(std::size_t(std::max(n, 0)));
  };
  reserve(d.ugi, m.nglobal_u);
  reserve(d.vgi, m.nglobal_v);
  reserve(d.wgi, m.nglobal_w);
  if (c.state.scalar_active) reserve(d.sgi, m.nglobal_s);
  if (open_sides_on(c)) d.open_qd.reserve(c.open.sides->el.size());
  if (plain_velocity_rhs(c, k)) return;
  reserve(d.adv_u, m.nglobal_u);
  reserve(d.adv_v, m.nglobal_v);
  reserve(d.adv_w, m.nglobal_w);
}

void advance_mode_begin(SefStepCall& c, int k, SefModeWork& w, SefDeferredViscous* defer) {
  // A first part whose viscous substep is left to later tasks writes into the mode's own
  // storage, taken by the thread for the part: the threads then hold none of their own
  // (one set a thread besides the modes' on the 16 x 16 box at 9 nodes, 0.8 MB), and a
  // copy of the right-hand sides is kept by the one mode that needs it, not by every
  // thread that once took that mode.
  const bool deferred = defer && c.state.diffusion_on;
  if (deferred) trade_intermediates(w, *defer);
  size_work(c.state, c.mesh_ops.mesh, w);
  if (defer) defer->pending = false;
  const double t0 = omp_get_wtime();
  explicit_substep(c, k, w);
  const double t1 = omp_get_wtime();
  explicit_rest(c, k, w);
  const bool open = open_sides_on(c);
  if (open && !deferred && open_side_one_pass(c, k, w, t1 - t0)) {
    const double t2 = omp_get_wtime();
    if (c.state.scalar_active) scalar_solve(c, k, w.sgi, w);
    atomic_add(c.timers.time_diff, phase_time_share() * (omp_get_wtime() - t2));
    if (c.mesh_ops.mesh.var_bmaps.symmetry_bndry_present) symmetry_correction(c, k, w);
    return;
  }
  // Two passes at the run's order are watched for the growth of the estimate's error.
  SefOpenSideFixedPoint::Mode* watched = nullptr;
  if (open && deferred) {
    sef_open_side_qd(c, k, w);  // the one pass's, whose viscous substep is left to a slot
  } else if (open) {
    if (SefOpenSideFixedPoint::Mode* fm = open_side_mode(c, k)) {
      fm->passes = 2;
      fm->watched = false;
      if (c.order == std::clamp(c.state.ti_order, 1, 3) && c.state.step_split <= 1 &&
          !c.viscous_level)
        watched = fm;
    }
    sef_open_side_qd(c, k, w);
    w.open_qe = w.open_qd;  // the estimate's, which the second pass's mixes in
    keep_intermediates(w);
  }
  pressure_substep(c, k, w);
  double t2 = omp_get_wtime();
  StepTimers& tm = c.timers;
  const double f = phase_time_share();
  atomic_add(tm.time_adv, f * (t1 - t0));
  atomic_add(tm.time_press, f * (t2 - t1));
  if (deferred) {
    trade_intermediates(w, *defer);
    defer->pending = true;
    return;
  }
  if (open) {
    // The first pass's new level, then both substeps again from the same intermediate
    // field, the open sides' terms taken from that level (at the third order mixed with
    // the estimate's, timeint/open_sides.hpp).
    viscous_substep(c, k, w, false);
    const double t3 = omp_get_wtime();
    std::swap(w.ugi, w.open_ugi);
    std::swap(w.vgi, w.open_vgi);
    std::swap(w.wgi, w.open_wgi);
    sef_open_side_qd(c, k, w);
    if (watched) watched->q1 = w.open_qd;
    open_side_second_pass_q<Complex>(c.order, w.open_qe, w.open_qd);
    pressure_substep(c, k, w);
    const double t4 = omp_get_wtime();
    atomic_add(tm.time_diff, f * (t3 - t2));
    atomic_add(tm.time_press, f * (t4 - t3));
    t2 = t4;
  }
  viscous_part(c, k, w, t2);
  if (watched) {
    // q of the second pass's level, into the mode's storage (the flux's q kept).
    std::swap(w.open_qd, watched->q2);
    sef_open_side_qd(c, k, w);
    std::swap(w.open_qd, watched->q2);
    watched->sign = open_side_two_pass_sign<Complex>(open_side_second_pass_share(c.order),
                                                     w.open_qe, watched->q1, watched->q2);
    watched->watched = true;
  }
}

void advance_mode_finish(SefStepCall& c, int k, SefModeWork& w, SefDeferredViscous& defer, int slot,
                         std::atomic<int>& slots_left) {
  if (!defer.pending || slot >= defer.nslots) return;
  const double t0 = omp_get_wtime();
  std::array<ViscousPiece, 4> pieces{};
  const int n = viscous_pieces(c, k, pieces, defer.apart);
  const Intermediates gi{defer.ugi, defer.vgi, defer.wgi, defer.sgi};
  // With open sides every slot takes the estimate's q - d for the flux; the last to end,
  // the fixed point of the new level (its u, v and w all solved by then).
  const bool open = open_sides_on(c);
  if (open) w.open_qd = defer.open_qd;
  for (int i = 0; i < n; ++i)
    if (defer.slot_pieces[slot] & (1u << i)) viscous_piece(c, k, pieces[i], gi, w);
  if (open && slots_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    w.open_qe = defer.open_qd;
    open_side_level_fixed_point(c, k, *open_side_influence(c, k), w);
    open_side_mode(c, k)->passes = 1;
  }
  atomic_add(c.timers.time_diff, phase_time_share() * (omp_get_wtime() - t0));
  if (c.mesh_ops.mesh.var_bmaps.symmetry_bndry_present) symmetry_correction(c, k, w);
}

bool sef_open_sides_one_pass_ready(const SefStepCall& c, int nm) {
  if (!one_pass_step(c)) return false;
  for (int k = 0; k < nm; ++k)
    if (!open_side_influence(c, k)) return false;
  return true;
}

void sef_choose_open_side_way(SefStepCall& c, int nm) {
  c.open.two_passes = false;
  if (!open_sides_on(c) || !one_pass_step(c)) return;
  SefOpenSideFixedPoint& fp = c.sef.open_fixed_point;
  const OpenSideInfluence key = sef_open_side_key(c);
  // A mode whose I - W failed in the step before makes every mode take the two passes: the
  // refusal is the modes' one record from then on, and the influences the others made are
  // of no more use.
  bool refused = false;
  for (SefOpenSideFixedPoint::Mode& m : fp.modes) {
    refused = refused || m.refused.made_for(key);
    m.refused = OpenSideInfluence{};
  }
  if (refused) {
    fp.ways.refuse(key);
    for (SefOpenSideFixedPoint::Mode& m : fp.modes) m.kept.forget(key);
  }
  const auto costs = [&] {
    std::vector<CondensedSystem> systems;
    for (int k = 0; k < nm; ++k)
      for (int var = kVarP; var <= kVarW; ++var)
        if (std::size_t(k) < c.sys[std::size_t(var)].size())
          systems.push_back(c.sys[std::size_t(var)][std::size_t(k)]);
    std::size_t nlocal = 0;
    for (std::size_t f = 0; f < 3; ++f) nlocal += fp.local[f].size();
    OpenSideCosts x = open_side_pass_costs(systems, 2, c.open.sides->el.size(), nlocal);
    x.copies = nm;
    return x;
  };
  const OpenSideChoice way = fp.ways.choose(key, costs, true, {c.state.ahead.now});
  c.open.two_passes = way.way == OpenSideWay::two_passes;
  fp.ways.say(key, "modes");
}

void sef_watch_open_sides(SefStepCall& c) {
  if (!open_sides_on(c) || !c.open.two_passes) return;
  // The modes' signs as one of the side's: their errors' sizes and W along them, summed in
  // mode order.
  OpenSideTwoPassSum sum;
  bool all = true;  // a mode not watched: no sign of the whole step
  for (SefOpenSideFixedPoint::Mode& m : c.sef.open_fixed_point.modes) {
    all = all && m.watched;
    m.watched = false;
    sum.add(m.sign);
  }
  if (!all || !sum.any()) return;
  c.sef.open_fixed_point.ways.watch(sef_open_side_key(c), c.order,
                                    open_side_second_pass_share(c.order), sum.sign());
}

bool open_sides_on(const SefStepCall& c) {
  return c.open.sides != nullptr && !c.open.sides->empty() && c.state.pressure_on &&
         c.state.diffusion_on;
}

void advance_mode(SefStepCall& c, int k, SefModeWork& w) {
  advance_mode_begin(c, k, w, nullptr);
}

}  // namespace dorun
