// SPDX-License-Identifier: GPL-2.0-or-later
// Implicit viscous (Helmholtz) substeps of the splitting scheme [1]: for each velocity
// component, the scalar and the perturbation fields, the new level s solves
//     (L + lambda M) s = c M s^ + b,       lambda = gamma0 c,
// with L the assembled Laplacian, M the diagonal mass, s^ the intermediate field, c =
// rkv/dt for the velocity and 1/(dt kappa) for the scalar, and b the natural boundary
// terms int_Gamma q ds/dn dS (prescribed Neumann values from the user's functions at
// the new level's time t, like the Dirichlet values: one step later would cost the
// scheme its order in time; velocity outlets have zero normal gradient). The solve is static
// condensation on the factorisation made at init; Dirichlet values are those the caller wrote into
// the solution vector and come back unchanged. Axisymmetric runs integrate with r dx dr: the caller
// passes r s^, the operators carry r, and the boundary terms are multiplied by the node's radius
// (the user gives the plain normal gradient g; without r the imposed flux would be g / r).
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "numerics/static_condensation.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

struct MeshData;
struct OpenSides;
struct SpatialDerivs;

/// What the base-flow diffusion substep of one component (u, v, w or the scalar) reads.
struct DiffusionSubstep {
  const MeshData* mesh = nullptr;
  std::span<const int> global_number;    ///< the component's numbering (nelemental)
  std::span<const int> global_number_p;  ///< pressure numbering (the p variable)
  std::span<const double> we;            ///< mass weights (scalar right-hand side)
  std::span<const double> inv_mg;        ///< inverse assembled mass (velocity)
  std::span<const double> local_x, local_y, local_z;
  std::span<const double> p_g;  ///< pressure seen by the boundary functions
  CondensedSystem hhh;          ///< the component's system of the field used
  int nhomog = 0;               ///< free boundary unknowns of the numbering
  NeumannSides nbc_sides;       ///< the component's prescribed-Neumann sides
  BoundaryFunctions fns;        ///< the component's boundary functions
  double t = 0.0, dt = 0.01, rkv = 100.0, scalar_diff = 1.0;
  /// A step of an order below the one hhh was built for (ti_coeffs.hpp); none by default.
  HelmholtzShift shift;
  std::span<const double> radius;  ///< node radius of the numbering (axisymmetric runs)
  /// The open sides' normal part of the gradient (open_sides.hpp): q at every entry of
  /// *open_sides, along the normal's component open_dir; none when null.
  const OpenSides* open_sides = nullptr;
  std::span<const double> open_q;
  int open_dir = 0;
  bool axisymmetric = false;
  bool elem_loop_parallel = false;
  double* time_solve_diff = nullptr;  ///< solve-time accumulator (may be null)
};

/// Work storage, reused between calls (one per concurrent caller).
struct DiffusionWork {
  std::vector<double> rhs;
  std::vector<double> neumann;                   ///< the scalar's boundary terms
  std::array<std::vector<double>, 3> rhs_vel;    ///< per component, solves taken together
  std::array<std::vector<double>, 3> rhs_shift;  ///< the passes of a shifted solve
  StatCondWork stat_cond;
  ShiftedSolveWork shift;
};

/// DIFFUSION_STAT_COND_U / _V / _W: one velocity component of the base flow.
/// vel_global (the intermediate field, r-weighted in axisymmetric runs) is read;
/// vel_next_global holds the Dirichlet values on entry and the new level on return; its
/// unknowns between hhh.sizes.nmh and the component's nhomog (axis unknowns fixed by the
/// operator) are set to 0. A failed solve prints the solver's report and throws Fatal.
void diffusion_stat_cond_vel(const DiffusionSubstep& ds, std::span<const double> vel_global,
                             std::span<double> vel_next_global, DiffusionWork& work);

/// The velocity components' substeps together (ds[c], vel_global[c], vel_next_global[c]
/// as above for component c): the components whose system is the first one's (the same
/// factorisation) are solved in one condensed solve with several right-hand sides, the
/// others one by one. Each component's result is the one diffusion_stat_cond_vel gives
/// up to round-off.
void diffusion_stat_cond_vels(std::span<const DiffusionSubstep> ds,
                              std::span<const std::span<const double>> vel_global,
                              std::span<const std::span<double>> vel_next_global,
                              DiffusionWork& work);
/// The boundary vector b of the velocity substep (the prescribed-Neumann terms; outlets
/// add none), zero beyond hhh.sizes.nmh; exposed for tests.
void diffusion_velocity_bndry_terms(const DiffusionSubstep& ds, std::span<double> b);

/// DIFFUSION_STAT_COND_S: the base scalar. s_global (r-weighted in axisymmetric runs) is
/// read; s_next_global holds the Dirichlet values on entry and the new level on return.
/// The solve runs on the calling thread and is not timed.
void diffusion_stat_cond_s(const DiffusionSubstep& ds, std::span<const double> s_global,
                           std::span<double> s_next_global, DiffusionWork& work);

/// Right-hand side coefficients of the perturbation solves.
inline double pert_velocity_coef(double rkv, double dt) {
  return rkv / dt;
}
inline double pert_scalar_coef(double scalar_diff, double dt) {
  return 1.0 / (scalar_diff * dt);
}

}  // namespace dorun
