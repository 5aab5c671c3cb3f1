// SPDX-License-Identifier: GPL-2.0-or-later
// Transient growth with a scalar: the adjoint equations carry the transposes of the forward
// couplings of velocity and scalar (the buoyancy b s' e_x and -u'.grad S), so that `tg`
// gives the largest growth of the energy int (u^2 + v^2 + w^2 + s^2).
//
// Rayleigh-Benard convection below onset between free-slip plates (tests/cases/
// rayleigh_benard with symmetry sides at x = 0 and 1; nu = kappa = 1, the frozen conduction
// profile S = x, `bouss -1 Ra`) has the modes sin(pi x) exp(i k z): with a = u' amplitude
// times q/k (q^2 = pi^2 + k^2) and c the scalar's, the energy is proportional to a^2 + c^2
// and
//   da/dt = -q^2 a - (k/q) Ra c,   dc/dt = -q^2 c - (k/q) a,
// so G(tau) is e^(-2 q^2 tau) times the largest squared singular value of
// [[cosh, -sqrt(Ra) sinh], [-sinh/sqrt(Ra), cosh]] at mu tau, mu = (k/q) sqrt(Ra) (the
// modes of higher degree and those varying along y grow less). At Ra 600, k 3.117, tau 0.1
// it is 88.5289, well above the modal e^(2 sigma tau) 0.62713 that an adjoint with the
// forward couplings would give.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/interpreter.hpp"
#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/relaxing_snapshots.hpp"
#include "config/get_cfg_info.hpp"
#include "run/run.hpp"
#include "run/stability_drivers.hpp"
#include "run/stepping.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "timeint/level_history.hpp"

namespace {

using dorun::testing::FlowRun;

struct Growth {
  std::complex<double> g;   // the growth `tg` gives
  std::complex<double> mu;  // the leading multiplier `lsa` gives (when asked for)
  double realised = 0.0;    // the energy ratio of its optimal stepped forward over tau
  double divergence = 0.0;  // int (div u)^2 of the optimal, relative to its energy
};

// How a run differs from the free-slip box at dt 0.001: the plates, the scalar's scale c
// (c times the temperature: the base scalar c x and the buoyancy coefficient Ra / c, the
// same flow with the scalar weighted by c^2 in the energy), and the set-up: `wvel` (a
// base flow without w, whose field's second component set, the copy of the first, is
// analysed too) or the axisymmetric cylinder of tests/cases/rayleigh_benard_axi at azimuthal
// number m; with `multiplier` the leading multiplier of `lsa` over the same interval too.
struct Setup {
  bool free_slip = true;
  double scale = 1.0;
  bool swirl = false;
  bool axi = false;
  const char* order = "";  // an `order` line for the velocity and scalar
  double k = 3.117;        // the planar field's wavenumber
  double dt = 0.001;
  int m = 0;  // the cylinder's azimuthal number
  bool multiplier = false;
};

// `tg` over `steps` steps of c.dt (tau 0.1 at the default 100) about the conduction profile
// at Ra, wavenumber c.k (in the cylinder the axisymmetric field, of radial wavenumber 3.117);
// then its optimal loaded and stepped forward.
Growth tg_and_step(double ra, const Setup& c, int steps = 100) {
  Growth r;
  FlowRun run(c.axi ? "rayleigh_benard_axi" : "rayleigh_benard");
  std::ostringstream dt;
  dt.precision(17);
  dt << "gvar_dt " << c.dt;
  run.set_cfg("gvar_dt", dt.str());
  if (c.free_slip && !c.axi) {
    run.set_cfg("btag 2 vel", "btag 2 vel 5");
    run.set_cfg("btag 4 vel", "btag 4 vel 5");
  }
  std::ostringstream hot, profile, setup;
  hot.precision(17);
  profile.precision(17);
  setup.precision(17);
  hot << "btag 2 s 1 " << c.scale;
  profile << "gvar_init_scalar_field '" << c.scale << "*x'";
  run.set_cfg("btag 2 s", hot.str());
  run.set_cfg("gvar_init_scalar_field", profile.str());
  setup << c.order << (c.swirl ? "wvel\n" : "");
  if (c.axi)
    setup << "axi\npert " << c.m;
  else
    setup << "pert " << c.k;
  setup << "\nfreeze\ninit\nbouss -1 " << ra / c.scale << "\n";
  const std::string ns = std::to_string(steps);
  const std::string out = run.run(setup.str() + "tg -nev 1 -ncv 8 -Nsteps " + ns + " -tol -10\n");
  EXPECT_EQ(run.status(), 0) << out;
  const auto g = dorun::testing::eigenvalue_table(run, "tg_field01_eigenvalues.dat");
  EXPECT_FALSE(g.empty()) << out;
  if (g.empty()) return r;
  r.g = g[0];
  if (c.multiplier) {
    const std::string lsa =
        run.run(setup.str() + "lsa -nev 1 -ncv 8 -Nsteps " + ns + " -tol -10\n");
    EXPECT_EQ(run.status(), 0) << lsa;
    const auto mu = dorun::testing::eigenvalue_table(run, "lsa_field01_eigenvalues.dat");
    EXPECT_FALSE(mu.empty()) << lsa;
    if (!mu.empty()) r.mu = mu[0];
  }
  const std::string energy = "int -k 1 -u 'u^2+v^2+w^2+s^2' -f e.dat\n";
  // Im w times k for the i k w of the divergence; in the cylinder (wavenumber 0) r times
  // du/dx + (1/r) d(r v)/dr, which the axis does not make singular.
  std::ostringstream divergence;
  divergence.precision(17);
  if (c.axi)
    divergence << "int -k 1 -u '(y*(dudx+dvdy)+v)^2' -f d.dat\n";
  else
    divergence << "int -k 1 -u '(dudx+dvdy-" << c.k << "*w)^2' -f d.dat\n";
  const std::string stepped = run.run(setup.str() + "load -k 1 -f tg_field01_save_eig0001.dat\n" +
                                      divergence.str() + energy + "step " + ns + "\n" + energy);
  EXPECT_EQ(run.status(), 0) << stepped;
  const auto e = run.rows("e.dat");
  EXPECT_EQ(e.size(), 2u) << stepped;
  if (e.size() == 2 && e[0].size() == 2 && e[1].size() == 2) r.realised = e[1][1] / e[0][1];
  const auto d = run.rows("d.dat");
  if (!d.empty() && d[0].size() == 2 && !e.empty()) r.divergence = d[0][1] / e[0][1];
  return r;
}

// The growth of the free-slip mode sin(pi x) (see the head of the file).
double free_slip_growth(double ra, double k, double tau) {
  const double pi = std::acos(-1.0), q2 = pi * pi + k * k, root = std::sqrt(ra);
  const double mu = k / std::sqrt(q2) * root, ch = std::cosh(mu * tau), sh = std::sinh(mu * tau);
  const double a11 = ch, a12 = -root * sh, a21 = -sh / root, a22 = ch;
  // The largest eigenvalue of A^T A.
  const double p = a11 * a11 + a21 * a21, s = a12 * a12 + a22 * a22, c = a11 * a12 + a21 * a22;
  const double top = 0.5 * (p + s) + std::sqrt(0.25 * (p - s) * (p - s) + c * c);
  return std::exp(-2 * q2 * tau) * top;
}

// `tg` gives the growth of the discrete forward operator over the fields of the flow (free
// of divergence, no velocity through the plates), within 5e-6 of the exact G 88.5289211 at
// dt 0.001, and its optimal stepped forward over tau realises it to 1e-9; the same holds
// weighted by Ra (the modal growth, to 1e-6), with the scalar at
// another order than the velocity, between rigid plates, and in the cylinder (r-weighted
// energy), whose optimal is free of (r div u)^2 to 1e-3 of its energy.
TEST(ScalarAdjoint, TransientGrowthBelowOnsetIsTheExactOneAndIsRealised) {
  const double exact = free_slip_growth(600, 3.117, 0.1);
  const Growth slip = tg_and_step(600, {});
  EXPECT_EQ(slip.g.imag(), 0.0) << slip.g;
  // G is that of the discrete forward operator over fields free of divergence.
  EXPECT_NEAR(slip.g.real() / exact, 1.0, 5e-6) << slip.g << " " << exact;
  EXPECT_NEAR(slip.g.real(), 88.52862, 1e-5);  // the figure the help of TG quotes
  EXPECT_NEAR(slip.realised / slip.g.real(), 1.0, 1e-9) << slip.g << " " << slip.realised;
  EXPECT_LT(slip.divergence, 1.0) << slip.divergence;
  // Both component sets of a run with swirl carry the same couplings; that run steps the
  // adjoint equations backwards, adjoint to first order in dt.
  const Growth sets = tg_and_step(600, {.swirl = true});
  EXPECT_NEAR(sets.g.real() / slip.g.real(), 1.0, 1e-4) << sets.g << " " << slip.g;
  EXPECT_NEAR(sets.realised / slip.realised, 1.0, 1e-4) << sets.realised;
  // The scalar weighted by Ra (scaled by sqrt(Ra)): the operator is self-adjoint in that
  // energy, and G is the growth of its least-damped mode, e^(2 (mu - q^2) tau).
  const double q2 = std::acos(-1.0) * std::acos(-1.0) + 3.117 * 3.117;
  const double modal = std::exp(2 * (3.117 / std::sqrt(q2) * std::sqrt(600.0) - q2) * 0.1);
  const Growth weighted = tg_and_step(600, {.scale = std::sqrt(600.0)});
  EXPECT_NEAR(weighted.g.real() / modal, 1.0, 1e-6) << weighted.g << " " << modal;
  EXPECT_NEAR(weighted.realised / weighted.g.real(), 1.0, 1e-9) << weighted.realised;
  EXPECT_LT(weighted.divergence, 1.0) << weighted.divergence;
  // The scalar stepped at second order, the velocity at third: the exact transpose too, G
  // within the scalar's second-order error of the exact one and realised to 1e-9.
  const Growth orders = tg_and_step(600, {.order = "order -v 3 -s 2\n"});
  EXPECT_NEAR(orders.g.real() / exact, 1.0, 1e-3) << orders.g << " " << exact;
  EXPECT_NEAR(orders.realised / orders.g.real(), 1.0, 1e-9) << orders.g << " " << orders.realised;
  // Rigid plates: no closed form; the optimal realises its growth, well above 1.
  const Growth rigid = tg_and_step(1000, {.free_slip = false});
  EXPECT_EQ(rigid.g.imag(), 0.0) << rigid.g;
  EXPECT_GT(rigid.g.real(), 10.0) << rigid.g;
  EXPECT_NEAR(rigid.realised / rigid.g.real(), 1.0, 1e-9) << rigid.g << " " << rigid.realised;
  // The cylinder, the energy r-weighted: its axisymmetric mode J_0(k r) sin(pi x) has the
  // planar mode's growth over fields free of divergence.
  const Growth axi = tg_and_step(600, {.axi = true});
  EXPECT_EQ(axi.g.imag(), 0.0) << axi.g;
  EXPECT_NEAR(axi.g.real() / exact, 1.0, 2e-5) << axi.g << " " << exact;
  EXPECT_NEAR(axi.g.real(), 88.52862, 1e-5);  // the figure the help of TG quotes
  EXPECT_NEAR(axi.realised / axi.g.real(), 1.0, 1e-9) << axi.g << " " << axi.realised;
  EXPECT_LT(axi.divergence, 1e-3) << axi.divergence;
}

// Weighted by Ra, G is the modal growth e^(2 sigma tau) to 2e-7 over tau 0.05 and 0.2: no
// factor of the interval's start stays above it.
TEST(ScalarAdjoint, WeightedGrowthIsTheModalOneOverAnyInterval) {
  const double pi = std::acos(-1.0), k = 3.117, q2 = pi * pi + k * k;
  const double sigma = k / std::sqrt(q2) * std::sqrt(600.0) - q2;
  const Growth short_tau = tg_and_step(600, {.scale = std::sqrt(600.0)}, 50);
  const Growth long_tau = tg_and_step(600, {.scale = std::sqrt(600.0)}, 200);
  EXPECT_NEAR(short_tau.g.real() / std::exp(2 * sigma * 0.05), 1.0, 2e-7) << short_tau.g;
  EXPECT_NEAR(long_tau.g.real() / std::exp(2 * sigma * 0.2), 1.0, 2e-7) << long_tau.g;
}

// Off azimuthal number 0 the cylinder's modes have no closed form, but the operator is still
// self-adjoint in the energy: G is |mu|^2 of the leading multiplier `lsa` gives (within 1e-8
// at every dt) and converges at the run's third order (successive changes falling by more
// than 6.5 as dt halves). At Ra 1500 the slowest modes of m 1 and 2 grow (G 2.6237355 and
// 5.2915045), their errors well above the round-off of the iterations. Measured at dt 0.002,
// 0.001, 0.0005, 0.00025: G / |mu|^2 - 1 within 1.4e-9; the changes of G 6.70e-6, 8.20e-7,
// 1.02e-7 at m 1 (ratios 8.16, 8.09), 7.29e-5, 9.06e-6, 1.13e-6 at m 2 (8.04, 8.03). While
// the pressure condition at the free-slip side wall took the radial component of the
// viscous term from the derivatives of the field there, the propagator was unsymmetric in
// the energy by order dt at the wall's nodes (in u, of alternating sign): G / |mu|^2 - 1
// 2.7e-5, 4.4e-6, 1.1e-6, 3.4e-7 at m 1 (2.4e-5 to 3.0e-7 at m 2), the changes of G falling
// by 4.1 at m 1 and by 5.5, then 2.7 at m 2.
TEST(ScalarAdjoint, SelfAdjointBuoyantCylinderConvergesAtThirdOrderOffNumberZero) {
  const double ra = 1500.0;
  for (int m : {1, 2}) {
    double g[4];
    for (int j = 0; j < 4; ++j) {
      const double dt = 0.002 / (1 << j);
      const Growth r = tg_and_step(
          ra, {.scale = std::sqrt(ra), .axi = true, .dt = dt, .m = m, .multiplier = true}, 50 << j);
      EXPECT_NEAR(r.realised / r.g.real(), 1.0, 1e-9) << m << " " << dt << " " << r.realised;
      EXPECT_NEAR(r.g.real() / std::norm(r.mu), 1.0, 1e-8) << m << " " << dt << " " << r.g;
      g[j] = r.g.real();
    }
    for (int j = 0; j < 2; ++j)
      EXPECT_GT((g[j] - g[j + 1]) / (g[j + 1] - g[j + 2]), 6.5)
          << m << ": " << g[j] << " " << g[j + 1] << " " << g[j + 2];
  }
}

// At wavenumber 0 the pressure of the closed box has no held value: its solve is the
// bordered one, which is not symmetric, and the adjoint integration takes its transpose.
// Between rigid plates at Ra 1000, the scalar weighted by sqrt(Ra), the optimal (mostly the
// scalar's mode sin(pi x), uniform along the strip and untouched by the buoyancy, with
// G e^(-2 pi^2 tau) = 0.138911 alone) realises its growth, and G joins that of small
// wavenumbers. Measured: G 0.13891114 realised to 3e-15, at wavenumbers 0.01, 0.001, 1e-4
// 3.1e-5, 3.1e-7, 3.1e-9 above it (with the symmetric solve taken as its own transpose the
// same G was realised only to 95 %; with the first step's pressure condition taking its
// viscous term from the start field, G 0.14007105 at 0, 0.14007546 at 0.01, but 0.178376
// at 0.001, and at 1e-4 the run stopped as unstable at the element scale).
TEST(ScalarAdjoint, AtWavenumberZeroTheOptimalRealisesItsGrowth) {
  const double scale = std::sqrt(1000.0), pi = std::acos(-1.0);
  const Growth zero = tg_and_step(1000, {.free_slip = false, .scale = scale, .k = 0.0});
  EXPECT_EQ(zero.g.imag(), 0.0) << zero.g;
  EXPECT_NEAR(zero.realised / zero.g.real(), 1.0, 1e-6) << zero.g << " " << zero.realised;
  EXPECT_GT(zero.g.real(), std::exp(-2 * pi * pi * 0.1)) << zero.g;
  for (double k : {0.01, 0.001, 1e-4}) {
    const Growth small = tg_and_step(1000, {.free_slip = false, .scale = scale, .k = k});
    EXPECT_NEAR(zero.g.real() / small.g.real(), 1.0, 1e-4) << k << " " << zero.g << " " << small.g;
    EXPECT_NEAR(small.realised / small.g.real(), 1.0, 1e-6) << k << " " << small.realised;
  }
}

// The same box: the operator is self-adjoint in the energy, and at wavenumber 0 its slowest
// mode is conduction, sin(pi x) in the scalar alone, so that G over tau 0.1 is
// exp(-0.2 pi^2) = 0.13891113; G converges to it at the run's third order as dt halves
// (error ratios above 6.5), and at wavenumber 3.117, which has no closed form, G's
// successive changes fall as fast. Measured: G - exp(-0.2 pi^2) 1.164e-8, 1.601e-9,
// 2.094e-10 at dt 0.001, 0.0005, 0.00025 (ratios 7.27, 7.64); at 3.117 G 0.301027032,
// 0.301026354, 0.301026275 (changes 6.78e-7, 7.94e-8, ratio 8.54). The same in the
// cylinder of free-slip sides at Ra 600, the scalar weighted by sqrt(600): G is the modal
// growth of J_0(k r) sin(pi x), G/modal - 1 -2.87e-8, -4.08e-9, -5.82e-10 (ratios 7.03,
// 7.00).
TEST(ScalarAdjoint, SelfAdjointBuoyantGrowthConvergesAtThirdOrder) {
  const double scale = std::sqrt(1000.0), pi = std::acos(-1.0);
  const double exact = std::exp(-0.2 * pi * pi);
  const double k = 3.117, q2 = pi * pi + k * k;
  const double modal = std::exp(2 * (k / std::sqrt(q2) * std::sqrt(600.0) - q2) * 0.1);
  double error[3], g[3], cylinder[3];
  for (int j = 0; j < 3; ++j) {
    const double dt = 0.001 / (1 << j);
    const int steps = 100 << j;
    const Growth zero =
        tg_and_step(1000, {.free_slip = false, .scale = scale, .k = 0.0, .dt = dt}, steps);
    const Growth rolls = tg_and_step(1000, {.free_slip = false, .scale = scale, .dt = dt}, steps);
    const Growth cyl = tg_and_step(600, {.scale = std::sqrt(600.0), .axi = true, .dt = dt}, steps);
    for (const Growth* r : {&zero, &rolls, &cyl})
      EXPECT_NEAR(r->realised / r->g.real(), 1.0, 1e-9) << dt << " " << r->realised;
    error[j] = zero.g.real() - exact;
    g[j] = rolls.g.real();
    cylinder[j] = cyl.g.real() / modal - 1.0;
  }
  EXPECT_LT(std::fabs(error[0]), 2e-8) << error[0];
  EXPECT_LT(std::fabs(cylinder[0]), 5e-8) << cylinder[0];
  for (const double* e : {error, cylinder}) {
    EXPECT_GT(e[0] / e[1], 6.5) << e[0] << " " << e[1];
    EXPECT_GT(e[1] / e[2], 6.5) << e[1] << " " << e[2];
  }
  EXPECT_GT((g[0] - g[1]) / (g[1] - g[2]), 6.5) << g[0] << " " << g[1] << " " << g[2];
}

// The forward and adjoint integrations over one interval as `tg` runs them meet in the
// energy inner product: |<L x, y> - <x, L* y>| / (|L x| |y|) is round-off, the adjoint
// integration the transpose of the forward one with the scalar's substep and its couplings
// to the velocity (the buoyancy of the new scalar, -u'.grad S of the velocity estimate)
// transposed in the reverse order of the forward stages.
class ScalarAdjointIdentity : public dorun::ScratchDirTest {
 protected:
  // The box between rigid (or free-slip) plates at Ra 600, frozen, one field of wavenumber 3.117,
  // time step dt.
  void start(double dt, bool free_slip, const std::string& order = "") {
    namespace fs = std::filesystem;
    const fs::path from = dorun::testing::kCases / "rayleigh_benard";
    fs::copy_file(from / "box.msh", "box.msh", fs::copy_options::overwrite_existing);
    std::ifstream in(from / "dorun.cfg");
    std::ostringstream cfg;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("gvar_dt", 0) == 0) line = "gvar_dt " + std::to_string(dt);
      if (free_slip && (line.rfind("btag 2 vel", 0) == 0 || line.rfind("btag 4 vel", 0) == 0))
        line = line.substr(0, 10) + " 5";
      cfg << line << "\n";
    }
    write("dorun.cfg", cfg.str());
    run_ = std::make_unique<dorun::Run>();
    std::istringstream none;
    run_->input.set_output(log_);
    dorun::get_cfg_info(run_->state, run_->mesh, run_->cfg, run_->functions, run_->usrvars,
                        run_->input, run_->flow, none);
    std::istringstream console(order + setup_);
    dorun::Interpreter ip(*run_, console, log_);
    ip.read_commands();
    blocks_ = dorun::arnoldi_blocks(run_->mesh, run_->state);
    mass_ = dorun::arnoldi_vector_mass(run_->mesh, run_->ops, run_->state.axisymmetric, blocks_);
  }

  // A divergence-free field with its scalar, zero where the field is held: u = sin^2(pi x)
  // (1 + a cos(4 pi y)), v = b sin^2(2 pi x) sin(2 pi y), Im w = (du/dx + dv/dy) / k,
  // s = sin(pi x) (1 + c cos(2 pi y)) + c sin(2 pi x).
  std::vector<double> field(double a, double b, double c) {
    const double pi = std::acos(-1.0), k = 3.117;
    dorun::PertFields& pf = run_->pert;
    const dorun::MeshData& me = run_->mesh;
    auto set = [&](const std::vector<int>& num, dorun::PertLevels& l, auto f) {
      auto col = l.g[3].col(1);
      std::fill(col.begin(), col.end(), 0.0);
      for (std::size_t i = 0; i < std::size_t(me.nelemental); ++i)
        col[num[i]] = f(me.geom.local_x[i], me.geom.local_y[i]);
    };
    set(me.global_number_u, pf.up,
        [&](double x, double y) { return std::sin(pi * x) * (1 + a * std::cos(4 * pi * y)); });
    set(me.global_number_v, pf.vp,
        [&](double x, double y) { return b * std::sin(2 * pi * x) * std::sin(2 * pi * y); });
    set(me.global_number_w, pf.wp_imag, [&](double x, double y) {
      const double ux = pi * std::sin(2 * pi * x) * (1 + a * std::cos(4 * pi * y));
      const double vy =
          2 * pi * b * std::sin(2 * pi * x) * std::sin(2 * pi * x) * std::cos(2 * pi * y);
      return (ux + vy) / k;
    });
    set(me.global_number_s, pf.sp, [&](double x, double y) {
      return std::sin(pi * x) * (1 + c * std::cos(2 * pi * y)) + c * std::sin(2 * pi * x);
    });
    return dorun::gather_arnoldi_vector(pf, me, blocks_, 1);
  }

  // Field k with every entry drawn from [-0.5, 0.5) (held rows included, as the Arnoldi
  // vectors of a random start hold them): neither smooth nor free of divergence.
  std::vector<double> random_field(unsigned seed) {
    std::vector<double> x = dorun::gather_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> uni(-0.5, 0.5);
    for (double& v : x) v = uni(gen);
    return x;
  }

  std::vector<double> integrate(const std::vector<double>& x, bool forward, int steps) {
    for (int lev = 0; lev <= 3; ++lev)
      dorun::scatter_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1, x, lev);
    run_->state.keep_stepping = true;
    dorun::restart_pert_levels(run_->pert);
    if (forward)
      dorun::do_steps(*run_, steps, true, log_);
    else
      dorun::adjoint_integration(*run_, steps, log_);
    return dorun::gather_arnoldi_vector(run_->pert, run_->mesh, blocks_, 1);
  }

  double dot(const std::vector<double>& a, const std::vector<double>& b) const {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += mass_[i] * a[i] * b[i];
    return s;
  }

  // Over the interval 0.05.
  double defect(double dt, bool free_slip, const std::string& order = "") {
    start(dt, free_slip, order);
    const int steps = int(std::lround(0.05 / dt));
    const std::vector<double> x = field(0.3, 0.2, 0.5), y = field(-0.4, 0.3, -0.2);
    const std::vector<double> lx = integrate(x, true, steps);
    const std::vector<double> ly = integrate(y, false, steps);
    return std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y));
  }

  std::unique_ptr<dorun::Run> run_;
  std::ostringstream log_;
  dorun::ArnoldiBlocks blocks_;
  std::vector<double> mass_;
  std::string setup_ = "pert 3.117\nfreeze\ninit\nbouss -1 600\n";
};

// Measured 0, 0, 5.7e-16; by the adjoint equations stepped backwards 1.7e-3, 7.4e-4,
// 1.8e-4 (with the forward couplings kept in them 5.32e-3, 5.31e-3, 5.30e-3).
TEST_F(ScalarAdjointIdentity, ForwardAndAdjointIntegrationsMeetToRoundOff) {
  for (bool free_slip : {false, true})
    for (double dt : {0.002, 0.001, 0.0005})
      EXPECT_LT(defect(dt, free_slip), 1e-12) << "dt " << dt << " free slip " << free_slip;
}

// At wavenumber 0 (the pressure solve bordered) on fields of random entries, over 1, 3 and
// 20 steps: measured below 4.1e-16 (the symmetric solve taken as its own transpose left
// 1.4e-2, 1.4e-2, 2.2e-4 between rigid plates).
TEST_F(ScalarAdjointIdentity, AtWavenumberZeroRandomFieldsMeetToRoundOff) {
  setup_ = "pert 0\nfreeze\ninit\nbouss -1 600\n";
  for (bool free_slip : {false, true})
    for (int steps : {1, 3, 20}) {
      start(0.001, free_slip);
      const std::vector<double> x = random_field(1), y = random_field(2);
      const std::vector<double> lx = integrate(x, true, steps);
      const std::vector<double> ly = integrate(y, false, steps);
      EXPECT_LT(std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y)), 1e-12)
          << steps << " steps, free slip " << free_slip;
    }
}

// The scalar stepped at another order than the velocity: the velocity's start (with the
// first step's Richardson combination at third order) and the scalar's own orders
// transposed step by step.
TEST_F(ScalarAdjointIdentity, ScalarOfAnotherOrderMeetsToRoundOff) {
  for (const char* order :
       {"order -v 3 -s 1\n", "order -v 3 -s 2\n", "order -v 2 -s 3\n", "order -v 1 -s 3\n"})
    EXPECT_LT(defect(0.001, true, order), 1e-12) << order;
}

// A base flow that changes in time with its scalar: the rigid box at Ra 600 (dt 0.001)
// from S = x + 0.5 sin(pi x), which relaxes towards conduction, its buoyancy held by the
// pressure; eight snapshots 5 steps apart from t 0.01, rebuilt by Akima interpolation over
// their span 0.035 (`kReconSetup`, after `pert` and `init`).
const std::string kReconSetup = dorun::testing::kRelaxingReconload;

void store_snapshots(FlowRun& run) {
  run.set_cfg(dorun::testing::kRelaxingScalar.first, dorun::testing::kRelaxingScalar.second);
  const std::string made = run.run(dorun::testing::relaxing_snapshots());
  ASSERT_EQ(run.status(), 0) << made;
}

// The reconstruction's scalar is rebuilt at each forward step's time, and the transposed
// steps read it at the same times (the Richardson half step's too). Measured 2.3e-16
// (1.5e-3 by the adjoint equations stepped backwards).
TEST_F(ScalarAdjointIdentity, ReconstructedScalarMeetsToRoundOff) {
  FlowRun snaps("rayleigh_benard");
  store_snapshots(snaps);
  std::filesystem::copy_file(snaps.dir() / "snaps.dat", "snaps.dat");
  setup_ = "pert 3.117\ninit\n" + kReconSetup;
  start(0.001, false);
  ASSERT_TRUE(run_->state.reconvel_active) << log_.str();
  ASSERT_FALSE(run_->state.freeze_active);
  const double t0 = run_->state.t;
  const std::vector<double> x = field(0.3, 0.2, 0.5), y = field(-0.4, 0.3, -0.2);
  const std::vector<double> lx = integrate(x, true, 20);
  const std::vector<double> ly = integrate(y, false, 20);
  EXPECT_NEAR(run_->state.t, t0, 1e-12);
  EXPECT_LT(std::fabs(dot(lx, y) - dot(x, ly)) / std::sqrt(dot(lx, lx) * dot(y, y)), 1e-12);
}

// `tg` about that flow over 20 steps, then its optimal stepped forward about it from the
// same time: the growth, G 21.34484, is realised to 1e-9 (measured 3.2e-14; 3.6e-4 by the
// adjoint equations stepped backwards).
TEST(ScalarAdjoint, OptimalAboutAReconstructedScalarRealisesItsGrowth) {
  FlowRun run("rayleigh_benard");
  store_snapshots(run);
  const std::string setup = "pert 3.117\ninit\n" + kReconSetup;
  const std::string out = run.run(setup + "tg -nev 1 -ncv 8 -Nsteps 20 -tol -10\n");
  ASSERT_EQ(run.status(), 0) << out;
  const auto g = dorun::testing::eigenvalue_table(run, "tg_field01_eigenvalues.dat");
  ASSERT_FALSE(g.empty()) << out;
  EXPECT_EQ(g[0].imag(), 0.0) << g[0];
  const std::string energy = "int -k 1 -u 'u^2+v^2+w^2+s^2' -f e.dat\n";
  const std::string stepped =
      run.run(setup + "load -k 1 -f tg_field01_save_eig0001.dat\n" + energy + "step 20\n" + energy);
  ASSERT_EQ(run.status(), 0) << stepped;
  const auto e = run.rows("e.dat");
  ASSERT_EQ(e.size(), 2u) << stepped;
  EXPECT_NEAR(e[1][1] / e[0][1] / g[0].real(), 1.0, 1e-9) << g[0] << " " << e[1][1] / e[0][1];
}

}  // namespace
