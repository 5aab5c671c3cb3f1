// SPDX-License-Identifier: GPL-2.0-or-later
// Perturbation fields in rotating frames, through the dorun binary, on modes that only
// turn and decay. A perturbation exp(i beta z) uniform in the plane of an open square
// (tests/cases/rotating_box) has no pressure and no in-plane viscous term; about a frozen
// flow of solid-body rotation it decays by exp(-nu beta^2 t) and turns: seen from the
// `rotate` frame, turning anticlockwise at Omega, a fluid at rest turns it clockwise at Omega
// (the frame's relative flow against the Coriolis term), and a fluid turning with the frame
// at 2 Omega (the Coriolis term alone: an inertial oscillation). In a pipe seen from the
// `axirotate` frame, a uniform cross-flow (azimuthal wavenumber 1) of a fluid at rest in the
// frame turns at 2 Omega without decaying. `lsa` must find that pair of multipliers, and
// `tg` their squared modulus as a real eigenvalue (the adjoint carries the transposed terms),
// or, where the frame's flow crosses the open sides of the square, a real growth above it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/stiffly_stable_scheme.hpp"

namespace {

using dorun::testing::FlowRun;

constexpr double kNu = 0.1, kDt = 0.01, kOmega = 3.0;
constexpr int kSteps = 50;

std::vector<std::complex<double>> eigenvalues(const FlowRun& r, const std::string& file) {
  return dorun::testing::eigenvalue_table(r, file);
}

struct TurningMode {
  const char* name;
  const char* case_dir;
  std::vector<std::pair<const char*, const char*>> cfg;  // lines replaced (key, new line)
  const char* setup;                                     // commands before the drivers (after init)
  double decay;                                          // rate at which the mode decays
  double turn_rate;                                      // rate at which it turns
  const char* start = nullptr;      // u and v of the field's start, loaded (nullptr: random)
  bool crosses_open_sides = false;  // the flow relative to the frame crosses open sides
  // How far G may stand from |mu|^2 where the frame's flow crosses no open side: the
  // steps through an open side take the sides' fixed point in the elements by the side
  // only (stability/pert_stage_open.cpp), which leaves the step normal to the order of
  // the scheme, not exactly.
  double normal_to = 1e-9;
};

class RotatingFrame : public ::testing::TestWithParam<TurningMode> {};

// The case's run, with the start of the field beside it when it has one.
void prepare(FlowRun& r, const TurningMode& c) {
  for (const auto& [key, line] : c.cfg) r.set_cfg(key, line);
  if (!c.start) return;
  const std::string out = dorun::testing::add_start_file(r, c.case_dir, c.start);
  ASSERT_TRUE(std::filesystem::exists(r.dir() / "start.dat")) << out;
}

TEST_P(RotatingFrame, ModeTurnsAndDecaysExactly) {
  const TurningMode& c = GetParam();
  const std::string steps = " -Nsteps " + std::to_string(kSteps) + "\n";
  FlowRun lsa(c.case_dir);
  ASSERT_NO_FATAL_FAILURE(prepare(lsa, c));
  const std::string out = lsa.run(std::string(c.setup) + "lsa -nev 2 -ncv 12 -tol -12" + steps);
  ASSERT_EQ(lsa.status(), 0) << out;
  const auto ev = eigenvalues(lsa, "lsa_field01_eigenvalues.dat");
  ASSERT_EQ(ev.size(), 2u) << out;
  // The multipliers are a complex pair.
  EXPECT_NEAR(ev[0].real(), ev[1].real(), 1e-12);
  EXPECT_NEAR(ev[0].imag(), -ev[1].imag(), 1e-12);
  const std::complex<double> mu(ev[0].real(), std::fabs(ev[0].imag()));

  // The scheme's own answer: the turning explicit (extrapolated), the decay implicit.
  const double w = c.turn_rate;
  const dorun::testing::Mat2 turn = {{{0.0, w}, {-w, 0.0}}};
  const std::complex<double> discrete = dorun::testing::leading_eigenvalue(
      dorun::testing::stiffly_stable_propagator(turn, c.decay, kDt, kSteps, 3));
  EXPECT_LT(std::abs(mu - discrete), 1e-9) << mu << " " << discrete;
  // It differs from the exact exp((-decay + i w) tau) by the first-order start-up step,
  // about (w dt)^2 / 2 relative.
  const double tau = kSteps * kDt;
  const std::complex<double> exact = std::exp(std::complex<double>(-c.decay * tau, w * tau));
  EXPECT_LT(std::abs(mu - exact), (w * kDt) * (w * kDt)) << mu << " " << exact;

  // Forward then adjoint: the operator times its adjoint, whose eigenvalue on this mode is
  // |mu|^2, real.
  FlowRun tg(c.case_dir);
  ASSERT_NO_FATAL_FAILURE(prepare(tg, c));
  const std::string tg_out = tg.run(std::string(c.setup) + "tg -nev 1 -ncv 8 -tol -12" + steps);
  ASSERT_EQ(tg.status(), 0) << tg_out;
  const auto growth = eigenvalues(tg, "tg_field01_eigenvalues.dat");
  ASSERT_FALSE(growth.empty()) << tg_out;
  EXPECT_EQ(growth[0].imag(), 0.0);
  if (!c.crosses_open_sides) {
    EXPECT_NEAR(growth[0].real(), std::norm(discrete), c.normal_to) << growth[0];
    return;
  }
  // Where the frame's flow enters the open sides, fields carried in along them grow more
  // than the mode, whose |mu|^2 bounds the optimal growth from below only.
  EXPECT_GT(growth[0].real(), std::norm(discrete) * (1 + 1e-3)) << growth[0];
}

// nu beta^2 with beta = 2 on the square; the pipe's mode has no axial wavenumber.
INSTANTIATE_TEST_SUITE_P(
    Stability, RotatingFrame,
    ::testing::Values(
        TurningMode{"PlaneBaseAtRest",
                    "rotating_box",
                    {},
                    "pert 2\ninit\nfreeze\nrotate 0.2 0.7 3\n",
                    kNu * 4,
                    kOmega,
                    nullptr,
                    true},
        // The frame's flow enters the open square through every side, carrying energy in:
        // a field lying along the top side, where it enters fastest (2.4), grows by half
        // over the first integration (the energy bound of the flow's strain alone, 0, made
        // that a time step unstable for the perturbation). A fixed start, where the random
        // one above tells only now and then.
        TurningMode{"PlaneBaseAtRestFromALayerAlongItsInflow",
                    "rotating_box",
                    {},
                    "pert 2\nload -k 1 -f start.dat\ninit\nfreeze\nrotate 0.2 0.7 3\n",
                    kNu * 4,
                    kOmega,
                    "'exp(-(1-y)/0.07)' 0.0",
                    true},
        TurningMode{"PlaneBaseTurningWithTheFrame",
                    "rotating_box",
                    {{"gvar_dt", "gvar_dt 0.01\ngvar_init_field '-3*(y-0.7)' '3*(x-0.2)'"}},
                    "pert 2\ninit\nfreeze\nrotate 0.2 0.7 3\n",
                    kNu * 4,
                    2 * kOmega},
        // The channel of stokes_channel as a pipe of radius 1: axis at y = 0, open at y = 1.
        // G - |mu|^2 measured 9.5e-6, 2.1e-6, 3.7e-7 at dt 0.01, 0.005, 0.0025 (tau 0.5).
        TurningMode{"PipeAtRestInTheFrame",
                    "stokes_channel",
                    {{"btag 1", "btag 1 vel 5"},
                     {"btag 3", "btag 3 vel 3\nbtag 3 p 3"},
                     {"gvar_dt", "gvar_dt 0.01"}},
                    "axi\naxirotate 3\npert 1\ninit\nfreeze\n",
                    0.0,
                    2 * kOmega,
                    nullptr,
                    false,
                    1.5e-5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
