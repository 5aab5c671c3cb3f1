// SPDX-License-Identifier: GPL-2.0-or-later
// Work storage of the two- and three-dimensional time-step drivers and of the substeps
// they call, and what of it the run keeps from one `step` command to the next.
//
// What a command would otherwise build again and depends on the mesh alone is kept: the
// inverses of the numberings that sum element-local contributions in a fixed order
// (numerics/ordered_assembly.hpp), which on a 64 x 64 box cost a third of a time step each
// time they were built. Users drive `step` from macro loops, one step and an output at a
// time, where that was paid at every step. The vectors are released at the end of every
// command (they carry no value from one step to the next, and the commands between steps,
// output above all, need the memory).
//
// The numberings are built with the mesh, before the first `init`; every `init` (which
// rebuilds the operators, boundary lists and flow vectors that the steps read) starts this
// storage empty, so nothing in it outlives the set-up it was made for.
#pragma once

#include <array>
#include <vector>

#include "numerics/open_side_influence.hpp"
#include "numerics/open_side_influences.hpp"
#include "numerics/open_side_passes.hpp"
#include "timeint/open_side_fixed_point.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/ti_diffusion.hpp"
#include "timeint/ti_pressure.hpp"
#include "timeint/ti_scalar.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {

struct StepWork;

/// A task's own copies of the estimates and the intermediate velocity (one set per thread
/// of the task loop, which the driver holds for its call).
struct TaskBuffers {
  std::vector<double> u_est, v_est, w_est, s_est;
  std::vector<double> u_gi, v_gi, w_gi;
  /// The intermediate velocity kept for the second pass of a step with open sides.
  std::vector<double> u_gi_kept, v_gi_kept, w_gi_kept;
  /// Sizes the copies like the driver's estimates.
  void size_like(const StepWork& w);
};

/// The base flow's open-side terms of the step (open_sides.hpp), per entry and per held
/// pressure unknown of the mesh's open sides.
struct OpenSideStepWork {
  bool active = false;       ///< the step has open sides, and q is its current one
  bool second_pass = false;  ///< its second pass is running
  std::vector<double> q;     ///< q of the pass
  std::vector<double> ng;    ///< n.g at the step's time
  std::vector<double> held;  ///< the held pressure P at the step's time
  OpenSideScratch scratch;
  std::vector<double> qa;             ///< q the pass took
  std::vector<double> q1, q2;         ///< q of two passes' first and second levels
  OpenSideFixWork fix;                ///< the level's change towards the fixed point
  OpenSidePassesWork<double> passes;  ///< its iterations, where passes find it
  std::vector<double> p_kept;         ///< the pressure on entry, for repeated passes
  bool repeat = false;                ///< passes follow the first: it keeps the intermediate field
  bool restore_p = false;             ///< repeated passes start from p_kept
  /// How one pass answers q, per step order, dt and viscosity, with the steps counted at
  /// each (kept between commands and through an undone step); a side whose influence the
  /// run cannot hold and whose two passes are unstable finds the fixed point by passes.
  OpenSideInfluences influences{2, true};
};

/// The drivers' vectors and the work of the base flow's substeps.
struct StepWork {
  std::vector<double> u_est, v_est, w_est, s_est;  // extrapolated estimates of the new level
  std::vector<double> fu, fv, fw;                  // advection terms of the base-flow task
  std::vector<double> p_copy;                      // pressure seen by the scalar task
  std::vector<double> u_gi_unweighted;             // axisymmetric runs without diffusion
  std::vector<int> tasks;                          // the tasks of a run of the loop that have work

  /// The inverses of the u, v, w numberings, which the advection terms and the pressure
  /// correction both sum into.
  std::array<ScatterInverse, 3> velocity_inverse;
  AdvectionScratch advection;
  PressureWork pressure;
  DiffusionWork diffusion;           // one component at a time
  DiffusionWork velocity_diffusion;  // all components at once
  SymmetryWork symmetry;
  ScalarStepWork scalar;
  OpenSideStepWork open_sides;

  /// Frees every vector but the numbering inverses, which the next command finds built.
  void release_vectors();
};

}  // namespace dorun
