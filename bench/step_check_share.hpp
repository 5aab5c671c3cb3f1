// SPDX-License-Identifier: GPL-2.0-or-later
// The share of a time step that its divergence check takes: after every step the driver
// passes over the newest levels for the largest change of each field, which finds any value
// that is not finite (the stopping criterion reads the same changes), and keeps what the
// step changes (run/step_backup) so that a diverged step can be undone. Both are timed
// here beside the steps they serve, iteration by iteration (paired on the same machine
// state), on the run's newest levels; the counters are their times over the steps'.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <span>
#include <utility>
#include <vector>

#include "run/run.hpp"
#include "run/step_backup.hpp"
#include "timeint/ti_step.hpp"

namespace dorun::bench {

/// steps_block() takes `steps` steps; levels() gives the (newest, before) pairs the check
/// reads. Counters: check_share (the change pass), keep_share (the backup of the step),
/// each over the time of a step.
template <class StepsBlock, class Levels>
void step_check_share(benchmark::State& state, Run& run, int steps, StepsBlock steps_block,
                      Levels levels) {
  StepBackup backup;
  double stepping = 0.0, checking = 0.0, keeping = 0.0;
  for (auto _ : state) {
    const double t0 = omp_get_wtime();
    steps_block();
    const double t1 = omp_get_wtime();
    for (int i = 0; i < steps; ++i) {
      bool nonfinite = false;
      double m = 0.0;
      for (const auto& [now, before] : levels()) m += max_change(now, before, nonfinite);
      benchmark::DoNotOptimize(m);
      benchmark::DoNotOptimize(nonfinite);
    }
    const double t2 = omp_get_wtime();
    for (int i = 0; i < steps; ++i) backup.take(run, LevelChange::rotated);
    const double t3 = omp_get_wtime();
    stepping += t1 - t0;
    checking += t2 - t1;
    keeping += t3 - t2;
  }
  state.counters["check_share"] = checking / stepping;
  state.counters["keep_share"] = keeping / stepping;
  state.counters["s_per_step"] = stepping / (double(state.iterations()) * steps);
}

/// The (newest, before) level pairs of a field's levels, as spans of reals.
using LevelPairs = std::vector<std::pair<std::span<const double>, std::span<const double>>>;

}  // namespace dorun::bench
