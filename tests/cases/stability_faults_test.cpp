// SPDX-License-Identifier: GPL-2.0-or-later
// Stability analyses through the dorun binary that once answered another question than
// the one asked, each with the answer it must give:
// - an axisymmetric field with the pressure substep off decays by its diffusion modes (its
//   w lacked the radius factor the viscous substep combines it with, and v diverged);
// - a refused `rotate` leaves the active frame as it was (it was overwritten with
//   omega = 0), so `lsa` still finds the inertial oscillation at 2 Omega in that frame;
// - a time step unstable for the perturbation stops the analysis with that message and a
//   failure status (renormalised at every integration, it gave "converged" multipliers of
//   1e41), also over intervals too short for a growth of 1e10 (Poiseuille flow at Re 100 and
//   twice the advective limit gave 3419 over 100 steps and 1.58 over 20 as converged): a
//   growth above the energy bound of the base flow over the interval, or a growing mode
//   whose energy sits in the highest polynomial degrees of the elements, is no mode of the
//   flow, and the restart file of the call before is kept;
// - physical growth is not flagged: Rayleigh-Benard convection between rigid walls has its
//   onset at Ra 1707.76 (Reid and Harris, Phys. Fluids 1, 1958), and far above it grows at
//   one rate over any interval (by e^66 over one, which a fixed limit of 1e10 per
//   integration stopped, advising a smaller time step); a uniform flow through an
//   open square carries a field lying along its inflow side in (it grows by half over the
//   first integration, more than the flow's strain, none, allows), and the analysis still
//   finds the uniform mode, which only decays;
// - the bound that stops an analysis counts the energy the flow carries in through an open
//   side once (twice, it let a field grow by the square of what the flow allows);
// - `init` keeps the azimuthal velocity of a loaded Taylor vortex of wavenumber 0 (it
//   cleared it, the largest part of the mode), and says which w values an axisymmetric run
//   without swirl does not use and which azimuthal wavenumbers are not whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/stiffly_stable_scheme.hpp"
#include "cases/terminal_session.hpp"

namespace {

using dorun::testing::FlowRun;

struct FaultCase {
  const char* name;
  const char* case_dir;
  std::vector<std::pair<const char*, const char*>> cfg;  // lines replaced (key, new line)
  const char* commands;
  std::function<void(const FlowRun&, const std::string&)> check;
  // Typed at a terminal, where a refused command brings the prompt back and the analysis
  // after it runs (from a pipe the refusal ends the run).
  bool terminal = false;
};

class StabilityFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StabilityFaults, AnalysisAnswersTheQuestionAsked) {
  const FaultCase& c = GetParam();
  FlowRun r(c.case_dir);
  for (const auto& [key, line] : c.cfg) r.set_cfg(key, line);
  if (c.terminal) {
    const dorun::test::TerminalRun t =
        dorun::test::run_on_terminal(r.dir(), std::string(c.commands) + "exit\n", 120, 1);
    ASSERT_EQ(t.status, 0) << t.out;
    c.check(r, t.out);
    return;
  }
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
    ::testing::Values(FaultCase{"AxisymmetricFieldWithoutPressure",
                                "stokes_channel",
                                {{"btag 1", "btag 1 vel 5"}, {"gvar_n", "gvar_n 8"}},
                                "axi\npert 1\ninit\nadvect off\npres\nstep 2000\nstab\nstep 200\n"
                                "stab nopres.dat\n",
                                pipe_without_pressure},
                      FaultCase{
                          "RefusedRotateKeepsTheFrame",
                          "rotating_box",
                          {{"gvar_dt", "gvar_dt 0.01\ngvar_init_field '-3*(y-0.7)' '3*(x-0.2)'"}},
                          "pert 2\ninit\nfreeze\nrotate 0.2 0.7 3\nrotate 0.5 0.5 0\n"
                          "lsa -nev 2 -ncv 12 -tol -12 -Nsteps 50\n",
                          frame_kept,
                          true},
                      FaultCase{"UnstableTimeStepStopsTheAnalysis",
                                "stokes_channel",
                                {{"gvar_dt", "gvar_dt 0.5\ngvar_init_field '4*y*(1-y)' 0.0"}},
                                "pert 1\ninit\nfreeze\nlsa -nev 1 -ncv 4 -Nsteps 100\n",
                                unstable_step}),
    [](const auto& info) { return std::string(info.param.name); });

// The short intervals of Poiseuille flow at twice the advective limit: the first
// application outgrows the bound by far; over 18 steps only the converged multiplier does;
// over 16 steps the growing mode stays below the bound but grows at the element scale.
struct ShortInterval {
  const char* name;
  int steps;
  std::vector<std::string> report;  // texts of the report, in order
  const char* start = nullptr;      // u and v of the field's start, loaded (nullptr: random)
};

class UnstableStep : public ::testing::TestWithParam<ShortInterval> {};

TEST_P(UnstableStep, StopsTheAnalysisWhateverTheInterval) {
  const ShortInterval& c = GetParam();
  FlowRun r("poiseuille_box");
  if (c.start) {
    const std::string made = dorun::testing::add_start_file(r, "poiseuille_box", c.start);
    ASSERT_TRUE(std::filesystem::exists(r.dir() / "start.dat")) << made;
  }
  const std::string lsa = std::string("pert 1\n") + (c.start ? "load -k 1 -f start.dat\n" : "") +
                          "freeze\ninit\nlsa -nev 4 -ncv 20 -tol -12 -Nsteps " +
                          std::to_string(c.steps) + "\n";
  for (const bool resumed : {false, true}) {
    const std::string out = r.run(lsa);
    EXPECT_EQ(r.status(), 1) << out;
    std::size_t at = 0;
    for (const std::string& text : c.report) {
      at = out.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << out;
    }
    EXPECT_NE(out.find("\n       the time step is likely unstable for the perturbation (reduce "
                       "DT, or take more\n",
                       at),
              std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(r.dir() / "lsa_field01_eigenvalues.dat"));
    // The file of the call before the unstable integration: run again, the analysis
    // resumes from it and stops at the same integration.
    ASSERT_TRUE(std::filesystem::exists(r.dir() / "lsa_field01_arnoldi_restart.dat"));
    EXPECT_EQ(out.find("     Resuming the Arnoldi iteration from file") != std::string::npos,
              resumed);
  }
}

// The bound over tau = 100 steps of 0.01 is exp(max |dU/dy| / 2 tau) = e.
INSTANTIATE_TEST_SUITE_P(
    Table, UnstableStep,
    ::testing::Values(
        ShortInterval{"FirstApplicationAboveTheBound",
                      100,
                      {"\n     Error: Perturbation field 1 grew by a factor of ",
                       " over one integration, more than\n       any perturbation of the base "
                       "flow can (at most 2.72, by its energy bound):\n"}},
        ShortInterval{"ConvergedMultiplierAboveTheBound",
                      18,
                      {"\n     Error: Perturbation field 1 has converged to the multiplier 1.41 "
                       "over one\n       integration, more than any perturbation of the base flow "
                       "can reach (at most 1.2,\n       by its energy bound):\n"}},
        ShortInterval{"GrowingModeAtTheElementScale",
                      16,
                      {"\n     Error: Perturbation field 1 has converged to a mode of multiplier "
                       "1.16 that\n       grows at the element scale: 38 % of its energy lies in "
                       "the two highest\n       polynomial degrees of the elements, where a "
                       "resolved mode has almost none:\n"}},
        // The solver hands the converged modes in an order that depends on the start: from
        // this one, resumed, the pair 1.399 came before 1.409 and was named.
        ShortInterval{"LargestModeIsNamed",
                      18,
                      {"\n     Error: Perturbation field 1 has converged to the multiplier 1.41 "
                       "over one\n"},
                      "'(1-y*y)*sin(3*x+3*y+0.3)' '(1-y*y)*cos(5*x)*y'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Physical growth is left alone: the growth rates below and above onset (Ra 1650 and 1760
// at the critical wavenumber 3.117) put it within 0.5 of 1707.76 on this coarse mesh.
TEST(PhysicalGrowth, RayleighBenardOnsetIsNotFlagged) {
  double rate[2] = {0.0, 0.0};
  const double ra[2] = {1650.0, 1760.0};
  for (int i = 0; i < 2; ++i) {
    FlowRun r("rayleigh_benard");
    const std::string out =
        r.run("pert 3.117\nfreeze\ninit\nbouss -1 " + std::to_string(int(ra[i])) +
              "\nlsa -nev 2 -ncv 12 -Nsteps 200 -tol -12\n");
    ASSERT_EQ(r.status(), 0) << out;
    const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
    ASSERT_FALSE(ev.empty()) << out;
    rate[i] = std::log(std::abs(ev[0])) / 0.2;  // 200 steps of 0.001
  }
  EXPECT_LT(rate[0], 0.0);
  EXPECT_GT(rate[1], 0.0);
  const double onset = ra[0] - rate[0] * (ra[1] - ra[0]) / (rate[1] - rate[0]);
  EXPECT_NEAR(onset, 1707.76, 0.5);
}

// Far above onset (Ra 20000 at k 3.117, 10 nodes per side, dt 0.0005) the leading mode grows
// by e^66 over an interval of 1, within the energy bound (about e^10000) and resolved by the
// step: it is the flow's, integrated like the growth of 4e8 over an interval of 0.3, at the
// same rate (a fixed limit of 1e10 per integration stopped the longer one).
TEST(PhysicalGrowth, RayleighBenardFarAboveOnsetGrowsAtOneRateOverAnyInterval) {
  constexpr double kDt = 0.0005;
  double rate[2] = {0.0, 0.0}, growth[2] = {0.0, 0.0};
  const int steps[2] = {2000, 600};
  for (int i = 0; i < 2; ++i) {
    FlowRun r("rayleigh_benard");
    r.set_cfg("gvar_n", "gvar_n 10");
    r.set_cfg("gvar_dt", "gvar_dt 0.0005");
    const std::string out =
        r.run("pert 3.117\nfreeze\ninit\nbouss -1 20000\nlsa -nev 2 -ncv 12 -Nsteps " +
              std::to_string(steps[i]) + " -tol -9\n");
    ASSERT_EQ(r.status(), 0) << out;
    const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
    ASSERT_FALSE(ev.empty()) << out;
    for (const auto& mu : ev) growth[i] = std::max(growth[i], std::abs(mu));
    rate[i] = std::log(growth[i]) / (steps[i] * kDt);
  }
  EXPECT_GT(growth[0], 1e28);
  EXPECT_NEAR(rate[0], rate[1], 1e-4);
  EXPECT_NEAR(rate[0], 66.07, 0.005);
}

// The Floquet multipliers of `stab` are checked alike: the convection above grows by e^66
// between two calls an interval of 1 apart, which is the flow's (a fixed limit of 1e10 called
// it no result), while Poiseuille flow at dt 0.5 grows by e^0.69 per step, faster than the
// step resolves. The power iteration starts from a random field: the third interval's
// growth was e^65.34 from one start (the second's as low as e^65.54), so five are taken.
TEST(PhysicalGrowth, FloquetMultiplierOfConvectionIsAResult) {
  FlowRun r("rayleigh_benard");
  r.set_cfg("gvar_n", "gvar_n 10");
  r.set_cfg("gvar_dt", "gvar_dt 0.0005");
  const std::string out =
      r.run("pert 3.117\nfreeze\ninit\nbouss -1 20000\nloop 5\nstep 2000\nstab mult.dat\nendl\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_EQ(out.find("Warning: perturbation field 1"), std::string::npos) << out;
  const std::vector<double> row = r.last_row("mult.dat");
  ASSERT_EQ(row.size(), 2u) << out;
  EXPECT_NEAR(std::log(row[1]), 66.07, 0.005);

  FlowRun unstable("stokes_channel");
  unstable.set_cfg("gvar_dt", "gvar_dt 0.5\ngvar_init_field '4*y*(1-y)' 0.0");
  const std::string told = unstable.run("pert 1\ninit\nfreeze\nstep 100\nstab mult.dat\n");
  EXPECT_NE(told.find("       Warning: perturbation field 1 grew by e^0.6"), std::string::npos)
      << told;
  EXPECT_NE(told.find(" per step over the 100 steps since it was last\n       scaled, faster "
                      "than the time step resolves (more than e^0.5)"),
            std::string::npos)
      << told;
}

// The Taylor vortex of wavenumber 0 between cylinders (tests/cases/taylor_couette, Re 80
// above its onset at 68.19): its azimuthal velocity w', which carries most of its energy, is
// coupled to u' and v' through the base flow's swirl, and `init` keeps it (it cleared w' at
// wavenumber 0, as it may for the out-of-plane component of a run without swirl), so that
// the loaded mode is the start, only scaled.
TEST(SwirlMode, LoadedTaylorVortexSurvivesInit) {
  FlowRun r("taylor_couette");
  const std::string lsa =
      r.run("axi\nwvel\npert 0\ninit\nfreeze\nlsa -nev 2 -ncv 12 -Nsteps 50 -tol -10\n");
  ASSERT_EQ(r.status(), 0) << lsa;
  const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  ASSERT_FALSE(ev.empty()) << lsa;
  EXPECT_GT(std::abs(ev[0]), 1.0);  // growing above onset
  const auto integrals = [](const std::string& tag) {
    return "int -k 1 -u u^2+v^2 -f " + tag + "_uv.dat\nint -k 1 -u w^2 -f " + tag + "_w.dat\n";
  };
  const auto value = [&r](const std::string& file) {
    const std::vector<double> row = r.last_row(file);
    return row.size() == 2 ? row[1] : -1.0;
  };
  // The mode has two copies (one per component set) whose growth rates the iteration
  // tells apart only to about 1e-9, below its tolerance: the two vectors saved are mixtures
  // of the copies as the random start falls, and the share of swirl in the part the
  // integrals read is anything from nearly none to nearly all of it (0.015 to 0.999 per
  // vector over runs; the larger of the pair as low as 0.048). Whatever it is, `init` keeps
  // it, and any share far above round-off makes that a test: a w' cleared by `init` makes
  // the ratio checked 0, not 1.
  double largest_share = 0.0;
  for (const char* eig : {"0001", "0002"}) {
    const std::string load = std::string("load -k 1 -f lsa_field01_save_eig") + eig + ".dat\n";
    // As loaded (after `init`, which then leaves it), and loaded then set up by `init`.
    const std::string out = r.run("axi\nwvel\npert 0\ninit\n" + load + integrals("loaded") + load +
                                  "init\n" + integrals("init"));
    ASSERT_EQ(r.status(), 0) << out;
    const double w_loaded = value("loaded_w.dat"), uv_loaded = value("loaded_uv.dat");
    const double w_init = value("init_w.dat"), uv_init = value("init_uv.dat");
    ASSERT_GT(uv_loaded, 0.0) << out;
    ASSERT_GT(w_loaded, 0.0) << out;
    largest_share = std::max(largest_share, w_loaded / (w_loaded + uv_loaded));
    EXPECT_NEAR((w_init / uv_init) / (w_loaded / uv_loaded), 1.0, 1e-10) << eig << "\n" << out;
  }
  EXPECT_GT(largest_share, 1e-3);
}

// What the set-up of an axisymmetric analysis between cylinders says: swirl left off drops
// the turning cylinder's w = 1 and the initial Couette profile (the flow computed is then
// at rest), a fractional azimuthal wavenumber joins up with itself nowhere round the axis,
// and the progress lines name each field's wavenumber.
struct SetUpNote {
  const char* name;
  const char* commands;
  std::vector<std::string> lines;   // console lines given
  std::vector<std::string> absent;  // texts not given
};

class AxisymmetricSetUp : public ::testing::TestWithParam<SetUpNote> {};

TEST_P(AxisymmetricSetUp, SaysWhatIsNotUsed) {
  const SetUpNote& c = GetParam();
  FlowRun r("taylor_couette");
  const std::string out = r.run(c.commands);
  ASSERT_EQ(r.status(), 0) << out;
  for (const std::string& line : c.lines)
    EXPECT_TRUE(dorun::testing::has_line(out, line)) << line << "\n" << out;
  for (const std::string& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << out;
}

const std::string kSwirlOff =
    "     Note: Swirl is off in this axisymmetric run (see \"HELP WVEL\"): the w values";
const std::string kFractional = "     Note: Perturbation field ";

INSTANTIATE_TEST_SUITE_P(
    Notes, AxisymmetricSetUp,
    ::testing::Values(
        SetUpNote{"SwirlOff",
                  "axi\npert 0\ninit\nexit\n",
                  {kSwirlOff,
                   "       the configuration gives (the initial field, boundary 1) are "
                   "not used."},
                  {kFractional}},
        SetUpNote{"FractionalWavenumber",
                  "axi\nwvel\npert 1.5 2\ninit\nexit\n",
                  {"     Note: Perturbation field 1 has the azimuthal wavenumber 1.5, not a whole",
                   "       number: in an axisymmetric run a perturbation goes round the axis, "
                   "where only a whole",
                   "       wavenumber joins up; the field is integrated as given."},
                  {kSwirlOff, "Perturbation field 2 has"}},
        SetUpNote{"WavenumberInProgressLines",
                  "axi\nwvel\npert 0 2\ninit\narnoldi 1 4\nexit\n",
                  {"     ====================   Arnoldi processing for perturbation field 1 "
                   "(wavenumber 0.0)   ====================",
                   "     ====================   Arnoldi processing for perturbation field 2 "
                   "(wavenumber 2)   ===================="},
                  {kSwirlOff, kFractional}}),
    [](const auto& info) { return std::string(info.param.name); });

// An SE/Fourier run solves w whatever the swirl setting: the axisymmetric one keeps the
// circular Couette flow between the cylinders, w = 4/(3 r) - r/3, without a note that its
// w values are not used (measured 6.5e-11 off at r = 1.5 after 20 steps).
TEST(AxisymmetricSetUp, SeFourierRunSolvesWWithoutTheSwirlNote) {
  FlowRun r("taylor_couette");
  const std::string out =
      r.run("axi\nfourier -k 2\nmonitor m.dat 1.0 1.5 0.0\ninit\nstep 20\nexit\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_EQ(out.find(kSwirlOff), std::string::npos) << out;
  const std::vector<double> row = r.last_row("m.dat");
  ASSERT_EQ(row.size(), 5u) << out;
  EXPECT_NEAR(row[0], 0.1, 1e-12);
  EXPECT_NEAR(row[3], 4.0 / (3.0 * 1.5) - 1.5 / 3.0, 1e-9) << out;
}

// The open square (tests/cases/rotating_box) with the uniform flow (1, 0) frozen in it, the
// field v' = exp(-x / 0.1) at the start: the flow brings it in through the open side x = 0,
// where it is free. The uniform mode exp(2 i z) of u' and v' is not advected and decays by
// nu beta^2 as the scheme's own propagator gives. Forward then adjoint, fields the flow
// carries in along the open side x = 0 grow more than that mode (2.4 over the interval when
// stepped forward): its mu^2 bounds the real growth from below.
TEST(PhysicalGrowth, FlowEnteringAnOpenSideIsNotFlagged) {
  const dorun::testing::Mat2 still = {{{0.0, 0.0}, {0.0, 0.0}}};
  const double mu = dorun::testing::leading_eigenvalue(
                        dorun::testing::stiffly_stable_propagator(still, 0.1 * 4, 0.01, 50, 3))
                        .real();
  struct Driver {
    std::string command;
    double leading;
    bool lower_bound;
  };
  const std::vector<Driver> drivers = {{"lsa -nev 2 -ncv 12 -tol -12 -Nsteps 50\n", mu, false},
                                       {"tg -nev 1 -ncv 8 -tol -12 -Nsteps 50\n", mu * mu, true}};
  for (const auto& [driver, leading, lower_bound] : drivers) {
    FlowRun r("rotating_box");
    r.set_cfg("gvar_dt", "gvar_dt 0.01\ngvar_init_field 1.0 0.0");
    const std::string made = dorun::testing::add_start_file(r, "rotating_box", "0.0 'exp(-x/0.1)'");
    ASSERT_TRUE(std::filesystem::exists(r.dir() / "start.dat")) << made;
    const std::string out = r.run("pert 2\nload -k 1 -f start.dat\ninit\nfreeze\n" + driver);
    ASSERT_EQ(r.status(), 0) << out;
    const std::string table = driver.substr(0, driver.find(' ')) + "_field01_eigenvalues.dat";
    const auto ev = dorun::testing::eigenvalue_table(r, table);
    ASSERT_FALSE(ev.empty()) << out;
    if (lower_bound)
      EXPECT_GT(ev[0].real(), 2 * leading) << out;
    else
      EXPECT_NEAR(ev[0].real(), leading, 1e-9) << out;
    EXPECT_EQ(ev[0].imag(), 0.0);
  }
}

// The open square seen from a frame turning at Omega = 20 about its centre, the fluid moving
// through it at (1, 0) relative to the frame (no strain), the field's uniform mode exp(2 i z)
// at the start: the Coriolis term, explicit, at 2 Omega dt = 2 far beyond the scheme's limit,
// grows the mode as the scheme's own propagator gives, above the bound exp(r tau). r is the
// share of the flow entering through the open side x = 0 alone: per component the smaller of
// the nodal bound |U.n| / (w_0 h), w_0 = 2 / (N (N - 1)) the end weight of the N
// Gauss-Lobatto-Legendre nodes, and the trace bound |U.n| / h + |U.n|^2 / (4 nu), for the
// elements of width h = 0.5 (9.49 over tau = 0.5; counted twice it was 90).
TEST(EnergyBound, CountsTheInflowOnce) {
  constexpr double kOmega = 20.0, kDt = 0.05, kNu = 0.1, kWidth = 0.5, kSpeed = 1.0;
  constexpr int kNodes = 6, kSteps = 10;
  FlowRun r("rotating_box");
  r.set_cfg("gvar_dt", "gvar_dt 0.05\ngvar_init_field '1-20*(y-0.5)' '20*(x-0.5)'");
  const std::string made = dorun::testing::add_start_file(r, "rotating_box", "1.0 0.0");
  ASSERT_TRUE(std::filesystem::exists(r.dir() / "start.dat")) << made;
  const std::string out = r.run(
      "pert 2\nload -k 1 -f start.dat\ninit\nfreeze\nrotate 0.5 0.5 20\n"
      "lsa -nev 1 -ncv 4 -Nsteps 10\n");
  EXPECT_EQ(r.status(), 1) << out;
  const double end_weight = 2.0 / (kNodes * (kNodes - 1));
  const double rate =
      std::min(kSpeed / (end_weight * kWidth), kSpeed / kWidth + kSpeed * kSpeed / (4.0 * kNu));
  const dorun::testing::Mat2 turn = {{{0.0, 2.0 * kOmega}, {-2.0 * kOmega, 0.0}}};
  const dorun::testing::Mat2 map =
      dorun::testing::stiffly_stable_propagator(turn, kNu * 4, kDt, kSteps, 3);
  const auto three_digits = [](double x) {
    std::ostringstream s;
    s << std::setprecision(3) << x;
    return s.str();
  };
  const std::string told = "grew by a factor of " + three_digits(std::hypot(map[0][0], map[1][0])) +
                           " over one integration, more than\n       any perturbation of the base "
                           "flow can (at most " +
                           three_digits(std::exp(rate * kSteps * kDt)) +
                           ", by its energy bound):\n";
  EXPECT_NE(out.find(told), std::string::npos) << told << "\n" << out;
}

// Fluid at rest in a closed 1 x 0.000001 box: the projections onto the fields free of
// divergence stop short of their tolerance, so the growth found is not the flow's. That
// was said at every projection (426 times in a run of 215 passes) and the table stood
// unmarked; it is now said once, with the count, at the end, and under the table. A
// 1 x 0.5 box, whose projections converge, gets neither line. The start is random (drawn
// from the clock). With the diagonal's element sums (the box's corners leave empty rows in
// the projection's system, which its factor once refused) the projections stopped short at
// 1 x 0.0001 already, and at 1 x 0.001 one start in four let every one converge; with the
// factor they converge at 1 x 0.0001 and stop short, every one, at 1 x 0.000001.
TEST(ProjectionShortOfTolerance, SaidOnceWithItsCountAndUnderTheTable) {
  const struct {
    const char* height;
    bool short_of_tol;
  } cases[] = {{"0.000001", true}, {"0.5", false}};
  for (const auto& c : cases) {
    FlowRun r("thin_box");
    const std::string mesh = "'" DORUN_SOURCE_DIR "/scripts/make_box_mesh' 2 1 --size 1 " +
                             std::string(c.height) + " --grade 0 > '" +
                             (r.dir() / "box.msh").string() + "'";
    ASSERT_EQ(std::system(mesh.c_str()), 0);
    const std::string out = r.run("pert 0\nfreeze\ninit\ntg -nev 1 -ncv 8 -Nsteps 10\n");
    ASSERT_EQ(r.status(), 0) << out;
    const std::string warning = "     Warning: ";
    const std::string stopped = " projections of the perturbation fields onto the fields free of";
    int warnings = 0;
    for (auto at = out.find(stopped); at != std::string::npos; at = out.find(stopped, at + 1))
      ++warnings;
    EXPECT_EQ(out.find("projection of perturbation field"), std::string::npos) << out;
    const std::size_t table = out.find("Converged eigenvalues (the energy growth G");
    ASSERT_NE(table, std::string::npos) << out;
    const std::size_t row = out.find("\n            1 ", table);
    ASSERT_NE(row, std::string::npos) << out;
    // The note stands under the table's last row: a fluid at rest whose projections stop
    // short may end on a round-off conjugate pair, two rows.
    std::size_t last = row;
    const std::string row_start = "\n            ";
    while (out.compare(last, row_start.size(), row_start) == 0 &&
           std::isdigit(static_cast<unsigned char>(out[last + row_start.size()])))
      last = out.find('\n', last + 1);
    ASSERT_NE(last, std::string::npos) << out;
    const std::size_t next = last + 1;
    const std::string mark = "     Note: These are not the flow's growths: ";
    const bool marked = out.compare(next, mark.size(), mark) == 0;
    EXPECT_EQ(marked, c.short_of_tol) << c.height << "\n" << out.substr(table, 600);
    EXPECT_EQ(warnings, c.short_of_tol ? 1 : 0) << c.height << "\n" << out;
    if (!c.short_of_tol) continue;
    // "<n> of the <m> projections": as many as the note under the table counts.
    const std::size_t w = out.rfind(warning, out.find(stopped));
    const std::string counted =
        out.substr(w + warning.size(), out.find(stopped) - w - warning.size());
    const std::size_t note = next + mark.size();
    EXPECT_EQ(out.compare(note, counted.size(), counted), 0) << counted << "\n"
                                                             << out.substr(next, 300);
    EXPECT_GT(std::stoi(counted), 0) << counted;
  }
}

}  // namespace
