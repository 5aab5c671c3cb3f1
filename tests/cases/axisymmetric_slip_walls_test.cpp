// SPDX-License-Identifier: GPL-2.0-or-later
// Free-slip (symmetry) walls at r = const in axisymmetric runs, through the dorun binary:
// an unsteady Stokes mode with radial velocity that meets such walls without flow across
// them or shear along them decays at the exact rate nu K^2, and the squared L2 norm of the
// velocity at twice that. Two flows:
//   - the annulus 1 < r < 2, periodic in x (tests/cases/slip_annulus): u = Z0(k r) cos(pi x),
//     v = (pi/k) Z1(k r) sin(pi x) with Z1(k) = Z1(2 k) = 0, K^2 = pi^2 + k^2 = 20.0877;
//   - the cylinder about the axis, slip plates x = 0, 1 and side wall r = j11/k
//     (tests/cases/rayleigh_benard_axi, its scalar left uncoupled): u = J0(k r) sin(pi x),
//     k = 3.117, K^2 = 19.5853.
// Each flow as the flow, as a perturbation field of azimuthal number 0 and as mode 0 of
// an SE/Fourier run over the azimuth.
// The rate over 0.1 <= t <= 0.2 comes out within 2.2e-6 (relative) at dt 0.001 and its error
// falls about eightfold per halving of the step (third order): the viscous solves hold the
// radial velocity at zero on such walls, where a zero radial gradient with the wall nodes
// mended after the solves converges at first order to limits below the exact ones.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using std::numbers::pi;

// How the mode is carried: as the flow, as a perturbation field of azimuthal number 0
// (`pert 0`), or as mode 0 of an SE/Fourier run over the azimuth (`fourier -k 3`).
enum class Kind { flow, perturbation, fourier };

struct SlipCase {
  const char* name;
  const char* dir;
  double k;          // radial wavenumber
  const char* init;  // the mode, when the case's own start is another flow
  Kind kind;
};

constexpr const char* kCylinderMode =
    "gvar_init_field '1e-6*besj0(3.117*y)*sin(3.141592653589793*x)' "
    "'-1e-6*(3.141592653589793/3.117)*besj1(3.117*y)*cos(3.141592653589793*x)' 0.0 0.0";

const SlipCase kCasesTable[] = {
    {"annulus", "slip_annulus", 3.196578380810635, nullptr, Kind::flow},
    {"cylinder", "rayleigh_benard_axi", 3.117, kCylinderMode, Kind::flow},
    {"annulus_perturbation", "slip_annulus", 3.196578380810635, nullptr, Kind::perturbation},
    {"cylinder_perturbation", "rayleigh_benard_axi", 3.117, kCylinderMode, Kind::perturbation},
    {"annulus_fourier", "slip_annulus", 3.196578380810635, nullptr, Kind::fourier},
    {"cylinder_fourier", "rayleigh_benard_axi", 3.117, kCylinderMode, Kind::fourier},
};

// ln(L2(0.1) / L2(0.2)) / 0.2 of a run of step dt: the mode's decay rate nu K^2 (nu = 1).
// A perturbation field starts from the mode saved by a run of the case and steps about the
// flow at rest, frozen.
double decay_rate(const SlipCase& c, double dt) {
  FlowRun r(c.dir);
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  if (c.init) r.set_cfg("gvar_init_field", c.init);
  std::string start = "axi\ninit\n", l2 = "l2\n";
  if (c.kind == Kind::fourier) start = "axi\nfourier -k 3\ninit\n";
  if (c.kind == Kind::perturbation) {
    const std::string saved = r.run("init\nsave -f start.dat\n");
    EXPECT_EQ(r.status(), 0) << saved;
    r.set_cfg("gvar_init_field", "gvar_init_field 0.0 0.0 0.0 0.0");
    start = "axi\npert 0\nfreeze\ninit\nload -k 1 -f start.dat\n";
    l2 = "l2 -k 1\n";
  }
  const int steps = int(std::lround(0.1 / dt));
  std::ostringstream cmd;
  cmd << start << "step " << steps << "\n" << l2 << "step " << steps << "\n" << l2;
  const std::string out = r.run(cmd.str());
  EXPECT_EQ(r.status(), 0) << out;
  const std::vector<std::vector<double>> rows = r.rows("l2norm.dat");
  EXPECT_EQ(rows.size(), 2u) << out;
  if (rows.size() != 2u || rows[0].size() != 2u || rows[1].size() != 2u) return 0.0;
  EXPECT_NEAR(rows[0][0], 0.1, 1e-12);
  EXPECT_NEAR(rows[1][0], 0.2, 1e-12);
  return std::log(rows[0][1] / rows[1][1]) / 0.2;
}

class AxisymmetricSlipWalls : public testing::TestWithParam<SlipCase> {};

TEST_P(AxisymmetricSlipWalls, ExactModeDecaysAtItsRate) {
  const SlipCase& c = GetParam();
  const double exact = pi * pi + c.k * c.k;
  const double e1 = decay_rate(c, 0.002) - exact, e2 = decay_rate(c, 0.001) - exact;
  EXPECT_LT(std::fabs(e2) / exact, 1e-5) << e2 + exact << " against " << exact;
  EXPECT_GT(e1 / e2, 6.0) << e1 << " " << e2;
  EXPECT_LT(e1 / e2, 10.0) << e1 << " " << e2;
}

INSTANTIATE_TEST_SUITE_P(Walls, AxisymmetricSlipWalls, testing::ValuesIn(kCasesTable),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
