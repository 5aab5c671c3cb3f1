// SPDX-License-Identifier: GPL-2.0-or-later
// Pressure substep of the velocity-correction (stiffly stable splitting) scheme [1] on the
// spectral-element mesh, planar, axisymmetric and three-dimensional.
//
// Given the intermediate velocity u* of a step, the new pressure solves the weak Poisson
// problem
//     int grad q . grad p dV = -(1/dt) int q div u* dV + int_Gamma q dp/dn dS,
// by static condensation on the factorisation made at init, and the velocity is
// corrected, u = u* - dt grad p, with the gradient assembled as the mass-weighted mean
// of the element gradients. The boundary flux dp/dn comes from
//   - the high-order condition n.(A - nu curl omega~ - du/dt) of [1] on velocity
//     boundaries (the pressure condition of splitting schemes examined in [2]; omega~
//     the vorticity of the velocity extrapolated one order lower, A the step's
//     explicit acceleration), while high_order_pbc is set; a step without its viscous
//     substep (diffusion off) integrates the inviscid equations, so its condition has no
//     viscous term either. The viscous term is taken inside each element, so at a node
//     shared by several elements each contributes its own trace over its own boundary
//     sides (the weak boundary integral): the result does not depend on the element
//     numbering;
//   - outlet boundaries: the normal derivative of the pressure held on entry;
//   - prescribed-Neumann boundaries: the user's function, evaluated at the new level's
//     time t (the callers have advanced t before the substeps).
// Axisymmetric runs (x axial, y = r) integrate with the volume element r dx dr: the
// caller passes r u* and r v*, the operator is r-weighted, and every boundary flux is
// multiplied by the node's radius (the high-order term in its cylindrical form). The
// help texts have the user give the plain normal gradient g, so the outlet and Neumann
// terms carry r too: without it the imposed flux would be g / r.
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
// [2] Orszag, S. A., Israeli, M. and Deville, M. O. 1986 Boundary conditions for
//     incompressible flows. J. Sci. Comput. 1, 75-111.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "numerics/ordered_assembly.hpp"
#include "numerics/static_condensation.hpp"
#include "timeint/substep_views.hpp"

namespace dorun {

struct MeshData;
struct SpatialDerivs;

/// What one pressure substep reads besides its arguments (all read-only).
struct PressureSubstep {
  const MeshData* mesh = nullptr;                     ///< numberings, counts, elems_with_outletbc_p
  const SpatialDerivs* sd = nullptr;                  ///< element derivative operators
  std::span<const double> we;                         ///< element mass weights (no radius)
  std::span<const double> local_x, local_y, local_z;  ///< element-local coordinates
  std::span<const double> inv_mg_u, inv_mg_v, inv_mg_w;
  std::span<const double> radius_u, radius_v;  ///< axisymmetric runs only
  CondensedSystem lhh;                         ///< the base-flow pressure system (field 0)
  BcListView pbc, poutletbc;                   ///< high-order and outlet pressure lists
  NeumannSides pnbc_sides;                     ///< prescribed-Neumann pressure sides
  BoundaryFunctions p_fns;                     ///< pressure boundary functions

  /// Stored velocity levels n, n-1, n-2 (U_G2, U_G1, U_G0 ...) and the step's explicit
  /// acceleration; read by the high-order condition only (w in 3D only).
  std::array<std::span<const double>, 3> u_lev, v_lev, w_lev;
  std::span<const double> adv_u_rhs, adv_v_rhs, adv_w_rhs;
  /// The step's estimate of the new level, whose Dirichlet unknowns hold the boundary
  /// values at the new time (w in 3D only); empty: the boundary's acceleration comes from
  /// the stored levels alone.
  std::span<const double> u_new, v_new, w_new;

  double t = 0.0;  ///< time of the new level (Neumann functions are evaluated at it)
  double dt = 0.01;
  double rkv = 100.0;
  int ti_order = 3;    ///< the run's order
  int step_order = 3;  ///< the step's, when lower (the first steps from a single level)
  bool high_order_pbc = true;
  bool viscous = true;  ///< the step has a viscous substep (else no -nu curl omega~ term)
  /// The level the viscous term is taken from in the passes of a start's first steps, the
  /// last pass's new level (w in 3D only); empty: the levels' extrapolation.
  std::span<const double> u_visc, v_visc, w_visc;
  bool axisymmetric = false;
  bool elem_loop_parallel = false;
  /// The right-hand side the last call left in the work stands: a second pass from the
  /// same intermediate velocity, which only the held pressure values change (without
  /// outlet terms of a free pressure, which read the pressure held on entry).
  bool same_rhs = false;
  double* time_solve_press = nullptr;  ///< solve-time accumulator (may be null)
};

/// Work storage of the pressure substep, reused between calls (one per concurrent caller).
struct PressureWork {
  std::vector<double> poisson_rhs_glbl;
  std::array<std::vector<double>, 3> dp_el;  ///< pressure gradient on outlet elements
  std::vector<double> lsol_x, lsol_y, lsol_z;
  std::vector<double> dpdx_global, dpdy_global, dpdz_global;
  StatCondWork stat_cond;
  /// Element-local terms of the parallel loops: the divergence in slots[0], then the
  /// gradient components of the correction.
  std::array<std::vector<double>, 3> slots;
  std::vector<double> scratch;                ///< per-thread element vectors
  ScatterInverse p_inverse;                   ///< pressure numbering grouped by unknown
  std::array<ScatterInverse, 3> vel_inverse;  ///< u, v, w numberings grouped by unknown
  /// The u, v, w inverses kept by another owner, who shares them with other sums into
  /// the same numberings (the advection terms); null: `vel_inverse`.
  std::array<ScatterInverse, 3>* shared_vel_inverse = nullptr;
};

/// PRESSURE_FROM_POISSON_2D: u, v (the intermediate velocity, r-weighted in axisymmetric
/// runs) are corrected in place; p holds the pressure (its Dirichlet entries set for the
/// new time) and receives the new pressure. A failed solve prints the solver's report
/// and throws Fatal with the fields untouched.
void pressure_from_poisson_2d(const PressureSubstep& ps, std::span<double> u, std::span<double> v,
                              std::span<double> p, PressureWork& work);

/// PRESSURE_FROM_POISSON_3D: the same on a hexahedral mesh with the third component w.
void pressure_from_poisson_3d(const PressureSubstep& ps, std::span<double> u, std::span<double> v,
                              std::span<double> w, std::span<double> p, PressureWork& work);

/// The stages, callable one by one (the tests check each against exact values). Each
/// adds into rhs (nglobal_p entries) and works on the calling thread unless said.
/// Divergence: rhs += -(1/dt) * WE-weighted divergence of (u, v, w) (w empty in 2D),
/// element loop in parallel when ps.elem_loop_parallel (with the same bits on any number
/// of threads); work, if given, keeps its storage between calls.
void pressure_divergence_rhs(const PressureSubstep& ps, std::span<const double> u,
                             std::span<const double> v, std::span<const double> w,
                             std::span<double> rhs, PressureWork* work = nullptr);
/// Outlet terms: rhs += r^a nml . grad p at every outlet pressure node (a = 1 in
/// axisymmetric runs, else 0), gradient from the listed element.
void pressure_outlet_terms(const PressureSubstep& ps, std::span<const double> p,
                           std::span<double> rhs, PressureWork& work);
/// High-order pressure condition of [1] (skipped when !ps.high_order_pbc): rhs += nml . (A -
/// du/dt) at each listed node, plus the viscous term -nu curl(omega~) integrated over each
/// element's own boundary sides through the node with that element's values (evaluated
/// on the list's side_elems into work.lsol_x/y/z), from the levels' extrapolation or from
/// ps.u_visc ... du/dt is the derivative at the new time
/// of the polynomial through the stored levels; in a step of lower order than the run's
/// (the first steps from a single level), where the component is given on the boundary
/// and ps.u_new ... hold the new values, it is the backward difference of the step's order
/// through the new boundary value and the levels' (gamma0 u^{n+1} - sum alpha_q u^{n-q}) / dt.
void pressure_high_order_terms(const PressureSubstep& ps, std::span<double> rhs,
                               PressureWork& work);
/// Prescribed Neumann terms: rhs += r^a w n_mag g(t, x, y, z, 0, rkv, 0) per
/// Neumann side (a node where two Neumann boundaries meet gets both integrals).
void pressure_neumann_terms(const PressureSubstep& ps, std::span<double> rhs, PressureWork& work);
/// Gradient correction: vel -= dt * (r) * M^-1 * (assembled WE-weighted grad p).
void pressure_velocity_correction(const PressureSubstep& ps, std::span<const double> p,
                                  std::span<double> u, std::span<double> v, std::span<double> w,
                                  PressureWork& work);

}  // namespace dorun
