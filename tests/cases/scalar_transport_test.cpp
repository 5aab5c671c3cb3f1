// SPDX-License-Identifier: GPL-2.0-or-later
// The scalar carried by the flow, against exact solutions, through the whole run: the
// configuration is read, `init` sets the initial scalar levels and the step driver
// advances the scalar beside the base flow.
//  - Conduction across the annulus 1 < r < 2 with the walls at T1 and T2, from a cold
//    start: the run settles on T = T1 + (T2 - T1) ln(r) / ln 2 and the wall flux
//    2 pi k (T1 - T2) / ln 2.
//  - A Gaussian blob carried by a uniform stream and diffused, on a box whose walls hold
//    the exact values: s = s0^2/a exp(-|x - x0 - U t|^2 / (2 a)), a = s0^2 + 2 k t. The
//    error at a fixed time falls at the scheme's order in time for orders 1 to 3.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "cases/in_process_run.hpp"
#include "config/get_cfg_info.hpp"
#include "core/owner_views.hpp"
#include "output/flow_rates.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

class ScalarTransport : public ScratchDirTest {
 protected:
  // Reads the configuration (mesh already in place), applies the scalar order and
  // initialises; nullptr (with a failure) when the run has no scalar.
  std::unique_ptr<dorun::Run> start(const std::string& cfg, int order_s) {
    write("dorun.cfg", cfg);
    auto run =
        dorun::test::read_and_init(log_, [&](dorun::Run& r) { r.state.ti_order_s = order_s; });
    EXPECT_TRUE(run->state.scalar_active && run->flow.s.exists()) << log_.str();
    if (!run->state.scalar_active || !run->flow.s.exists()) return nullptr;
    return run;
  }
  void step(dorun::Run& run, int n) {
    testing::internal::CaptureStdout();
    time_step_2d(run, n, true, log_);
    testing::internal::GetCapturedStdout();
  }
  // Largest |s - exact(x, y)| over the scalar unknowns.
  template <class F>
  static double max_error(const dorun::Run& run, F exact) {
    const MeshData& m = run.mesh;
    const std::vector<double>& s = *run.flow.s.g[3];
    double e = 0.0;
    for (std::size_t k = 0; k < s.size(); ++k) {
      const int j = m.var_bmaps.indx.indx_s_to_x[k];
      e = std::max(e, std::fabs(s[k] - exact(m.geom.global_x[j], m.geom.global_y[j])));
    }
    return e;
  }
  std::ostringstream log_;
};

TEST_F(ScalarTransport, AnnulusConductionSettlesOnTheLogProfile) {
  constexpr double kT1 = 1.0, kT2 = 0.25, kDiff = 0.5;
  const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "couette_annulus";
  fs::copy_file(src / "annulus.msh", "annulus.msh");
  std::ostringstream cfg;
  cfg << "mesh_file annulus.msh\ngvar_n 8\ngvar_rkv 10\ngvar_dt 0.02\ngvar_curve 1\n"
         "gvar_curve 2\nbtag 1 vel 1 0.0 0.0\nbtag 2 vel 1 0.0 0.0\nbtag 1 s 1 "
      << kT2 << "\nbtag 2 s 1 " << kT1 << "\ngvar_scalar_diff " << kDiff
      << "\ngvar_init_field 0.0 0.0 0.0 0.0\n";
  const auto run = start(cfg.str(), 2);
  ASSERT_TRUE(run);
  auto exact = [&](double x, double y) {
    return kT1 + (kT2 - kT1) * std::log(std::hypot(x, y)) / std::log(2.0);
  };
  const double cold = max_error(*run, exact);
  EXPECT_GT(cold, 0.3);  // the interior starts at 0
  step(*run, 200);       // t = 4: the slowest mode has decayed by e^-19
  EXPECT_LT(max_error(*run, exact), 2e-6) << log_.str();
  const ScalarFluxes f = scalar_fluxes_2d(run->state, mesh_ops_of(*run), fields_read_of(*run));
  ASSERT_EQ(f.flux.size(), 2u);
  const double q = 2 * std::numbers::pi * kDiff * (kT1 - kT2) / std::log(2.0);
  EXPECT_NEAR(kDiff * f.flux[1], q, 1e-5 * q);
  EXPECT_NEAR(kDiff * f.flux[0], -q, 1e-5 * q);
}

TEST_F(ScalarTransport, CarriedGaussianBlobConvergesAtTheOrderInTime) {
  std::system("'" DORUN_SOURCE_DIR "/scripts/make_box_mesh' 6 3 --size 2 1 > box.msh");
  // Blob of width s0^2 = 0.02 from (0.6, 0.4), stream (0.8, 0.4), diffusivity 0.01.
  const std::string blob =
      "'0.02/(0.02+0.02*t)*exp(-((x-0.6-0.8*t)^2+(y-0.4-0.4*t)^2)/(2*(0.02+0.02*t)))'";
  std::string cfg = "mesh_file box.msh\ngvar_n 11\ngvar_rkv 10\ngvar_scalar_diff 0.01\n";
  for (int b = 1; b <= 4; ++b)
    cfg += "btag " + std::to_string(b) + " vel 1 0.8 0.4\nbtag " + std::to_string(b) + " s 1 " +
           blob + "\n";
  cfg += "gvar_init_field 0.8 0.4 0.0 0.0\ngvar_init_scalar_field " + blob + "\n";
  const double t_end = 0.5;
  auto exact = [&](double x, double y) {
    const double a = 0.02 + 0.02 * t_end, dx = x - 0.6 - 0.8 * t_end, dy = y - 0.4 - 0.4 * t_end;
    return 0.02 / a * std::exp(-(dx * dx + dy * dy) / (2 * a));
  };
  struct Case {
    int order;
    double coarse_dt;
    double min_rate, max_rate;
  };
  for (const Case c : {Case{1, 0.02, 0.9, 1.2}, Case{2, 0.02, 1.8, 2.3}, Case{3, 0.02, 2.7, 3.4}}) {
    double err[2];
    for (int level = 0; level < 2; ++level) {
      const double dt = c.coarse_dt / (1 << level);
      const auto run = start(cfg + "gvar_dt " + std::to_string(dt) + "\n", c.order);
      ASSERT_TRUE(run);
      step(*run, int(std::lround(t_end / dt)));
      ASSERT_NEAR(run->state.t, t_end, 1e-12);
      err[level] = max_error(*run, exact);
    }
    const double rate = std::log2(err[0] / err[1]);
    EXPECT_GT(rate, c.min_rate) << "order " << c.order << ": " << err[0] << ", " << err[1];
    EXPECT_LT(rate, c.max_rate) << "order " << c.order << ": " << err[0] << ", " << err[1];
  }
}

// The advection filter scales the advection term node by node: a kernel of 0 leaves the
// blob diffusing in place although the stream runs (the walls hold the diffusion-only
// values), and a kernel of 1 is the unfiltered step, bit for bit.
TEST_F(ScalarTransport, AdvectionFilterKernelScalesTheAdvection) {
  std::system("'" DORUN_SOURCE_DIR "/scripts/make_box_mesh' 6 3 --size 2 1 > box.msh");
  const std::string still = "'0.02/(0.02+0.02*t)*exp(-((x-1)^2+(y-0.5)^2)/(2*(0.02+0.02*t)))'";
  std::string cfg =
      "mesh_file box.msh\ngvar_n 11\ngvar_rkv 10\ngvar_scalar_diff 0.01\n"
      "gvar_dt 0.005\n";
  for (int b = 1; b <= 4; ++b)
    cfg += "btag " + std::to_string(b) + " vel 1 0.8 0.4\nbtag " + std::to_string(b) + " s 1 " +
           still + "\n";
  cfg += "gvar_init_field 0.8 0.4 0.0 0.0\ngvar_init_scalar_field " + still + "\n";
  auto run_with = [&](const std::string& commands) {
    auto run = start(cfg, 3);
    if (!run) return run;
    std::istringstream console(commands);
    std::ostringstream out;
    Interpreter ip(*run, console, out);
    ip.read_commands();
    step(*run, 40);
    return run;
  };
  const auto stopped = run_with("filt_s_adv -u 'x*0'\n");
  ASSERT_TRUE(stopped && stopped->state.scalar_adv_filter);
  auto exact = [](double x, double y) {
    const double a = 0.02 + 0.02 * 0.2;
    return 0.02 / a * std::exp(-((x - 1) * (x - 1) + (y - 0.5) * (y - 0.5)) / (2 * a));
  };
  EXPECT_LT(max_error(*stopped, exact), 1e-6);
  const auto carried = run_with("");
  ASSERT_TRUE(carried);
  EXPECT_GT(max_error(*carried, exact), 0.1);
  const auto unit = run_with("filt_s_adv -u '1+x*0'\n");
  ASSERT_TRUE(unit);
  EXPECT_EQ(*unit->flow.s.g[3], *carried->flow.s.g[3]);
}

}  // namespace
}  // namespace dorun
