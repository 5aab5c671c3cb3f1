// Time step drivers: two-dimensional (planar and axisymmetric runs) and three-dimensional
// (hexahedral meshes).
//
// Stiffly stable splitting scheme of order J = 1..3 (Karniadakis, Israeli and Orszag,
// J. Comput. Phys. 97, 1991): per step
//   u^ = sum_q alpha_q u^(n-q) + dt * N(u*)       (explicit advection and body forces on
//                                                  the extrapolated estimate u*)
//   u^^ = u^ - dt grad p,  lap p = div u^ / dt   (pressure substep, high-order Neumann
//                                                  condition on the boundary)
//   (gamma_0 - dt/Re lap) u^(n+1) = u^^          (implicit viscous substep)
// The four time levels of each field rotate by exchanging storage, the estimate u* is the
// J-th order extrapolation of the stored levels carrying the new boundary values, and the
// work of one step runs as a loop over tasks (scalar, base flow, perturbation fields) that
// is parallel when more than the base flow is integrated.
//
// The substeps of the other units are reached through BaseFlowSubsteps, so that the driver
// can be exercised with simple stand-ins and so that a unit joins by filling its entry in
// default_base_flow_substeps().
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <vector>

#include "timeint/ti_coeffs.hpp"

namespace dorun {

struct Run;

using Span = std::span<double>;
using CSpan = std::span<const double>;

/// The work of the other units that a step calls. An empty entry is a unit that is not
/// part of the build; the driver refuses to step while a needed one is missing.
struct BaseFlowSubsteps {
  /// ADVECTION_RHS_2D / _2D_W: fu, fv (, fw) overwritten with the advection acceleration
  /// of the estimate (u, v, w) multiplied by the inverse assembled mass; w and fw are
  /// empty without swirl.
  std::function<void(Run&, CSpan u, CSpan v, CSpan w, Span fu, Span fv, Span fw)> advection;
  /// PRESSURE_FROM_POISSON_2D / _3D: solves for p (Dirichlet entries kept) and corrects
  /// ugi, vgi (, wgi on hexahedral meshes); adv_u, adv_v (, adv_w) are the pass's explicit
  /// accelerations (high-order boundary condition). adv_w and wgi are empty in 2D.
  std::function<void(Run&, CSpan adv_u, CSpan adv_v, CSpan adv_w, Span ugi, Span vgi, Span wgi,
                     Span p)>
      pressure;
  /// DIFFUSION_STAT_COND_U/_V/_W (component 0, 1, 2) of the base flow: the viscous solve
  /// with source gi into next (whose Dirichlet entries hold the new boundary values).
  std::function<void(Run&, int component, CSpan gi, Span next)> diffusion;
  /// The viscous solves of all velocity components at once (gi[c], next[c] as above for
  /// component c), so that components sharing their operator are solved together; when
  /// set it is used in place of `diffusion` for the base flow's velocity.
  std::function<void(Run&, std::span<const CSpan> gi, std::span<const Span> next)>
      velocity_diffusion;
  /// SYMMETRY_BNDRY_CORRECTION_2D / _3D on the newest u, v (, w; empty in 2D).
  std::function<void(Run&, Span u, Span v, Span w)> symmetry;
  /// The scalar step: advances the scalar with the base-flow estimate (u, v, and w on
  /// hexahedral meshes, else empty) and its own estimate s; p is the pressure as it stood
  /// before the task loop.
  std::function<void(Run&, CSpan u, CSpan v, CSpan w, CSpan s, CSpan p)> scalar;
};

/// The substeps of the base-flow step, each from the unit that owns it.
BaseFlowSubsteps default_base_flow_substeps();

/// Which needed substep is missing for the run's current switches ("" when none).
const char* missing_substep(const Run& run, const BaseFlowSubsteps& subs);

/// TIME_STEP_2D: advances the run by n steps (none for n < 1), forward in time or, with
/// forward false, backward. Prints the status lines; a diverged field ends the program
/// (Fatal after its message); the stopping criterion may end the call early.
void time_step_2d(Run& run, int n, bool forward, std::ostream& out);
void time_step_2d(Run& run, int n, bool forward, std::ostream& out, const BaseFlowSubsteps& subs);

/// Largest |a[i] - b[i]|, NaN when any difference is NaN (so that the status line shows a
/// diverged field as such); -DBL_MAX for empty arrays. any_nonfinite is set when a holds a
/// NaN or an infinity.
double max_change(CSpan a, CSpan b, bool& any_nonfinite);

/// TIME_STEP_3D: advances a run on a hexahedral mesh by n steps (none for n < 1), always
/// forward in time. The same scheme and phases as the two-dimensional driver, with the
/// third velocity component, one pass per step, the scalar step run before the base flow's
/// on the calling thread (so the element loops of both may be parallel) and buoyancy read
/// from the new scalar level; no perturbation fields, inflow profile, quasi-two-dimensional
/// friction, Lorenz force or rotating-frame terms.
void time_step_3d(Run& run, int n, std::ostream& out);
void time_step_3d(Run& run, int n, std::ostream& out, const BaseFlowSubsteps& subs);

/// True when w is a solved velocity component: hexahedral meshes and 2D runs with swirl.
bool w_active(const Run& run);

/// The largest changes of one step: base velocity, scalar, perturbation velocities (both
/// component sets) and perturbation scalars; a group that is off is not read.
struct StepChanges {
  double vel = 0.0, s = 0.0, pert_vel = 0.0, pert_s = 0.0;
};

/// DIVERGENCE_CHECK_2D: prints the divergence message and throws Fatal when a group of
/// fields holds a NaN or an infinity. A group is scanned when its change is 0, not a
/// number or infinite (or when nonfinite_seen says a measure met such a value).
void divergence_check_2d(Run& run, const StepChanges& changes, bool nonfinite_seen,
                         std::ostream& out);

/// CALCULATE_MOVREF_DUDT: acceleration of the moving frame at T by the backward
/// difference of order TI_ORDER of the frame velocity functions.
void calculate_movref_dudt(Run& run, double movref_dudt[3]);

}  // namespace dorun
