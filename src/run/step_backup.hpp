// What a time step changes, kept while the step runs: a step that cannot complete (an
// allocation that fails, a value that cannot be used) leaves the run as it was before it,
// the time, the levels and their counts, every field and the perturbation fields' growth
// record, instead of a half-advanced flow that the next step would take as the truth.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "stability/reconvel_state.hpp"

namespace dorun {

struct Run;

class StepBackup {
 public:
  /// Copies what the next step changes. Its storage is kept for the steps that follow, so
  /// that only the first copy of a call allocates (before the step changes anything).
  void take(const Run& run);
  /// Puts the copies back in place of what the step left; allocates nothing. The step
  /// work (and an SE/Fourier run's advection work) is emptied, to be sized afresh by the
  /// next step.
  void restore(Run& run) noexcept;

 private:
  template <class R, class B, class Op>
  static void each_kept(R& run, B& backup, Op op);

  RunState state_;
  // The levels and the pressure; the element derivatives and the advection right-hand
  // sides are formed afresh by every step before they are read.
  std::array<TimeLevels, 4> levels_;  // u, v, w, s
  std::optional<std::vector<double>> p_g_;
  PertFields pert_;
  bool with_pert_ = false;
  std::array<ModeLevels, 4> modes_;  // u, v, w, s of an SE/Fourier run
  ModeArray pf_;
  bool with_modes_ = false;
  ReconAhead ahead_;
  double growth_exponent_ = 0.0;
};

/// Runs step() as one step of the run: when it throws, backup's copies (taken just before)
/// are put back and the exception goes on to the caller.
template <class Step>
void transactional_step(Run& run, StepBackup& backup, Step&& step) {
  backup.take(run);
  try {
    step();
  } catch (...) {
    backup.restore(run);
    throw;
  }
}

}  // namespace dorun
