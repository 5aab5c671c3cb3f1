// SPDX-License-Identifier: GPL-2.0-or-later
// What a time step changes, kept while the step runs: a step that cannot complete (an
// allocation that fails, a value that cannot be used) leaves the run as it was before it,
// the time, the levels and their counts, every field and the perturbation fields' growth
// record, instead of a half-advanced flow that the next step would take as the truth.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "stability/reconvel_state.hpp"

namespace dorun {

struct Run;

/// What the next step does to the levels of the flow it integrates (the base flow's, or an
/// SE/Fourier run's modes): `rotated` when it only ages them by exchanging their storage
/// blocks and writes its new level into the oldest one's (an integrated step that is not a
/// start-up), `rewritten` when it may also write an older level in place (a start-up's half
/// steps, a frozen or reconstructed base flow).
enum class LevelChange { rotated, rewritten };

class StepBackup {
 public:
  /// Copies what the next step changes. Its storage is kept for the steps that follow, so
  /// that only the first copy of a call allocates (before the step changes anything).
  /// Levels that are only `rotated` are not copied: their blocks' places are noted and
  /// put back; of rotated modes the oldest level, which the step writes over, trades its
  /// storage with this copy's.
  void take(Run& run, LevelChange levels = LevelChange::rewritten);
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
  // Of levels that are only rotated: the storage each block held when the step began.
  std::array<std::array<const double*, 4>, 4> blocks_{};
  bool rotated_ = false;
  std::optional<std::vector<double>> p_g_;
  PertFields pert_;
  bool with_pert_ = false;
  // Of perturbation levels that are only rotated: their blocks' storage (the copy then
  // holds the oldest level alone).
  std::array<std::array<const double*, 4>, 8> pert_blocks_{};
  bool pert_rotated_ = false;
  std::array<ModeLevels, 4> modes_;  // u, v, w, s of an SE/Fourier run
  // Of modes that are only rotated: their blocks' storage, and the oldest level's values
  // (exchanged with the run for the storage they held in the step before).
  std::array<std::array<const Complex*, 4>, 4> mode_blocks_{};
  std::array<ModeArray, 4> oldest_modes_;
  bool modes_rotated_ = false;
  ModeArray pf_;
  bool with_modes_ = false;
  ReconAhead ahead_;
  double growth_exponent_ = 0.0;
  // The open sides' steps counted by each owner: a step that fails counts nothing, so that
  // the way of every later step is that of the run continued without it.
  OpenSideInfluences::Counts base_counts_, mode_counts_;
  std::vector<OpenSideInfluences::Counts> pert_counts_;
};

/// Runs step() as one step of the run: when it throws, backup's copies (taken just before)
/// are put back and the exception goes on to the caller.
template <class Step>
void transactional_step(Run& run, StepBackup& backup, LevelChange levels, Step&& step) {
  backup.take(run, levels);
  try {
    step();
  } catch (...) {
    backup.restore(run);
    throw;
  }
}
template <class Step>
void transactional_step(Run& run, StepBackup& backup, Step&& step) {
  transactional_step(run, backup, LevelChange::rewritten, std::forward<Step>(step));
}

}  // namespace dorun
