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
// it is 88.5289; keeping the forward couplings in the adjoint gave the modal e^(2 sigma tau)
// 0.62713 instead, which its "optimal", an eigenmode, realises.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

struct Growth {
  std::complex<double> g;  // the growth `tg` gives
  double realised = 0.0;   // the energy ratio of its optimal stepped forward over tau
};

// `tg` over `steps` steps of `dt` about the conduction profile at Ra, wavenumber 3.117,
// between free-slip (`vel 5`) or rigid plates; then its optimal loaded and stepped forward.
// With `scale` c the scalar is c times the temperature (the base scalar c x, the buoyancy
// coefficient Ra / c): the same flow, with the scalar weighted by c^2 in the energy.
// With `swirl` the run has `wvel` (a base flow without w): the field's second component set,
// the copy of the first, is analysed too.
Growth tg_and_step(bool free_slip, double ra, double dt, int steps, double scale = 1.0,
                   bool swirl = false) {
  Growth r;
  FlowRun run("rayleigh_benard");
  if (free_slip) {
    run.set_cfg("btag 2 vel", "btag 2 vel 5");
    run.set_cfg("btag 4 vel", "btag 4 vel 5");
  }
  run.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  std::ostringstream hot, profile, setup;
  hot.precision(17);
  profile.precision(17);
  setup.precision(17);
  hot << "btag 2 s 1 " << scale;
  profile << "gvar_init_scalar_field '" << scale << "*x'";
  run.set_cfg("btag 2 s", hot.str());
  run.set_cfg("gvar_init_scalar_field", profile.str());
  setup << (swirl ? "wvel\n" : "") << "pert 3.117\nfreeze\ninit\nbouss -1 " << ra / scale << "\n";
  const std::string ns = std::to_string(steps);
  const std::string out = run.run(setup.str() + "tg -nev 1 -ncv 8 -Nsteps " + ns + " -tol -10\n");
  EXPECT_EQ(run.status(), 0) << out;
  const auto g = dorun::testing::eigenvalue_table(run, "tg_field01_eigenvalues.dat");
  EXPECT_FALSE(g.empty()) << out;
  if (g.empty()) return r;
  r.g = g[0];
  const std::string energy = "int -k 1 -u 'u^2+v^2+w^2+s^2' -f e.dat\n";
  const std::string stepped = run.run(setup.str() + "load -k 1 -f tg_field01_save_eig0001.dat\n" +
                                      energy + "step " + ns + "\n" + energy);
  EXPECT_EQ(run.status(), 0) << stepped;
  const auto e = run.rows("e.dat");
  EXPECT_EQ(e.size(), 2u) << stepped;
  if (e.size() == 2 && e[0].size() == 2 && e[1].size() == 2) r.realised = e[1][1] / e[0][1];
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

// Measured: G 88.5289216 (exact 88.5289211), realised 88.52862 at dt 0.001; weighted by Ra,
// 0.62713362 (exact 0.62713364); the rigid plates at Ra 1000: G 61.62399, realised 61.61139.
TEST(ScalarAdjoint, TransientGrowthBelowOnsetIsTheExactOneAndIsRealised) {
  const double exact = free_slip_growth(600, 3.117, 0.1);
  const Growth slip = tg_and_step(true, 600, 0.001, 100);
  EXPECT_EQ(slip.g.imag(), 0.0) << slip.g;
  EXPECT_NEAR(slip.g.real() / exact, 1.0, 1e-6) << slip.g << " " << exact;
  EXPECT_NEAR(slip.realised / slip.g.real(), 1.0, 2e-5) << slip.g << " " << slip.realised;
  // Both component sets of a run with swirl carry the same couplings.
  const Growth sets = tg_and_step(true, 600, 0.001, 100, 1.0, true);
  EXPECT_NEAR(sets.g.real() / slip.g.real(), 1.0, 1e-10) << sets.g << " " << slip.g;
  EXPECT_NEAR(sets.realised / slip.realised, 1.0, 1e-10) << sets.realised;
  // The scalar weighted by Ra (scaled by sqrt(Ra)): the operator is self-adjoint in that
  // energy, and G is the growth of its least-damped mode, e^(2 (mu - q^2) tau).
  const double q2 = std::acos(-1.0) * std::acos(-1.0) + 3.117 * 3.117;
  const double modal = std::exp(2 * (3.117 / std::sqrt(q2) * std::sqrt(600.0) - q2) * 0.1);
  const Growth weighted = tg_and_step(true, 600, 0.001, 100, std::sqrt(600.0));
  EXPECT_NEAR(weighted.g.real() / modal, 1.0, 1e-6) << weighted.g << " " << modal;
  // Rigid plates: no closed form; the optimal realises its growth, well above 1.
  const Growth rigid = tg_and_step(false, 1000, 0.001, 100);
  EXPECT_EQ(rigid.g.imag(), 0.0) << rigid.g;
  EXPECT_GT(rigid.g.real(), 10.0) << rigid.g;
  EXPECT_NEAR(rigid.realised / rigid.g.real(), 1.0, 5e-4) << rigid.g << " " << rigid.realised;
}

}  // namespace
