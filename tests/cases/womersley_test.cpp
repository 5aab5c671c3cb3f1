// SPDX-License-Identifier: GPL-2.0-or-later
// Womersley inflow end to end: with velocity coefficients the flow rate entering a pipe
// through the profile imposed at its inlet is the pipe's area times the prescribed mean
// velocity at each step's time; the flow downstream settles to Womersley's exact solution;
// bad coefficient files stop the run with the boxed report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flow_run.hpp"

namespace dorun::testing {
namespace {

using cd = std::complex<double>;

std::vector<std::vector<double>> table(const FlowRun& r, const std::string& name) {
  std::vector<std::vector<double>> out;
  const auto lines = r.lines(name);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::vector<double> v;
    for (std::string item; in >> item;) v.push_back(std::strtod(item.c_str(), nullptr));
    out.push_back(v);
  }
  return out;
}

// The starting levels that init makes carry the profile as well (the first row, at t = 0):
// left at the initial field of rest, the first steps started the inflow abruptly.
TEST(WomersleyPipe, VelocityCoefficientsSetTheFlowRate) {
  FlowRun r("womersley_pipe");
  std::ofstream(r.dir() / "mean.dat") << "2\n0.8 0.3\n0.5 -0.25\n";
  const std::string out = r.run(
      "axi\nwomersley -f mean.dat -u -d 2 -w 1\ninit\nflowrate q.dat\nstep 1\n"
      "flowrate q.dat\nstep 2\nflowrate q.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto rows = table(r, "q.dat");
  ASSERT_EQ(rows.size(), 3u) << out;
  EXPECT_EQ(rows[0][0], 0.0);
  for (const auto& row : rows) {
    const double t = row[0];
    const double mean = 0.8 + (cd(0.5, -0.25) * std::exp(cd(0.0, t))).real();
    // Boundary 4, the inlet: the flow rate in equals the area pi R^2 times the mean.
    EXPECT_NEAR(-row[4], M_PI * mean, 1e-12) << t;
  }
}

// J0 of a complex argument by its power series (|z| <= 4 here, so it converges fast).
cd bessel_j0(cd z) {
  cd sum = 0.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    sum += term;
    term *= -(z * z / 4.0) / double(k * k);
  }
  return sum;
}

// A pipe driven through its inlet by the pressure-form profile, started from rest and
// left through a zero-gradient or an outlet boundary, settles to Womersley's flow: over
// the third period the axial velocity downstream and the pressure drop along the pipe
// follow the classical solution (Womersley number 4) to within 2e-6 of amplitudes about
// 1.5. The flow reverses near the wall in every period; the outlet that fed its own normal
// gradient back diverged then (and in Stokes flow at any time). Run as SE/Fourier with two
// planes, the profile is the inflow of every plane (mode 0; before, it reached no mode and
// the pipe stayed at rest).
struct DevelopedCase {
  const char* outlet;  // the outlet's velocity line of the configuration
  const char* mode;    // commands before the set-up
};

class WomersleyDeveloped : public ::testing::TestWithParam<DevelopedCase> {};

TEST_P(WomersleyDeveloped, DownstreamFlowIsWomersleys) {
  FlowRun r("womersley_pipe");
  r.set_cfg("gvar_dt", "gvar_dt 0.01");
  r.set_cfg("btag 2 vel", GetParam().outlet);
  std::ofstream(r.dir() / "g.dat") << "2\n0.25 0\n1.0 0\n";
  const int steps = 1885;  // three periods
  const std::string out =
      r.run(std::string("axi\n") + GetParam().mode +
            "womersley -f g.dat -d 2 -w 1\nmonitor a.dat 1.5 0.0\nmonitor b.dat 1.5 0.25\n"
            "monitor c.dat 1.5 0.75\nmonitor d.dat 0.5 0.25\ninit\nstep " +
            std::to_string(steps) + "\n");
  ASSERT_EQ(r.status(), 0) << out;
  const double rkv = 16.0, alpha = 4.0;
  const cd lam = std::exp(cd(0.0, 0.75 * M_PI)) * alpha;  // i^{3/2} alpha
  auto exact = [&](double rr, double t) {
    const cd harmonic = (1.0 / cd(0.0, 1.0)) * (1.0 - bessel_j0(lam * rr) / bessel_j0(lam));
    return 0.25 * rkv * (1.0 - rr * rr) / 4.0 + (harmonic * std::exp(cd(0.0, t))).real();
  };
  const auto d = table(r, "d.dat");
  ASSERT_EQ(d.size(), std::size_t(steps)) << out;
  const double t_end = d.back()[0];
  EXPECT_NEAR(t_end, 0.01 * steps, 1e-9);
  struct Point {
    const char* file;
    double r;
  };
  const std::vector<std::vector<double>> b = table(r, "b.dat");
  for (const Point& p : {Point{"a.dat", 0.0}, Point{"b.dat", 0.25}, Point{"c.dat", 0.75}}) {
    double worst = 0.0;
    for (const auto& row : table(r, p.file))
      if (row[0] > t_end - 2.0 * M_PI)
        worst = std::max(worst, std::fabs(row[1] - exact(p.r, row[0])));
    EXPECT_LT(worst, 2e-6) << p.file;
  }
  // The pressure drop over unit length is the driving gradient G(t) = 0.25 + cos t (the
  // pressure is the last column, after w in SE/Fourier runs).
  double worst = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (d[i][0] > t_end - 2.0 * M_PI)
      worst = std::max(worst, std::fabs(d[i].back() - b[i].back() - (0.25 + std::cos(d[i][0]))));
  EXPECT_LT(worst, 2e-6);
}

INSTANTIATE_TEST_SUITE_P(Outlets, WomersleyDeveloped,
                         ::testing::Values(DevelopedCase{"btag 2 vel 2 0.0 0.0", ""},
                                           DevelopedCase{"btag 2 vel 3", ""},
                                           DevelopedCase{"btag 2 vel 3", "fourier -n 2\n"}));

// A viscosity changed after `womersley` changes the Womersley number with it: with RKV
// 4 in place of 16 the inlet carries the classical profile at alpha = 2 (at alpha 4 the
// value at r = 0.5 would be near 1.13, not 0.70).
TEST(WomersleyPipe, ChangedViscosityGivesTheProfileOfTheNewWomersleyNumber) {
  FlowRun r("womersley_pipe");
  std::ofstream(r.dir() / "g.dat") << "2\n0.25 0\n1.0 0\n";
  const std::string out =
      r.run("axi\nwomersley -f g.dat -d 2 -w 1\nset rkv 4\nmonitor a.dat 0.0 0.5\ninit\nstep 5\n");
  ASSERT_EQ(r.status(), 0) << out;
  const double rkv = 4.0, rr = 0.5;
  const cd lam = std::exp(cd(0.0, 0.75 * M_PI)) * 2.0;  // i^{3/2} alpha
  const cd harmonic = (1.0 / cd(0.0, 1.0)) * (1.0 - bessel_j0(lam * rr) / bessel_j0(lam));
  const auto rows = table(r, "a.dat");
  ASSERT_EQ(rows.size(), 5u) << out;
  for (const auto& row : rows) {
    const double t = row[0];
    const double exact =
        0.25 * 0.25 * rkv * (1.0 - rr * rr) + (harmonic * std::exp(cd(0.0, t))).real();
    EXPECT_NEAR(row[1], exact, 1e-12) << t;
  }
}

TEST(WomersleyPipe, BadCoefficientFilesStopTheRun) {
  struct Case {
    const char* file;  // nullptr: no file
    const char* options;
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, "-u", "Pressure gradient data file \"womersley_pgrad_coeffs.dat\" not found."},
      {"", "", "Number of Fourier modes in pressure gradient file not given."},
      {"3\n1 0\n0.5 0.25\n", "",
       "Insufficient Fourier mode components in file (two per line "
       "required)."},
      {"2\n1 0\n0.5\n", "",
       "Insufficient Fourier mode components in file (two per line "
       "required)."},
      {"0\n", "", "At least one Fourier coefficient is required."},
      {"2\n1 0\n1 0\n", "-w 0", "The angular frequency must be nonzero with harmonics."},
      {"1\n1 0\n", "-d 0", "The diameter must be positive."},
      {"2\n1 0\n1 0\n", "-w -1", "The angular frequency and RKV must not be of opposite signs."},
  };
  for (const Case& c : cases) {
    FlowRun r("womersley_pipe");
    if (c.file) std::ofstream(r.dir() / "womersley_pgrad_coeffs.dat") << c.file;
    const std::string out = r.run(std::string("axi\ninit\nwomersley ") + c.options + "\nstep 1\n");
    EXPECT_EQ(r.status(), 1) << c.reason;
    EXPECT_NE(
        out.find(std::string("     *****\n     ***** ERROR!  Failure in Womersley profile "
                             "initialisation routine:\n     *****         ") +
                 c.reason + "\n     *****\n     *****         Dorun terminating...\n     *****\n"),
        std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace dorun::testing
