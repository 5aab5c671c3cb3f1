// SPDX-License-Identifier: GPL-2.0-or-later
// What the analysis commands report in axisymmetric runs, on flows with exact answers:
// the torque of circular Couette flow about the axis and its vanishing radial force, and
// one strain rate, the flow's, in every command that gives one (int, sample, getminmax,
// tecp) and in every kind of run, curvature terms included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../output/tec_reader.hpp"
#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"

namespace {

using dorun::testing::FlowRun;
constexpr double kPi = std::numbers::pi;

// The case couette_axi: w = A r + B / r between the turning cylinder r = 1 (w = 1) and the
// resting one r = 2, over the axial length L, at viscosity 1/80.
[[maybe_unused]] constexpr double kA = -1.0 / 3.0, kB = 4.0 / 3.0, kNu = 1.0 / 80.0;
const double kLength = 2 * kPi / 3.16;

// The shear stress nu (dw/dr - w/r) = -2 nu B / r^2 acts on the surface 2 pi r L at the
// arm r, so the fluid turns the inner cylinder by -4 pi nu B L and the outer one by the
// opposite; the pressure and the axial flow give no torque. Every radial traction is
// balanced by the opposite one across the axis, and the flow has no axial shear.
TEST(AxisymmetricAnalysis, CouetteTorqueAboutTheAxisAndNoRadialForce) {
  FlowRun r("couette_axi");
  const std::string out = r.run(
      "axi\nwvel\ninit\nstep 5\nmoments -b 1 -f inner.dat\nmoments -b 3 -f outer.dat\n"
      "moments -b 1 -x 0.5 0.7 -f shifted.dat\nforces 1\nforces 3\nint -u 1\n");
  ASSERT_EQ(r.status(), 0) << out;
  const double torque = -4 * kPi * kNu * kB * kLength;
  EXPECT_NEAR(torque, -0.41644, 1e-5);
  const std::vector<std::string> inner = r.lines("inner.dat");
  ASSERT_EQ(inner.size(), 2u) << out;
  EXPECT_EQ(inner[0], std::string(24, ' ') + "t" + std::string(22, ' ') + "M_z");
  const double inner_torque = r.last_row("inner.dat")[1], outer_torque = r.last_row("outer.dat")[1];
  EXPECT_NEAR(inner_torque, torque, 1e-10);
  EXPECT_NEAR(outer_torque, -torque, 1e-10);
  const std::string readme = dorun::testing::readme("README.md");
  EXPECT_TRUE(dorun::testing::quotes(readme, "-0.41643900", inner_torque));
  EXPECT_TRUE(dorun::testing::quotes(readme, "+0.41643900", outer_torque));
  EXPECT_TRUE(dorun::testing::says(readme, "-4 pi nu B L with B = 4/3 to 1e-10"));
  // Every axis parallel to the symmetry axis sees the same torque.
  EXPECT_EQ(r.last_row("shifted.dat")[1], r.last_row("inner.dat")[1]);
  const std::vector<std::vector<double>> f = r.rows("forces.dat");
  ASSERT_EQ(f.size(), 2u) << out;
  for (const std::vector<double>& row : f) {
    ASSERT_EQ(row.size(), 7u);
    EXPECT_NEAR(row[3], 0.0, 1e-12);
    for (int c = 4; c < 7; ++c) EXPECT_EQ(row[c], 0.0) << c;
  }
  // The volume of the gap carries the weight 2 pi r: pi (R2^2 - R1^2) L.
  EXPECT_NEAR(r.last_row("integral.dat")[1], kPi * 3 * kLength, 1e-12);
}

// Without swirl the fluid turns nothing: Hagen-Poiseuille flow drags the pipe wall along
// the axis and no way round it.
TEST(AxisymmetricAnalysis, NoTorqueWithoutSwirl) {
  FlowRun r("hagen_poiseuille");
  const std::string out = r.run("axi\npgrad 0.4 0\ninit\nstep 2\nmoments -b 3\nforces 3\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_EQ(r.last_row("moments.dat")[1], 0.0);
  const std::vector<double> f = r.last_row("forces.dat");
  EXPECT_NEAR(f[3], 0.4 * kPi * 2.0, 1e-11);
  EXPECT_EQ(f[6], 0.0);
}

// The principal strain rate sr, the largest eigenvalue of (grad u + grad u^T)/2, of a
// steady flow whose value is known everywhere: through the integral of sr and of its
// squared error, a sample, the extremum search at a point and the Tecplot variable.
TEST(AxisymmetricAnalysis, OneStrainRateInEveryCommandAndRun) {
  struct Case {
    const char* name;
    const char* dir;
    std::vector<std::pair<const char*, std::string>> cfg;
    const char* setup;  // commands before init
    const char* exact;  // sr as an expression of x and y
    double (*sr)(double x, double y);
    double integral;  // of sr over the domain
    double x, y;      // the point sampled and searched for
    double y2;        // a second point sampled, (x, y2): on the axis of a pipe
    bool fourier;
    std::optional<double> z = {};  // the points' z on a hexahedral mesh
  };
  const Case cases[] = {
      // u = y between a resting wall and one moving at u = 1: sr = 1/2.
      {"planar shear",
       "poiseuille",
       {{"btag 3", "btag 3 vel 1 1.0 0.0"}, {"gvar_init_field", "gvar_init_field 'y' 0.0"}},
       "",
       "0.5",
       [](double, double) { return 0.5; },
       0.5 * 2.0,
       0.7,
       0.4,
       0.05,
       false},
      // Solid-body rotation w = r in the pipe of radius 1 and length 2: no strain, where the
      // gradient dw/dr = 1 alone would give 1/2; on the axis too.
      {"solid-body rotation",
       "swirl_pipe",
       {{"gvar_init_field", "gvar_init_field 0.0 0.0 'y'"}},
       "axi\nwvel\n",
       "0",
       [](double, double) { return 0.0; },
       0.0,
       0.3,
       0.45,
       0.0,
       false},
      // The shear u' = y' along the rotated channel of channel3d (every face carrying it):
      // sr = 1/2 in the unit box.
      {"three-dimensional shear",
       "channel3d",
       {{"gvar_usrvar prof", "gvar_usrvar prof 'yr'"},
        {"btag 2",
         "btag 2 vel 1 '0.71984631039295421*prof' '0.60402277355505363*prof' "
         "'-0.34202014332566871*prof'"},
        {"btag 4",
         "btag 4 vel 1 '0.71984631039295421*prof' '0.60402277355505363*prof' "
         "'-0.34202014332566871*prof'"},
        {"gvar_init_field",
         "gvar_init_field '0.71984631039295421*prof' "
         "'0.60402277355505363*prof' '-0.34202014332566871*prof' 0.0"}},
       "",
       "0.5",
       [](double, double) { return 0.5; },
       0.5,
       0.42,
       0.59,
       0.62,
       false,
       0.47},
      // The source flow v = 1/r across the gap of couette_axi, without swirl: the hoop rate
      // v/r = 1/r^2 is the largest, dv/dr = -1/r^2 the other in-plane one.
      {"radial source flow",
       "couette_axi",
       {{"btag 1", "btag 1 vel 1 0.0 1.0"},
        {"btag 3", "btag 3 vel 1 0.0 0.5"},
        {"gvar_init_field", "gvar_init_field 0.0 '1/y'"}},
       "axi\n",
       "1/y^2",
       [](double, double y) { return 1 / (y * y); },
       2 * kPi * kLength * std::log(2.0),
       0.5,
       1.5,
       1.95,
       false},
      // Circular Couette flow: the r-theta shear (dw/dr - w/r)/2 = -B/r^2, so sr = |B|/r^2,
      // which integrates to 2 pi L |B| ln 2 over the gap.
      {"circular Couette",
       "couette_axi",
       {},
       "axi\nwvel\n",
       "4/(3*y^2)",
       [](double, double y) { return std::fabs(kB) / (y * y); },
       2 * kPi * kLength * std::fabs(kB) * std::log(2.0),
       0.5,
       1.5,
       1.95,
       false},
  };
  std::vector<Case> runs(std::begin(cases), std::end(cases));
  // The rotation once more as an SE/Fourier run, whose modes are constant in theta.
  Case fourier = cases[1];
  fourier.name = "solid-body rotation, SE/Fourier";
  fourier.setup = "axi\nfourier -k 3\n";
  fourier.fourier = true;
  runs.push_back(fourier);
  for (const Case& c : runs) {
    SCOPED_TRACE(c.name);
    FlowRun r(c.dir);
    for (const auto& [key, line] : c.cfg) r.set_cfg(key, line);
    // An SE/Fourier sample names its plane z, a hexahedral mesh's the points' z.
    const std::string z = c.z ? " " + std::to_string(*c.z) : c.fourier ? " 0" : "";
    const std::string dz = c.z ? "+(z-" + std::to_string(*c.z) + ")^2" : "";
    const std::string out =
        r.run(std::string(c.setup) + "init\nint -u sr\nint -u '(sr-" + c.exact +
                  ")^2'\nsample -x " + std::to_string(c.x) + " " + std::to_string(c.y) + z +
                  "\nsample -x " + std::to_string(c.x) + " " + std::to_string(c.y2) + z +
                  "\ngetminmax -e -f mm.dat -p '(x-" + std::to_string(c.x) + ")^2+(y-" +
                  std::to_string(c.y) + ")^2" + dz + "'\ntecp -f f.plt -v sr\n",
              "OMP_NUM_THREADS=2");
    ASSERT_EQ(r.status(), 0) << out;
    const std::vector<std::vector<double>> integrals = r.rows("integral.dat");
    ASSERT_EQ(integrals.size(), 2u) << out;
    EXPECT_NEAR(integrals[0][1], c.integral, 1e-9);
    EXPECT_LT(integrals[1][1], 1e-16);
    // sample.dat: the strain rate is the column before the last (p).
    const std::vector<std::vector<double>> samples = r.rows("sample.dat");
    ASSERT_EQ(samples.size(), 2u) << out;
    EXPECT_NEAR(samples[0][samples[0].size() - 2], c.sr(c.x, c.y), 1e-9);
    EXPECT_NEAR(samples[1][samples[1].size() - 2], c.sr(c.x, c.y2), 1e-9);
    // minmax.dat: t, x, y (, z), value, strain rate; one minimum per transform plane.
    const std::vector<std::vector<double>> mm = r.rows("mm.dat");
    ASSERT_FALSE(mm.empty()) << out;
    for (const std::vector<double>& row : mm) {
      EXPECT_NEAR(row[1], c.x, 1e-6);
      EXPECT_NEAR(row[2], c.y, 1e-6);
      EXPECT_NEAR(row.back(), c.sr(c.x, c.y), 1e-9);
    }
    const tectest::TecFileData t = tectest::read_tec_binary((r.dir() / "f.plt").string());
    ASSERT_EQ(t.error, "") << out;
    const std::vector<float>& sr = t.var(c.fourier ? "SR" : "strain_rate_mag");
    const std::vector<float>& y = t.var("Y");
    ASSERT_FALSE(sr.empty()) << out;
    double worst = 0.0;
    for (std::size_t i = 0; i < sr.size(); ++i) {
      // SE/Fourier files hold Y = r cos(theta); every one of their values is 0 here.
      const double exact = c.fourier ? 0.0 : c.sr(0.0, y[i]);
      worst = std::max(worst, std::fabs(sr[i] - exact));
    }
    EXPECT_LT(worst, 1e-6);
  }
}

}  // namespace
