// The worked examples of examples/ run as their READMEs say, each checked against the
// result its README states and the published or exact value behind it: the
// Orr-Sommerfeld mode of plane Poiseuille flow at Re 10^4 (Orszag 1971), the Taylor-Green
// vortex as an SE/Fourier run, Ethier and Steinman's Beltrami flow on hexahedra, circular
// Couette flow and the interpreter session.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::kExamples;
using std::numbers::pi;

// The example's commands.txt with `from` replaced by `to` (once).
std::string commands(const FlowRun& r, const std::string& from = "", const std::string& to = "") {
  std::string c = r.file("commands.txt");
  if (!from.empty()) {
    const auto p = c.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) c.replace(p, from.size(), to);
  }
  return c;
}

// Shortened to an Arnoldi tolerance of 1e-6 (33 integrations instead of 43), which moves
// the eigenvalue by 2e-9: sigma = 0.00374058 and omega = 0.23752642 as in the README.
TEST(Examples, OrrSommerfeldModeIsOrszags) {
  FlowRun r(kExamples, "orr_sommerfeld");
  const std::string out = r.run(commands(r, "-tol -9", "-tol -6"));
  ASSERT_EQ(r.status(), 0) << out;
  const auto mu = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  ASSERT_EQ(mu.size(), 2u) << out;
  EXPECT_EQ(mu[0], std::conj(mu[1]));
  const std::complex<double> rate = std::log(mu[0]) / 10.0;  // tau = 500 steps of 0.02
  EXPECT_NEAR(rate.real(), 0.00373967, 1.5e-6);
  EXPECT_NEAR(std::fabs(rate.imag()), 0.23752649, 5e-7);
}

TEST(Examples, FourierTaylorGreenVortexDecaysAsTheExactOne) {
  FlowRun r(kExamples, "fourier_taylor_green");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  const auto energies = r.rows("energyf.dat");
  ASSERT_EQ(energies.size(), 2u) << out;
  ASSERT_EQ(energies[1].size(), 6u);
  EXPECT_NEAR(energies[1][0], 5.0, 1e-9);
  EXPECT_NEAR(energies[0][2], pi / 2, 1e-14);
  EXPECT_NEAR(energies[1][2] / (pi / 2 * std::exp(-2.0)), 1.0, 1e-9);
  for (int k : {1, 3, 4, 5}) EXPECT_LT(energies[1][k], 1e-14) << k;
  const auto sample = r.rows("sample.dat");
  ASSERT_EQ(sample.size(), 1u);
  const double f = std::exp(-1.0);
  EXPECT_NEAR(sample[0][4], std::sin(1.0) * std::cos(0.5) * f, 1e-8);
  EXPECT_NEAR(sample[0][5], 0.0, 1e-12);
  EXPECT_NEAR(sample[0][6], -std::cos(1.0) * std::sin(0.5) * f, 1e-8);
}

TEST(Examples, BeltramiFlowOnHexahedraIsTheExactOne) {
  FlowRun r(kExamples, "beltrami3d");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  const double a = pi / 4, d = pi / 2, x = 0.5, f = std::exp(-d * d);
  const double exact =
      -a * (std::exp(a * x) * std::sin(a * x + d * x) + std::exp(a * x) * std::cos(a * x + d * x)) *
      f;
  const std::vector<double> probe = r.last_row("probe.dat");
  ASSERT_EQ(probe.size(), 5u);
  EXPECT_NEAR(probe[0], 1.0, 1e-12);
  for (int c = 1; c <= 3; ++c) EXPECT_NEAR(probe[c] / exact, 1.0, 3e-6) << c;
  // Out through x = 1 (face 3) and in through x = -1 (face 5), and so on cyclically.
  const std::vector<double> q = r.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 7u);
  double sum = 0.0;
  for (int b = 1; b <= 6; ++b) {
    EXPECT_NEAR(std::fabs(q[b]), 0.13264831507051, 1e-12) << b;
    sum += q[b];
  }
  EXPECT_NEAR(sum, 0.0, 1e-13);
  EXPECT_NE(r.file("tec_out.dat").find("ZONETYPE=FEBRICK"), std::string::npos);
}

TEST(Examples, CouetteTorqueIsTheExactOne) {
  FlowRun r(kExamples, "couette");
  const std::string out = r.run(commands(r));
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_NE(out.find("+  1738: t = 17.3800000000"), std::string::npos) << out;
  const std::vector<double> m = r.last_row("torque.dat");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_NEAR(m[1], -1.6 * pi / 3, 2e-7);
  const std::vector<double> force = r.last_row("forces.dat");
  ASSERT_EQ(force.size(), 7u);
  EXPECT_LT(std::fabs(force[3]), 1e-8);
  EXPECT_LT(std::fabs(force[6]), 1e-8);
}

TEST(Examples, InterpreterSessionEndsAfterItsSteps) {
  FlowRun r(kExamples, "interpreter");
  const std::string out = r.run(commands(r));
  EXPECT_EQ(r.status(), 0) << out;
  int helps = 0;
  for (auto p = out.find("  STEP [<num_steps>]:"); p != std::string::npos;
       p = out.find("  STEP [<num_steps>]:", p + 1))
    ++helps;
  EXPECT_EQ(helps, 6);
  EXPECT_NE(out.find("+  10: t = 0.1000000000 - max change (vel): 0.0 "), std::string::npos) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

}  // namespace
