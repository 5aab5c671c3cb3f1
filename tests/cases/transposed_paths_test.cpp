// SPDX-License-Identifier: GPL-2.0-or-later
// Runs whose adjoint integration the transposed step covers, its stages carrying their own
// transposes (the adjoint equations stepped backwards are adjoint to O(DT) only): `tg`
// says it integrates the exact transpose, and its optimal, stepped forward over tau,
// realises its growth G to 1e-10.
#include <gtest/gtest.h>

#include <complex>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/interpreter.hpp"
#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "cases/relaxing_snapshots.hpp"
#include "config/get_cfg_info.hpp"
#include "run/run.hpp"
#include "scratch_dir.hpp"
#include "stability/arnoldi_vectors.hpp"

namespace {

using dorun::testing::FlowRun;

struct Path {
  const char* name;
  const char* dir;  // the case's directory (under tests/cases, or examples/)
  bool example;
  std::string setup;   // commands before `tg`
  const char* energy;  // the integrand of the energy ("": the whole energy, in process)
  int steps;
  std::vector<std::pair<std::string, std::string>> cfg = {};  // lines replaced (key, line)
  std::string prepare = "";  // commands run once before (snapshots of a reconstruction)
  std::vector<std::pair<std::string, std::string>> cfg_after = {};  // lines replaced after
};

// The box's scalar configured again, relaxing.
std::vector<std::pair<std::string, std::string>> with_relaxing_scalar() {
  std::vector<std::pair<std::string, std::string>> v = dorun::testing::scalar_lines(true);
  v.push_back(dorun::testing::kRelaxingScalar);
  return v;
}

class TransposedPath : public dorun::ScratchDirTest, public ::testing::WithParamInterface<Path> {
 protected:
  // The ratio of the energies, in the inner product `tg` maximises (both component sets
  // and the scalar's two parts, where `int` reads the first set only), of the optimal of
  // the run in `from` stepped over `steps` steps and as loaded: in process, in the scratch
  // directory, from the run's files.
  double energy_ratio(const std::filesystem::path& from, const std::string& setup, int steps) {
    namespace fs = std::filesystem;
    for (const auto& f : fs::directory_iterator(from))
      if (f.is_regular_file()) fs::copy_file(f.path(), f.path().filename());
    dorun::Run run;
    std::ostringstream log;
    std::istringstream none;
    run.input.set_output(log);
    dorun::get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input,
                        run.flow, none);
    const auto commands = [&](const std::string& text) {
      std::istringstream console(text);
      dorun::Interpreter ip(run, console, log);
      ip.read_commands();
    };
    commands(setup + "load -k 1 -f tg_field01_save_eig0001.dat\n");
    const dorun::ArnoldiBlocks blocks = dorun::arnoldi_blocks(run.mesh, run.state);
    const std::vector<double> mass =
        dorun::arnoldi_vector_mass(run.mesh, run.ops, run.state.axisymmetric, blocks);
    const auto energy = [&] {
      const std::vector<double> x = dorun::gather_arnoldi_vector(run.pert, run.mesh, blocks, 1);
      double e = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i) e += mass[i] * x[i] * x[i];
      return e;
    };
    const double e0 = energy();
    commands("step " + std::to_string(steps) + "\n");
    EXPECT_EQ(run.pert.steps_taken[0], steps) << log.str();
    return energy() / e0;
  }
};

TEST_P(TransposedPath, OptimalRealisesItsGrowth) {
  const Path& p = GetParam();
  FlowRun run(p.example ? dorun::testing::kExamples : dorun::testing::kCases, p.dir);
  for (const auto& [key, line] : p.cfg) run.set_cfg(key, line);
  if (!p.prepare.empty()) {
    const std::string made = run.run(p.prepare);
    ASSERT_EQ(run.status(), 0) << made;
  }
  for (const auto& [key, line] : p.cfg_after) run.set_cfg(key, line);
  const std::string n = std::to_string(p.steps);
  const std::string out =
      run.run(std::string(p.setup) + "tg -nev 1 -ncv 8 -Nsteps " + n + " -tol -12\n");
  ASSERT_EQ(run.status(), 0) << out;
  EXPECT_NE(out.find("Adjoint integration = the exact transpose of the forward steps"),
            std::string::npos)
      << out;
  const auto g = dorun::testing::eigenvalue_table(run, "tg_field01_eigenvalues.dat");
  ASSERT_FALSE(g.empty()) << out;
  if (*p.energy == '\0') {
    const double ratio = energy_ratio(run.dir(), p.setup, p.steps);
    EXPECT_NEAR(ratio / g[0].real(), 1.0, 1e-10) << g[0] << " " << ratio;
    return;
  }
  const std::string energy = std::string("int -k 1 -u '") + p.energy + "' -f e.dat\n";
  const std::string stepped =
      run.run(std::string(p.setup) + "load -k 1 -f tg_field01_save_eig0001.dat\n" + energy +
              "step " + n + "\n" + energy);
  ASSERT_EQ(run.status(), 0) << stepped;
  const auto e = run.rows("e.dat");
  ASSERT_EQ(e.size(), 2u) << stepped;
  EXPECT_NEAR(e[1][1] / e[0][1] / g[0].real(), 1.0, 1e-10) << g[0] << " " << e[1][1] / e[0][1];
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TransposedPath,
    ::testing::Values(
        // Plane Poiseuille flow at Re 1000 with the swirl velocity on (both component sets of
        // the field, beta 2.04), over 40 steps of 0.04.
        Path{"SwirlInAPlanarRun", "transient_growth", true, "wvel\npert 2.04\ninit\nfreeze\n",
             "u^2+v^2+w^2", 40},
        // The Rayleigh-Benard cylinder (AXI, Ra 600, wavenumber 0) with its scalar stepped at
        // second order, the velocity at third, over 50 steps of 0.001.
        Path{"AxisymmetricScalarOfAnotherOrder", "rayleigh_benard_axi", false,
             "order -v 3 -s 2\naxi\npert 0\nfreeze\ninit\nbouss -1 600\n", "u^2+v^2+w^2+s^2", 50},
        // A scalar with swirl: the free-slip Rayleigh-Benard box (Ra 600, wavenumber 3.117)
        // frozen about the conduction profile with an out-of-plane flow W = 4 x (1 - x), which
        // couples the scalar's parts by i k W s' and the velocity's sets by i k W u', over 50
        // steps of 0.001; and the cylinder (AXI, wavenumber 1) in solid-body swirl W = r,
        // the scalar at second order.
        Path{"ScalarWithSwirl",
             "rayleigh_benard",
             false,
             "wvel\npert 3.117\nfreeze\ninit\nbouss -1 600\n",
             "",
             50,
             {{"btag 2 vel", "btag 2 vel 5"},
              {"btag 4 vel", "btag 4 vel 5"},
              {"gvar_init_field", "gvar_init_field 0.0 0.0 '4*x*(1-x)' 0.0"}}},
        Path{"AxisymmetricScalarWithSwirl",
             "rayleigh_benard_axi",
             false,
             "order -v 3 -s 2\naxi\nwvel\npert 1\nfreeze\ninit\nbouss -1 600\n",
             "",
             50,
             {{"gvar_init_field", "gvar_init_field 0.0 0.0 'y' 0.0"}}},
        // The cylinder (AXI, wavenumber 1) with its scalar relaxing from x + 0.5 sin(pi x)
        // at Ra 600, rebuilt from eight snapshots 5 steps apart, over 20 steps of 0.001.
        Path{"AxisymmetricScalarOfAReconstructedFlow",
             "rayleigh_benard_axi",
             false,
             "axi\npert 1\ninit\n" + dorun::testing::kRelaxingReconload,
             "u^2+v^2+w^2+s^2",
             20,
             {dorun::testing::kRelaxingScalar},
             "axi\n" + dorun::testing::relaxing_snapshots()},
        // The box's flow rebuilt from snapshots made before its scalar was configured (at
        // rest, four 2 steps apart), the relaxing base scalar stepped with the perturbations,
        // over 20 steps: the transposed steps read it as the forward steps read it.
        Path{"BaseScalarSteppedAboutAReconstructedFlow", "rayleigh_benard", false,
             "pert 3.117\ninit\nreconload -f snaps.dat -t 0.006\nbouss -1 600\n", "u^2+v^2+w^2+s^2",
             20, dorun::testing::scalar_lines(false),
             "init\n" + dorun::testing::store_snapshots(4, 2), with_relaxing_scalar()},
        // The same with the velocity at second order, the scalar at third: the base scalar,
        // starting from one level, takes the third-order start, and the perturbations with it.
        Path{"BaseScalarOfAnotherOrderSteppedAboutAReconstructedFlow", "rayleigh_benard", false,
             "order -v 2 -s 3\npert 3.117\ninit\nreconload -f snaps.dat -t 0.006\n"
             "bouss -1 600\n",
             "u^2+v^2+w^2+s^2", 20, dorun::testing::scalar_lines(false),
             "init\n" + dorun::testing::store_snapshots(4, 2), with_relaxing_scalar()},
        // The rigid Rayleigh-Benard box at Ra 600 relaxing from S = x + 0.5 sin(pi x), rebuilt
        // from eight snapshots 5 steps apart (velocity and scalar), with a `rotate` frame,
        // which acts on the perturbations of a frozen flow only, over 20 steps of 0.001.
        Path{"ReconstructedFlowInTheRotateFrame",
             "rayleigh_benard",
             false,
             "pert 3.117\ninit\nrotate 0.5 0.25 3\n" + dorun::testing::kRelaxingReconload,
             "u^2+v^2+w^2+s^2",
             20,
             {dorun::testing::kRelaxingScalar},
             dorun::testing::relaxing_snapshots()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
