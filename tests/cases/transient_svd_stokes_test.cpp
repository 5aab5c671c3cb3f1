// SPDX-License-Identifier: GPL-2.0-or-later
// `svd` through the dorun binary on the plane channel without base flow: the Stokes
// operator is self-adjoint in the energy inner product, so the optimal energy growth over
// any horizon t within the span of the leading modes is the squared decay of the slowest
// mode, exp(-2 nu (pi^2 + beta^2) t), reached by that mode itself (u = sin(pi y)). The
// tables, console lines, optimal-field files and matrix images of the analysis are checked
// on that flow.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "../output/tec_reader.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

constexpr double kNu = 0.1, kDt = 0.005, kBeta = 1.0;
constexpr double kPi = std::numbers::pi;

class SvdStokes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new FlowRun("stokes_channel");
    console_ = run_->run(
        "pert 1\ninit\nadvect off\n"
        "svd -nev 3 -ncv 10 -tol -12 -Nsteps 100 -times 3 0.5 1.5 -te -save -vizmat\n");
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static FlowRun* run_;
  static std::string console_;
};
FlowRun* SvdStokes::run_ = nullptr;
std::string SvdStokes::console_;

TEST_F(SvdStokes, GrowthIsTheSquaredDecayOfTheSlowestMode) {
  ASSERT_EQ(run_->status(), 0) << console_;
  const std::vector<std::string> table = run_->lines("svd_field01_sqr_singular_values.dat");
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0], "                        t       sqr_singular_value");
  const auto growth = run_->rows("svd_field01_sqr_singular_values.dat");
  const auto eig = run_->rows("svd_field01_eigenvalues.dat");
  ASSERT_EQ(eig.size(), 3u);
  const double tau = 100 * kDt, mu1 = eig[0][1];
  const double times[3] = {0.5, 1.0, 1.5};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(growth[i].size(), 2u);
    const double t = times[i];
    EXPECT_EQ(growth[i][0], t);
    // Exactly the slowest multiplier carried to t (the other modes are energy-orthogonal
    // and decay faster) ...
    EXPECT_NEAR(growth[i][1] / std::pow(mu1, 2 * t / tau), 1.0, 1e-10) << t;
    // ... which is the Stokes decay, up to the start-up error of each integration.
    EXPECT_NEAR(growth[i][1] / std::exp(-2 * kNu * (kPi * kPi + kBeta * kBeta) * t), 1.0, 2e-4)
        << t;
  }
  // The eigenvalue table: number, the multiplier, its modulus and log(mu) / tau.
  EXPECT_EQ(run_->lines("svd_field01_eigenvalues.dat")[0],
            "        eigenvalue_number                real_part           imaginary_part          "
            "      magnitude         growth_rate_real         growth_rate_imag");
  for (std::size_t j = 0; j < eig.size(); ++j) {
    ASSERT_EQ(eig[j].size(), 6u);
    EXPECT_EQ(eig[j][0], double(j + 1));
    EXPECT_EQ(eig[j][3], std::fabs(eig[j][1]));
    EXPECT_NEAR(eig[j][4], std::log(eig[j][1]) / tau, 1e-14);
    // Real multipliers; the double one (modes 2 and 3) may come back from the eigenvalue
    // solver with imaginary parts at round-off, which depends on the build.
    EXPECT_NEAR(eig[j][5], 0.0, 1e-12);
  }
  // Modes 2 and 3 share one multiplier (sin(pi y) cos(pi x) and sin(pi y) sin(pi x)): two
  // real modes, not a conjugate pair.
  EXPECT_NE(console_.find("     -------------------------------\n     Number of conjugate pairs "
                          "found: 0\n"),
            std::string::npos);
  std::ostringstream line;
  line << "     Writing square of principal singular value, G(1.5) = ";
  EXPECT_NE(console_.find(line.str()), std::string::npos);
  EXPECT_NE(console_.find(" to text file \"svd_field01_sqr_singular_values.dat\"...\n"),
            std::string::npos);
}

// The optimal initial field and its outcome are the slowest mode: u = A sin(pi y), v and w
// zero, at every node.
TEST_F(SvdStokes, OptimalFieldsAreTheSlowestMode) {
  ASSERT_EQ(run_->status(), 0) << console_;
  for (const char* stage : {"RSV", "LSV"})
    for (const char* t : {"001", "003"}) {
      const std::string name = std::string("svd_field01_time") + t + "_tecp_" + stage + "0001.plt";
      const tectest::TecFileData d = tectest::read_tec_binary((run_->dir() / name).string());
      ASSERT_EQ(d.error, "") << name;
      const auto &y = d.var("Y"), &u = d.var("U"), &v = d.var("V"), &w = d.var("W_imaginary");
      ASSERT_FALSE(u.empty()) << name;
      ASSERT_EQ(u.size(), y.size());
      double amp = 0.0;
      for (std::size_t i = 0; i < u.size(); ++i)
        if (std::fabs(u[i]) > std::fabs(amp)) amp = u[i] / std::sin(kPi * y[i]);
      for (std::size_t i = 0; i < u.size(); ++i) {
        EXPECT_NEAR(u[i], amp * std::sin(kPi * y[i]), 1e-4 * std::fabs(amp)) << name << " " << i;
        EXPECT_NEAR(v[i], 0.0, 1e-4 * std::fabs(amp)) << name << " " << i;
        EXPECT_NEAR(w[i], 0.0, 1e-4 * std::fabs(amp)) << name << " " << i;
      }
    }
  // Each stage wrote its restart file before its Tecplot file.
  const auto rsv = console_.find(
      "     Saving right singular vector field (optimal initial "
      "condition) 1 to restart file "
      "\"svd_field01_time001_save_RSV0001.dat\"...\n");
  const auto tecp = console_.find(
      "     Saving right singular vector field (optimal initial "
      "condition) 1 to Tecplot file "
      "\"svd_field01_time001_tecp_RSV0001.plt\"...\n");
  ASSERT_NE(rsv, std::string::npos);
  ASSERT_NE(tecp, std::string::npos);
  EXPECT_LT(rsv, tecp);
  EXPECT_FALSE(run_->file("svd_field01_time003_save_LSV0001.dat").empty());
}

// The images: the modes (n high, 3 wide), M, F (zero, hence black, below the diagonal),
// and B, V, U of every interval.
TEST_F(SvdStokes, MatrixImagesOfTheAnalysis) {
  ASSERT_EQ(run_->status(), 0) << console_;
  for (const char* name : {"vizmat_svd_M", "vizmat_svd_F", "time001_vizmat_svd_B",
                           "time002_vizmat_svd_v", "time003_vizmat_svd_u"})
    EXPECT_EQ(run_->file(std::string("svd_field01_") + name + ".pgm").rfind("P2\n3  3\n255\n", 0),
              0u)
        << name;
  const std::vector<std::string> f = run_->lines("svd_field01_vizmat_svd_F.pgm");
  ASSERT_EQ(f.size(), 6u);
  std::istringstream r2(f[4]), r3(f[5]);
  int a = -1, b = -1, c = -1;
  r2 >> a;
  r3 >> b >> c;
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  const std::vector<std::string> q = run_->lines("svd_field01_vizmat_svd_q_eigenvectors.pgm");
  ASSERT_GE(q.size(), 3u);
  std::istringstream size(q[1]);
  int w = 0, h = 0;
  size >> w >> h;
  EXPECT_EQ(w, 3);
  EXPECT_GT(h, 100);
  EXPECT_EQ(int(q.size()), 3 + h);
}

}  // namespace

namespace {

// Refusals before anything is integrated: the message, and the prompt again.
TEST(SvdCommand, RefusesWhatItCannotRun) {
  struct Case {
    const char* commands;
    const char* message;
  };
  const Case cases[] = {
      {"svd\n",
       "     Error: Solution not initialized (use \"INIT\"). SVD solver not initiated...\n"},
      {"init\nsvd\n",
       "     Error: No perturbation fields are active (use \"PERT\"). SVD solver not "
       "initiated...\n"},
      {"pert 1\ninit\nsvd -times 0 1 2\n",
       "     Error! \"-times\" asks for no growth times: SVD solver not initiated...\n"},
      {"pert 1\ninit\nsvd -times -3 0 100\n",
       "     Error! Logarithmically spaced growth times need positive first and last times: SVD "
       "solver not initiated...\n"},
      {"vismat\n",
       "     Error: Solution not initialized (use \"INIT\"). No matrix visualization images "
       "created...\n"},
      {"init\nvismat\n",
       "     ***** I cannot remember why, but this feature has been disabled - contact the Dorun "
       "developers if you need it *****\n"},
  };
  for (const Case& c : cases) {
    FlowRun r("stokes_channel");
    const std::string out = r.typed(c.commands);
    EXPECT_EQ(r.status(), 0) << c.commands;
    const auto at = out.find(c.message);
    ASSERT_NE(at, std::string::npos) << c.commands << out;
    EXPECT_NE(out.find("Enter command: > ", at), std::string::npos) << c.commands;
    EXPECT_EQ(out.find("Iteration 1 towards"), std::string::npos) << c.commands;
  }
}

// «-fields» reads component words up to the next option, which is then read («-nev 2»);
// with no component at all the modes have no energy to optimise, which is said, and the
// growth table keeps its header alone. Without «-times» the one horizon is the Arnoldi
// interval of «-Nsteps».
TEST(SvdCommand, FieldListAndDefaultHorizon) {
  FlowRun u("stokes_channel");
  const std::string out =
      u.run("pert 1\ninit\nadvect off\nsvd -fields u velocity x -nev 2 -ncv 8 -tol -12 -ns 50\n");
  ASSERT_EQ(u.status(), 0) << out;
  const auto eig = u.rows("svd_field01_eigenvalues.dat");
  const auto growth = u.rows("svd_field01_sqr_singular_values.dat");
  ASSERT_EQ(eig.size(), 2u);
  ASSERT_EQ(growth.size(), 1u);
  EXPECT_EQ(growth[0][0], 50 * kDt);
  EXPECT_NEAR(growth[0][1] / (eig[0][1] * eig[0][1]), 1.0, 1e-10);

  FlowRun none("stokes_channel");
  const std::string msg =
      none.run("pert 1\ninit\nadvect off\nsvd -fields -nev 1 -ncv 6 -tol -10 -ns 50\n");
  ASSERT_EQ(none.status(), 1) << msg;  // the refusal ends the run
  EXPECT_NE(msg.find("     Error! Mode 1 of perturbation field 1 has no energy in the components "
                     "of the norm (see \"-fields\"): no transient growth computed.\n"),
            std::string::npos)
      << msg;
  EXPECT_EQ(none.lines("svd_field01_sqr_singular_values.dat"),
            std::vector<std::string>{"                        t       sqr_singular_value"});
}

}  // namespace
