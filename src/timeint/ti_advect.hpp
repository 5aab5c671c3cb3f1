// SPDX-License-Identifier: GPL-2.0-or-later
// Explicit advection (nonlinear) terms of the base flow and of the transported scalar.
//
// At every Gauss-Lobatto-Legendre node the element kernels return the acceleration with
// the sign it has on the right-hand side of the momentum equation, N = -(u.grad)u, in one
// of three forms that are equal for a divergence-free field in exact arithmetic but alias
// differently at the collocation nodes (Zang, Appl. Numer. Math. 7, 1991; Deville, Fischer
// and Mund, High-Order Methods for Incompressible Fluid Flow, 2002, 6.5):
//   1 convective       -(u.grad)u
//   2 rotational       u x omega - grad(|u|^2 / 2)   (planar and 3D only; axisymmetric
//                      runs fall back to the convective form)
//   3 skew-symmetric   -1/2 [(u.grad)u + div(u u)]   (any other value too)
// Products are formed node by node and differentiated by the element derivative operators
// (no de-aliasing). In axisymmetric runs (x axial, y = r radial, w swirl) the 1/r terms of
// cylindrical coordinates are added at nodes with r > double(1e-11f) and left out on the
// axis. The scalar term has the convective form -(u.grad)s only.
//
// The drivers gather each element's values through every field's own numbering, call a
// kernel, weight the nodal values with the element mass weights `we`, scatter-add them
// into the global vector and scale by the inverse assembled mass: the result at a global
// unknown is the we-weighted mean of the element values there. Every node adds its share,
// so an element that carries one unknown twice (periodic across one element) is right as
// long as the inverse mass is assembled the same way. With `elem_loop_parallel` the element
// loop is one OpenMP region with a static schedule and full-length per-thread accumulators
// (heap) merged in a critical section; otherwise it runs on the calling thread. The scalar
// driver is always serial.
//
// 2D kernels read the velocity derivatives from the element-local arrays dudx_el3 ...
// that the step driver fills once per step; the 3D kernel differentiates its gathered
// velocity itself. All indices 0-based: element e, node i at e * nperel + i.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "numerics/ordered_assembly.hpp"

namespace dorun {

struct MeshData;
struct SpatialDerivs;

/// Advection form codes of RunState::advection_form.
enum AdvectionForm { kAdvConvective = 1, kAdvRotational = 2, kAdvSkewSymmetric = 3 };

/// The form the 2D kernels evaluate for a code: the rotational form falls back to the
/// convective one in axisymmetric runs, any code other than 1 and 2 is skew-symmetric.
AdvectionForm effective_advection_form(int advection_form, bool axisymmetric);

/// What the kernels read: derivative operators, form, geometry, and (2D only) the
/// element-local velocity derivatives of the current step (nelemental values each; the
/// w pair only with swirl).
struct AdvectionKernelData {
  const SpatialDerivs* sd = nullptr;
  int advection_form = kAdvSkewSymmetric;
  bool axisymmetric = false;
  std::span<const double> local_y;  ///< element-local y (the radius in axisymmetric runs)
  std::span<const double> dudx_el3, dudy_el3, dvdx_el3, dvdy_el3, dwdx_el3, dwdy_el3;
};

/// Scratch of one thread: nperel-sized arrays the kernels reuse, so that no kernel call
/// allocates and nothing large lives on a worker thread's stack.
struct AdvectWork {
  static constexpr int kArrays = 16;
  std::array<std::vector<double>, kArrays> a;
  explicit AdvectWork(int nperel = 0) { resize(nperel); }
  void resize(int nperel);
  std::span<double> operator[](int k) { return a[k]; }
};

/// MAKE_LOCAL_ACCEL_VECT_2D: u, v term of element e (planar or axisymmetric, no swirl).
void make_local_accel_vect_2d(const AdvectionKernelData& kd, int e, std::span<const double> u,
                              std::span<const double> v, std::span<double> nx, std::span<double> ny,
                              AdvectWork& work);

/// MAKE_LOCAL_ACCEL_VECT_2D_W: u, v, w term of element e with the swirl component w
/// (planar: w normal to the plane, nothing varies along it; axisymmetric: azimuthal).
void make_local_accel_vect_2d_w(const AdvectionKernelData& kd, int e, std::span<const double> u,
                                std::span<const double> v, std::span<const double> w,
                                std::span<double> nx, std::span<double> ny, std::span<double> nz,
                                AdvectWork& work);

/// MAKE_LOCAL_ACCEL_VECT_3D: term of hexahedral element e; only sd and advection_form of
/// kd are read (the nine velocity derivatives are taken here).
void make_local_accel_vect_3d(const AdvectionKernelData& kd, int e, std::span<const double> u,
                              std::span<const double> v, std::span<const double> w,
                              std::span<double> nx, std::span<double> ny, std::span<double> nz,
                              AdvectWork& work);

/// MAKE_LOC_ACCEL_VECT_2D_S / _3D_S: fs = 0 - (u ds/dx + v ds/dy [+ w ds/dz]); w empty
/// on two-dimensional meshes.
void make_loc_accel_vect_s(const SpatialDerivs& sd, int e, std::span<const double> u,
                           std::span<const double> v, std::span<const double> w,
                           std::span<const double> s, std::span<double> fs, AdvectWork& work);

/// Work storage of the assembling drivers, kept between calls so that steps allocate
/// nothing: per-thread element buffers, element-local contributions and the inverses of
/// the numberings that sum them in a fixed order (numerics/ordered_assembly.hpp).
struct AdvectionScratch {
  std::vector<std::vector<double>> buffers;  ///< per thread: inputs, outputs, kernel work
  std::vector<AdvectWork> work;              ///< per thread
  std::array<std::vector<double>, 3> slots;  ///< element-local contributions per output
  std::array<ScatterInverse, 3> inverse;     ///< per output numbering
  /// Inverses of the u, v, w numberings (the outputs' in every driver) kept by another
  /// owner, who shares them with other sums into the same numberings; null: `inverse`.
  std::array<ScatterInverse, 3>* velocity_inverse = nullptr;
};

/// What the assembling drivers read besides the kernel data.
struct AdvectionAssembly {
  const MeshData* mesh = nullptr;  ///< nelem, nperel and the per-field numberings
  std::span<const double> we;      ///< element mass weights (nelemental)
  std::span<const double> inv_mg_u, inv_mg_v, inv_mg_w, inv_mg_s;  ///< inverse assembled mass
  bool elem_loop_parallel = false;
  /// Work storage reused across calls; null: the call uses storage of its own.
  AdvectionScratch* scratch = nullptr;
};

/// ADVECTION_RHS_2D: du, dv (nglobal_u, nglobal_v; every entry overwritten) from u, v.
void advection_rhs_2d(const AdvectionKernelData& kd, const AdvectionAssembly& as,
                      std::span<const double> u, std::span<const double> v, std::span<double> du,
                      std::span<double> dv);

/// ADVECTION_RHS_2D_W: the same with the swirl component w (nglobal_w).
void advection_rhs_2d_w(const AdvectionKernelData& kd, const AdvectionAssembly& as,
                        std::span<const double> u, std::span<const double> v,
                        std::span<const double> w, std::span<double> du, std::span<double> dv,
                        std::span<double> dw);

/// ADVECTION_RHS_3D: the three-dimensional term.
void advection_rhs_3d(const AdvectionKernelData& kd, const AdvectionAssembly& as,
                      std::span<const double> u, std::span<const double> v,
                      std::span<const double> w, std::span<double> du, std::span<double> dv,
                      std::span<double> dw);

/// ADVECTION_RHS_2D_S (w empty) / ADVECTION_RHS_3D_S: scalar term ds (nglobal_s) of s
/// carried by u, v (, w); serial element loop. Uses as.inv_mg_s and the s numbering.
void advection_rhs_s(const SpatialDerivs& sd, const AdvectionAssembly& as,
                     std::span<const double> u, std::span<const double> v,
                     std::span<const double> w, std::span<const double> s, std::span<double> ds);

}  // namespace dorun
