// SPDX-License-Identifier: GPL-2.0-or-later
// Transient growth that converges with the element order. For a fluid at rest the
// linearised operator is self-adjoint in the energy, so `tg`'s G over an interval is the
// square of the multiplier `lsa` gives over it; with buoyancy below onset between free-slip
// plates G has a closed form (tests/cases/scalar_adjoint_test.cpp). Both on the closed box
// of tests/cases/rayleigh_benard (three elements across the layer, a strip 0.5 wide with
// symmetry sides) and on a layer of six elements across a strip 0.2 wide, where fields
// varying at the element scale are many, at 6 to 12 nodes per side, nu 1, DT 0.001; and in
// the axisymmetric cylinder with a free-slip side wall, plates or both, at azimuthal numbers
// 0-2.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/rect_mesh.hpp"

namespace {

using dorun::testing::FlowRun;

struct Mesh {
  const char* name;
  int across = 0;  // elements across the layer; 0: the case's own box
  double width = 0.0;
};

constexpr Mesh kBox{"box", 0, 0.0};
constexpr Mesh kLayer{"layer", 6, 0.2};

// The case at n nodes per side on `mesh`; without its scalar unless `scalar`, with
// free-slip plates if `free_slip`.
void prepare(FlowRun& run, const Mesh& mesh, int n, bool scalar, bool free_slip) {
  run.set_cfg("gvar_n", "gvar_n " + std::to_string(n));
  if (!scalar)
    for (const char* key : {"btag 1 s", "btag 2 s", "btag 3 s", "btag 4 s", "gvar_scalar_diff",
                            "gvar_init_scalar_field"})
      run.set_cfg(key, "#");
  if (free_slip) {
    run.set_cfg("btag 2 vel", "btag 2 vel 5");
    run.set_cfg("btag 4 vel", "btag 4 vel 5");
  }
  if (mesh.across > 0)
    std::ofstream(run.dir() / "box.msh")
        << dorun::testing::rect_mesh(0.0, 1.0, mesh.across, 0.0, mesh.width, 1);
}

// The leading value `command` (tg or lsa) tables over 100 steps (tau 0.1) after `setup`.
std::complex<double> leading(FlowRun& run, const std::string& setup, const std::string& command) {
  const std::string out = run.run(setup + command + " -nev 1 -ncv 8 -Nsteps 100 -tol -10\n");
  EXPECT_EQ(run.status(), 0) << out;
  const auto v = dorun::testing::eigenvalue_table(run, command + "_field01_eigenvalues.dat");
  EXPECT_FALSE(v.empty()) << out;
  return v.empty() ? std::complex<double>() : v[0];
}

struct AtRest {
  Mesh mesh;
  int n = 8;
  double k = 3.117;
};

std::string name_of(const AtRest& c) {
  std::ostringstream s;
  s << c.mesh.name << "_n" << c.n << "_k" << c.k;
  std::string r = s.str();
  for (char& ch : r)
    if (ch == '.' || ch == '-') ch = '_';
  return r;
}

class GrowthAtRest : public ::testing::TestWithParam<AtRest> {};

// Measured G / |mu|^2 - 1 below 6e-6 in every row (the first step taken from one level
// with the viscous term of the pressure condition read off the start field gave 0.027,
// 0.0091, 0.047, 0.22 on the box, 0.18, 2.1, 14, 63 on the layer, and at wavenumbers 0.01
// and 0.001 3.8 and 478; at 1e-4 the run stopped as unstable).
TEST_P(GrowthAtRest, IsTheSquaredMultiplier) {
  const AtRest& c = GetParam();
  FlowRun run("rayleigh_benard");
  prepare(run, c.mesh, c.n, false, false);
  std::ostringstream setup;
  setup.precision(17);
  setup << "pert " << c.k << "\nfreeze\ninit\n";
  const std::complex<double> g = leading(run, setup.str(), "tg");
  const std::complex<double> mu = leading(run, setup.str(), "lsa");
  EXPECT_EQ(g.imag(), 0.0) << g;
  EXPECT_NEAR(g.real() / std::norm(mu), 1.0, 1e-3) << g << " " << mu;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, GrowthAtRest,
    ::testing::Values(AtRest{kBox, 6}, AtRest{kBox, 8}, AtRest{kBox, 10}, AtRest{kBox, 12},
                      AtRest{kLayer, 6}, AtRest{kLayer, 8}, AtRest{kLayer, 10}, AtRest{kLayer, 12},
                      AtRest{kBox, 8, 0.01}, AtRest{kBox, 8, 0.001}, AtRest{kBox, 8, 1e-4}),
    [](const ::testing::TestParamInfo<AtRest>& i) { return name_of(i.param); });

// The cylinder of tests/cases/rayleigh_benard_axi at rest without its scalar, the axis a
// symmetry side: a free-slip side wall r = R between rigid plates, free-slip plates inside
// a rigid side wall, or both free-slip, perturbed at azimuthal number m (at 0 without
// swirl, whose slowest mode is then a meridional one).
enum class AxiSlip { wall, ends, both };

struct AxiAtRest {
  AxiSlip slip;
  int n = 8;
  int m = 0;
};

// |mu|^2 over tau 0.1, measured at 12 nodes; all free-slip at number 0 the exact one of
// the mode J_0(k r) sin(pi x), exp(-2 tau (pi^2 + k^2)), k = 3.117.
double squared_multiplier(AxiSlip slip, int m) {
  const double pi = std::acos(-1.0), k = 3.117;
  const double wall[] = {5.260585981e-4, 2.700212388e-2, 5.706530719e-3};
  const double ends[] = {7.420226631e-3, 4.708696107e-2, 9.523355044e-3};
  const double both[] = {std::exp(-0.2 * (pi * pi + k * k)), 1.943118676e-1, 4.715767628e-2};
  return (slip == AxiSlip::wall ? wall : slip == AxiSlip::ends ? ends : both)[m];
}

class AxisymmetricGrowthAtRest : public ::testing::TestWithParam<AxiAtRest> {};

// Measured G / |mu|^2 - 1 below 2.3e-6 in every row, |mu|^2 within 1.9e-5 of its figure.
// While the correction's side systems also acted where the viscous solves hold the normal
// velocity (the plates at every m, the side wall at m 0), G / |mu|^2 - 1 was 1.3e-2,
// 3.0e-3, 6.2e-4, 1.4e-4 at 6 to 12 nodes on the side wall at m 0, 7.2e-3, 8.0e-4, 1.2e-4,
// 2.4e-5 on the plates, 7.4e-3 and 6.0e-3 on the plates at m 1 and 2 with 6 nodes; and
// while the solves of v - w and v + w left v free at the side wall off m 0, 3.5e-2 at m 2
// with both free-slip, and |mu|^2 at m 1 on the side wall 0.027138 to 0.027179 (5e-3 off;
// it converges at third order in DT to 0.0270020 at 8 nodes: 0.02700212, 0.02700205,
// 0.02700205 at DT 0.001, 0.0005, 0.00025).
TEST_P(AxisymmetricGrowthAtRest, IsTheSquaredMultiplier) {
  const AxiAtRest& c = GetParam();
  FlowRun run("rayleigh_benard_axi");
  run.set_cfg("gvar_n", "gvar_n " + std::to_string(c.n));
  for (const char* key : {"btag 1 s", "btag 2 s", "btag 3 s", "btag 4 s", "gvar_scalar_diff",
                          "gvar_init_scalar_field"})
    run.set_cfg(key, "#");
  std::vector<const char*> rigid;
  if (c.slip == AxiSlip::wall) rigid = {"btag 2 vel", "btag 4 vel"};
  if (c.slip == AxiSlip::ends) rigid = {"btag 3 vel"};
  for (const char* key : rigid) run.set_cfg(key, std::string(key) + " 1 0.0 0.0");
  const std::string setup = "axi\npert " + std::to_string(c.m) + "\nfreeze\ninit\n";
  const std::complex<double> g = leading(run, setup, "tg");
  const std::complex<double> mu = leading(run, setup, "lsa");
  EXPECT_EQ(g.imag(), 0.0) << g;
  EXPECT_NEAR(g.real() / std::norm(mu), 1.0, 1e-4) << g << " " << mu;
  EXPECT_NEAR(std::norm(mu) / squared_multiplier(c.slip, c.m), 1.0, 5e-5) << mu;
}

std::vector<AxiAtRest> axi_cases() {
  std::vector<AxiAtRest> v;
  for (AxiSlip slip : {AxiSlip::wall, AxiSlip::ends, AxiSlip::both})
    for (int m = 0; m <= 2; ++m)
      for (int n = 6; n <= 12; n += 2) v.push_back({slip, n, m});
  return v;
}

std::string axi_name(const ::testing::TestParamInfo<AxiAtRest>& i) {
  const char* slip[] = {"wall", "ends", "both"};
  return std::string(slip[int(i.param.slip)]) + "_n" + std::to_string(i.param.n) + "_m" +
         std::to_string(i.param.m);
}

INSTANTIATE_TEST_SUITE_P(Orders, AxisymmetricGrowthAtRest, ::testing::ValuesIn(axi_cases()),
                         axi_name);

// A fluid at rest leaving through open sides: the strip of tests/cases/strip_open
// (periodic in x, outlets at y = +-pi/2, tau 5), the channel of tests/cases/channel_outlet
// (walls, an inflow and an outlet, tau 1) and the pipe of tests/cases/pipe_outlet (AXI, the
// outlet through the axis, tau 1) at azimuthal numbers 0 to 2, and the box of
// tests/cases/rayleigh_benard without its scalar, open on some sides and rigid or symmetry
// sides on the rest, where open sides meet at corners (tau 0.1): G over the interval is
// |mu|^2, the step with
// the open sides' terms being symmetric in the energy as the Stokes operator with a
// traction-free side is.
struct OutletAtRest {
  const char* name;
  const char* dir;
  std::string setup;
  double tol;
  // The box's sides 1-4 (below, right, above, left): o open, w rigid, s symmetry; else
  // the case's own.
  std::string box = "";
  int n = 8;
};

void make_the_box(FlowRun& run, const std::string& sides, int n) {
  prepare(run, kBox, n, false, false);
  for (std::size_t b = 0; b < sides.size(); ++b) {
    const std::string tag = "btag " + std::to_string(b + 1);
    run.set_cfg(tag + " vel", sides[b] == 'o'   ? tag + " vel 3\n" + tag + " p 3"
                              : sides[b] == 's' ? tag + " vel 5"
                                                : tag + " vel 1 0.0 0.0");
  }
}

class GrowthAtRestThroughAnOutlet : public ::testing::TestWithParam<OutletAtRest> {};

// Measured G / |mu|^2 - 1: 9e-16 on the strip, 1.9e-7 in the channel, 2.6e-7, 2.6e-5 and
// 2.0e-5 in the pipe at numbers 0, 1 and 2. The box: 2e-15 open on every side, 2e-13 on
// three; on two sides meeting at a corner, rigid elsewhere, 5.5e-6 at 8 nodes and 1.3e-5
// at 12, with a symmetry side above 2.8e-6 at 8 and 6.5e-6 at 12, as its mirror image (the
// step's fixed point of the sides' terms, stable where the iteration of passes reading the
// whole of the pass before's level was not: pert_stage_open.cpp).
TEST_P(GrowthAtRestThroughAnOutlet, IsTheSquaredMultiplier) {
  const OutletAtRest& c = GetParam();
  FlowRun run(c.dir);
  if (!c.box.empty()) make_the_box(run, c.box, c.n);
  run.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0 0.0 0.0");
  const std::complex<double> g = leading(run, c.setup, "tg");
  const std::complex<double> mu = leading(run, c.setup, "lsa");
  // The strip's top growth is double (the modes cos x and sin x along its period), and the
  // iteration now and then ends on it split by round-off into a conjugate pair (2.6e-18 in
  // one run of the suite): its imaginary part is then rounding. Elsewhere G is exactly real.
  if (std::string_view(c.dir) == "strip_open")
    EXPECT_LT(std::abs(g.imag()), 1e-12 * g.real()) << g;
  else
    EXPECT_EQ(g.imag(), 0.0) << g;
  EXPECT_NEAR(g.real() / std::norm(mu), 1.0, c.tol) << g << " " << mu;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, GrowthAtRestThroughAnOutlet,
    ::testing::Values(OutletAtRest{"strip", "strip_open", "pert 0.7\nfreeze\ninit\n", 1e-12},
                      OutletAtRest{"channel", "channel_outlet", "pert 1\nfreeze\ninit\n", 1e-6},
                      OutletAtRest{"pipe_m0", "pipe_outlet", "axi\npert 0\nfreeze\ninit\n", 1e-4},
                      OutletAtRest{"pipe_m1", "pipe_outlet", "axi\npert 1\nfreeze\ninit\n", 1e-4},
                      OutletAtRest{"pipe_m2", "pipe_outlet", "axi\npert 2\nfreeze\ninit\n", 1e-4},
                      OutletAtRest{"box_open_on_every_side", "rayleigh_benard",
                                   "pert 3.117\nfreeze\ninit\n", 1e-10, "oooo"},
                      OutletAtRest{"box_open_on_three_sides", "rayleigh_benard",
                                   "pert 0\nfreeze\ninit\n", 1e-10, "ooow"},
                      OutletAtRest{"box_open_on_two_sides", "rayleigh_benard",
                                   "pert 3.117\nfreeze\ninit\n", 1e-4, "ooww"},
                      OutletAtRest{"box_open_on_two_sides_n12", "rayleigh_benard",
                                   "pert 3.117\nfreeze\ninit\n", 1e-4, "ooww", 12},
                      OutletAtRest{"box_open_on_two_sides_symmetry_above", "rayleigh_benard",
                                   "pert 3.117\nfreeze\ninit\n", 1e-4, "oosw"},
                      OutletAtRest{"box_open_on_two_sides_symmetry_above_n12", "rayleigh_benard",
                                   "pert 3.117\nfreeze\ninit\n", 1e-4, "oosw", 12}),
    [](const ::testing::TestParamInfo<OutletAtRest>& i) { return std::string(i.param.name); });

// The growth of the free-slip mode sin(pi x) exp(i k z) at Ra 600 over tau 0.1 (see
// tests/cases/scalar_adjoint_test.cpp).
double free_slip_growth() {
  const double pi = std::acos(-1.0), k = 3.117, ra = 600.0, tau = 0.1;
  const double q2 = pi * pi + k * k, root = std::sqrt(ra);
  const double mu = k / std::sqrt(q2) * root, ch = std::cosh(mu * tau), sh = std::sinh(mu * tau);
  const double a11 = ch, a12 = -root * sh, a21 = -sh / root, a22 = ch;
  const double p = a11 * a11 + a21 * a21, s = a12 * a12 + a22 * a22, c = a11 * a12 + a21 * a22;
  return std::exp(-2 * q2 * tau) * (0.5 * (p + s) + std::sqrt(0.25 * (p - s) * (p - s) + c * c));
}

class FreeSlipConvection : public ::testing::TestWithParam<int> {};

// On the layer, Ra 600 below onset: measured G 88.528620 at every order (the exact 88.528921
// less 3.4e-6 of it, the third-order error of dt 0.001), realised to 2e-15.
TEST_P(FreeSlipConvection, GrowthIsTheExactOneAndIsRealised) {
  FlowRun run("rayleigh_benard");
  prepare(run, kLayer, GetParam(), true, true);
  const std::string setup = "pert 3.117\nfreeze\ninit\nbouss -1 600\n";
  const std::complex<double> g = leading(run, setup, "tg");
  EXPECT_EQ(g.imag(), 0.0) << g;
  EXPECT_NEAR(g.real() / free_slip_growth(), 1.0, 1e-4) << g;
  const std::string energy = "int -k 1 -u 'u^2+v^2+w^2+s^2' -f e.dat\n";
  const std::string out = run.run(setup + "load -k 1 -f tg_field01_save_eig0001.dat\n" + energy +
                                  "step 100\n" + energy);
  ASSERT_EQ(run.status(), 0) << out;
  const auto e = run.rows("e.dat");
  ASSERT_EQ(e.size(), 2u) << out;
  EXPECT_NEAR(e[1][1] / e[0][1] / g.real(), 1.0, 1e-6) << g << " " << e[1][1] / e[0][1];
}

INSTANTIATE_TEST_SUITE_P(Orders, FreeSlipConvection, ::testing::Values(6, 8, 10, 12));

}  // namespace
