// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi stability drivers through the dorun binary on a plane channel without base
// flow (Stokes decay, exact multipliers known): `lsa` finds exp(-nu (k^2 + beta^2) tau),
// a run killed with SIGKILL and started again resumes from its restart file and ends with
// the eigenvalues of an uninterrupted run, `tg` under pure diffusion finds the squared
// decay factor of the slowest mode, and on a frozen Poiseuille base flow its leading
// eigenvalue is that of power iteration with `transgrowth` and `stab`.
//
// Each integration pass restarts the perturbation fields' time-integration order: its
// first two steps are of orders 1 and 2, whose local errors (of relative size
// (nu k^2 dt)^2 / 2 at most) scale every mode's multiplier by a factor that depends on the
// mode and the step but not on the step count N. The exact decay over N steps is checked
// to 1e-6 as the ratio of the eigenvalues found with 2N and with N steps per pass, and
// each eigenvalue directly to that start-up error; the eigenvalues equal, to 1e-9, the
// multipliers that the scheme itself gives the modes (its orders 1, 2, 3, ... applied to
// u' = -nu k^2 u'), so the start-up is all that stands between them and the exact decay.
// With nu k^2 dt small enough (Re = 100, dt = 0.0025) every eigenvalue of the seven
// slowest modes is within 1e-6 of the exact decay directly, and the difference falls as dt^2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/relaxing_snapshots.hpp"
#include "cases/stiffly_stable_scheme.hpp"

namespace {

using dorun::testing::FlowRun;

constexpr double kNu = 0.1, kDt = 0.005, kBeta = 1.0;
constexpr double kPi2 = std::numbers::pi * std::numbers::pi;

// The eigenvalue table: real and imaginary parts of each row after the header.
std::vector<std::pair<double, double>> eigenvalues(const FlowRun& r, const std::string& file) {
  std::vector<std::pair<double, double>> v;
  for (const std::complex<double>& z : dorun::testing::eigenvalue_table(r, file))
    v.emplace_back(z.real(), z.imag());
  return v;
}

std::vector<std::pair<double, double>> run_driver(const std::string& setup,
                                                  const std::string& command,
                                                  const std::string& file, std::string* console) {
  FlowRun r("stokes_channel");
  // The driver ends the program once its modes are written: the save after it never runs.
  const std::string out = r.run("pert " + std::to_string(kBeta) + "\ninit\n" + setup + command +
                                "save -f after_driver.dat\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "after_driver.dat")) << out;
  // Each eigenvector has its restart file and its Tecplot file.
  const std::string fp = file.substr(0, file.find("eigenvalues.dat"));
  EXPECT_FALSE(r.file(fp + "save_eig0001.dat").empty()) << fp;
  EXPECT_EQ(r.file(fp + "tecp_eig0001.plt").rfind("#!TDV", 0), 0u) << out;
  EXPECT_NE(out.find("     ==========   Dorun will now terminate as all stability modes have "
                     "been output   =========="),
            std::string::npos);
  if (console) *console = out;
  return eigenvalues(r, file);
}

// The first wall-normal Stokes mode sin(pi y) and the pair sin(pi y) e^{+-i pi x} of the
// streamwise period 2, each found to 1e-6 of exp(-nu (k^2 + beta^2) tau).
TEST(StabilityDriver, LsaFindsTheStokesDecayOfAChannel) {
  const int n = 100;
  std::string console;
  const auto a = run_driver("advect off\n", "lsa -nev 4 -ncv 14 -tol -12 -Nsteps 100\n",
                            "lsa_field01_eigenvalues.dat", &console);
  const auto b = run_driver("advect off\n", "lsa -nev 4 -ncv 14 -tol -12 -Nsteps 200\n",
                            "lsa_field01_eigenvalues.dat", nullptr);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  const double k2[3] = {kPi2, 2 * kPi2, 2 * kPi2};
  for (int j = 0; j < 3; ++j) {
    const double rate = kNu * (k2[j] + kBeta * kBeta);
    const double exact = std::exp(-rate * n * kDt);
    EXPECT_NEAR(b[j].first / a[j].first, exact, 1e-6) << j;
    EXPECT_NEAR(a[j].first / exact, 1.0, 1e-4) << j;
    EXPECT_EQ(a[j].second, 0.0);
    const dorun::testing::Mat2 none{};
    const double discrete = dorun::testing::stiffly_stable_propagator(none, rate, kDt, n, 3)[0][0];
    EXPECT_NEAR(a[j].first / discrete, 1.0, 1e-9) << j;
  }
  // The console shows the boxed pass headers and the eigenvalue report.
  EXPECT_NE(console.find("Iteration 1 towards the computation of eigenmodes of a linear "
                         "stability analysis"),
            std::string::npos);
  EXPECT_NE(console.find("     LSA solver: Performing an Arnoldi iteration to find 4 eigenvalues "
                         "with Arnoldi iteration length 14.\n                 The convergence "
                         "tolerance is 1e-12.\n"),
            std::string::npos);
  EXPECT_NE(console.find("     Converged eigenvalues (multipliers over one integration) of "
                         "perturbation field 1:"),
            std::string::npos);
}

// The seven slowest Stokes modes of the channel at beta = 1, slowest first: their decay
// rates over nu, and whether the mode has wall-normal velocity (and so pressure). Without
// it: sin(pi y), the pair sin(pi y) e^{+-i pi x} and sin(2 pi y). With it: v = cos(p y') -
// cos(p / 2) cosh(k y') / cosh(k / 2) about the channel's centre line (y' = y - 1/2,
// k^2 = kx^2 + beta^2), with p tan(p / 2) = -k tanh(k / 2) from v = v' = 0 on the walls,
// decaying at nu (p^2 + k^2), for kx = 0 and the pair kx = pi.
struct ChannelMode {
  double rate_over_nu;
  bool has_pressure;
};
std::vector<ChannelMode> slowest_channel_modes() {
  // The root of p tan(p / 2) + k tanh(k / 2) in (pi, 2 pi), by bisection.
  auto root = [](double k) {
    double lo = std::numbers::pi + 1e-9, hi = 2 * std::numbers::pi - 1e-9;
    auto f = [k](double p) { return p * std::tan(p / 2) + k * std::tanh(k / 2); };
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      (f(lo) * f(mid) <= 0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
  };
  const double b2 = kBeta * kBeta, p0 = root(kBeta), p1 = root(std::sqrt(kPi2 + b2));
  return {{kPi2 + b2, false},          {2 * kPi2 + b2, false},      {2 * kPi2 + b2, false},
          {p1 * p1 + kPi2 + b2, true}, {p1 * p1 + kPi2 + b2, true}, {p0 * p0 + b2, true},
          {4 * kPi2 + b2, false}};
}

// Further down the list of decay rates: the second wall-normal mode and the modes with wall-normal
// velocity. The modes without it have no pressure and take exactly the scheme's
// multipliers; those with it carry the pressure splitting's error as well (3e-6 here, most
// of it from the half steps of order 1 that start every integration).
TEST(StabilityDriver, LsaFindsTheSecondWallNormalModeAndModesWithWallNormalVelocity) {
  const int n = 100;
  auto ev = run_driver("advect off\n", "lsa -nev 8 -ncv 24 -tol -12 -Nsteps 100\n",
                       "lsa_field01_eigenvalues.dat", nullptr);
  ASSERT_EQ(ev.size(), 8u);
  std::ranges::sort(ev, std::greater<>());
  const std::vector<ChannelMode> modes = slowest_channel_modes();
  for (int j = 0; j < 7; ++j) {
    const dorun::testing::Mat2 none{};
    const double discrete = dorun::testing::stiffly_stable_propagator(
        none, kNu * modes[j].rate_over_nu, kDt, n, 3)[0][0];
    EXPECT_NEAR(ev[j].first / discrete, 1.0, modes[j].has_pressure ? 4e-6 : 1e-10) << j;
    EXPECT_EQ(ev[j].second, 0.0);
  }
}

// Runs `command` at Re = 100 with step dt, the perturbation field started from one smooth
// field (saved from the base flow and loaded) in place of the clock-seeded random start, so
// that runs repeat to the last digit; advection off.
void run_from_smooth_start(FlowRun& r, double dt, const std::string& command) {
  r.set_cfg("gvar_rkv",
            "gvar_rkv 100\ngvar_init_field "
            "'y*(1-y)*(1+y+cos(3.141592653589793*x)+sin(3.141592653589793*x))' "
            "'y*(1-y)*(1+sin(3.141592653589793*x))'");
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  const std::string out =
      r.run("init\nsave -f start.dat\npert 1\ninit\nload -k 1 -f start.dat\ninit\nadvect off\n" +
            command + "\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("     Using loaded perturbation field 1\n"), std::string::npos) << out;
}

// The perturbation field loaded from `file` (and `after_load` run), then stepped over two
// passes of `steps` steps with advection off: the multiplier `stab` reports for each pass.
std::array<double, 2> pass_multipliers(FlowRun& r, const std::string& file, int steps,
                                       const std::string& after_load = "") {
  const std::string n = std::to_string(steps);
  const std::string out =
      r.run("pert 1\ninit\nload -k 1 -f " + file + "\n" + after_load + "init\nadvect off\nstep " +
            n + "\nstab mult.dat\nstep " + n + "\nstab mult.dat\n");
  EXPECT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("     Using loaded perturbation field 1\n"), std::string::npos) << out;
  const std::vector<std::string> rows = r.lines("mult.dat");
  std::array<double, 2> mu{};
  EXPECT_GE(rows.size(), 3u);
  if (rows.size() < 3) return mu;
  for (int pass = 0; pass < 2; ++pass) {
    std::istringstream row(rows[rows.size() - 2 + pass]);
    double t = 0;
    row >> t >> mu[pass];
  }
  return mu;
}

// The eigenvalues themselves within 2e-10 of the exact decay exp(-nu (k^2 + beta^2) tau)
// of the seven slowest modes, at Re = 100 over tau = 0.5 with 200 steps of 0.0025 (1.2e-10
// for sin(2 pi y)). Every pass starts from one level, its first step extrapolated from
// half steps of order 1 and its second of order 2, so that its error is of order dt^3 as
// the later steps' are: the difference falls eightfold from dt = 0.005 to 0.0025, for the
// modes with pressure as well (the pressure modes' ratio is 8.7 here, 7.6 over the next
// halving, where the start's half steps take the pressure condition's viscous term from
// the levels before them). Every field starts
// from one smooth field (saved from the base flow and loaded), in place of the
// clock-seeded random start, so that runs repeat to the last digit.
TEST(StabilityDriver, LsaEigenvaluesAreTheExactStokesDecayToTwoInTenBillion) {
  const double nu = 0.01, tau = 0.5;
  auto run_at = [](double dt, int steps) {
    FlowRun r("stokes_channel");
    run_from_smooth_start(r, dt, "lsa -nev 8 -ncv 24 -tol -12 -Nsteps " + std::to_string(steps));
    auto ev = eigenvalues(r, "lsa_field01_eigenvalues.dat");
    std::ranges::sort(ev, std::greater<>());
    return ev;
  };
  const auto coarse = run_at(0.005, 100), fine = run_at(0.0025, 200);
  ASSERT_EQ(coarse.size(), 8u);
  ASSERT_EQ(fine.size(), 8u);
  const std::vector<ChannelMode> modes = slowest_channel_modes();
  for (int j = 0; j < 7; ++j) {
    const double exact = std::exp(-nu * modes[j].rate_over_nu * tau);
    EXPECT_NEAR(fine[j].first, exact, 2e-10) << j;
    EXPECT_EQ(fine[j].second, 0.0) << j;
    EXPECT_NEAR((coarse[j].first - exact) / (fine[j].first - exact), 8.0, 0.8) << j;
  }
}

// The eigenvector file read back: loaded into a field, it is saved again byte for byte, and
// it is the mode itself: stepped from it, the field decays at once by the mode's exact
// factor exp(-nu (pi^2 + beta^2) tau), over the first pass to the start-up error of its
// first steps, over the second to 1e-6 (a field holding any of the faster modes, decaying
// 40 % faster or more, would not).
TEST(StabilityDriver, EigenvectorFileLoadsBackAsTheMode) {
  FlowRun r("stokes_channel");
  const std::string first =
      r.run("pert 1\ninit\nadvect off\nlsa -nev 1 -ncv 8 -tol -12 -Nsteps 100\n");
  ASSERT_EQ(r.status(), 0) << first;
  const std::string written = r.file("lsa_field01_save_eig0001.dat");
  ASSERT_FALSE(written.empty());
  const std::array<double, 2> mu =
      pass_multipliers(r, "lsa_field01_save_eig0001.dat", 100, "save -k 1 -f again.dat\n");
  // The same bytes but for the header's time record (bytes 22 to 29), the time of the run
  // that writes the file.
  std::string again = r.file("again.dat");
  ASSERT_EQ(again.size(), written.size());
  std::string expected = written;
  expected.replace(22, 8, 8, '\0');
  again.replace(22, 8, 8, '\0');
  EXPECT_TRUE(again == expected);                          // (binary: not printed)
  EXPECT_NE(written.substr(22, 8), std::string(8, '\0'));  // the driver's time, not zero
  const double exact = std::exp(-kNu * (kPi2 + kBeta * kBeta) * 100 * kDt);
  const double tolerance[2] = {2e-4, 1e-6};
  for (int pass = 0; pass < 2; ++pass) EXPECT_NEAR(mu[pass] / exact, 1.0, tolerance[pass]) << pass;
}

// Two fields side by side, beta 1 and 3, the first started near its leading mode and the
// second from several channel modes: the first converges before the second and is no
// longer integrated (its step count stops at its own passes), while the second, then
// alone, goes on with the threads the first had. Each field's eigenvalue table is the one
// it gets alone, on one thread, to the last digit, and its leading multiplier that of the
// scheme for the Stokes decay exp(-nu (pi^2 + beta^2) tau).
TEST(StabilityDriver, AConvergedFieldIsNoLongerIntegrated) {
  FlowRun start("stokes_channel");
  const std::string near_mode =
      "'sin(3.141592653589793*y)+0.01*sin(6.283185307179586*y)*cos(3.141592653589793*x)' "
      "'0.01*sin(6.283185307179586*y)*sin(3.141592653589793*x)'";
  const std::string modes =
      "'sin(3.141592653589793*y)+0.5*sin(6.283185307179586*y)*cos(3.141592653589793*x)"
      "+0.3*sin(9.42477796076938*y)' '0.2*sin(6.283185307179586*y)*sin(3.141592653589793*x)'";
  const std::string cfg = start.file("dorun.cfg");
  for (const auto& [name, field] : {std::pair{"start1.dat", near_mode}, {"start2.dat", modes}}) {
    std::ofstream(start.dir() / "dorun.cfg") << cfg << "gvar_init_field " << field << "\n";
    start.run(std::string("init\nsave -f ") + name + "\n");
    ASSERT_EQ(start.status(), 0);
  }
  constexpr int kSteps = 100;
  auto analysis = [&](const std::string& betas, const std::vector<std::string>& files,
                      const std::string& env, std::string* console) {
    auto r = std::make_unique<FlowRun>("stokes_channel");
    std::string cmd = "pert " + betas + "\ninit\n";
    for (std::size_t k = 0; k < files.size(); ++k) {
      r->add_file(start.dir() / files[k]);
      cmd += "load -k " + std::to_string(k + 1) + " -f " + files[k] + "\n";
    }
    cmd += "advect off\nlsa -nev 1 -ncv 6 -tol -10 -Nsteps " + std::to_string(kSteps) + "\n";
    const std::string out = r->run(cmd, env);
    EXPECT_EQ(r->status(), 0) << out;
    if (console) *console = out;
    return r;
  };
  std::string out;
  const auto both = analysis("1 3", {"start1.dat", "start2.dat"}, "OMP_NUM_THREADS=4", &out);
  const auto one = analysis("1", {"start1.dat"}, "OMP_NUM_THREADS=1", nullptr);
  const auto three = analysis("3", {"start2.dat"}, "OMP_NUM_THREADS=1", nullptr);
  const std::string table1 = both->file("lsa_field01_eigenvalues.dat");
  ASSERT_FALSE(table1.empty());
  EXPECT_EQ(table1, one->file("lsa_field01_eigenvalues.dat"));
  EXPECT_EQ(both->file("lsa_field02_eigenvalues.dat"), three->file("lsa_field01_eigenvalues.dat"));
  // A field is integrated once after each Arnoldi call that hands it a vector, the last
  // call (the one it converges in) excepted.
  std::array<long long, 2> steps{};
  for (int k = 1; k <= 2; ++k) {
    const std::string header = "Arnoldi processing for perturbation field " + std::to_string(k);
    long long calls = 0;
    for (std::size_t at = out.find(header); at != std::string::npos; at = out.find(header, at + 1))
      ++calls;
    steps[std::size_t(k - 1)] = kSteps * (calls - 1);
  }
  EXPECT_LT(steps[0], steps[1]);
  // While it runs the console says which vector goes to the integration and, at each test,
  // the current estimate of each wanted value.
  EXPECT_NE(out.find("     Arnoldi vector 1 of 6 of field 2 goes to the integration; the next "
                     "convergence test follows vector 6.\n"),
            std::string::npos);
  // The estimates printed at the tests, the last of each field its converged multiplier.
  std::vector<double> estimates;
  const std::string ritz = "       Ritz value 1: ";
  for (std::size_t at = out.find(ritz); at != std::string::npos; at = out.find(ritz, at + 1))
    estimates.push_back(std::stod(out.substr(at + ritz.size(), 20)));
  ASSERT_FALSE(estimates.empty()) << out;
  EXPECT_NE(out.find("Skipping field 1 as it has already converged"), std::string::npos);
  EXPECT_NE(out.find("     Time steps integrated in this run: field 1 " + std::to_string(steps[0]) +
                     ", field 2 " + std::to_string(steps[1]) + ".\n"),
            std::string::npos)
      << out;
  const double beta[2] = {1.0, 3.0};
  for (int k = 0; k < 2; ++k) {
    const double rate = kNu * (kPi2 + beta[k] * beta[k]);
    const dorun::testing::Mat2 none{};
    const double discrete =
        dorun::testing::stiffly_stable_propagator(none, rate, kDt, kSteps, 3)[0][0];
    const auto mu = eigenvalues(*both, "lsa_field0" + std::to_string(k + 1) + "_eigenvalues.dat");
    ASSERT_EQ(mu.size(), 1u) << k;
    EXPECT_NEAR(mu[0].first / discrete, 1.0, 1e-9) << k;
    const auto shown =
        std::ranges::min(estimates, {}, [&](double e) { return std::abs(e - discrete); });
    EXPECT_NEAR(shown, discrete, 1e-9) << k << "\n" << out;
  }
}

// A real SIGKILL in the middle of the iteration; the same command in a new process resumes
// from the restart file and ends with the eigenvalues of a run never interrupted (to well
// within the convergence tolerance).
TEST(StabilityDriver, KilledLsaResumesFromItsRestartFile) {
  const std::string cmd = "pert 1 2\ninit\nadvect off\nlsa -nev 2 -ncv 8 -tol -10 -Nsteps 50\n";
  FlowRun whole("stokes_channel");
  whole.run(cmd);
  ASSERT_EQ(whole.status(), 0);
  const auto ref1 = eigenvalues(whole, "lsa_field01_eigenvalues.dat");
  const auto ref2 = eigenvalues(whole, "lsa_field02_eigenvalues.dat");
  ASSERT_EQ(ref1.size(), 2u);

  FlowRun cut("stokes_channel");
  std::ofstream(cut.dir() / "console.in") << cmd;
  const std::string kill =
      "cd '" + cut.dir().string() +
      "' && (OMP_NUM_THREADS=1 '" DORUN_BINARY
      "' < console.in > first.out 2>&1 & pid=$!; i=0; "
      "while ! grep -q 'Iteration 6 towards' first.out && [ $i -lt 3000 ]; do sleep 0.01; "
      "i=$((i+1)); done; kill -9 $pid; wait $pid; echo $? > killed.status)";
  ASSERT_EQ(std::system(kill.c_str()), 0);
  EXPECT_EQ(cut.file("killed.status"), "137\n");  // ended by the signal, not by itself
  ASSERT_FALSE(cut.file("lsa_field01_arnoldi_restart.dat").empty());
  EXPECT_TRUE(cut.file("lsa_field01_eigenvalues.dat").empty());

  const std::string out = cut.run(cmd);
  ASSERT_EQ(cut.status(), 0) << out;
  EXPECT_NE(out.find("     Resuming the Arnoldi iteration from file "
                     "\"lsa_field01_arnoldi_restart.dat\": restart iteration "),
            std::string::npos);
  const auto got1 = eigenvalues(cut, "lsa_field01_eigenvalues.dat");
  const auto got2 = eigenvalues(cut, "lsa_field02_eigenvalues.dat");
  ASSERT_EQ(got1.size(), ref1.size());
  ASSERT_EQ(got2.size(), ref2.size());
  for (std::size_t j = 0; j < ref1.size(); ++j) {
    EXPECT_NEAR(got1[j].first, ref1[j].first, 1e-10 * std::fabs(ref1[j].first));
    EXPECT_NEAR(got2[j].first, ref2[j].first, 1e-10 * std::fabs(ref2[j].first));
  }

  // Started once more, every field's finished iteration is skipped and written again.
  const std::string again = cut.run(cmd);
  EXPECT_NE(again.find("     ====================   Skipping field 2 as it has already "
                       "converged   ===================="),
            std::string::npos);
  EXPECT_EQ(eigenvalues(cut, "lsa_field02_eigenvalues.dat"), got2);
}

// Pure diffusion is self-adjoint: the forward-then-adjoint operator has the squared
// multipliers, the largest being the slowest mode's exp(-2 nu (pi^2 + beta^2) tau).
TEST(StabilityDriver, TgUnderPureDiffusionFindsTheSlowestDecay) {
  const int n = 60;
  std::string console;
  const auto a = run_driver("advect off\nfreeze\n", "tg -nev 1 -ncv 8 -tol -12 -Nsteps 60\n",
                            "tg_field01_eigenvalues.dat", &console);
  const auto b = run_driver("advect off\nfreeze\n", "tg -nev 1 -ncv 8 -tol -12 -Nsteps 120\n",
                            "tg_field01_eigenvalues.dat", nullptr);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const double exact = std::exp(-kNu * (kPi2 + kBeta * kBeta) * n * kDt);
  EXPECT_NEAR(std::sqrt(b[0].first / a[0].first), exact, 1e-6);
  EXPECT_NE(console.find("     # Transient growth time interval \"tau\" = 0.3\n"),
            std::string::npos);
  EXPECT_NE(console.find("     # Adjoint phase: 60 steps solving the adjoint equations backwards "
                         "in time...\n"),
            std::string::npos);
}

// Directly, from the smooth start at Re = 100 with dt = 0.0025 over tau = 0.5: `tg` reports
// the energy growth, the squared amplitude multiplier, so its leading eigenvalue is
// exp(-2 nu (pi^2 + beta^2) tau) to 1e-6 of the value; and its optimal field is the slowest
// mode: loaded and stepped, it decays by that mode's amplitude factor over each pass.
TEST(StabilityDriver, TgGrowthAndOptimalFieldAreTheSlowestModeDirectly) {
  const double nu = 0.01, dt = 0.0025, rate = kPi2 + kBeta * kBeta;
  const int steps = 200;
  FlowRun r("stokes_channel");
  run_from_smooth_start(r, dt,
                        "freeze\ntg -nev 1 -ncv 8 -tol -12 -Nsteps " + std::to_string(steps));
  const auto ev = eigenvalues(r, "tg_field01_eigenvalues.dat");
  ASSERT_FALSE(ev.empty());
  // The table heads its values as the energy growths G they are, as the console does.
  EXPECT_EQ(r.lines("tg_field01_eigenvalues.dat")[0],
            "       N   G over tau (real part)           Imaginary part");
  const double energy = std::exp(-2 * nu * rate * steps * dt);
  EXPECT_NEAR(ev[0].first / energy, 1.0, 1e-6) << ev[0].first << " vs " << energy;
  EXPECT_EQ(ev[0].second, 0.0);
  const std::array<double, 2> mu = pass_multipliers(r, "tg_field01_save_eig0001.dat", steps);
  const double amplitude = std::exp(-nu * rate * steps * dt);
  for (int pass = 0; pass < 2; ++pass) EXPECT_NEAR(mu[pass] / amplitude, 1.0, 1e-6) << pass;
}

// `tg` says which adjoint integration it runs (the exact transpose of the forward steps, or
// the adjoint equations stepped backwards, whose optimal realises G only to O(DT); the two
// looked the same on the console): about a frozen flow, and about a flow reconstructed from
// snapshots made before the scalar was configured, whose base scalar is stepped with the
// perturbations (stepped backwards until the forward steps' estimates of it were kept).
TEST(StabilityDriver, TgSaysWhichAdjointItRuns) {
  for (const bool rebuilt : {false, true}) {
    FlowRun r("rayleigh_benard");
    std::string base = "freeze\n";
    if (rebuilt) {
      for (const auto& [key, line] : dorun::testing::scalar_lines(false)) r.set_cfg(key, line);
      const std::string made = r.run("init\n" + dorun::testing::store_snapshots(4, 2));
      ASSERT_EQ(r.status(), 0) << made;
      for (const auto& [key, line] : dorun::testing::scalar_lines(true)) r.set_cfg(key, line);
      base = "reconload -f snaps.dat -t 0.006\n";
    }
    const std::string out =
        r.run("pert 3.117\ninit\n" + base + "bouss -1 600\ntg -nev 1 -ncv 6 -Nsteps 10\n");
    ASSERT_EQ(r.status(), 0) << out;
    EXPECT_NE(out.find("     # Adjoint integration = the exact transpose of the forward steps\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("stepped backwards"), std::string::npos) << out;
  }
}

// An iteration that stalls says so. The channel of tests/cases/stokes_channel drawn out to a
// length of 40 (periodic along x) under a uniform stream u = 1 (the walls moving with it),
// frozen: the modes exp(i a x) sin(pi y) of a = 2 pi n / 40 are carried along x, so beside the
// real leading value lie complex pairs of nearly its |mu| (a^2 nu tau 0.0012 apart). With
// -nev 1 and -ncv 4 the estimate wanders between them and Log(residual) hovers about 17 test
// after test; nothing said so. The start is a fixed field (the run's own random start made the
// residual drift down in some runs). A run that converges says nothing of the kind.
TEST(StabilityDriver, AnIterationThatMakesNoHeadwaySaysSo) {
  const std::string note = "       Note: Log(residual) has not fallen below ";
  FlowRun r("stokes_channel");
  {
    std::ifstream in(r.dir() / "channel.msh");
    std::ostringstream longer;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
      std::istringstream row(line);
      double x = 0, y = 0;
      int id = 0;
      if (n >= 1 && n <= 9 && (row >> x >> y >> id))
        longer << 20 * x << ' ' << y << ' ' << id << '\n';
      else
        longer << line << '\n';
    }
    std::ofstream(r.dir() / "channel.msh") << longer.str();
  }
  r.set_cfg("btag 1 vel", "btag 1 vel 1 1.0 0.0");
  // The start: a field with the leading mode and the first three pairs in it, saved from a
  // base flow and loaded as the perturbation.
  r.set_cfg("btag 3 vel",
            "btag 3 vel 1 1.0 0.0\ngvar_init_field 'y*(1-y)*(1+cos(0.15707963268*x)+"
            "sin(0.31415926536*x)+cos(0.47123889804*x))' 'y*y*(1-y)*(1-y)*sin(0.15707963268*x)'");
  r.run("init\nsave -f start.fld\n");
  ASSERT_EQ(r.status(), 0);
  r.set_cfg("gvar_init_field", "gvar_init_field 1.0 0.0");
  const std::string out = r.run(
      "pert 1\nload -k 1 -f start.fld\ninit\nfreeze\nloop 30\nstep 100\narnoldi 1 4 a_ -8\nendl\n");
  ASSERT_EQ(r.status(), 0) << out;
  ASSERT_NE(out.find("Using loaded perturbation field 1"), std::string::npos) << out;
  const std::size_t at = out.find(note);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find(" over the last 5 tests: the iteration makes\n       no headway. A leading "
                     "complex pair beside a real value of nearly the same |mu| needs\n       room: "
                     "raise -ncv, or take the pair in with -nev 2.\n",
                     at),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(note, at + 1), std::string::npos) << "said once";

  FlowRun plain("stokes_channel");
  const std::string converged =
      plain.run("pert 2\ninit\nadvect off\nlsa -nev 1 -ncv 8 -tol -12 -Nsteps 100\n");
  ASSERT_EQ(plain.status(), 0) << converged;
  EXPECT_EQ(converged.find(note), std::string::npos) << converged;
}

// On a frozen Poiseuille base flow (non-normal), the leading eigenvalue of `tg` equals the
// growth per pair that power iteration with `transgrowth` and `stab` settles to.
TEST(StabilityDriver, TgMatchesPowerIterationOnAPoiseuilleBaseFlow) {
  const std::string setup = "freeze\n";
  FlowRun tg("stokes_channel");
  tg.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field '4*y*(1-y)' 0.0");
  tg.run("pert 2\ninit\n" + setup + "tg -nev 1 -ncv 8 -tol -12 -Nsteps 40\n");
  ASSERT_EQ(tg.status(), 0);
  const auto ev = eigenvalues(tg, "tg_field01_eigenvalues.dat");
  ASSERT_FALSE(ev.empty());

  FlowRun power("stokes_channel");
  power.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field '4*y*(1-y)' 0.0");
  const std::string out =
      power.run("pert 2\ninit\n" + setup + "loop 60\ntransgrowth 40\nstab growth.dat\nendl\n");
  ASSERT_EQ(power.status(), 0) << out;
  const std::vector<double> last = power.last_row("growth.dat");
  ASSERT_EQ(last.size(), 2u);
  EXPECT_NEAR(last[1] / ev[0].first, 1.0, 1e-6);
  // Without advection the base flow would not matter: it does here.
  EXPECT_GT(std::fabs(ev[0].first - std::pow(std::exp(-kNu * (kPi2 + 4) * 40 * kDt), 2)), 1e-3);
}

// A completed `transgrowth` leaves the run at the time it found, as an interrupted one does:
// its adjoint steps back end within rounding of it (5.6e-16 from t = 0 after 150 steps),
// and the frozen base flow saved after the pair is, byte for byte, the one saved before it.
TEST(StabilityDriver, ACompletedTransgrowthLeavesTheTimeItFound) {
  for (const char* start : {"", "t 5.4\n"}) {
    FlowRun r("stokes_channel");
    r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field '4*y*(1-y)' 0.0");
    const std::string out = r.run("pert 2\ninit\nfreeze\n" + std::string(start) +
                                  "t\nsave -f before.dat\ntransgrowth 150\nt\n"
                                  "save -f after.dat\n");
    ASSERT_EQ(r.status(), 0) << out;
    const std::string said = "     Time t = ";
    const std::size_t first = out.find(said), second = out.find(said, first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_EQ(out.substr(first, out.find('\n', first) - first),
              out.substr(second, out.find('\n', second) - second))
        << start;
    EXPECT_FALSE(r.file("before.dat").empty());
    EXPECT_TRUE(r.file("before.dat") == r.file("after.dat")) << start;
  }
}

// The refusals of the drivers, each on its own line, back at the prompt.
TEST(StabilityDriver, DriversRefuseWithoutWhatTheyNeed) {
  FlowRun r("stokes_channel");
  const std::string out =
      r.typed("lsa\ntransgrowth\ninit\nlsa\ntg\narnoldi 1\npert 1\ninit\ntg\ntransgrowth 10\n");
  EXPECT_EQ(r.status(), 0);
  for (const char* line :
       {"     Error: Solution not initialized (use \"INIT\"). LSA solver not initiated...",
        "     Error! \"TRANSGROWTH\" requires an integer number of time integration steps to be "
        "supplied.",
        "     Error: No perturbation fields are active (use \"PERT\"). LSA solver not "
        "initiated...",
        "     Error: No perturbation fields are active (use \"PERT\"). Transient growth solver not "
        "initiated...",
        "     Error: Insufficient parameters for \"ARNOLDI\". See \"HELP ARNOLDI\" for details.",
        "     Error! Either FREEZE or RECONLOAD must be used with TG - no transient growth "
        "calculations performed.",
        "     Error! Either FREEZE or RECONLOAD must be used with TRANSGROWTH - no transient "
        "growth calculations performed."})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

// A tolerance exponent of 0 or more would take the first Ritz vectors for eigenvectors:
// `arnoldi` refuses it and changes nothing (the field keeps its vector byte for byte, no
// restart file is written), and a negative one runs.
TEST(StabilityDriver, ArnoldiRefusesAToleranceExponentOfZeroOrMore) {
  FlowRun r("stokes_channel");
  const std::string out = r.typed(
      "pert 1\ninit\nsave -k 1 -f before.dat\narnoldi 1 4 big_ 6\narnoldi 1 4 one_ 0\n"
      "save -k 1 -f after.dat\narnoldi 1 4 run_ -9\n");
  EXPECT_EQ(r.status(), 0);
  for (const char* e : {"6", "0"}) {
    const std::string line = std::string(
                                 "     Error! The tolerance exponent of \"ARNOLDI\" must be "
                                 "negative, not ") +
                             e + ": with a tolerance of 1e" + e +
                             " any vector passes for an eigenvector. No Arnoldi iteration "
                             "performed...";
    EXPECT_TRUE(dorun::testing::has_line(out, line)) << line << "\n" << out;
  }
  EXPECT_FALSE(r.file("before.dat").empty());
  EXPECT_TRUE(r.file("before.dat") == r.file("after.dat"));
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "big_field01_arnoldi_restart.dat"));
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "one_field01_arnoldi_restart.dat"));
  EXPECT_NE(out.find("Performing an Arnoldi"), std::string::npos);
  EXPECT_EQ(out.find("Performing an Arnoldi"), out.rfind("Performing an Arnoldi"));
  EXPECT_TRUE(dorun::testing::has_line(out, "       The convergence tolerance is 1e-9."));
  EXPECT_TRUE(std::filesystem::exists(r.dir() / "run_field01_arnoldi_restart.dat"));
}

// Perturbation fields made before the swirl velocity was switched on lack its second set:
// stepping them on a frozen base flow is refused as on a moving one (it read past the
// fields and crashed), and fields made again with `pert` step.
TEST(StabilityDriver, FrozenFieldsMadeBeforeTheSwirlAreRefusedUntilMadeAgain) {
  FlowRun r("poiseuille");
  const std::string out = r.run("pert 1\ninit\nfreeze\nwvel\ninit\nstep 2\npert 1\ninit\nstep 2\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(dorun::testing::has_line(
      out,
      "     The perturbation fields were made before the swirl velocity was switched on: no "
      "time step taken. Re-create them with \"PERT\", then \"INIT\"."))
      << out;
  // Only the second step command steps: two steps from t = 0.
  EXPECT_NE(out.find("+  2: t = 0.0200000000 - max change (base vel; pert vel): 0.0; "),
            std::string::npos)
      << out;
}

// With -t (or -text) the drivers write the Tecplot files of their modes in the text layout,
// named as TECP -t names them (".plt" made ".dat"), in place of the binary files: the same
// file a later run makes by loading the mode and writing it with "tecp -t". "-t" followed
// by an integer stays the tolerance exponent (-tol), and the files binary.
struct TextLayoutCase {
  const char* name;
  const char* setup;
  const char* command;
  std::vector<std::string> files;  // written in the text layout
  const char* mode;                // the mode's restart file, loaded to check the text file
};

void PrintTo(const TextLayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class DriverTextLayout : public ::testing::TestWithParam<TextLayoutCase> {};

TEST_P(DriverTextLayout, ModeFilesAreTecplotTextFiles) {
  const TextLayoutCase& c = GetParam();
  FlowRun r("stokes_channel");
  const std::string out = r.run(std::string("pert 1\ninit\n") + c.setup + c.command + "\n");
  ASSERT_EQ(r.status(), 0) << out;
  for (const std::string& f : c.files) {
    EXPECT_EQ(r.file(f).rfind(" TITLE = \"Dorun 3D flow field data\"\n VARIABLES = ", 0), 0u) << f;
    EXPECT_NE(out.find("Writing Tecplot flow field data to file \"" + f + "\""), std::string::npos)
        << f;
    const std::string plt = f.substr(0, f.size() - 4) + ".plt";
    EXPECT_FALSE(std::filesystem::exists(r.dir() / plt)) << plt;
  }
  if (*c.mode == '\0') return;
  const std::string again = r.run("pert 1\ninit\nload -f " + std::string(c.mode) +
                                  " -k 1\ntecp -t -k 1 -f by_tecp.dat\n");
  ASSERT_EQ(r.status(), 0) << again;
  EXPECT_EQ(r.file("by_tecp.dat"), r.file(c.files[0]));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTextLayout,
                         ::testing::Values(TextLayoutCase{"Lsa",
                                                          "advect off\n",
                                                          "lsa -nev 1 -ncv 6 -Nsteps 60 -t",
                                                          {"lsa_field01_tecp_eig0001.dat"},
                                                          "lsa_field01_save_eig0001.dat"},
                                           TextLayoutCase{"TgText",
                                                          "advect off\nfreeze\n",
                                                          "tg -Nsteps 60 -text -ncv 6",
                                                          {"tg_field01_tecp_eig0001.dat"},
                                                          "tg_field01_save_eig0001.dat"},
                                           TextLayoutCase{"Svd",
                                                          "advect off\nfreeze\n",
                                                          "svd -nev 2 -ncv 8 -Nsteps 60 -t",
                                                          {"svd_field01_time001_tecp_RSV0001.dat",
                                                           "svd_field01_time001_tecp_LSV0001.dat"},
                                                          ""}),
                         [](const ::testing::TestParamInfo<TextLayoutCase>& i) {
                           return std::string(i.param.name);
                         });

// The table of converged eigenvalues says what they are: multipliers of the forward
// evolution over one integration (lsa, and arnoldi after steps); for svd the same, the
// modes the singular values are formed from; over a forward and an adjoint integration
// (tg, and arnoldi after transgrowth) the energy growth G over tau, the forward interval.
TEST(StabilityDriver, EigenvalueTableSaysWhatItHolds) {
  const std::pair<const char*, const char*> cases[] = {
      {"advect off\nlsa -nev 1 -ncv 6 -Nsteps 60",
       "(multipliers over one integration) of perturbation field 1:"},
      {"advect off\nloop 30\nstep 60\narnoldi 1 6\nendl",
       "(multipliers over one integration) of perturbation field 1:"},
      {"advect off\nfreeze\nsvd -nev 2 -ncv 8 -Nsteps 60",
       "(multipliers over one integration, tau = 0.3, whose modes give the singular values) of "
       "perturbation field 1:"},
      {"advect off\nfreeze\ntg -ncv 6 -Nsteps 60",
       "(the energy growth G over tau = 0.3) of perturbation field 1:"},
      {"advect off\nfreeze\nloop 30\ntransgrowth 40\narnoldi 1 6\nendl",
       "(the energy growth G over tau = 0.2) of perturbation field 1:"},
  };
  for (const auto& [commands, heading] : cases) {
    FlowRun r("stokes_channel");
    const std::string out = r.run("pert 1\ninit\n" + std::string(commands) + "\n");
    ASSERT_EQ(r.status(), 0) << out;
    EXPECT_NE(out.find(std::string("     Converged eigenvalues ") + heading +
                       "\n            N                Real part"),
              std::string::npos)
        << commands << "\n"
        << out.substr(out.find("Converged") == std::string::npos ? 0 : out.find("Converged"), 200);
  }
}

TEST(StabilityDriver, TFollowedByAnIntegerIsTheTolerance) {
  FlowRun r("stokes_channel");
  const std::string out = r.run("pert 1\ninit\nadvect off\nlsa -nev 1 -ncv 6 -Nsteps 60 -t -9\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("The convergence tolerance is 1e-9.\n"), std::string::npos);
  EXPECT_EQ(r.file("lsa_field01_tecp_eig0001.plt").rfind("#!TDV102", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "lsa_field01_tecp_eig0001.dat"));
}

}  // namespace
