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
// each eigenvalue directly to that start-up error.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

constexpr double kNu = 0.1, kDt = 0.005, kBeta = 1.0;
constexpr double kPi2 = std::numbers::pi * std::numbers::pi;

// The eigenvalue table: real and imaginary parts of each row after the header.
std::vector<std::pair<double, double>> eigenvalues(const FlowRun& r, const std::string& file) {
  std::vector<std::pair<double, double>> v;
  const std::vector<std::string> lines = r.lines(file);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream row(lines[i]);
    int n = 0;
    double re = 0, im = 0;
    row >> n >> re >> im;
    v.emplace_back(re, im);
  }
  return v;
}

std::vector<std::pair<double, double>> run_driver(const std::string& setup,
                                                  const std::string& command,
                                                  const std::string& file, std::string* console) {
  FlowRun r("stokes_channel");
  const std::string out = r.run("pert " + std::to_string(kBeta) + "\ninit\n" + setup + command);
  EXPECT_EQ(r.status(), 0) << out;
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
    const double exact = std::exp(-kNu * (k2[j] + kBeta * kBeta) * n * kDt);
    EXPECT_NEAR(b[j].first / a[j].first, exact, 1e-6) << j;
    EXPECT_NEAR(a[j].first / exact, 1.0, 1e-4) << j;
    EXPECT_EQ(a[j].second, 0.0);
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

// The refusals of the drivers, each on its own line, back at the prompt.
TEST(StabilityDriver, DriversRefuseWithoutWhatTheyNeed) {
  FlowRun r("stokes_channel");
  const std::string out =
      r.run("lsa\ntransgrowth\ninit\nlsa\ntg\narnoldi 1\npert 1\ninit\ntg\ntransgrowth 10\n");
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
        "     Error! Either FREEZE or RECONLOAD must be used with TRANSGROWTH - no transient "
        "growth calculations performed."})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

}  // namespace
