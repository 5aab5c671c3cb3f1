// SPDX-License-Identifier: GPL-2.0-or-later
// The rule that decides at a start of the perturbation fields whether their start-up steps'
// operators are built: the iterated starts so far and those a command says are ahead,
// against the counted build and the counted extra of a start's iteration.
#include <gtest/gtest.h>

#include <algorithm>

#include "operators/operators.hpp"

namespace dorun {
namespace {

TEST(StartStepsRule, BuildsOnceTheStartsWouldHavePaidForIt) {
  const struct {
    double build, per_start;
    int starts, ahead;
    bool builds;
  } rows[] = {
      {10.0, 4.0, 0, 1, false},  // a plain start: 4 of 10 paid
      {10.0, 4.0, 1, 1, false},  // 8 of 10
      {10.0, 4.0, 2, 1, true},   // the third start: 12, past the build
      {10.0, 4.0, 0, 0, false},  // no command said anything: the start itself counts
      {10.0, 4.0, 0, 2, false},  // a pair ahead (transgrowth): 8
      {10.0, 4.0, 0, 3, true},   // three starts ahead pay at the first
      {10.0, 4.0, 1, 2, true},   // one iterated, two to come
      {8.0, 4.0, 1, 1, true},    // exactly paid
      {3.0, 4.0, 0, 1, true},    // cheaper than one start's iteration
      {1e9, 4.0, 0, 64, false},  // a build no Krylov space of 64 pays
  };
  for (const auto& r : rows)
    EXPECT_EQ(start_steps_pay({r.build, r.per_start}, r.starts, r.ahead), r.builds)
        << r.build << " / " << r.per_start << ", " << r.starts << " starts, " << r.ahead
        << " ahead";
}

// The ski-rental bound: over any number of plain starts, what the rule pays (the
// iterations until it builds, then the build) is at most twice the better of always
// iterating and building at once.
TEST(StartStepsRule, NoRunOfStartsPaysMoreThanTwiceTheBetterWay) {
  for (const double ratio : {0.2, 1.0, 1.5, 2.5, 7.0, 40.0}) {
    const StartStepsCosts c{ratio, 1.0};
    for (int n = 1; n <= 100; ++n) {
      double paid = 0.0;
      bool built = false;
      for (int i = 0; i < n && !built; ++i) {
        built = start_steps_pay(c, i, 1);
        paid += built ? c.build : c.per_start;
      }
      EXPECT_LE(paid, 2.0 * std::min(n * c.per_start, c.build) + 1e-12)
          << "build " << ratio << " starts, " << n << " starts";
    }
  }
}

TEST(StartStepsRule, AStartsCountsAreTheFieldsWithTheBaseFlowsWhereItSteps) {
  Operators ops;
  ops.start_steps_fields = {10.0, 4.0};
  ops.start_steps_base = {10.0, 1.0};
  ops.start_steps_starts = 2;
  EXPECT_TRUE(start_steps_due(ops, false));  // 12 of 10
  EXPECT_FALSE(start_steps_due(ops, true));  // 15 of 20
  ops.start_steps_ahead = 2;
  EXPECT_TRUE(start_steps_due(ops, true));  // 20 of 20
}

}  // namespace
}  // namespace dorun
