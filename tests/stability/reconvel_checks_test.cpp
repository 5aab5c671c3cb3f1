// SPDX-License-Identifier: GPL-2.0-or-later
// The interval and step checks of an analysis about a reconstructed base flow, on the
// numbers of a cylinder wake: period 5.09936 (measured), snapshots and analysis at the base
// run's dt = 0.0025, of which no whole number spans the period (2039.744 steps).
#include "stability/reconvel_checks.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace dorun {
namespace {

struct Checked {
  ReconChecks said;
  ReconLoaded rec;
  RunState state;
  Checked(double tau, double snap_dt, double dt) {
    rec.tau = tau;
    rec.dt = snap_dt;
    state.dt = dt;
    state.reconvel_active = true;
  }
  std::string run(long long nsteps, bool hand_driven = false) {
    std::ostringstream out;
    check_recon_interval(said, rec, state, nsteps, hand_driven, out);
    return out.str();
  }
};

TEST(ReconChecks, PeriodNoWholeNumberOfStepsSpansAsksForNewSnapshots) {
  Checked c(5.09936, 0.0025, 0.0025);
  EXPECT_EQ(
      c.run(2040),
      "     Warning: The interval of 2040 steps of dt = 0.0025 is 5.1 time units,\n"
      "       not the period 5.09936 the base flow is reconstructed over (RECONLOAD -t):\n"
      "       the multipliers found are not those of its period. No whole number of steps "
      "of\n"
      "       dt = 0.0025 spans it (2039.744 steps); dt = 0.002499686274509804 spans it in 2040,\n"
      "       with snapshots taken at that step.\n");
  // Snapshots and analysis at T/2048: nothing to say.
  Checked agree(5.09936, 5.09936 / 2048, 5.09936 / 2048);
  EXPECT_EQ(agree.run(2048), "");
}

// Round-off of the step sum and of ten printed decimals is no mismatch; what is beyond it is.
TEST(ReconChecks, RoundOffIsNoMismatch) {
  const double dt = 3.141592653589793 / 40;
  Checked c(3.1415926536, dt, dt * (1 + 1e-12));
  EXPECT_EQ(c.run(40), "");
  Checked off(3.141592653589793 * (1 + 1e-8), dt, dt);
  EXPECT_NE(off.run(40).find("Warning: The interval of 40 steps"), std::string::npos);
}

// A frozen base flow is not rebuilt: nothing is checked. Polynomial and Akima
// reconstructions have a span, not a period: only the step is checked.
TEST(ReconChecks, FrozenOrWithoutPeriod) {
  Checked frozen(3.0, 0.1, 0.05);
  frozen.state.freeze_active = true;
  EXPECT_EQ(frozen.run(7), "");
  Checked akima(3.0, 0.1, 0.05);
  akima.rec.scheme = 2;
  const std::string out = akima.run(7);
  EXPECT_EQ(out.find("interval"), std::string::npos) << out;
  EXPECT_NE(out.find("Set dt = 0.1.\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace dorun
