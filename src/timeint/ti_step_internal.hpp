// One call of the two-dimensional driver, shared by its two source files.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <limits>
#include <vector>

#include "timeint/step_work.hpp"
#include "timeint/ti_step.hpp"

namespace dorun {

/// One call of the driver: what it was given, and views of the run's step work (see
/// timeint/step_work.hpp) under the names the tasks use.
struct StepCall {
  StepCall(Run& r, std::ostream& o, const BaseFlowSubsteps& s, bool fwd);
  Run& run;
  std::ostream& out;
  const BaseFlowSubsteps& subs;
  bool forward;
  StepWork& work;  // estimates, advection terms, task buffers and substep work
  // Advection plus forcing of the pass: the run's right-hand sides (run.ti), which the
  // pressure substep's high-order boundary condition reads as well.
  std::vector<double>* adv_u_rhs = nullptr;
  std::vector<double>* adv_v_rhs = nullptr;
  std::vector<double>* adv_w_rhs = nullptr;
  double movref_dudt[3] = {0.0, 0.0, 0.0};
  // In the half steps of a start-up (see start_up_step): fields that do not take part are
  // not integrated; the base flow and the scalar give their values at the half step's
  // time from the levels their whole step has left (driven), the perturbation fields are
  // left as that step left them.
  bool base_driven = false, scalar_driven = false, perts_left = false;
  double driven_at = 0.0;  // the half step's new time, in whole steps from the whole step's
  // The time of the step that follows within the call, when the task loop may rebuild its
  // base flow ahead (a reconstructed base flow, the first pass of a step that is not the
  // call's last); NaN otherwise.
  double ahead_t = std::numeric_limits<double>::quiet_NaN();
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

/// The base-flow task: forcing, intermediate velocity, pressure, diffusion, symmetry.
void base_flow_task(StepCall& c, TaskBuffers& b);

}  // namespace dorun
