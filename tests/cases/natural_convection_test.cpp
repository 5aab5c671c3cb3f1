// SPDX-License-Identifier: GPL-2.0-or-later
// Natural convection in a differentially heated square cavity (de Vahl Davis, Int. J.
// Numer. Meth. Fluids 3, 1983): one wall hot (T = 1/2), the opposite one cold (-1/2), the
// other two insulated, Pr = 0.71, buoyancy Ra Pr T along the walls that are heated. In
// units of the side and the thermal diffusion time: rkv = 1/Pr, scalar diffusivity 1,
// `bouss` coefficient Ra Pr. The steady mean Nusselt number (the heat crossing the hot
// wall) is 1.118 at Ra 10^3 and 2.243 at Ra 10^4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/owner_views.hpp"
#include "output/flow_rates.hpp"
#include "run/step_driver.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

struct CavityCase {
  const char* name;
  double ra, nusselt;
  double dt;
};

class NaturalConvection : public SessionTest, public ::testing::WithParamInterface<CavityCase> {};

TEST_P(NaturalConvection, MeanNusseltNumberIsDeVahlDavis) {
  const CavityCase& c = GetParam();
  const double pr = 0.71;
  // Boundaries: 1 bottom (hot), 2 right, 3 top (cold), 4 left. Buoyancy acts along x.
  ASSERT_EQ(std::system("'" DORUN_SOURCE_DIR "/scripts/make_box_mesh' 5 5 --grade 1.0 > box.msh"),
            0);
  std::ostringstream cfg;
  cfg.precision(17);
  cfg << "mesh_file box.msh\ngvar_n 8\ngvar_rkv " << 1.0 / pr << "\ngvar_dt " << c.dt
      << "\ngvar_scalar_diff 1.0\n";
  for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " vel 1 0.0 0.0\n";
  cfg << "btag 1 s 1 0.5\nbtag 3 s 1 -0.5\nbtag 2 s 2 0.0\nbtag 4 s 2 0.0\n"
         "gvar_init_field 0.0 0.0 0.0 0.0\ngvar_init_scalar_field '0.5-y'\n";
  std::ostringstream log;
  testing::internal::CaptureStdout();
  read_cfg(cfg.str());
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << "init\nbouss 1 " << c.ra * pr << "\n";
  const std::string out = session(cmd.str());
  ASSERT_TRUE(run_.state.bouss_active) << out;
  double nu = 0.0, cold = 0.0, previous = -1.0;
  for (int chunk = 0; chunk < 40 && std::fabs(nu - previous) > 1e-6 * nu; ++chunk) {
    time_step_2d(run_, 200, true, log);
    previous = nu;
    const ScalarFluxes f = scalar_fluxes_2d(run_.state, mesh_ops_of(run_), fields_read_of(run_));
    nu = f.flux[0];
    cold = f.flux[2];
  }
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(nu, c.nusselt, 0.01 * c.nusselt) << "t = " << run_.state.t;
  // In the steady state the heat entering at the hot wall leaves at the cold one.
  EXPECT_NEAR(cold, -nu, 1e-5 * nu);
}

INSTANTIATE_TEST_SUITE_P(DeVahlDavis, NaturalConvection,
                         ::testing::Values(CavityCase{"ra1e3", 1e3, 1.118, 2e-3},
                                           CavityCase{"ra1e4", 1e4, 2.243, 1e-3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorun
