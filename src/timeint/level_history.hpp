// SPDX-License-Identifier: GPL-2.0-or-later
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

#include <algorithm>
#include <cstddef>
#include <iosfwd>
#include <span>

#include "mesh/var_bmaps.hpp"

namespace dorun {

struct FlowVectors;
struct MeshData;
struct PertFields;
struct RunState;

/// Which neighbouring levels of a field differ at some unknown that is not a Dirichlet
/// unknown: the newest from the next (newest) and that from the one before it (older).
/// The components of a field are one vector: each pair differs where any component's does.
struct LevelDifferences {
  bool newest = false, older = false;
  LevelDifferences& operator|=(const LevelDifferences& o) {
    newest = newest || o.newest;
    older = older || o.older;
    return *this;
  }
  /// The count of levels that hold a history.
  int held() const { return !newest ? 1 : older ? 3 : 2; }
};

/// Whether a and b differ at an unknown that is not a Dirichlet unknown of num (those are
/// numbers nhomog .. nbndry - 1: boundary values, imposed on each level at its own time).
template <class T>
bool levels_differ(std::span<const T> a, std::span<const T> b, const VarNumbering& num) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t lo = std::size_t(std::clamp(num.nhomog, 0, int(n)));
  const std::size_t hi = std::size_t(std::clamp(num.nbndry, int(lo), int(n)));
  for (std::size_t i = 0; i < lo; ++i)
    if (!(a[i] == b[i])) return true;
  for (std::size_t i = hi; i < n; ++i)
    if (!(a[i] == b[i])) return true;
  return false;
}

/// The differences of the three newest levels l3, l2, l1 of a field in numbering num
/// (real or complex values).
template <class T>
LevelDifferences level_differences(std::span<const T> l3, std::span<const T> l2,
                                   std::span<const T> l1, const VarNumbering& num) {
  return {levels_differ(l3, l2, num), levels_differ(l2, l1, num)};
}

/// The orders of the base flow's and the scalar's current step.
int step_order(const RunState& st);
int step_order_s(const RunState& st);

/// Whether the base flow's current step, one of lower order than the run's from the levels
/// of a start, is taken in passes to convergence with the pressure condition's viscous
/// term at the new time (timeint/start_up.hpp): where velocity values on the boundary
/// change in time (a boundary function of t, or `inflow_in_time`, the Womersley profile),
/// the base flow being integrated (the step drivers also exclude one that only gives its
/// values) with its pressure and viscous substeps and the high-order pressure condition,
/// and no perturbation fields (which keep their own start).
bool start_in_passes(const RunState& st, const MeshData& mesh, bool inflow_in_time = false);

/// The note of a start's step to time t whose passes ended without settling: `passes`
/// taken, the level of pass `kept` kept, its average change relative to the level's size.
void start_passes_note(std::ostream& out, double t, int passes, int kept, double change);

/// The note of a third-order start whose history (timeint/start_up.hpp) did not settle over
/// `runs` runs of `steps` steps, its last change `change` relative to its change over a step
/// (`unusable`: a function could not be evaluated at one of the steps).
void start_history_note(std::ostream& out, double t, int runs, int steps, double change,
                        bool unusable);

/// The levels of perturbation field k's (1-based) history, at most 3.
int pert_levels_held(const PertFields& pert, int k);

/// The orders of perturbation field k's (1-based) current step.
int pert_step_order(const PertFields& pert, const RunState& state, int k);
int pert_step_order_s(const PertFields& pert, const RunState& state, int k);

/// The base flow's and scalar's counts from the levels they hold: the newest levels that
/// differ from each other at some unknown that is not a Dirichlet unknown (levels
/// evaluated from a function that draws random numbers count as one). SE/Fourier runs
/// count their mode levels instead (count_mode_levels).
void count_base_levels(RunState& state, const MeshData& mesh, const FlowVectors& flow);

/// The count of perturbation field k from its levels, as for the base flow.
void count_pert_levels(PertFields& pert, const MeshData& mesh, const RunState& state, int k);

/// Every perturbation field restarts from a single level (its vector in every level, or
/// a history in the other direction of time).
void restart_pert_levels(PertFields& pert);

/// After the levels were re-spaced to a new time step (through the three newest): they
/// stand for a history only where all three did.
void levels_after_respacing(RunState& state, PertFields& pert);

/// After a step (of any driver): one more level of each field that was integrated (a frozen base
/// flow holds one; a perturbation field the step skipped, none that could be used).
void levels_after_step(RunState& state, PertFields& pert);

}  // namespace dorun
