// SPDX-License-Identifier: GPL-2.0-or-later
// A warm step of the base flow at the run's order through an open side makes one pass of
// the pressure and viscous solves (the side's fixed point is taken from the pass, not from
// a second one); the start's steps below the order and the first step at it, which makes
// the side's influence, take more. Shown on plane Poiseuille flow leaving a channel
// through an outlet, which the step keeps exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cases/in_process_run.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "scratch_dir.hpp"
#include "timeint/ti_step.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

class OpenSidePasses : public ScratchDirTest {
 protected:
  // The outlet channel of tests/cases/channel_outlet at order `order`, initialised.
  std::unique_ptr<dorun::Run> start(int order) {
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "channel_outlet";
    fs::copy_file(src / "channel.msh", "channel.msh");
    fs::copy_file(src / "dorun.cfg", "dorun.cfg");
    return dorun::test::read_and_init(log_, [&](dorun::Run& r) { r.state.ti_order = order; });
  }
  // n steps with the program's substeps, counting the pressure solves and the viscous
  // solves of the velocity (all components at once, or one component at a time).
  void step(dorun::Run& run, int n) {
    BaseFlowSubsteps subs = default_base_flow_substeps();
    const auto pressure = subs.pressure;
    subs.pressure = [this, pressure](const BaseStepCall& c, CSpan au, CSpan av, CSpan aw,
                                     const std::array<CSpan, 3>& est, Span ugi, Span vgi, Span wgi,
                                     Span p) {
      ++pressure_solves_;
      pressure(c, au, av, aw, est, ugi, vgi, wgi, p);
    };
    if (const auto all = subs.velocity_diffusion) {
      subs.velocity_diffusion = [this, all](const BaseStepCall& c, std::span<const CSpan> gi,
                                            std::span<const Span> next) {
        ++viscous_solves_;
        all(c, gi, next);
      };
    }
    const auto one = subs.diffusion;
    subs.diffusion = [this, one](const BaseStepCall& c, int comp, CSpan gi, Span next) {
      if (comp == 0) ++viscous_solves_;
      one(c, comp, gi, next);
    };
    testing::internal::CaptureStdout();
    time_step_2d(run, n, true, log_, subs);
    testing::internal::GetCapturedStdout();
  }
  // Largest |u - 4 y (1 - y)| and |v| over the newest level.
  static double poiseuille_error(const dorun::Run& run) {
    const MeshData& m = run.mesh;
    double e = 0.0;
    const std::vector<double>& u = *run.flow.u.g[3];
    const std::vector<double>& v = *run.flow.v.g[3];
    for (std::size_t k = 0; k < u.size(); ++k) {
      const double y = m.geom.global_y[std::size_t(m.var_bmaps.indx.indx_u_to_x[k])];
      e = std::max(e, std::fabs(u[k] - 4 * y * (1 - y)));
    }
    for (double x : v) e = std::max(e, std::fabs(x));
    return e;
  }
  std::ostringstream log_;
  int pressure_solves_ = 0, viscous_solves_ = 0;
};

TEST_F(OpenSidePasses, WarmStepAtTheRunsOrderSolvesOnce) {
  for (int order = 1; order <= 3; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    fs::remove("channel.msh");
    fs::remove("dorun.cfg");
    const auto run = start(order);
    ASSERT_FALSE(run->bc_lists.open.el.empty()) << log_.str();  // the outlet is an open side
    // Step by step: the start below the order (two passes a step, the first step at order
    // 3 a step and two half steps), the first step at the order (the influence's passes
    // and its own), then the warm steps, one pass each, and in a command of several steps
    // too (the influence is kept across commands).
    constexpr int kWarm = 10;
    for (int n = 1; n <= order + 2 * kWarm; ++n) {
      SCOPED_TRACE("step " + std::to_string(n));
      pressure_solves_ = viscous_solves_ = 0;
      step(*run, 1);
      if (n <= order) {
        EXPECT_GT(pressure_solves_, 1);
        EXPECT_EQ(viscous_solves_, pressure_solves_);
      } else {
        EXPECT_EQ(pressure_solves_, 1);
        EXPECT_EQ(viscous_solves_, 1);
      }
    }
    pressure_solves_ = viscous_solves_ = 0;
    step(*run, kWarm);
    EXPECT_EQ(pressure_solves_, kWarm);
    EXPECT_EQ(viscous_solves_, kWarm);
    // The one pass keeps the exact flow as the two did.
    EXPECT_LT(poiseuille_error(*run), 1e-10) << log_.str();
  }
}

}  // namespace
}  // namespace dorun
