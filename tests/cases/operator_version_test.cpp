// SPDX-License-Identifier: GPL-2.0-or-later
// Figures of a few small analyses and runs, each held with the operator version it was
// made at: a figure that moves while kDiscreteOperatorVersion stays would let an Arnoldi
// restart record of the older program be resumed as the newer one's answer. Together the
// rows take the base flow's and the perturbation's start and warm steps, open sides (the
// traction at an outlet), the axis, walls, periodic ends, a symmetry side, the scalar and
// its buoyancy, an SE/Fourier mode, hexahedra and the adjoint step.
//
// The figures are held in tests/cases/operator_version_figures.txt, one row a line (name,
// version, value), and made by the rows themselves: every row prints its figure as
// "[ figure   ] name version value". scripts/operator_version_figures runs them under the
// thread counts (and builds) given, prints how far apart they fall, and with --record
// writes the file from the first.
#include "core/operator_version.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// The environment of every run: one thread unless DORUN_FIGURES_ENV gives other settings
// (scripts/operator_version_figures measures the figures at other thread counts so).
std::string run_env() {
  const char* env = std::getenv("DORUN_FIGURES_ENV");
  return env != nullptr && *env != '\0' ? env : "OMP_NUM_THREADS=1";
}

std::string run_case(FlowRun& r, const std::string& console) {
  const std::string out = r.run(console, run_env());
  EXPECT_EQ(r.status(), 0) << out;
  return out;
}

// The first eigenvalue of the table an analysis wrote (0 when it wrote none).
std::complex<double> first_eigenvalue(FlowRun& r, const std::string& console,
                                      const std::string& table) {
  const std::string out = run_case(r, console);
  const auto ev = dorun::testing::eigenvalue_table(r, table);
  EXPECT_FALSE(ev.empty()) << out;
  return ev.empty() ? 0.0 : ev[0];
}

// The last value of a one-row-per-call file of t and a value, written by `measure -f m.dat`
// after `console`.
double measured(FlowRun& r, const std::string& console, const std::string& measure) {
  run_case(r, console + measure + " -f m.dat\n");
  const auto rows = r.rows("m.dat");
  EXPECT_FALSE(rows.empty());
  return rows.empty() || rows.back().size() < 2 ? 0.0 : rows.back()[1];
}

// Optimal growth G(1) at wavenumber 0 about Hagen-Poiseuille flow (Re 10, frozen) in the
// axisymmetric pipe with an outlet (tests/cases/pipe_outlet), dt 0.01: the forward and the
// adjoint perturbation steps, their start, the axis and the outlet's traction.
double pipe_growth() {
  FlowRun r("pipe_outlet");
  r.set_cfg("gvar_init_field", "gvar_init_field '2*(1-y^2)' 0.0");
  return first_eigenvalue(r, "axi\nfreeze\npert 0\ninit\ntg -nev 1 -ncv 8 -Nsteps 100 -tol -14\n",
                          "tg_field01_eigenvalues.dat")
      .real();
}

// |mu| of the leading mode of wavenumber 1 over 100 steps, about the frozen base flow.
double wavenumber_one_multiplier(FlowRun& r) {
  return std::abs(first_eigenvalue(r,
                                   "pert 1\ninit\nfreeze\nlsa -nev 1 -ncv 8 -tol -14 -Nsteps 100\n",
                                   "lsa_field01_eigenvalues.dat"));
}

// |mu| over 100 steps of wavenumber 1 about the frozen channel flow 4 y (1 - y), Re 10, in
// `case_name`: with an outlet (channel_outlet, dt 0.01) or periodic ends (stokes_channel,
// dt 0.005).
double channel_multiplier(const std::string& case_name) {
  FlowRun r(case_name);
  if (case_name == "stokes_channel")
    r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field '4*y*(1-y)' 0.0");
  return wavenumber_one_multiplier(r);
}

// The same analysis in the periodic channel of half the width: a wall at y = 0 and a
// symmetry side at y = 1 (the perturbation step's symmetry correction), about the frozen
// flow y (2 - y).
double half_channel_multiplier() {
  FlowRun r("stokes_channel");
  r.set_cfg("btag 3 vel", "btag 3 vel 5");
  r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field 'y*(2-y)' 0.0");
  return wavenumber_one_multiplier(r);
}

// The leading decaying multiplier over 100 steps of dt 0.01 of wavenumber 1 about the frozen
// flow y (1.25 - y), Re 10, in the box of walls x = 0, x = 1, y = 0 under the oblique
// symmetry side from (0, 1) to (1, 1.25): the symmetry correction of the perturbation
// step, which a side along y = const leaves to the held solves.
double slanted_box_multiplier() {
  FlowRun r("stokes_channel");
  std::ofstream(r.dir() / "slant.msh") << "9\n0 0 1\n0.5 0 2\n1 0 3\n0 0.5 4\n0.5 0.5625 5\n"
                                          "1 0.625 6\n0 1 7\n0.5 1.125 8\n1 1.25 9\n4\n"
                                          "1 1 2 5 4 1 0 0 4 1\n2 2 3 6 5 1 2 0 0 1\n"
                                          "3 4 5 8 7 0 0 3 4 1\n4 5 6 9 8 0 2 3 0 1\n";
  std::ofstream(r.dir() / "dorun.cfg")
      << "mesh_file slant.msh\ngvar_n 8\ngvar_rkv 10\ngvar_dt 0.01\nbtag 1 vel 1 0.0 0.0\n"
         "btag 2 vel 1 0.0 0.0\nbtag 4 vel 1 0.0 0.0\nbtag 3 vel 5\n"
         "gvar_init_field 'y*(1.25-y)' 0.0 0.0 0.0\n";
  return wavenumber_one_multiplier(r);
}

// The leading multiplier over tau 0.1 between rigid plates at Ra 1700, k 3.117
// (tests/cases/rayleigh_benard): the perturbation scalar, its buoyancy and diffusion, and
// symmetry sides without a normal flow.
double convection_multiplier() {
  FlowRun r("rayleigh_benard");
  return first_eigenvalue(r,
                          "pert 3.117\nfreeze\ninit\nbouss -1 1700\n"
                          "lsa -nev 1 -ncv 8 -tol -14 -Nsteps 100\n",
                          "lsa_field01_eigenvalues.dat")
      .real();
}

// The axisymmetric pipe's flow started from rest, after 20 steps of dt 0.01: its energy
// (`l2`) and the integral of its pressure, through the base flow's start and its outlet.
double pipe_start(const std::string& measure) {
  FlowRun r("pipe_outlet");
  return measured(r, "axi\ninit\nstep 20\n", measure);
}

// Its pressure at the outlet's node (2, 0.5) after those steps: there the pressure substep
// holds nu q, the open side's traction term, itself.
double pipe_outlet_pressure() {
  FlowRun r("pipe_outlet");
  run_case(r, "axi\ninit\nstep 20\nsample -f s.dat -x 2 0.5\n");
  const auto rows = r.rows("s.dat");  // t, x, y, u, v, four derivatives, strain rate, p
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? 0.0 : rows.back().back();
}

// The energy of the SE/Fourier box (tests/cases/fourier_box, three modes, walls of given
// velocity) after 20 steps: every mode's step and its wavenumber's terms.
double fourier_energy() {
  FlowRun r("fourier_box");
  return measured(r, "fourier -k 3\ninit\nstep 20\n", "l2");
}

// The energy of the Beltrami flow on eight hexahedra (tests/cases/beltrami3d) after 20
// steps: the 3D step from its start.
double beltrami_energy() {
  FlowRun r("beltrami3d");
  return measured(r, "init\nstep 20\n", "l2");
}

// The held figures: name -> (version, value), from tests/cases/operator_version_figures.txt.
std::map<std::string, std::pair<int, double>> held_figures() {
  std::ifstream in(std::string(DORUN_SOURCE_DIR) + "/tests/cases/operator_version_figures.txt");
  std::map<std::string, std::pair<int, double>> held;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string name;
    int version = 0;
    double value = 0.0;
    if (row >> name >> version >> value) held[name] = {version, value};
  }
  return held;
}

struct FigureRow {
  const char* name;
  double (*compute)();
};

void PrintTo(const FigureRow& c, std::ostream* os) {
  *os << c.name;
}

// Builds (gcc and clang, Release) and thread settings (1 to 8 threads, nested lists, a
// dynamic team) give the runs' figures bit for bit and the analyses', converged to a
// residual of 1e-14 from their random starts, to 8e-15 of their size
// (scripts/operator_version_figures). A change of 1e-9 of one coefficient the row's steps
// take moves each row by 7e-12 or more of its size: the open side's traction term (the
// outlet rows but the pipe's energy and pressure integral), the viscosity (all but the
// SE/Fourier box), the scalar's diffusivity, the symmetry side's normal, the modes'
// wavenumbers (one row each).
constexpr double kRelativeTolerance = 1e-12;

class OperatorVersion : public ::testing::TestWithParam<FigureRow> {};

TEST_P(OperatorVersion, FigureMovesOnlyWithTheVersion) {
  const FigureRow& c = GetParam();
  const double now = c.compute();
  std::ostringstream figure;
  figure << std::setprecision(17) << now;
  std::cout << "[ figure   ] " << c.name << ' ' << dorun::kDiscreteOperatorVersion << ' '
            << figure.str() << std::endl;
  const auto held = held_figures();
  const auto it = held.find(c.name);
  ASSERT_NE(it, held.end()) << c.name << " is not in tests/cases/operator_version_figures.txt: "
                            << "record it (" << figure.str() << ") with the version";
  const auto [version, value] = it->second;
  ASSERT_EQ(version, dorun::kDiscreteOperatorVersion)
      << c.name << " was recorded at operator version " << version << ", the program is at "
      << dorun::kDiscreteOperatorVersion << ": record its figure now (" << figure.str()
      << ") with the version (scripts/operator_version_figures --record)";
  EXPECT_NEAR(now, value, kRelativeTolerance * std::abs(value))
      << c.name << " moved to " << figure.str() << " while kDiscreteOperatorVersion stayed "
      << version << ": raise kDiscreteOperatorVersion (src/core/operator_version.hpp) "
      << "and record the new figures with it (scripts/operator_version_figures --record)";
}

INSTANTIATE_TEST_SUITE_P(
    Figures, OperatorVersion,
    ::testing::Values(FigureRow{"pipe_outlet_tg_growth", pipe_growth},
                      FigureRow{"channel_outlet_lsa_multiplier",
                                [] { return channel_multiplier("channel_outlet"); }},
                      FigureRow{"stokes_channel_lsa_multiplier",
                                [] { return channel_multiplier("stokes_channel"); }},
                      FigureRow{"half_channel_lsa_multiplier", half_channel_multiplier},
                      FigureRow{"slanted_box_lsa_multiplier", slanted_box_multiplier},
                      FigureRow{"rayleigh_benard_lsa_multiplier", convection_multiplier},
                      FigureRow{"pipe_outlet_start_energy", [] { return pipe_start("l2"); }},
                      FigureRow{"pipe_outlet_start_pressure",
                                [] { return pipe_start("int -u p"); }},
                      FigureRow{"pipe_outlet_start_outlet_pressure", pipe_outlet_pressure},
                      FigureRow{"fourier_box_energy", fourier_energy},
                      FigureRow{"beltrami3d_energy", beltrami_energy}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
