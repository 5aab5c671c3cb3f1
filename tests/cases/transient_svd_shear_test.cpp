// `svd` on a non-normal operator: perturbations of wavenumber 2 in a channel about a frozen
// linear shear U = y at Re = 10 on a coarse mesh. The discrete propagator A of one Arnoldi
// interval is built here column by column from the program's own perturbation step; the
// binary's `svd` must find A's leading eigenvalues, the growth within their span that an
// independent computation from A's own eigenvectors gives (the largest eigenvalue of the
// generalized problem (W E D)^H (W E D) c = G (W E)^H (W E) c, D the mode factors over t,
// W the energy weights), a growth above every modal one that a dense singular value
// decomposition of W A W^-1 bounds, and optimal fields that A really carries with that gain.
#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_commands.hpp"
#include "cases/flow_run.hpp"
#include "config/get_cfg_info.hpp"
#include "session_fixture.hpp"
#include "stability/arnoldi_driver.hpp"

namespace dorun {
namespace {

using cd = std::complex<double>;
constexpr int kSteps = 20;
constexpr double kDt = 0.005, kTau = kSteps * kDt;

const std::string kConfig =
    "mesh_file channel.msh\ngvar_n 4\ngvar_rkv 10\ngvar_dt 0.005\n"
    "btag 1 vel 1 0.0 0.0\nbtag 3 vel 1 0.0 0.0\nbtag 2 vel 4\nbtag 2 p 4\nbtag 4 vel 4\n"
    "btag 4 p 4\ngvar_init_field 'y' 0.0\n";
const std::string kSetup = "pert 2\ninit\nfreeze\n";

class SvdShear : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    std::filesystem::copy(testing::kCases / "stokes_channel" / "channel.msh", "channel.msh");
    write("dorun.cfg", kConfig);
    std::istringstream console;
    std::ostringstream log;
    run_.input.set_output(log);
    ::testing::internal::CaptureStdout();
    get_cfg_info(run_, console);
    session(kSetup);
    ::testing::internal::GetCapturedStdout();
    run_.arnoldi.blocks = arnoldi_blocks(run_);
  }
  // One application of the operator the Arnoldi driver sees: the vector into every stored
  // level, the order ramp restarted, kSteps steps.
  std::vector<double> apply(const std::vector<double>& x) {
    for (int lev = 1; lev <= 3; ++lev) scatter_arnoldi_vector(run_, 1, x, lev);
    run_.state.pert_order_restart = true;
    run_.state.keep_stepping = true;
    std::ostringstream out;
    do_steps(run_, kSteps, true, out);
    return gather_arnoldi_vector(run_, 1);
  }
  // On one thread: a tiny mesh only loses time to thread start-up in every step.
  Eigen::MatrixXd propagator(int n) {
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    Eigen::MatrixXd a(n, n);
    std::vector<double> e(std::size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
      e.assign(std::size_t(n), 0.0);
      e[j] = 1.0;
      const std::vector<double> y = apply(e);
      for (int i = 0; i < n; ++i) a(i, j) = y[i];
    }
    omp_set_num_threads(threads);
    return a;
  }
  // The field that a restart file of the binary's run holds, as an Arnoldi vector.
  std::vector<double> loaded(const testing::FlowRun& r, const std::string& name) {
    std::filesystem::copy((r.dir() / name), name);
    ::testing::internal::CaptureStdout();
    session("load -f " + name + " -k 1\n");
    ::testing::internal::GetCapturedStdout();
    return gather_arnoldi_vector(run_, 1);
  }
};

TEST_F(SvdShear, GrowthAndOptimalFieldsMatchTheDiscretePropagator) {
  testing::FlowRun r("stokes_channel");
  std::ofstream(r.dir() / "dorun.cfg") << kConfig;
  const std::string console =
      r.run(kSetup + "svd -nev 6 -ncv 24 -tol -13 -Nsteps 20 -times 4 0.1 0.4 -save\n");
  ASSERT_EQ(r.status(), 0) << console;
  const auto eig = r.rows("svd_field01_eigenvalues.dat");
  const auto growth = r.rows("svd_field01_sqr_singular_values.dat");
  ASSERT_EQ(eig.size(), 6u);
  ASSERT_EQ(growth.size(), 4u);

  const int n = run_.arnoldi.n = [&] {
    int s = 0;
    for (const ArnoldiBlock& b : run_.arnoldi.blocks) s += b.size;
    return s;
  }();
  ASSERT_LT(n, 200);
  const Eigen::MatrixXd a = propagator(n);
  const std::vector<double> mass = arnoldi_vector_mass(run_);
  Eigen::VectorXd w(n);
  for (int i = 0; i < n; ++i) w(i) = std::sqrt(mass[i]);

  // The leading eigenvalues are A's, with A's eigenvectors; some come in conjugate pairs.
  const Eigen::EigenSolver<Eigen::MatrixXd> es(a);
  Eigen::MatrixXcd e(n, 6);
  std::vector<cd> mu;
  int pairs = 0;
  for (int j = 0; j < 6; ++j) {
    const cd got(eig[j][1], eig[j][2]);
    if (got.imag() > 0.0) ++pairs;
    int best = 0;
    for (int k = 1; k < n; ++k)
      if (std::abs(es.eigenvalues()(k) - got) < std::abs(es.eigenvalues()(best) - got)) best = k;
    EXPECT_NEAR(std::abs(es.eigenvalues()(best) - got), 0.0, 1e-9 * std::abs(got)) << j;
    mu.push_back(es.eigenvalues()(best));
    e.col(j) = es.eigenvectors().col(best);
  }
  EXPECT_GE(pairs, 1);
  EXPECT_NE(console.find("     Number of conjugate pairs found: " + std::to_string(pairs) + "\n"),
            std::string::npos);

  double modal = 0.0;
  for (cd m : mu) modal = std::max(modal, std::norm(m));
  const Eigen::MatrixXcd we = w.asDiagonal() * e;
  const Eigen::MatrixXcd gram = we.adjoint() * we;
  Eigen::MatrixXd wa = w.asDiagonal() * a * w.cwiseInverse().asDiagonal();
  Eigen::MatrixXd power = Eigen::MatrixXd::Identity(n, n);
  for (int i = 0; i < 4; ++i) {
    const double t = kTau * (i + 1);
    EXPECT_NEAR(growth[i][0], t, 1e-15);
    Eigen::MatrixXcd wed = we;
    for (int j = 0; j < 6; ++j) wed.col(j) *= std::exp(std::log(mu[j]) * (t / kTau));
    const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXcd> ge(wed.adjoint() * wed, gram);
    const double reduced = ge.eigenvalues().maxCoeff();
    EXPECT_NEAR(growth[i][1] / reduced, 1.0, 1e-8) << t;
    // The full operator over t = (i + 1) tau bounds the growth within the modes.
    power = wa * power;
    const double full = Eigen::JacobiSVD<Eigen::MatrixXd>(power).singularValues()(0);
    EXPECT_LE(growth[i][1], full * full * (1 + 1e-9)) << t;
  }
  // Non-normal: the modes together grow more than any of them alone (by 0.6 % over tau and
  // 2 % over 4 tau here, far above the agreement required above).
  EXPECT_GT(growth[0][1], 1.005 * modal);
  EXPECT_GT(growth[3][1], 1.02 * modal * modal * modal * modal);

  // The optimal initial field of the first interval grows by G(tau) under A, into the
  // direction of the optimal outcome.
  const std::vector<double> rsv = loaded(r, "svd_field01_time001_save_RSV0001.dat");
  const std::vector<double> lsv = loaded(r, "svd_field01_time001_save_LSV0001.dat");
  const Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(rsv.data(), n);
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(lsv.data(), n);
  const Eigen::VectorXd ax = a * x;
  const double ex = w.cwiseProduct(x).squaredNorm(), eax = w.cwiseProduct(ax).squaredNorm();
  EXPECT_NEAR(ex, 1.0, 1e-12);
  EXPECT_NEAR(w.cwiseProduct(y).squaredNorm(), 1.0, 1e-12);
  EXPECT_NEAR(eax / ex / growth[0][1], 1.0, 1e-8);
  const double align = std::fabs(w.cwiseProduct(ax).dot(w.cwiseProduct(y))) / std::sqrt(eax);
  EXPECT_NEAR(align, 1.0, 1e-8);
}

}  // namespace
}  // namespace dorun
