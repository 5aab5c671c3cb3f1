// SPDX-License-Identifier: GPL-2.0-or-later
// Figures of a few small analyses, each held with the operator version it was made at: a
// figure that moves while kDiscreteOperatorVersion stays would let an Arnoldi restart
// record of the older program be resumed as the newer one's answer. Together the cases
// take the base flow's and the perturbation's start and warm steps, open sides (the
// traction at an outlet), the axis, walls and periodic ends, and the adjoint step.
#include "core/operator_version.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// The first eigenvalue of the table an analysis wrote (0 when it wrote none).
std::complex<double> first_eigenvalue(FlowRun& r, const std::string& console,
                                      const std::string& table) {
  const std::string out = r.run(console);
  EXPECT_EQ(r.status(), 0) << out;
  const auto ev = dorun::testing::eigenvalue_table(r, table);
  EXPECT_FALSE(ev.empty()) << out;
  return ev.empty() ? 0.0 : ev[0];
}

// The last value of a one-row-per-call file of t and a value.
double last_value(const FlowRun& r, const std::string& file) {
  const auto rows = r.rows(file);
  EXPECT_FALSE(rows.empty()) << file;
  return rows.empty() || rows.back().size() < 2 ? 0.0 : rows.back()[1];
}

// Optimal growth G(1) at wavenumber 0 about Hagen-Poiseuille flow (Re 10, frozen) in the
// axisymmetric pipe with an outlet (tests/cases/pipe_outlet), dt 0.01: the forward and the
// adjoint perturbation steps, their start, the axis and the outlet's traction.
double pipe_growth() {
  FlowRun r("pipe_outlet");
  r.set_cfg("gvar_init_field", "gvar_init_field '2*(1-y^2)' 0.0");
  return first_eigenvalue(r, "axi\nfreeze\npert 0\ninit\ntg -nev 1 -ncv 8 -Nsteps 100 -tol -10\n",
                          "tg_field01_eigenvalues.dat")
      .real();
}

// |mu| over 100 steps of wavenumber 1 about the frozen channel flow 4 y (1 - y), Re 10, in
// `case_name`: with an outlet (channel_outlet, dt 0.01) or periodic ends (stokes_channel,
// dt 0.005).
double channel_multiplier(const std::string& case_name) {
  FlowRun r(case_name);
  if (case_name == "stokes_channel")
    r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field '4*y*(1-y)' 0.0");
  return std::abs(first_eigenvalue(r,
                                   "pert 1\ninit\nfreeze\nlsa -nev 1 -ncv 8 -tol -11 -Nsteps 100\n",
                                   "lsa_field01_eigenvalues.dat"));
}

// The axisymmetric pipe's flow started from rest, after 20 steps of dt 0.01: its energy
// (`l2`) and the integral of its pressure, through the base flow's start and its outlet.
double pipe_start(const std::string& measure) {
  FlowRun r("pipe_outlet");
  const std::string out = r.run("axi\ninit\nstep 20\n" + measure + " -f m.dat\n");
  EXPECT_EQ(r.status(), 0) << out;
  return last_value(r, "m.dat");
}

struct HeldFigure {
  const char* name;
  int version;  // kDiscreteOperatorVersion when `value` was made
  double value;
  double (*compute)();
};

void PrintTo(const HeldFigure& c, std::ostream* os) {
  *os << c.name;
}

// Different compilers, optimisation levels and thread counts give these figures to a few
// units of the last digit printed; a change of the steps moves them by far more.
constexpr double kRelativeTolerance = 1e-10;

class OperatorVersion : public ::testing::TestWithParam<HeldFigure> {};

TEST_P(OperatorVersion, FigureMovesOnlyWithTheVersion) {
  const HeldFigure& c = GetParam();
  const double now = c.compute();
  std::ostringstream figure;
  figure << std::setprecision(17) << now;
  ASSERT_EQ(c.version, dorun::kDiscreteOperatorVersion)
      << c.name << " was recorded at operator version " << c.version << ", the program is at "
      << dorun::kDiscreteOperatorVersion << ": record its figure now (" << figure.str()
      << ") with the version";
  EXPECT_NEAR(now, c.value, kRelativeTolerance * std::abs(c.value))
      << c.name << " moved to " << figure.str() << " while kDiscreteOperatorVersion stayed "
      << c.version << ": raise kDiscreteOperatorVersion (src/core/operator_version.hpp) "
      << "and record the new figures with it";
}

INSTANTIATE_TEST_SUITE_P(
    Figures, OperatorVersion,
    ::testing::Values(HeldFigure{"pipe_outlet_tg_growth", 18, 7.854748674842771e-4, pipe_growth},
                      HeldFigure{"channel_outlet_lsa_multiplier", 18, 0.10401452591527488,
                                 [] { return channel_multiplier("channel_outlet"); }},
                      HeldFigure{"stokes_channel_lsa_multiplier", 18, 0.5807236792574425,
                                 [] { return channel_multiplier("stokes_channel"); }},
                      HeldFigure{"pipe_outlet_start_energy", 18, 7.6627012205303604,
                                 [] { return pipe_start("l2"); }},
                      HeldFigure{"pipe_outlet_start_pressure", 18, 6.8875697096785853,
                                 [] { return pipe_start("int -u p"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
