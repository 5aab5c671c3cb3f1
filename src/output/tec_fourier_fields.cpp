// SPDX-License-Identifier: GPL-2.0-or-later
// The quantities of an SE/Fourier Tecplot file as mode coefficients: velocity and
// gradient modes, vorticity modes, and strain rate, lambda2 and the user expression
// through the transform planes.
//
// Vorticity in axisymmetric runs (x axial, y = r, z the azimuth, u, v, w the axial, radial
// and azimuthal velocities): (dw/dr + (w - dv/dtheta) / r, du/dtheta / r - dw/dx,
// dv/dx - du/dr); on the axis the quotients take their limits, f / r -> df/dr for the
// f that vanish there. The velocity-gradient tensor on the planes is the cylindrical one,
// row i the derivatives of component i along x, r and r theta:
//   du/dtheta / r;  (dv/dtheta - w) / r;  (dw/dtheta + v) / r
// in the third column, with the same limits on the axis, so rigid rotation has no strain
// and lambda2 = -Omega^2, and a uniform stream across the axis (the wavenumber-1 mode)
// has no gradient there.
#include <algorithm>
#include <ostream>

#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "fourier/sef_mode_gradients.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "output/lambda2.hpp"
#include "output/strain_rate.hpp"
#include "output/tec_field.hpp"
#include "output/tec_fourier.hpp"
#include "parser/math_parser.hpp"

namespace dorun {
namespace {

constexpr Complex kI(0.0, 1.0);

// Modes 0 .. nmodes - 1 of one field onto the geometry nodes, slot h = mode h.
std::vector<Complex> gather_modes(const ModeArray& a, const std::vector<int>& x_to, int nmodes,
                                  int g_count, int slots) {
  std::vector<Complex> c(std::size_t(slots) * std::size_t(g_count));
  for (int k = 0; k < nmodes; ++k) {
    Complex* slot = c.data() + std::size_t(k) * std::size_t(g_count);
    const Complex* mode = a.col(k);
    for (int g = 0; g < g_count; ++g) slot[g] = mode[x_to[g]];
  }
  return c;
}

// Values on the transform planes (plane p of node g at p * G + g) of coefficients c.
struct PlaneValues {
  const PlaneTransform& fft;
  std::vector<Complex> scratch;
  std::vector<double> of(const std::vector<Complex>& c) {
    scratch = c;  // the backward transform uses its input as scratch
    std::vector<double> planes(std::size_t(fft.rows()) * std::size_t(fft.length()));
    fft.backward(scratch.data(), planes.data());
    return planes;
  }
};

struct Ctx {
  const RunState& state;
  const MeshData& mesh;
  const Operators& ops;
  const SolverPrep& solver;
  const SeFourier& sef;
  int g_count, slots, nmodes;
  std::span<const double> omegas;
};

void velocity_gradients(const Ctx& x, TecFourierCoefs& c) {
  const std::size_t n = std::size_t(x.slots) * std::size_t(x.g_count);
  for (auto& a : c.grad) a.assign(n, Complex(0.0, 0.0));
  SefGradientWork work;
  const std::array<const std::vector<Complex>*, 3> vel = {&c.u, &c.v, &c.w};
  for (int k = 0; k < x.nmodes; ++k) {
    const std::size_t off = std::size_t(k) * std::size_t(x.g_count);
    const std::size_t len = std::size_t(x.g_count);
    for (int f = 0; f < 3; ++f) {
      const std::span<const Complex> mode(vel[f]->data() + off, len);
      sef_mode_grad_xy(x.ops.derivs, x.ops.we, x.mesh.global_number, x.solver.inv_mg_x, mode,
                       std::span<Complex>(c.grad[3 * f].data() + off, len),
                       std::span<Complex>(c.grad[3 * f + 1].data() + off, len), work);
      Complex* dz = c.grad[3 * f + 2].data() + off;
      for (std::size_t g = 0; g < len; ++g) dz[g] = kI * x.omegas[k] * mode[g];
    }
  }
}

void vorticity(const Ctx& x, TecFourierCoefs& c) {
  const bool axi = x.state.axisymmetric;
  const RadialArrays& ra = x.ops.radial;
  const std::size_t n = std::size_t(x.slots) * std::size_t(x.g_count);
  for (auto& a : c.vort) a.assign(n, Complex(0.0, 0.0));
  const auto& d = c.grad;
  for (int k = 0; k < x.nmodes; ++k) {
    const Complex ik = kI * x.omegas[k];
    for (int g = 0; g < x.g_count; ++g) {
      const std::size_t i = std::size_t(k) * std::size_t(x.g_count) + std::size_t(g);
      // d[0..8]: dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz
      c.vort[2][i] = d[3][i] - d[1][i];
      if (!axi) {
        c.vort[0][i] = d[7][i] - d[5][i];
        c.vort[1][i] = d[2][i] - d[6][i];
      } else if (ra.radial_mask_x[std::size_t(g)]) {
        c.vort[0][i] = 2.0 * d[7][i] - ik * d[4][i];
        c.vort[1][i] = ik * d[1][i] - d[6][i];
      } else {
        const double rho = ra.one_on_r_and_zero_axis_x[std::size_t(g)];
        c.vort[0][i] = (c.w[i] - d[5][i]) * rho + d[7][i];
        c.vort[1][i] = d[2][i] * rho - d[6][i];
      }
    }
  }
}

// i k times the coefficients of one array (the azimuthal derivative of a mode).
std::vector<Complex> times_ik(const Ctx& x, const std::vector<Complex>& a) {
  std::vector<Complex> r(a.size());
  for (int h = 0; h < x.slots; ++h)
    for (int g = 0; g < x.g_count; ++g) {
      const std::size_t i = std::size_t(h) * std::size_t(x.g_count) + std::size_t(g);
      r[i] = kI * x.omegas[h] * a[i];
    }
  return r;
}

// Strain rate, lambda2 and the user expression at every node of every transform plane,
// then their coefficients.
void plane_quantities(const Ctx& x, const FunctionStore& functions, const std::array<bool, 8>& vars,
                      int user_handle, TecFourierCoefs& c, std::ostream& out) {
  const RunState& st = x.state;
  const SeFourier& sef = x.sef;
  const bool axi = st.axisymmetric, usr = vars[kTecUsr];
  const int s_count = sef.nplanes_adv, g_count = x.g_count;
  PlaneValues pv{sef.fft.x, {}};
  std::array<std::vector<double>, 9> grad;
  for (int q = 0; q < 9; ++q) grad[q] = pv.of(c.grad[q]);
  std::vector<double> u, v, w, p;
  if (usr || axi) {
    v = pv.of(c.v);
    w = pv.of(c.w);
  }
  if (usr) {
    u = pv.of(c.u);
    const IndxMaps& ix = x.mesh.var_bmaps.indx;
    p = pv.of(gather_modes(sef.pf, ix.indx_x_to_p, x.nmodes, g_count, x.slots));
  }
  // On the axis: the radial derivatives of du/dtheta, dv/dtheta and dw/dtheta.
  const RadialArrays& ra = x.ops.radial;
  const bool axis = axi && std::any_of(ra.radial_mask_x.begin(), ra.radial_mask_x.end(),
                                       [](char on) { return on != 0; });
  std::array<std::vector<double>, 3> drdz;
  if (axis)
    for (int f = 0; f < 3; ++f) drdz[f] = pv.of(times_ik(x, c.grad[3 * f + 1]));

  const std::size_t n = std::size_t(s_count) * std::size_t(g_count);
  std::vector<double> sr(vars[kTecSr] || usr ? n : 0), l2(vars[kTecLambda2] ? n : 0),
      uf(usr ? n : 0);
  const Geometry& geo = x.mesh.geom;
  std::array<double, 9> gm{}, strain{};
  std::array<double, 19> vals{};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t g = i % std::size_t(g_count);
    // The physical gradient, gm[comp + 3 * direction], column-major.
    StrainPoint sp;
    for (int comp = 0; comp < 3; ++comp)
      for (int dir = 0; dir < 3; ++dir) sp.grad[comp][dir] = grad[3 * comp + dir][i];
    if (axi) {
      const bool on_axis = ra.radial_mask_x[g] != 0;
      sp.r = on_axis ? 0.0 : ra.radius_x[g];
      sp.v = v[i];
      sp.w = w[i];
      if (on_axis) sp.axis_dr = {drdz[0][i], drdz[1][i], drdz[2][i]};
    }
    const std::array<std::array<double, 3>, 3> pg = physical_gradient(sp, axi);
    for (int comp = 0; comp < 3; ++comp)
      for (int dir = 0; dir < 3; ++dir) gm[comp + 3 * dir] = pg[comp][dir];
    if (vars[kTecLambda2])
      l2[i] = get_lambda2(gm[0], gm[3], gm[6], gm[1], gm[4], gm[7], gm[2], gm[5], gm[8], out);
    if (!sr.empty()) {
      make_strain_matrix(3, gm, strain);
      sr[i] = get_strain_rate('N', 3, strain, {}, out);
    }
    if (usr) {
      const std::size_t plane = i / std::size_t(g_count);
      vals = {st.t,
              geo.global_x[g],
              geo.global_y[g],
              double(plane) / double(s_count) * sef.span,
              p[i],
              st.rkv,
              sr[i],
              u[i],
              v[i],
              w[i],
              grad[0][i],
              grad[1][i],
              grad[2][i],
              grad[3][i],
              grad[4][i],
              grad[5][i],
              grad[6][i],
              grad[7][i],
              grad[8][i]};
      uf[i] = s_evaluatefn_real(functions, user_handle, vals);
    }
  }
  const std::size_t ncoef = std::size_t(x.slots) * std::size_t(g_count);
  auto forward = [&](const std::vector<double>& planes, std::vector<Complex>& coefs) {
    coefs.assign(ncoef, Complex(0.0, 0.0));
    sef.fft.x.forward(planes.data(), coefs.data());
  };
  if (vars[kTecSr]) forward(sr, c.sr);
  if (vars[kTecLambda2]) forward(l2, c.lambda2);
  if (usr) forward(uf, c.usr);
}

}  // namespace

void tec_fourier_coefs(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                       const FunctionStore& functions, const std::array<bool, 8>& vars,
                       int user_handle, TecFourierCoefs& c, std::ostream& out) {
  const MeshData& m = mesh_ops.mesh;
  const bool any_grad =
      vars[kTecVort] || vars[kTecDdx] || vars[kTecSr] || vars[kTecLambda2] || vars[kTecUsr];
  const bool on_planes = vars[kTecSr] || vars[kTecLambda2] || vars[kTecUsr];
  c = TecFourierCoefs{};
  c.nodes = m.nglobal_x;
  c.slots = sef.nplanes_adv / 2 + 1;
  // Wavenumber of every slot, h 2 pi / span.
  std::vector<double> omegas(std::size_t(c.slots));
  for (int h = 0; h < c.slots; ++h) omegas[h] = double(h) * 6.283185307179586 / sef.span;
  const Ctx x{
      state,        mesh_ops.mesh,
      mesh_ops.ops, mesh_ops.solver,
      sef,          c.nodes,
      c.slots,      std::min(sef.nmodes(state.nfourier_planes), std::min(c.slots, sef.u.g[3].m)),
      omegas};
  if (vars[kTecVel] || any_grad) {
    const IndxMaps& ix = m.var_bmaps.indx;
    c.u = gather_modes(sef.u.g[3], ix.indx_x_to_u, x.nmodes, c.nodes, c.slots);
    c.v = gather_modes(sef.v.g[3], ix.indx_x_to_v, x.nmodes, c.nodes, c.slots);
    c.w = gather_modes(sef.w.g[3], ix.indx_x_to_w, x.nmodes, c.nodes, c.slots);
  }
  if (!any_grad) return;
  velocity_gradients(x, c);
  if (vars[kTecVort]) vorticity(x, c);
  if (on_planes) plane_quantities(x, functions, vars, user_handle, c, out);
}

}  // namespace dorun
