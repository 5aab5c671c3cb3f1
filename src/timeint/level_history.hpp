// How many of a field's stored time levels are successive levels of its history. The
// stiffly stable scheme of order J forms its step from the J newest levels; a field
// started from one level (an initial field without t, random values, a vector put into
// every level) has no history yet, and its first steps are of orders 1, 2, ... up to J,
// one level more at each step; at third order the first step is extrapolated from half
// steps (timeint/start_up.hpp), so that the start costs no order. A start from levels
// that hold a history (an initial field with its t dependence, levels loaded from a
// restart file) keeps the full order from the first step.
//
// The counts live with the fields' owners (RunState for the base flow and scalar,
// PertFields per perturbation field); they are set where levels are made (init, load,
// the stability drivers) and raised by one after every step.
#pragma once

namespace dorun {

struct MeshData;
struct PertFields;
struct Run;
struct RunState;

/// The orders of the base flow's and the scalar's current step.
int step_order(const RunState& st);
int step_order_s(const RunState& st);

/// The orders of perturbation field k's (1-based) current step.
int pert_step_order(const Run& run, int k);
int pert_step_order_s(const Run& run, int k);

/// The base flow's and scalar's counts from the levels they hold: the newest levels that
/// differ from each other at some unknown that is not a Dirichlet unknown (levels
/// evaluated from a function that draws random numbers count as one). SE/Fourier runs
/// count their mode levels.
void count_base_levels(Run& run);

/// The count of perturbation field k from its levels, as for the base flow.
void count_pert_levels(PertFields& pert, const MeshData& mesh, const RunState& state, int k);

/// Every perturbation field restarts from a single level (its vector in every level, or
/// a history in the other direction of time).
void restart_pert_levels(Run& run);

/// After the levels were re-spaced to a new time step (through the three newest): they
/// stand for a history only where all three did.
void levels_after_respacing(Run& run);

/// After a step (of any driver): one more level of each field that was integrated (a frozen base
/// flow holds one; a perturbation field the step skipped, none that could be used).
void levels_after_step(Run& run);

}  // namespace dorun
