// Stability analyses through the dorun binary that once answered another question than
// the one asked, each with the answer it must give:
// - an axisymmetric field with the pressure substep off decays by its diffusion modes (its
//   w lacked the radius factor the viscous substep combines it with, and v diverged);
// - a refused `rotate` leaves the active frame as it was (it was overwritten with
//   omega = 0), so `lsa` still finds the inertial oscillation at 2 Omega in that frame;
// - a time step unstable for the perturbation stops the analysis with that message and a
//   failure status (renormalised at every integration, it gave "converged" multipliers of
//   1e41).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/stiffly_stable_scheme.hpp"

namespace {

using dorun::testing::FlowRun;

struct FaultCase {
  const char* name;
  const char* case_dir;
  std::vector<std::pair<const char*, const char*>> cfg;  // lines replaced (key, new line)
  const char* commands;
  std::function<void(const FlowRun&, const std::string&)> check;
};

class StabilityFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StabilityFaults, AnalysisAnswersTheQuestionAsked) {
  const FaultCase& c = GetParam();
  FlowRun r(c.case_dir);
  for (const auto& [key, line] : c.cfg) r.set_cfg(key, line);
  const std::string out = r.run(c.commands);
  c.check(r, out);
}

// The pipe of radius 1 (stokes_channel with the axis at y = 0), nu = 0.1: u of wavenumber
// 1 decays like J_1(j_11 r), by exp(-nu j_11^2) per unit time.
void pipe_without_pressure(const FlowRun& r, const std::string& out) {
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<double> row = r.last_row("nopres.dat");
  ASSERT_EQ(row.size(), 2u) << out;
  const double j11 = 3.831705970207512;
  EXPECT_NEAR(row[1] / std::exp(-0.1 * j11 * j11 * 1.0), 1.0, 1e-4) << out;
}

// The uniform mode exp(2 i z) of the open square in the frame turning anticlockwise at 3
// about (0.2, 0.7), the fluid turning with it: the Coriolis term alone turns the mode at 6
// (an inertial oscillation) while it decays by nu beta^2, as the scheme's own propagator
// gives (tests/cases/rotating_frame_test.cpp).
void frame_kept(const FlowRun& r, const std::string& out) {
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("Error: Angular velocity too small."), std::string::npos);
  const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  ASSERT_EQ(ev.size(), 2u) << out;
  const dorun::testing::Mat2 turn = {{{0.0, 6.0}, {-6.0, 0.0}}};
  const std::complex<double> discrete = dorun::testing::leading_eigenvalue(
      dorun::testing::stiffly_stable_propagator(turn, 0.1 * 4, 0.01, 50, 3));
  const std::complex<double> mu(ev[0].real(), std::fabs(ev[0].imag()));
  EXPECT_LT(std::abs(mu - discrete), 1e-9) << mu << " " << discrete;
}

// Poiseuille flow frozen in the channel, dt 0.5, far beyond the advective limit of the
// explicit step: the field grows by about 1e30 over 100 steps.
void unstable_step(const FlowRun& r, const std::string& out) {
  EXPECT_EQ(r.status(), 1) << out;
  EXPECT_NE(out.find("the time step is likely unstable for the perturbation"), std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "lsa_field01_eigenvalues.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Stability, StabilityFaults,
    ::testing::Values(
        FaultCase{"AxisymmetricFieldWithoutPressure",
                  "stokes_channel",
                  {{"btag 1", "btag 1 vel 5"}, {"gvar_n", "gvar_n 8"}},
                  "axi\npert 1\ninit\nadvect off\npres off\nstep 2000\nstab\nstep 200\n"
                  "stab nopres.dat\n",
                  pipe_without_pressure},
        FaultCase{"RefusedRotateKeepsTheFrame",
                  "rotating_box",
                  {{"gvar_dt", "gvar_dt 0.01\ngvar_init_field '-3*(y-0.7)' '3*(x-0.2)'"}},
                  "pert 2\ninit\nfreeze\nrotate 0.2 0.7 3\nrotate 0.5 0.5 0\n"
                  "lsa -nev 2 -ncv 12 -tol -12 -Nsteps 50\n",
                  frame_kept},
        FaultCase{"UnstableTimeStepStopsTheAnalysis",
                  "stokes_channel",
                  {{"gvar_dt", "gvar_dt 0.5\ngvar_init_field '4*y*(1-y)' 0.0"}},
                  "pert 1\ninit\nfreeze\nlsa -nev 1 -ncv 4 -Nsteps 100\n",
                  unstable_step}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
