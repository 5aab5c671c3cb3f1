// SPDX-License-Identifier: GPL-2.0-or-later
// Element kernels of the advection terms: the nodal acceleration of one element in the
// convective, rotational or skew-symmetric form (see ti_advect.hpp), in planar and
// axisymmetric 2D with and without swirl, in 3D, and the convective scalar term.
// Every sum is formed left to right as the formulas read; the kernels write only their
// outputs and the caller's scratch, so threads may run them at once for different elements.
#include <cstddef>

#include "operators/spatial_derivs.hpp"
#include "timeint/ti_advect.hpp"

namespace dorun {

namespace {

// Off-axis test of axisymmetric runs: the single-precision zero tolerance held as a double.
constexpr double kAxisTol = double(1e-11f);

enum class Form { convective, rotational, skew };

Form select_form(int advection_form, bool axisymmetric) {
  switch (effective_advection_form(advection_form, axisymmetric)) {
    case kAdvConvective:
      return Form::convective;
    case kAdvRotational:
      return Form::rotational;
    default:
      return Form::skew;
  }
}

// Nodal product a_i b_i into out.
void product(std::span<const double> a, std::span<const double> b, std::span<double> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] * b[i];
}

// Element e's slices of the element-local velocity derivatives of a 2D step.
struct ElementDerivs2d {
  std::size_t np, base;
  std::span<const double> ux, uy, vx, vy, wx, wy;
  ElementDerivs2d(const AdvectionKernelData& kd, int e, std::size_t nperel, bool swirl)
      : np(nperel), base(std::size_t(e) * nperel) {
    ux = kd.dudx_el3.subspan(base, np);
    uy = kd.dudy_el3.subspan(base, np);
    vx = kd.dvdx_el3.subspan(base, np);
    vy = kd.dvdy_el3.subspan(base, np);
    if (swirl) {
      wx = kd.dwdx_el3.subspan(base, np);
      wy = kd.dwdy_el3.subspan(base, np);
    }
  }
};

}  // namespace

// The rotational form is never used in axisymmetric runs (its cylindrical terms are not
// formed); any code other than 1 and 2 selects the skew-symmetric default.
AdvectionForm effective_advection_form(int advection_form, bool axisymmetric) {
  if (advection_form == kAdvConvective) return kAdvConvective;
  if (advection_form == kAdvRotational) return axisymmetric ? kAdvConvective : kAdvRotational;
  return kAdvSkewSymmetric;
}

void AdvectWork::resize(int nperel) {
  for (auto& v : a) v.assign(std::size_t(nperel > 0 ? nperel : 0), 0.0);
}

void make_local_accel_vect_2d(const AdvectionKernelData& kd, int e, std::span<const double> u,
                              std::span<const double> v, std::span<double> nx, std::span<double> ny,
                              AdvectWork& work) {
  const SpatialDerivs& sd = *kd.sd;
  const ElementDerivs2d ed(kd, e, u.size(), false);
  const std::size_t np = ed.np, base = ed.base;
  const auto &ux = ed.ux, &uy = ed.uy, &vx = ed.vx, &vy = ed.vy;

  switch (select_form(kd.advection_form, kd.axisymmetric)) {
    case Form::convective:
      for (std::size_t i = 0; i < np; ++i) {
        nx[i] = -(u[i] * ux[i] + v[i] * uy[i]);
        ny[i] = -(u[i] * vx[i] + v[i] * vy[i]);
      }
      return;
    case Form::rotational: {
      auto vsq = work[0], cp = work[1], dx = work[2], dy = work[3];
      for (std::size_t i = 0; i < np; ++i) {
        vsq[i] = u[i] * u[i] + v[i] * v[i];
        cp[i] = vx[i] - uy[i];
      }
      grad_real(sd, e, vsq, dx, dy);
      for (std::size_t i = 0; i < np; ++i) nx[i] = v[i] * cp[i] - 0.5 * dx[i];
      for (std::size_t i = 0; i < np; ++i) ny[i] = -u[i] * cp[i] - 0.5 * dy[i];
      return;
    }
    case Form::skew: {
      // u v is v u to the bit, so one gradient of it serves both components: d(uv)/dy
      // for x and d(vu)/dx for y.
      auto p1 = work[0], p2 = work[1], d1 = work[2], dxuv = work[3], dyuv = work[4];
      product(u, u, p1);
      product(u, v, p2);
      ddx_real(sd, e, p1, d1);
      grad_real(sd, e, p2, dxuv, dyuv);
      for (std::size_t i = 0; i < np; ++i)
        nx[i] = -(0.5 * (((u[i] * ux[i] + v[i] * uy[i]) + d1[i]) + dyuv[i]));
      product(v, v, p1);
      ddy_real(sd, e, p1, d1);
      for (std::size_t i = 0; i < np; ++i)
        ny[i] = -(0.5 * (((u[i] * vx[i] + v[i] * vy[i]) + dxuv[i]) + d1[i]));
      if (kd.axisymmetric) {
        const auto r = kd.local_y.subspan(base, np);
        for (std::size_t i = 0; i < np; ++i) {
          if (!(r[i] > kAxisTol)) continue;
          nx[i] = nx[i] - (0.5 * u[i] * v[i]) / r[i];
          ny[i] = ny[i] - (0.5 * v[i] * v[i]) / r[i];
        }
      }
      return;
    }
  }
}

void make_local_accel_vect_2d_w(const AdvectionKernelData& kd, int e, std::span<const double> u,
                                std::span<const double> v, std::span<const double> w,
                                std::span<double> nx, std::span<double> ny, std::span<double> nz,
                                AdvectWork& work) {
  const SpatialDerivs& sd = *kd.sd;
  const ElementDerivs2d ed(kd, e, u.size(), true);
  const std::size_t np = ed.np, base = ed.base;
  const auto &ux = ed.ux, &uy = ed.uy, &vx = ed.vx, &vy = ed.vy, &wx = ed.wx, &wy = ed.wy;

  const Form form = select_form(kd.advection_form, kd.axisymmetric);
  switch (form) {
    case Form::convective:
      for (std::size_t i = 0; i < np; ++i) {
        nx[i] = -(u[i] * ux[i] + v[i] * uy[i]);
        ny[i] = -(u[i] * vx[i] + v[i] * vy[i]);
        nz[i] = -(u[i] * wx[i] + v[i] * wy[i]);
      }
      break;
    case Form::rotational: {
      // Vorticity with every derivative normal to the plane zero.
      auto vsq = work[0], cx = work[1], cy = work[2], cz = work[3], dx = work[4], dy = work[5];
      for (std::size_t i = 0; i < np; ++i) {
        vsq[i] = u[i] * u[i] + v[i] * v[i] + w[i] * w[i];
        cx[i] = wy[i];
        cy[i] = -wx[i];
        cz[i] = vx[i] - uy[i];
      }
      grad_real(sd, e, vsq, dx, dy);
      for (std::size_t i = 0; i < np; ++i) nx[i] = v[i] * cz[i] - w[i] * cy[i] - 0.5 * dx[i];
      for (std::size_t i = 0; i < np; ++i) ny[i] = w[i] * cx[i] - u[i] * cz[i] - 0.5 * dy[i];
      for (std::size_t i = 0; i < np; ++i) nz[i] = u[i] * cy[i] - v[i] * cx[i];
      return;
    }
    case Form::skew: {
      auto p1 = work[0], p2 = work[1], d1 = work[2], d2 = work[3];
      const std::span<const double> comp[3] = {u, v, w};
      const std::span<const double> cdx[3] = {ux, vx, wx}, cdy[3] = {uy, vy, wy};
      const std::span<double> out[3] = {nx, ny, nz};
      for (int c = 0; c < 3; ++c) {
        product(comp[c], u, p1);
        product(comp[c], v, p2);
        ddx_real(sd, e, p1, d1);
        ddy_real(sd, e, p2, d2);
        for (std::size_t i = 0; i < np; ++i)
          out[c][i] = -(0.5 * (u[i] * cdx[c][i] + v[i] * cdy[c][i] + d1[i] + d2[i]));
      }
      break;
    }
  }
  if (!kd.axisymmetric) return;
  // Cylindrical 1/r terms, off the axis only: in the convective form the centrifugal
  // and Coriolis-like terms, in the skew-symmetric form half the sum of those of the
  // convective and the divergence form.
  const auto r = kd.local_y.subspan(base, np);
  for (std::size_t i = 0; i < np; ++i) {
    if (!(r[i] > kAxisTol)) continue;
    if (form == Form::convective) {
      ny[i] = ny[i] + w[i] * w[i] / r[i];
      nz[i] = nz[i] - v[i] * w[i] / r[i];
    } else {
      nx[i] = nx[i] - 0.5 * u[i] * v[i] / r[i];
      ny[i] = ny[i] - 0.5 * (v[i] * v[i] - 2.0 * w[i] * w[i]) / r[i];
      nz[i] = nz[i] - 0.5 * (3.0 * v[i] * w[i]) / r[i];
    }
  }
}

void make_local_accel_vect_3d(const AdvectionKernelData& kd, int e, std::span<const double> u,
                              std::span<const double> v, std::span<const double> w,
                              std::span<double> nx, std::span<double> ny, std::span<double> nz,
                              AdvectWork& work) {
  const SpatialDerivs& sd = *kd.sd;
  const std::size_t np = u.size();
  // du[c][d]: derivative of component c along direction d.
  const std::span<const double> comp[3] = {u, v, w};
  std::span<double> du[3][3];
  for (int c = 0; c < 3; ++c)
    for (int d = 0; d < 3; ++d) {
      du[c][d] = work[3 * c + d];
      deriv_real(sd, sd.deriv_method, d, e, comp[c], du[c][d]);
    }
  const std::span<double> out[3] = {nx, ny, nz};

  if (kd.advection_form == kAdvConvective) {
    for (int c = 0; c < 3; ++c)
      for (std::size_t i = 0; i < np; ++i)
        out[c][i] = -(u[i] * du[c][0][i] + v[i] * du[c][1][i] + w[i] * du[c][2][i]);
    return;
  }
  if (kd.advection_form == kAdvRotational) {
    auto vsq = work[9], cx = work[10], cy = work[11], cz = work[12], d = work[13];
    for (std::size_t i = 0; i < np; ++i) {
      vsq[i] = u[i] * u[i] + v[i] * v[i] + w[i] * w[i];
      cx[i] = du[2][1][i] - du[1][2][i];
      cy[i] = du[0][2][i] - du[2][0][i];
      cz[i] = du[1][0][i] - du[0][1][i];
    }
    ddx_real(sd, e, vsq, d);
    for (std::size_t i = 0; i < np; ++i) nx[i] = v[i] * cz[i] - w[i] * cy[i] - 0.5 * d[i];
    ddy_real(sd, e, vsq, d);
    for (std::size_t i = 0; i < np; ++i) ny[i] = w[i] * cx[i] - u[i] * cz[i] - 0.5 * d[i];
    ddz(sd, e, vsq, d);
    for (std::size_t i = 0; i < np; ++i) nz[i] = u[i] * cy[i] - v[i] * cx[i] - 0.5 * d[i];
    return;
  }
  std::span<double> prod[3] = {work[9], work[10], work[11]};
  std::span<double> dprod[3] = {work[12], work[13], work[14]};
  for (int c = 0; c < 3; ++c) {
    for (int d = 0; d < 3; ++d) product(comp[c], comp[d], prod[d]);
    for (int d = 0; d < 3; ++d) deriv_real(sd, sd.deriv_method, d, e, prod[d], dprod[d]);
    for (std::size_t i = 0; i < np; ++i)
      out[c][i] = -(0.5 * (u[i] * du[c][0][i] + v[i] * du[c][1][i] + w[i] * du[c][2][i] +
                           dprod[0][i] + dprod[1][i] + dprod[2][i]));
  }
}

void make_loc_accel_vect_s(const SpatialDerivs& sd, int e, std::span<const double> u,
                           std::span<const double> v, std::span<const double> w,
                           std::span<const double> s, std::span<double> fs, AdvectWork& work) {
  const std::size_t np = s.size();
  auto dsdx = work[0], dsdy = work[1], dsdz = work[2];
  ddx_real(sd, e, s, dsdx);
  ddy_real(sd, e, s, dsdy);
  if (w.empty()) {
    for (std::size_t i = 0; i < np; ++i) fs[i] = 0.0 - (u[i] * dsdx[i] + v[i] * dsdy[i]);
    return;
  }
  ddz(sd, e, s, dsdz);
  for (std::size_t i = 0; i < np; ++i)
    fs[i] = 0.0 - ((u[i] * dsdx[i] + v[i] * dsdy[i]) + w[i] * dsdz[i]);
}

}  // namespace dorun
