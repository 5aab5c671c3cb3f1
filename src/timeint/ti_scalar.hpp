// SPDX-License-Identifier: GPL-2.0-or-later
// Scalar transport: the initial scalar levels set by `init` and the scalar's step, which
// runs as its own task beside the base flow's in the two-dimensional step driver and just
// before the base flow's in the three-dimensional one.
//
// The step uses the base flow's splitting: the advection term -(u.grad)s on the estimates
// of the new level (in 2D optionally scaled node by node by the `filt_s_adv` kernel), the
// weighted sum of the three previous levels, the new Dirichlet values, then the implicit
// diffusion solve with the scalar's own diffusivity. The `advect` and `diff` switches of
// the base flow do not apply to it.
#pragma once

#include <span>
#include <vector>

#include "core/owner_views.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/ti_diffusion.hpp"

namespace dorun {

struct FlowVectors;
struct MeshData;
struct RunState;
struct StepTimers;
struct TimeInt;

/// INIT_SCALAR_VECTORS: S_G3, S_G2, S_G1 at t, t - dt, t - 2 dt from the initial scalar
/// function (zero without one), kept as they are when the scalar was loaded; then the
/// Dirichlet values on all three levels (fixed ones once at t, time-dependent ones at each
/// level's time).
void init_scalar_vectors(RunState& state, const MeshData& mesh, const Problem& problem,
                         FlowVectors& flow);

/// Work arrays of the scalar step, kept between steps to save the allocations.
struct ScalarStepWork {
  std::vector<double> fs, s_gi;
  AdvectionScratch advection;
  DiffusionWork diffusion;
};

/// DO_TIME_STEP_SCALAR_BASE_2D and the scalar phase of TIME_STEP_3D: S_G3 becomes the
/// new scalar level from the velocity estimates u_gi, v_gi (, w_gi on hexahedral meshes,
/// empty otherwise) and the scalar estimate s_est; S_G2, S_G1, S_G0 are the three previous
/// levels and T the new time. Adds the call's wall-clock time to time_scalar.
void do_time_step_scalar_base(const RunState& state, StepTimers& timers,
                              const MeshSolve& mesh_solve, const Problem& problem, TimeInt& ti,
                              FlowVectors& flow, std::span<const double> u_gi,
                              std::span<const double> v_gi, std::span<const double> w_gi,
                              std::span<const double> s_est, ScalarStepWork& work);

}  // namespace dorun
