// SPDX-License-Identifier: GPL-2.0-or-later
// The base flow's share of one step, which the step driver (run/step_driver) calls: the
// call's state the base-flow task and the level update share, the whole-vector passes,
// the level update, the velocity gradients and the base-flow task.
#pragma once

#include <initializer_list>
#include <vector>

#include "core/owner_views.hpp"
#include "timeint/step_work.hpp"
#include "timeint/ti_step.hpp"

namespace dorun {

struct FlowVectors;
struct RunState;
struct StepTimers;
struct TimeInt;
struct TimeLevels;
struct VarNumbering;
struct WomersleyData;

/// The base flow's share of one call of the driver: the owners its stages reach, the
/// substeps it was given, and views of the run's step work (see timeint/step_work.hpp)
/// under the names the tasks use.
struct BaseStepCall {
  BaseStepCall(const RunState& st, StepTimers& tm, const MeshSolve& ms, const Problem& pb,
               FlowVectors& fl, TimeInt& t, WomersleyData& wo, const BaseFlowSubsteps& s);
  const RunState& state;
  StepTimers& timers;  ///< written by a step that reads the run scalars only
  const MeshSolve mesh_solve;
  const Problem problem;
  FlowVectors& flow;
  TimeInt& ti;  ///< right-hand sides, faults and step work
  WomersleyData& womersley;
  const BaseFlowSubsteps& subs;
  StepWork& work;  // estimates, advection terms and substep work
  // Advection plus forcing of the pass: the run's right-hand sides (run.ti), which the
  // pressure substep's high-order boundary condition reads as well.
  std::vector<double>* adv_u_rhs = nullptr;
  std::vector<double>* adv_v_rhs = nullptr;
  std::vector<double>* adv_w_rhs = nullptr;
  double movref_dudt[3] = {0.0, 0.0, 0.0};
  // In the half steps of a start-up (run/step_driver): a base flow or scalar that does not
  // take part is not integrated but gives its values at the half step's time from the
  // levels its whole step has left (driven).
  bool base_driven = false, scalar_driven = false;
  double driven_at = 0.0;  // the half step's new time, in whole steps from the whole step's
};

/// y += a * x, skipped (x not read) for a = 0.
void axpy(double a, CSpan x, Span y);
void copy_into(CSpan x, Span y);

/// One copy of copy_each: from x into y (of x's length).
struct CopyPair {
  CSpan x;
  Span y;
};

/// copy_into for every pair, in one pass over threads (one wake-up of the team for all).
void copy_each(std::initializer_list<CopyPair> pairs);

/// One weighted term of weighted_sum.
struct WeightedTerm {
  double a;
  CSpan x;
};

/// y = a_0 x_0 + a_1 x_1 + ... (at most four terms) in one pass, with the bits of zeroing
/// y and adding the terms in order by axpy: each entry starts from 0.0 and a term of zero
/// weight is skipped without reading its x.
void weighted_sum(std::initializer_list<WeightedTerm> terms, Span y);

/// Rotation and extrapolated estimate of one field at the step's order; its Dirichlet
/// unknowns keep the values of the previous level.
void rotate_and_extrapolate(TimeLevels& lv, int order, const VarNumbering& num,
                            std::vector<double>& est);

/// The element-local x and y derivatives of the estimate (u, v, and w with swirl) that the
/// two-dimensional kernels read, into run.flow's dudx_el3 ... dwdy_el3; nothing in 3D.
void velocity_gradients(const RunState& state, const MeshOps& mesh_ops, FlowVectors& flow, CSpan u,
                        CSpan v, CSpan w);

/// The base flow's levels and estimates of a step at the new time: a frozen flow keeps its
/// newest level; an integrated one ages its levels and extrapolates the new one with the
/// new boundary values (or, driven in a half step, gives its values at the half step's
/// time), the scalar alike; then the velocity gradients of the estimate. A base flow
/// rebuilt from a reconstruction is the driver's.
void base_flow_level_update(BaseStepCall& c);

/// The base-flow task: forcing, intermediate velocity, pressure, diffusion, symmetry.
void base_flow_task(BaseStepCall& c, TaskBuffers& b);

}  // namespace dorun
