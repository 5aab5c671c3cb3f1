// SPDX-License-Identifier: GPL-2.0-or-later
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
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"
#include "config/get_cfg_info.hpp"
#include "run/stability_drivers.hpp"
#include "run/stepping.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/solenoidal_projection.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/level_history.hpp"

namespace dorun {
namespace {

using cd = std::complex<double>;
constexpr int kSteps = 20;
constexpr double kDt = 0.005, kTau = kSteps * kDt;

const std::string kConfig =
    "mesh_file channel.msh\ngvar_n 4\ngvar_rkv 10\ngvar_dt 0.005\n"
    "btag 1 vel 1 0.0 0.0\nbtag 3 vel 1 0.0 0.0\nbtag 2 vel 4\nbtag 2 p 4\nbtag 4 vel 4\n"
    "btag 4 p 4\ngvar_init_field 'y' 0.0\n";
// The perturbations are advected in the convective form: the frozen field y is no flow of
// the solver (it drops to the wall's zero within the top wall's nodes), and about that jump
// the skew-symmetric linearisation's term U div u' / 2, which a computed flow's smooth U
// keeps small, dominates, so that its adjoint (exact for divergence-free fields only)
// departs from the energy transpose of A by 14 % instead of the splitting's 1.2 %.
const std::string kSetup = "advect convective\npert 2\ninit\nfreeze\n";

// The run of a configuration in this process, whose perturbation steps give the discrete
// propagators of one interval of `steps` steps, forward and adjoint.
class ShearPropagator : public SessionTest {
 protected:
  void start(const std::string& config, int steps) {
    steps_ = steps;
    std::filesystem::copy(testing::kCases / "stokes_channel" / "channel.msh", "channel.msh");
    write("dorun.cfg", config);
    std::istringstream console;
    std::ostringstream log;
    run_.input.set_output(log);
    ::testing::internal::CaptureStdout();
    get_cfg_info(run_.state, run_.mesh, run_.cfg, run_.functions, run_.usrvars, run_.input,
                 run_.flow, console);
    session(kSetup);
    ::testing::internal::GetCapturedStdout();
    run_.arnoldi.blocks = arnoldi_blocks(run_.mesh, run_.state);
  }
  // One application of the operator the Arnoldi driver sees: the vector into every stored
  // level, the order ramp restarted, the interval's steps (forward, or the adjoint
  // integration of the adjoint phase of transient growth).
  std::vector<double> apply(const std::vector<double>& x, bool forward = true) {
    for (int lev = 1; lev <= 3; ++lev)
      scatter_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1, x, lev);
    dorun::restart_pert_levels(run_.pert);
    run_.state.keep_stepping = true;
    std::ostringstream out;
    if (forward)
      do_steps(run_, steps_, true, out);
    else
      adjoint_integration(run_, steps_, out);
    return gather_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1);
  }
  // On one thread: a tiny mesh only loses time to thread start-up in every step.
  Eigen::MatrixXd propagator(int n, bool forward = true) {
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    Eigen::MatrixXd a(n, n);
    std::vector<double> e(std::size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
      e.assign(std::size_t(n), 0.0);
      e[j] = 1.0;
      const std::vector<double> y = apply(e, forward);
      for (int i = 0; i < n; ++i) a(i, j) = y[i];
    }
    omp_set_num_threads(threads);
    return a;
  }
  // The projection onto the fields free of divergence that `tg` applies to the vectors it
  // integrates, as a matrix.
  Eigen::MatrixXd solenoidal(int n) {
    const MeshSolve mesh_solve = mesh_solve_of(run_);
    const ElementDerivatives d = element_derivatives(mesh_solve);
    Eigen::MatrixXd p(n, n);
    std::vector<double> e(std::size_t(n), 0.0);
    for (int j = 0; j < n; ++j) {
      e.assign(std::size_t(n), 0.0);
      e[j] = 1.0;
      scatter_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1, e, 3);
      project_solenoidal(run_.state, mesh_solve, run_.pert, 1, d);
      const std::vector<double> y =
          gather_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1);
      for (int i = 0; i < n; ++i) p(i, j) = y[i];
    }
    return p;
  }
  // The length of the field's Arnoldi vector, set as the driver sets it.
  int arnoldi_size() {
    int s = 0;
    for (const ArnoldiBlock& b : run_.arnoldi.blocks) s += b.size;
    return run_.arnoldi.n = s;
  }
  // The square roots of the energy weights of the vector's entries.
  Eigen::VectorXd energy_weights(int n) const {
    const std::vector<double> mass =
        arnoldi_vector_mass(run_.mesh, run_.ops, run_.state.axisymmetric, run_.arnoldi.blocks);
    Eigen::VectorXd w(n);
    for (int i = 0; i < n; ++i) w(i) = std::sqrt(mass[i]);
    return w;
  }
  // The field that a restart file of the binary's run holds, as an Arnoldi vector.
  std::vector<double> loaded(const testing::FlowRun& r, const std::string& name) {
    std::filesystem::copy((r.dir() / name), name);
    ::testing::internal::CaptureStdout();
    session("load -f " + name + " -k 1\n");
    ::testing::internal::GetCapturedStdout();
    return gather_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1);
  }
  int steps_ = 0;
};

class SvdShear : public ShearPropagator {
 protected:
  void SetUp() override {
    ShearPropagator::SetUp();
    start(kConfig, kSteps);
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

  const int n = arnoldi_size();
  ASSERT_LT(n, 200);
  const Eigen::MatrixXd a = propagator(n);
  const Eigen::VectorXd w = energy_weights(n);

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

namespace dorun {
namespace {

// The same shear at Re = 100 over tau = 1 (100 steps of 0.01), strongly non-normal: the
// optimal growth G(tau), the square of the largest singular value of the propagator A in the
// energy norm, is 1.47 times the squared leading multiplier. Three routes reach it through
// the binary: `tg` (Arnoldi on the forward phase followed by the adjoint phase, B A),
// power iteration with `transgrowth` and `stab` on the same pair of phases, and `svd`
// within the span of more and more leading modes of A. A and B are built here column by
// column from the program's own steps.
//
// `svd` works with A itself: its growth never exceeds the largest singular value of A and
// climbs towards it as modes are added (6 modes miss a tenth of the growth, 60 come within
// 3e-4). The adjoint phase is the exact transpose of the forward steps, so its propagator B
// is the energy transpose of A to round-off (where A and its transpose differ by 131 %), and
// `tg` and power iteration, both exactly the leading eigenvalue of B A, find the largest
// singular value of A itself: above what `svd` finds with 60 modes. (The adjoint equations
// stepped backwards gave a B that was the transpose only to 1.2 % of A, and a growth 3.3e-4
// below the singular value.)
constexpr int kGrowthSteps = 100;
const std::string kGrowthConfig =
    "mesh_file channel.msh\ngvar_n 4\ngvar_rkv 100\ngvar_dt 0.01\n"
    "btag 1 vel 1 0.0 0.0\nbtag 3 vel 1 0.0 0.0\nbtag 2 vel 4\nbtag 2 p 4\nbtag 4 vel 4\n"
    "btag 4 p 4\ngvar_init_field 'y' 0.0\n";

class ShearGrowth : public ShearPropagator {
 protected:
  void SetUp() override {
    ShearPropagator::SetUp();
    start(kGrowthConfig, kGrowthSteps);
    // One fixed starting field for every run of the binary, in place of the clock-seeded
    // random start, so that the iterations repeat to the last digit.
    std::mt19937 gen(7);
    std::normal_distribution<double> g;
    std::vector<double> x(static_cast<std::size_t>(arnoldi_size()));
    for (double& v : x) v = g(gen);
    for (int lev = 1; lev <= 3; ++lev)
      scatter_arnoldi_vector(run_.pert, run_.mesh, run_.arnoldi.blocks, 1, x, lev);
    ::testing::internal::CaptureStdout();
    session("save -k 1 -f start.dat\n");
    ::testing::internal::GetCapturedStdout();
  }
  // A run of the binary on the configuration from the fixed start; its console.
  static void run_binary(testing::FlowRun& r, const std::string& commands) {
    std::ofstream(r.dir() / "dorun.cfg") << kGrowthConfig;
    r.add_file(std::filesystem::current_path() / "start.dat");
    const std::string console =
        r.run("advect convective\npert 2\ninit\nload -k 1 -f start.dat\ninit\nfreeze\n" + commands);
    EXPECT_EQ(r.status(), 0) << console;
    EXPECT_NE(console.find("     Using loaded perturbation field 1\n"), std::string::npos);
  }
};

TEST_F(ShearGrowth, TgPowerIterationAndSvdReachTheLargestSingularValue) {
  const std::string steps = std::to_string(kGrowthSteps);
  testing::FlowRun tg("stokes_channel");
  run_binary(tg, "tg -nev 1 -ncv 8 -tol -12 -Nsteps " + steps + "\n");
  const auto tg_rows = tg.rows("tg_field01_eigenvalues.dat");
  ASSERT_FALSE(tg_rows.empty());
  const double g_tg = tg_rows[0][1];

  testing::FlowRun power("stokes_channel");
  run_binary(power, "loop 40\ntransgrowth " + steps + "\nstab growth.dat\nendl\n");
  const std::vector<double> last = power.last_row("growth.dat");
  ASSERT_EQ(last.size(), 2u);
  const double g_power = last[1];

  struct Span {
    int nev;
    double growth = 0.0, modal = 0.0;
  };
  std::vector<Span> spans = {{6}, {24}, {60}};
  for (Span& s : spans) {
    testing::FlowRun r("stokes_channel");
    run_binary(r, "svd -nev " + std::to_string(s.nev) + " -ncv " + std::to_string(s.nev + 8) +
                      " -tol -12 -Nsteps " + steps + "\n");
    const auto growth = r.rows("svd_field01_sqr_singular_values.dat");
    const auto eig = r.rows("svd_field01_eigenvalues.dat");
    ASSERT_EQ(growth.size(), 1u) << s.nev;
    ASSERT_GE(eig.size(), std::size_t(s.nev)) << s.nev;  // a pair brings its partner
    s.growth = growth[0][1];
    s.modal = eig[0][3] * eig[0][3];
  }

  const int n = arnoldi_size();
  ASSERT_LT(n, 200);
  const Eigen::MatrixXd a = propagator(n), b = propagator(n, false);
  const Eigen::VectorXd w = energy_weights(n);
  const Eigen::MatrixXd wa = w.asDiagonal() * a * w.cwiseInverse().asDiagonal();
  const Eigen::MatrixXd wb = w.asDiagonal() * b * w.cwiseInverse().asDiagonal();
  const double g_dense = std::pow(Eigen::JacobiSVD<Eigen::MatrixXd>(wa).singularValues()(0), 2);
  // `tg` integrates fields free of divergence: P, the energy-orthogonal projection onto
  // them, before the forward and after the adjoint integration.
  const Eigen::MatrixXd p = solenoidal(n), wp = w.asDiagonal() * p * w.cwiseInverse().asDiagonal();
  EXPECT_LT((p * p - p).norm(), 1e-10 * p.norm());
  EXPECT_LT((wp - wp.transpose()).norm(), 1e-10 * wp.norm());
  const double g_sol = std::pow(Eigen::JacobiSVD<Eigen::MatrixXd>(wa * wp).singularValues()(0), 2);
  const Eigen::VectorXcd ba = Eigen::EigenSolver<Eigen::MatrixXd>(p * b * a * p).eigenvalues();
  double g_ba = 0.0;
  for (int i = 0; i < n; ++i) g_ba = std::max(g_ba, std::abs(ba(i)));

  // The forward-adjoint pair: `tg` and power iteration find the leading eigenvalue of
  // P B A P, and B is the energy transpose of A.
  EXPECT_NEAR(g_tg / g_ba, 1.0, 1e-9);
  EXPECT_NEAR(g_power / g_tg, 1.0, 1e-8);
  EXPECT_LT((wb - wa.transpose()).norm(), 1e-12 * wa.norm());
  EXPECT_GT((wa - wa.transpose()).norm(), 1.0 * wa.norm());  // far from normal
  EXPECT_NEAR(g_tg / g_sol, 1.0, 1e-9);
  // Over every field the growth is larger, by a field that is not free of divergence
  // (measured: 5.3e-5).
  EXPECT_GT(g_dense, g_sol * (1 + 1e-5));

  // Transient growth well above the modal one, approached from below by `svd`.
  const double modal = spans[0].modal;
  EXPECT_GT(g_dense, 1.4 * modal);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_NEAR(spans[i].modal / modal, 1.0, 1e-12) << spans[i].nev;
    EXPECT_GT(spans[i].growth, modal) << spans[i].nev;
    EXPECT_LE(spans[i].growth, g_dense * (1 + 1e-9)) << spans[i].nev;
    if (i > 0) {
      EXPECT_GE(spans[i].growth, spans[i - 1].growth) << spans[i].nev;
    }
    // The modes are fields of the splitting scheme, free of divergence to its error
    // (measured: the 60 modes' growth 1.8e-5 above that of `tg`).
    EXPECT_GE(g_tg, spans[i].growth * (1 - 5e-5)) << spans[i].nev;
  }
  EXPECT_LT(spans[0].growth, 0.95 * g_dense);
  EXPECT_GT(g_tg, spans[1].growth);
  EXPECT_NEAR(spans.back().growth / g_dense, 1.0, 5e-4);
}

}  // namespace
}  // namespace dorun
