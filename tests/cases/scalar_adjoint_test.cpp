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

// How a run differs from the free-slip box at dt 0.001: the plates, the scalar's scale c
// (c times the temperature: the base scalar c x and the buoyancy coefficient Ra / c, the
// same flow with the scalar weighted by c^2 in the energy), and the set-up: `wvel` (a
// base flow without w, whose field's second component set, the copy of the first, is
// analysed too) or the axisymmetric cylinder of tests/cases/rayleigh_benard_axi.
struct Setup {
  bool free_slip = true;
  double scale = 1.0;
  bool swirl = false;
  bool axi = false;
};

// `tg` over 100 steps (tau 0.1) about the conduction profile at Ra, wavenumber 3.117 (in
// the cylinder the axisymmetric field, of radial wavenumber 3.117); then its optimal loaded
// and stepped forward.
Growth tg_and_step(double ra, const Setup& c) {
  Growth r;
  FlowRun run(c.axi ? "rayleigh_benard_axi" : "rayleigh_benard");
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
  setup << (c.swirl ? "wvel\n" : "") << (c.axi ? "axi\npert 0" : "pert 3.117")
        << "\nfreeze\ninit\nbouss -1 " << ra / c.scale << "\n";
  const std::string ns = "100";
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
// 0.62713362 (exact 0.62713364); the rigid plates at Ra 1000: G 61.62399, realised 61.61139;
// the cylinder: G 90.25090, realised 90.26517 (without buoyancy its velocity mode decays at
// the rate 19.39 for the exact 19.585 at dt 0.001, 19.45 at dt 0.0005: the forward step's
// error at the free-slip side wall, which shrinks with dt, is most of the 2 % in G).
TEST(ScalarAdjoint, TransientGrowthBelowOnsetIsTheExactOneAndIsRealised) {
  const double exact = free_slip_growth(600, 3.117, 0.1);
  const Growth slip = tg_and_step(600, {});
  EXPECT_EQ(slip.g.imag(), 0.0) << slip.g;
  EXPECT_NEAR(slip.g.real() / exact, 1.0, 1e-6) << slip.g << " " << exact;
  EXPECT_NEAR(slip.realised / slip.g.real(), 1.0, 2e-5) << slip.g << " " << slip.realised;
  // Both component sets of a run with swirl carry the same couplings.
  const Growth sets = tg_and_step(600, {.swirl = true});
  EXPECT_NEAR(sets.g.real() / slip.g.real(), 1.0, 1e-10) << sets.g << " " << slip.g;
  EXPECT_NEAR(sets.realised / slip.realised, 1.0, 1e-10) << sets.realised;
  // The scalar weighted by Ra (scaled by sqrt(Ra)): the operator is self-adjoint in that
  // energy, and G is the growth of its least-damped mode, e^(2 (mu - q^2) tau).
  const double q2 = std::acos(-1.0) * std::acos(-1.0) + 3.117 * 3.117;
  const double modal = std::exp(2 * (3.117 / std::sqrt(q2) * std::sqrt(600.0) - q2) * 0.1);
  const Growth weighted = tg_and_step(600, {.scale = std::sqrt(600.0)});
  EXPECT_NEAR(weighted.g.real() / modal, 1.0, 1e-6) << weighted.g << " " << modal;
  // Rigid plates: no closed form; the optimal realises its growth, well above 1.
  const Growth rigid = tg_and_step(1000, {.free_slip = false});
  EXPECT_EQ(rigid.g.imag(), 0.0) << rigid.g;
  EXPECT_GT(rigid.g.real(), 10.0) << rigid.g;
  EXPECT_NEAR(rigid.realised / rigid.g.real(), 1.0, 5e-4) << rigid.g << " " << rigid.realised;
  // The cylinder, the energy r-weighted: its axisymmetric mode J_0(k r) sin(pi x) has the
  // planar mode's growth, to the forward step's error at its free-slip side wall.
  const Growth axi = tg_and_step(600, {.axi = true});
  EXPECT_EQ(axi.g.imag(), 0.0) << axi.g;
  EXPECT_NEAR(axi.g.real() / exact, 1.0, 0.03) << axi.g << " " << exact;
  EXPECT_NEAR(axi.realised / axi.g.real(), 1.0, 5e-4) << axi.g << " " << axi.realised;
}

}  // namespace
