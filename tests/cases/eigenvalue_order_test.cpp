// SPDX-License-Identifier: GPL-2.0-or-later
// The order of a driver's converged modes and what its table leaves out: row 1 and the first
// eigenvector are the leading mode, whatever the random start, and values at the rounding of
// the leading one are no modes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// The Taylor vortex between cylinders at 6 nodes per side (tests/cases/taylor_couette at
// wavenumber 0): each mode comes in copies (two component sets, two phases along the
// periodic axis) whose multipliers differ in the sixth digit (1.0147268 and 1.0147244), and
// the extraction gave them in an order that followed the random start (in three runs two
// put 1.0147244 in row 1 or 2 above a 1.0147268). The table and the console now list them by
// magnitude, and each eigenvector file holds its row's mode: stepped over the interval, its
// energy grows by the square of that row's multiplier.
TEST(EigenvalueOrder, ModesAreListedLargestFirstWithTheirVectors) {
  for (int run = 0; run < 2; ++run) {
    FlowRun r("taylor_couette");
    r.set_cfg("gvar_n", "gvar_n 6");
    const std::string setup = "axi\nwvel\npert 0\ninit\nfreeze\n";
    const std::string out = r.run(setup + "lsa -nev 4 -ncv 16 -Nsteps 50 -tol -10\n");
    ASSERT_EQ(r.status(), 0) << out;
    const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
    ASSERT_EQ(ev.size(), 4u) << out;
    for (std::size_t j = 1; j < ev.size(); ++j)
      EXPECT_GE(std::abs(ev[j - 1]), std::abs(ev[j])) << "run " << run << " row " << j + 1;
    EXPECT_NEAR(std::abs(ev[0]), 1.0147268, 1e-6);
    EXPECT_NEAR(std::abs(ev.back()), 1.0147244, 1e-6);
    for (const auto& [eig, row] : {std::pair{"0001", 0}, std::pair{"0004", 3}}) {
      const std::string energy = "int -k 1 -u 'u^2+v^2+w^2' -f e" + std::string(eig) + ".dat\n";
      const std::string stepped = r.run(setup + "load -k 1 -f lsa_field01_save_eig" + eig +
                                        ".dat\n" + energy + "step 50\n" + energy);
      ASSERT_EQ(r.status(), 0) << stepped;
      const auto e = r.rows("e" + std::string(eig) + ".dat");
      ASSERT_EQ(e.size(), 2u) << stepped;
      EXPECT_NEAR(std::sqrt(e[1][1] / e[0][1]), ev[std::size_t(row)].real(), 2e-7) << eig;
    }
  }
}

// The closed box of tests/cases/rayleigh_benard with its scalar at rest, wavenumber 0, over
// tau 1: the largest growth is e^(-2 pi^2) (the slowest mode of velocity and scalar); the
// other values converged (two or three, as the random start falls), 1e-25 to 3e-25, are the
// rounding of the integration of that mode (they were tabled as modes). They are left out, with a
// line naming them.
TEST(EigenvalueOrder, ValuesAtTheRoundOffOfTheLeadingOneAreLeftOut) {
  FlowRun r("rayleigh_benard");
  const std::string out = r.run("pert 0\nfreeze\ninit\ntg -nev 3 -ncv 10 -Nsteps 1000\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto g = dorun::testing::eigenvalue_table(r, "tg_field01_eigenvalues.dat");
  ASSERT_EQ(g.size(), 1u) << out;
  const double slowest = std::exp(-2 * std::numbers::pi * std::numbers::pi);
  EXPECT_NEAR(g[0].real(), slowest, 2e-5 * slowest);  // 1.3e-5 measured: the mesh
  EXPECT_NE(out.find(" converged eigenvalues of perturbation field 1 lie at the round-off "
                     "of the leading one\n       (below 1e-13 of its modulus), no mode of the "
                     "flow, and are left out:\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "tg_field01_save_eig0002.dat"));
}

}  // namespace
