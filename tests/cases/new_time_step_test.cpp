// SPDX-License-Identifier: GPL-2.0-or-later
// A perturbation field stepped on after `set dt`: the slowest Stokes mode of the plane
// channel, u' = sin(pi y) exp(i beta z) with advection off, decays exactly as
// exp(-nu (pi^2 + beta^2) t). The field is loaded into perturbation 1 from a restart file
// of a base flow started as sin(pi y), stepped at one step, moved to half or twice that
// step with `set dt`, initialised again (a loaded field is kept, only rescaled) and stepped
// on. Its growth over the last stretch matches the exact decay with the third-order
// error of the scheme: the error falls eightfold when both steps halve. Levels left at the
// old spacing give a first-order error near 5e-3 instead.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "flow_run.hpp"

namespace dorun::testing {
namespace {

constexpr double kNu = 0.1, kBeta = 1.0;

// The relative error of the growth of perturbation 1 over `after` steps at new_dt, after
// `before` steps at old_dt.
double growth_error(double old_dt, int before, double new_dt, int after) {
  FlowRun r("stokes_channel");
  r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field 'sin(3.141592653589793*y)' 0.0");
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(old_dt));
  const std::string saved = r.run("init\nsave -f start.dat\n");
  EXPECT_EQ(r.status(), 0) << saved;
  const std::string out = r.run("pert 1\ninit\nload -k 1 -f start.dat\ninit\nadvect off\nstep " +
                                std::to_string(before) + "\nset dt " + std::to_string(new_dt) +
                                "\ninit\nstep " + std::to_string(after) + "\nstab mult.dat\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Using loaded perturbation field 1")) << out;
  EXPECT_EQ(out.find("is not associated"), std::string::npos) << out;
  const std::vector<double> last = r.last_row("mult.dat");
  EXPECT_EQ(last.size(), 2u) << out;
  if (last.size() != 2) return 1.0;
  const double pi2 = std::numbers::pi * std::numbers::pi;
  const double exact = std::exp(-kNu * (pi2 + kBeta * kBeta) * new_dt * after);
  return last[1] / exact - 1.0;
}

TEST(NewTimeStep, PerturbationFieldKeepsTheExactStokesDecayAtThirdOrder) {
  const struct {
    const char* name;
    double factor;  // new step over old
  } cases[] = {{"halved", 0.5}, {"doubled", 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Old steps 0.01 and 0.005, 0.4 time units on each side of the change.
    double err[2];
    for (int j = 0; j < 2; ++j) {
      const double dt = 0.01 / (1 << j);
      const int before = int(std::lround(0.4 / dt));
      const int after = int(std::lround(0.4 / (dt * c.factor)));
      err[j] = growth_error(dt, before, dt * c.factor, after);
    }
    EXPECT_LT(std::fabs(err[0]), 2e-6);
    EXPECT_NEAR(err[0] / err[1], 8.0, 1.5) << err[0] << ' ' << err[1];
  }
}

}  // namespace
}  // namespace dorun::testing
