// SPDX-License-Identifier: GPL-2.0-or-later
// Steady conduction across an annulus R1 < r < R2 with the inner wall at T1 and the outer
// at T2: T = T1 + (T2 - T1) ln(r / R1) / ln(R2 / R1), and the heat leaving through the
// inner wall is Q = 2 pi k (T1 - T2) / ln(R2 / R1) per unit length. The run is started
// from the configuration and initialised as usual; the conduction field is then set
// directly on the scalar unknowns, and the scalar flux through each wall (the bare
// integral of dT/dn, times k, as the `flux` command writes it) is compared with Q. The
// flux through the outer wall is -Q: what enters through one wall leaves through the other.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "config/get_cfg_info.hpp"
#include "core/owner_views.hpp"
#include "output/flow_rates.hpp"
#include "run/init_driver.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

constexpr double kR1 = 1.0, kR2 = 2.0, kT1 = 1.0, kT2 = 0.25, kDiff = 0.5;

class AnnulusConduction : public ScratchDirTest {
 protected:
  // Starts and initialises the Couette annulus case with n nodes per element side and
  // fixed wall temperatures, then sets the conduction field on the scalar unknowns.
  std::unique_ptr<dorun::Run> start(int n) {
    auto run = std::make_unique<dorun::Run>();
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "couette_annulus";
    fs::copy_file(src / "annulus.msh", "annulus.msh", fs::copy_options::overwrite_existing);
    std::ifstream in(src / "dorun.cfg");
    std::ostringstream cfg;
    for (std::string line; std::getline(in, line);)
      cfg << (line.rfind("gvar_n ", 0) == 0 ? "gvar_n " + std::to_string(n) : line) << '\n';
    cfg << "btag 1 s 1 " << kT2 << "\nbtag 2 s 1 " << kT1 << "\ngvar_scalar_diff " << kDiff << '\n';
    write("dorun.cfg", cfg.str());
    std::istringstream console;
    std::ostringstream log;
    run->input.set_output(log);
    testing::internal::CaptureStdout();
    get_cfg_info(run->state, run->mesh, run->cfg, run->functions, run->usrvars, run->input,
                 run->flow, console);
    init_for_stepping(*run, log);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(run_has_scalar_field(run->state, run->mesh, fields_read_of(*run))) << log.str();
    if (!run_has_scalar_field(run->state, run->mesh, fields_read_of(*run))) return nullptr;
    const MeshData& m = run->mesh;
    std::vector<double>& s = *run->flow.s.g[3];
    for (std::int64_t i = 0; i < m.nelemental; ++i) {
      const double r = std::hypot(m.geom.local_x[i], m.geom.local_y[i]);
      s[m.global_number_s[i]] = kT1 + (kT2 - kT1) * std::log(r / kR1) / std::log(kR2 / kR1);
    }
    return run;
  }
};

const double kExactQ = 2 * std::numbers::pi * kDiff * (kT1 - kT2) / std::log(kR2 / kR1);

TEST_F(AnnulusConduction, HeatFluxThroughEachWallIsTheExactConduction) {
  struct Case {
    int n;
    double tol;
  };
  double previous_error = 1.0;
  for (const Case c : {Case{5, 5e-4}, Case{8, 5e-7}}) {
    const auto run = start(c.n);
    ASSERT_TRUE(run);
    const ScalarFluxes f = scalar_fluxes_2d(run->state, mesh_ops_of(*run), fields_read_of(*run));
    ASSERT_EQ(f.flux.size(), 2u);
    const double inner = kDiff * f.flux[1], outer = kDiff * f.flux[0];
    const double error = std::fabs(inner - kExactQ);
    EXPECT_LT(error, c.tol * kExactQ) << "n = " << c.n << ": " << inner << " vs " << kExactQ;
    EXPECT_NEAR(outer, -kExactQ, c.tol * kExactQ) << "n = " << c.n;
    // dT/dn keeps one sign on each wall, so the absolute flux is the flux's magnitude.
    EXPECT_NEAR(kDiff * f.abs_flux[1], std::fabs(inner), 1e-12 * kExactQ);
    EXPECT_LT(error, previous_error / 100) << "n = " << c.n;
    previous_error = error;
  }
}

TEST_F(AnnulusConduction, FluxTableHoldsTimeFluxesAndAbsoluteFluxes) {
  const auto run = start(8);
  ASSERT_TRUE(run);
  // Through the command, as typed at the prompt.
  run->state.initialised = run->state.fields_held = true;
  std::istringstream console("flux -f fluxes.dat\n");
  std::ostringstream out;
  run->input.set_output(out);
  Interpreter ip(*run, console, out);
  ip.read_commands();
  EXPECT_NE(out.str().find("     Using 2D scalar field for scalar flux calculation.\n"
                           "     Writing scalar fluxes to new file \"fluxes.dat\".\n"),
            std::string::npos)
      << out.str();
  std::ifstream in("fluxes.dat");
  std::string header, row;
  std::getline(in, header);
  std::getline(in, row);
  EXPECT_EQ(header, std::string(24, ' ') + "t" + std::string(13, ' ') + "flux_bndry01" +
                        std::string(13, ' ') + "flux_bndry02" + std::string(9, ' ') +
                        "abs_flux_bndry01" + std::string(9, ' ') + "abs_flux_bndry02");
  ASSERT_EQ(row.size(), 125u);
  std::istringstream values(row);
  double t, f1, f2, a1, a2;
  values >> t >> f1 >> f2 >> a1 >> a2;
  EXPECT_EQ(t, 0.0);
  EXPECT_NEAR(kDiff * f2, kExactQ, 1e-5);
  EXPECT_NEAR(a1, -f1, 1e-12);
}

}  // namespace
}  // namespace dorun
