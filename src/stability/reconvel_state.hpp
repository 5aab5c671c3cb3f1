// SPDX-License-Identifier: GPL-2.0-or-later
// State of base-flow reconstruction: a series of snapshots being captured by `reconstore`,
// and the reconstruction loaded by `reconload` that the step drivers replay in time.
//
// The two are kept apart: a series under way and a loaded reconstruction never share
// arrays, counts or time origins, so a capture cannot write into a reconstruction that
// the steps read, and a load that is refused or ends early leaves the previous
// reconstruction whole (everything is committed at once after the file was read).
#pragma once

#include <array>
#include <complex>
#include <string>
#include <vector>

namespace dorun {

/// Field order of the snapshot file and of every per-field array below.
enum ReconField { kReconU = 0, kReconV, kReconW, kReconP, kReconS, kReconFields };

/// A series of snapshots under way (`reconstore`).
struct ReconSeries {
  bool first_call = true;  // no series under way: the next call starts one
  int count = 0;           // snapshots stored so far
  int nfields = 0;         // snapshots of the series
  double t0 = 0.0;         // time of the first snapshot
  double dt = 0.0;         // time step of the snapshots: NaN once it changed within the series
  std::string filename;
  std::array<bool, kReconFields> has{};
  /// Element-local snapshots: nelemental rows by nfields columns, column-major.
  std::array<std::vector<double>, kReconFields> store;
};

/// The reconstruction the steps replay (`reconload`).
struct ReconLoaded {
  int scheme = 0;    // 0 Fourier series in time, 1 polynomial, 2 Akima
  int nfields = 0;   // snapshots loaded
  double t0 = 0.0;   // time of the first snapshot; elapsed time is t - t0
  double tau = 0.0;  // the period (scheme 0) or the span of the snapshots (1, 2) given to the load
  /// The time step the snapshots were taken with; NaN when the file holds none (written
  /// before files held it, or taken at more than one step).
  double dt = 0.0;
  /// The file has a step record (dt NaN then: the series changed its step part-way).
  bool step_recorded = false;
  std::array<bool, kReconFields> has{};
  /// Scheme 0: per field, nglobal rows by K = nfields/2 + 1 time modes, column-major.
  std::array<std::vector<std::complex<double>>, kReconFields> modes;
  std::vector<double> omegas;  // K angular frequencies (k - 1) 2 pi / tau
  /// Schemes 1 and 2: per field, nglobal rows by nfields snapshots, column-major.
  std::array<std::vector<double>, kReconFields> table;
  std::vector<double> times;  // nfields sampling times from t0
  bool active_s = false;      // the scalar is rebuilt (the velocity: RunState::reconvel_active)
};

/// A rebuild made ahead of its step, on a thread the perturbation tasks of the step before
/// leave free: the fields the steps rebuild, at time t, each sized like its newest level.
struct ReconAhead {
  bool ready = false;
  double t = 0.0;
  std::array<std::vector<double>, kReconFields> field;
};

/// What the stability analyses about the loaded reconstruction were last told of its period
/// and step (stability/reconvel_checks.hpp), so that a call repeated in a loop does not
/// say it again, and the perturbation fields' step counts when they were last normalised.
struct ReconChecks {
  std::string said;
  std::vector<long long> steps_at_norm;
  /// Adjoint steps integrated since the fields were last normalised (`transgrowth`): they run
  /// back over the forward interval, which alone is checked against the period.
  long long adjoint_steps = 0;
};

struct Reconvel {
  ReconSeries series;
  ReconLoaded loaded;
  ReconChecks checks;
  ReconAhead ahead;  // the next step's rebuilt base flow, made in the task loop (time_step_2d)
};

}  // namespace dorun
