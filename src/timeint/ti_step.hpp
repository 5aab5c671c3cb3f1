// SPDX-License-Identifier: GPL-2.0-or-later
// The base flow's share of the two- and three-dimensional time steps (the drivers are in
// run/step_driver): the substeps it calls, the largest change of a step, and the
// moving frame's acceleration.
//
// The substeps of the other units are reached through BaseFlowSubsteps, so that the driver
// can be exercised with simple stand-ins and so that a unit joins by filling its entry in
// default_base_flow_substeps().
#pragma once

#include <array>
#include <functional>
#include <span>

#include "timeint/ti_coeffs.hpp"

namespace dorun {

struct BaseStepCall;
struct MeshData;
struct Problem;
struct RunState;
struct TimeInt;

using Span = std::span<double>;
using CSpan = std::span<const double>;

/// The work of the other units that a step calls. An empty entry is a unit that is not
/// part of the build; the driver refuses to step while a needed one is missing.
struct BaseFlowSubsteps {
  /// ADVECTION_RHS_2D / _2D_W: fu, fv (, fw) overwritten with the advection acceleration
  /// of the estimate (u, v, w) multiplied by the inverse assembled mass; w and fw are
  /// empty without swirl.
  std::function<void(const BaseStepCall&, CSpan u, CSpan v, CSpan w, Span fu, Span fv, Span fw)>
      advection;
  /// PRESSURE_FROM_POISSON_2D / _3D: solves for p (Dirichlet entries kept) and corrects
  /// ugi, vgi (, wgi on hexahedral meshes); adv_u, adv_v (, adv_w) are the pass's explicit
  /// accelerations and est[0..2] its estimate of the new level, which holds the new
  /// boundary values (high-order boundary condition). adv_w, est[2] and wgi are empty in 2D.
  std::function<void(const BaseStepCall&, CSpan adv_u, CSpan adv_v, CSpan adv_w,
                     const std::array<CSpan, 3>& est, Span ugi, Span vgi, Span wgi, Span p)>
      pressure;
  /// DIFFUSION_STAT_COND_U/_V/_W (component 0, 1, 2) of the base flow: the viscous solve
  /// with source gi into next (whose Dirichlet entries hold the new boundary values).
  std::function<void(const BaseStepCall&, int component, CSpan gi, Span next)> diffusion;
  /// The viscous solves of all velocity components at once (gi[c], next[c] as above for
  /// component c), so that components sharing their operator are solved together; when
  /// set it is used in place of `diffusion` for the base flow's velocity.
  std::function<void(const BaseStepCall&, std::span<const CSpan> gi, std::span<const Span> next)>
      velocity_diffusion;
  /// SYMMETRY_BNDRY_CORRECTION_2D / _3D on the newest u, v (, w; empty in 2D).
  std::function<void(const BaseStepCall&, Span u, Span v, Span w)> symmetry;
  /// The scalar step: advances the scalar with the base-flow estimate (u, v, and w on
  /// hexahedral meshes, else empty) and its own estimate s; p is the pressure as it stood
  /// before the task loop.
  std::function<void(const BaseStepCall&, CSpan u, CSpan v, CSpan w, CSpan s, CSpan p)> scalar;
};

/// The substeps of the base-flow step, each from the unit that owns it.
BaseFlowSubsteps default_base_flow_substeps();

/// Which needed substep is missing for the run's current switches ("" when none).
const char* missing_substep(const RunState& state, const MeshData& mesh,
                            const BaseFlowSubsteps& subs);

/// Largest |a[i] - b[i]|, NaN when any difference is NaN (so that the status line shows a
/// diverged field as such); -DBL_MAX for empty arrays. any_nonfinite is set when a holds a
/// NaN or an infinity.
double max_change(CSpan a, CSpan b, bool& any_nonfinite);

/// True when w is a solved velocity component: hexahedral meshes and 2D runs with swirl.
bool w_active(const MeshData& mesh, const RunState& state);

/// CALCULATE_MOVREF_DUDT: acceleration of the moving frame at T by the backward
/// difference of order TI_ORDER of the frame velocity functions.
void calculate_movref_dudt(const RunState& state, const MeshData& mesh, const Problem& problem,
                           TimeInt& ti, double movref_dudt[3]);

}  // namespace dorun
