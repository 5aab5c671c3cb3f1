// SPDX-License-Identifier: GPL-2.0-or-later
// The analysis commands on flows with exact answers, run through the dorun binary:
// wall shear against the driving pressure drop and exact flow rates in plane and
// axisymmetric Poiseuille flow, the exact torque of circular Couette flow, areas,
// volumes and norms of polynomial fields, and bad input that must leave no row behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using CaseRun = dorun::testing::FlowRun;
constexpr double kPi = std::numbers::pi;

using dorun::testing::has_line;

// Lines of a table file.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  for (std::size_t p = 0; p < text.size();) {
    const std::size_t q = text.find('\n', p);
    v.push_back(text.substr(p, q - p));
    p = q == std::string::npos ? text.size() : q + 1;
  }
  return v;
}

// Plane Poiseuille flow u = 4 y (1 - y) in the periodic channel 0 < x < 2, 0 < y < 1,
// driven by the uniform gradient G = 0.8 with viscosity 0.1: the two walls together
// carry the shear force G L H = 1.6 that balances the pressure drop, the flow rate is
// 2/3 through each periodic side, and polynomial integrands integrate exactly.
TEST(AnalysisCases, PlanePoiseuilleForcesFlowRatesAndIntegrals) {
  CaseRun r("poiseuille");
  const std::string out = r.run(
      "pgrad 0.8 0\ninit\nstep 5\nforces 1\nforces 3\nforces 2 ends.dat\nmoments -b 1\n"
      "moments -b 1 -x 0.5 0.25 -f shifted.dat\nflowrate\nl2\nint -u 1\nint -u x^2*y\n"
      "int -u dudy*u\nint -u 'RKV*X^2*Y'\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<std::string> forces = lines_of(r.file("forces.dat"));
  ASSERT_EQ(forces.size(), 3u) << out;
  EXPECT_EQ(forces[0],
            "                        t                     Fp_x                  Fvisc_x"
            "                 Ftotal_x                     Fp_y                  Fvisc_y"
            "                 Ftotal_y");
  EXPECT_EQ(forces[1].size(), 175u);
  EXPECT_TRUE(has_line(out, "     Writing forces to new file \"forces.dat\"."));
  EXPECT_TRUE(has_line(out, "     Writing forces to existing file \"forces.dat\"."));
  const auto row = [&](const std::string& line) {
    std::vector<double> v;
    for (std::size_t p = 0; p + 25 <= line.size(); p += 25)
      v.push_back(std::stod(line.substr(p, 25)));
    return v;
  };
  const std::vector<double> bottom = row(forces[1]), top = row(forces[2]);
  // Each wall is dragged downstream by mu du/dy = 0.4 along its length 2.
  EXPECT_NEAR(bottom[2], 0.8, 1e-12);
  EXPECT_NEAR(top[2], 0.8, 1e-12);
  EXPECT_NEAR(bottom[2] + top[2], 0.8 * 2.0 * 1.0, 1e-12);
  EXPECT_NEAR(bottom[3], bottom[1] + bottom[2], 1e-15);
  EXPECT_NEAR(bottom[1], 0.0, 1e-14);  // the pressure has no streamwise push on a wall
  // The total pressure p - G x is -1.6 on the outflow side x = 2, pushing it back.
  const std::vector<double> ends = r.last_row("ends.dat");
  EXPECT_NEAR(ends[1], -1.6, 1e-12);
  // A moment about (x0, y0) is the moment about the origin minus x0 Fy plus y0 Fx.
  const double m0 = r.last_row("moments.dat")[1], m1 = r.last_row("shifted.dat")[1];
  EXPECT_NEAR(m1, m0 - 0.5 * bottom[6] + 0.25 * bottom[3], 1e-12);
  // Flow rates: 2/3 out through x = 2 (boundary 2), in through x = 0 (4), none at walls.
  const std::vector<double> q = r.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 5u);
  EXPECT_NEAR(q[2], 2.0 / 3.0, 1e-13);
  EXPECT_NEAR(q[4], -2.0 / 3.0, 1e-13);
  EXPECT_NEAR(q[1], 0.0, 1e-15);
  EXPECT_NEAR(q[1] + q[2] + q[3] + q[4], 0.0, 1e-14);
  EXPECT_EQ(lines_of(r.file("flowrate.dat"))[0].size(), 25u * 5 + 1);
  // L2 = int u^2 = 2 * 16/30; the area; int x^2 y = 8/3 * 1/2; int u du/dy = [u^2/2] = 0.
  EXPECT_NEAR(r.last_row("l2norm.dat")[1], 16.0 / 15.0, 1e-13);
  const std::vector<std::string> integrals = lines_of(r.file("integral.dat"));
  ASSERT_EQ(integrals.size(), 5u);
  EXPECT_EQ(integrals[1].substr(25), "   2.0000000000000000    ");
  EXPECT_NEAR(row(integrals[2])[1], 4.0 / 3.0, 1e-13);
  EXPECT_NEAR(row(integrals[3])[1], 0.0, 1e-13);
  EXPECT_TRUE(has_line(out, "     Parsed function \"x^2*y\" for integration."));
  // Names in upper case, as the help lists RKV, are the same names: rkv = 10 times 4/3,
  // with no report on the way.
  EXPECT_NEAR(row(integrals[4])[1], 10.0 * 4.0 / 3.0, 1e-12);
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// The complete elliptic integrals a user writes into an integrand (or a boundary value)
// hold their last digits on both sides of k = 0.5, where they must be continuous: each
// constant integrates to itself times the channel's area 2. References: mpmath.
TEST(AnalysisCases, EllipticIntegralsToTheLastDigits) {
  CaseRun r("poiseuille");
  const std::string out = r.typed(
      "init\nint -u 'ellk(0.49999999)'\nint -u 'ellk(0.5)'\nint -u 'ellk(0.50000001)'\n"
      "int -u 'elle(0.5)'\nint -u 'elle(-0.9999999)'\nint -u 'ellk(1)'\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<std::vector<double>> rows = r.rows("integral.dat");
  ASSERT_EQ(rows.size(), 5u) << out;
  const double exact[] = {1.6857503493952776539, 1.6857503548125960429, 1.6857503602299146506,
                          1.4674622093394271555, 1.0000008598768788275};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(rows[i][1], 2 * exact[i], 2e-15) << i;
  EXPECT_TRUE(has_line(out,
                       "     Error! Evaluating the function failed in element 1 (ellk(x), "
                       "-1 < x < 1): integral not computed."))
      << out;
}

// Two-dimensional runs that solve the swirl velocity sample it with its gradients, as
// they do u and v: w = y carried across plane Poiseuille flow by walls at rest and
// moving at w = 1, and solid-body rotation u_theta = r over Hagen-Poiseuille flow in
// the pipe; both steady and polynomial, so exact at any point.
TEST(AnalysisCases, SampleWritesTheSwirlVelocityAndItsGradients) {
  struct Case {
    const char* dir;
    const char* commands;
    std::vector<std::pair<const char*, std::string>> cfg;
    std::string heading;
    std::vector<double> exact;  // columns 4 to 12: the velocity and its gradients
  };
  const auto names = [](std::initializer_list<const char*> n) {
    std::string h;
    for (const char* c : n) h += std::string(25 - std::string(c).size(), ' ') + c;
    return h;
  };
  const double x = 0.3, y = 0.37, r = 0.45;
  const Case cases[] = {
      {"poiseuille",
       "wvel\npgrad 0.8 0\ninit\nstep 5\nsample -x 0.3 0.37\n",
       {{"btag 1", "btag 1 vel 1 0.0 0.0 0.0"},
        {"btag 3", "btag 3 vel 1 0.0 0.0 1.0"},
        {"gvar_init_field", "gvar_init_field '4*y*(1-y)' 0.0 'y'"}},
       names({"t", "x", "y", "u", "v", "w", "du/dx", "du/dy", "dv/dx", "dv/dy", "dw/dx", "dw/dy",
              "strain_rate_mag", "p"}),
       {4 * y * (1 - y), 0.0, y, 0.0, 4 - 8 * y, 0.0, 0.0, 0.0, 1.0}},
      {"swirl_pipe",
       "axi\nwvel\npgrad 0.4 0\ninit\nstep 5\nsample -x 0.3 0.45\n",
       {{"gvar_init_field", "gvar_init_field '1-y^2' 0.0 'y'"}},
       names({"t", "z", "r", "u_z", "u_r", "u_theta", "d(u_z)/dz", "d(u_z)/dr", "d(u_r)/dz",
              "d(u_r)/dr", "d(u_theta)/dz", "d(u_theta)/dr", "strain_rate_mag", "p"}),
       {1 - r * r, 0.0, r, 0.0, -2 * r, 0.0, 0.0, 0.0, 1.0}},
  };
  for (const Case& c : cases) {
    CaseRun run(c.dir);
    for (const auto& [key, line] : c.cfg) run.set_cfg(key, line);
    const std::string out = run.run(c.commands);
    ASSERT_EQ(run.status(), 0) << out;
    const std::vector<std::string> lines = run.lines("sample.dat");
    ASSERT_EQ(lines.size(), 2u) << c.dir << "\n" << out;
    EXPECT_EQ(lines[0], c.heading) << c.dir;
    const std::vector<double> row = run.rows("sample.dat")[0];
    ASSERT_EQ(row.size(), 14u) << c.dir;
    EXPECT_NEAR(row[1], x, 1e-15) << c.dir;
    for (std::size_t i = 0; i < c.exact.size(); ++i)
      EXPECT_NEAR(row[3 + i], c.exact[i], 1e-10) << c.dir << " column " << 4 + i;
  }
}

// The strain rate sr of the expression commands: in plane Poiseuille flow u = 4 y (1 - y)
// it is |u'| / 2 = |2 - 4 y|, whose square integrates to 8/3 over the channel 2 x 1 and
// vanishes on the centre line; with w = y as well the tensor gains dw/dy, sr^2 becomes
// (u'^2 + 1) / 4, 19/6 over the channel and 1/4 on the centre line. A mask of p or sr is
// refused.
TEST(AnalysisCases, ExpressionsSeeTheStrainRate) {
  struct Case {
    bool swirl;
    double integral, centre;
  };
  for (const Case c : {Case{false, 8.0 / 3.0, 0.0}, Case{true, 19.0 / 6.0, 0.25}}) {
    CaseRun r("poiseuille");
    if (c.swirl) {
      r.set_cfg("btag 1", "btag 1 vel 1 0.0 0.0 0.0");
      r.set_cfg("btag 3", "btag 3 vel 1 0.0 0.0 1.0");
      r.set_cfg("gvar_init_field", "gvar_init_field '4*y*(1-y)' 0.0 'y'");
    }
    const std::string out =
        r.run(std::string(c.swirl ? "wvel\n" : "") +
              "pgrad 0.8 0\ninit\nint -u 'sr*sr'\ngetminmax -f mm.dat -p 'sr*sr+(x-1)^2'\n"
              "mask -a 'sr'\n");
    ASSERT_EQ(r.status(), 0) << out;
    EXPECT_NEAR(r.last_row("integral.dat")[1], c.integral, 1e-12) << c.swirl;
    const std::vector<std::vector<double>> mm = r.rows("mm.dat");
    ASSERT_FALSE(mm.empty()) << out;
    for (const std::vector<double>& row : mm) {
      EXPECT_NEAR(row[1], 1.0, 1e-9) << c.swirl;
      EXPECT_NEAR(row[2], 0.5, 1e-9) << c.swirl;
      EXPECT_NEAR(row[3], c.centre, 1e-12) << c.swirl;
    }
    EXPECT_TRUE(has_line(out,
                         "     Error! A mask function of the flow variable \"sr\" is not "
                         "available (a mask depends on t, x, y, z and rkv): \"MASK\" command "
                         "ignored."))
        << out;
  }
}

// Hagen-Poiseuille flow u = 1 - r^2 in a pipe of radius R = 1 and length L = 2 (G = 0.4,
// viscosity 0.1): the flow rate pi R^4 G / (8 mu) = pi / 2, the wall shear force
// G pi R^2 L, the pressure force on an end disc, the volume pi R^2 L and the squared norm
// 2 pi L / 6.
TEST(AnalysisCases, HagenPoiseuilleFlowRateWallShearAndVolume) {
  CaseRun r("hagen_poiseuille");
  const std::string out =
      r.run("axi\npgrad 0.4 0\ninit\nstep 5\nflowrate\nforces 3\nforces 2 end.dat\nint -u 1\nl2\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<double> q = r.last_row("flowrate.dat");
  ASSERT_EQ(q.size(), 5u) << out;
  EXPECT_NEAR(q[2], kPi / 2, 1e-12);
  EXPECT_NEAR(q[4], -kPi / 2, 1e-12);
  EXPECT_EQ(q[1], 0.0);  // the axis: every term carries r = 0
  EXPECT_NEAR(q[1] + q[2] + q[3] + q[4], 0.0, 1e-13);
  EXPECT_NEAR(r.last_row("forces.dat")[2], 0.4 * kPi * 2.0, 1e-11);
  // The total pressure -G x = -0.8 on the end disc x = 2 of area pi pushes it back.
  EXPECT_NEAR(r.last_row("end.dat")[1], -0.8 * kPi, 1e-11);
  EXPECT_NEAR(r.last_row("integral.dat")[1], 2 * kPi, 1e-12);
  EXPECT_NEAR(r.last_row("l2norm.dat")[1], 2 * kPi * 2.0 / 6.0, 1e-12);
}

// Circular Couette flow between a resting outer cylinder R2 = 2 and an inner one R1 = 1
// turning at unit speed: the torque on the inner cylinder is 4 pi mu R1^2 R2^2 (O2 - O1) /
// (R2^2 - R1^2) per unit length, the outer one feels the opposite, and neither feels a net
// force; all within a discretisation error that falls exponentially with the element order.
// The circulation, the integral of the vorticity, is -2 pi R1^2 O1.
TEST(AnalysisCases, CouetteTorqueOnTheTurningCylinder) {
  const double exact = 4 * kPi * 0.1 * 1.0 * 4.0 * (0.0 - 1.0) / (4.0 - 1.0);
  double previous = 1.0;
  for (const int n : {6, 10}) {
    CaseRun r("couette_annulus");
    r.set_cfg("gvar_n", "gvar_n " + std::to_string(n));
    const std::string out = r.run(
        "init\nstep 10\nmoments -b 2 -f inner.dat\nmoments -b 1 -f outer.dat\nforces 2\n"
        "int -u dvdx-dudy\n");
    ASSERT_EQ(r.status(), 0) << out;
    const double inner = r.last_row("inner.dat")[1], outer = r.last_row("outer.dat")[1];
    const double error = std::fabs(inner - exact);
    EXPECT_LT(error, n == 6 ? 2e-4 : 1e-7) << "n = " << n << ": " << inner;
    EXPECT_LT(error, previous / 1000) << "n = " << n;
    previous = error;
    EXPECT_NEAR(outer, -exact, n == 6 ? 5e-4 : 1e-7) << "n = " << n;
    const std::vector<double> f = r.last_row("forces.dat");
    EXPECT_LT(std::hypot(f[3], f[6]), n == 6 ? 1e-4 : 1e-7) << "n = " << n;
    EXPECT_NEAR(r.last_row("integral.dat")[1], -2 * kPi, n == 6 ? 1e-6 : 1e-10) << "n = " << n;
  }
}

// Refused and failing analyses print why and append nothing: before init, an unknown
// boundary, a file that cannot be created, an expression that does not compile or cannot
// be evaluated everywhere, flux without a scalar field.
TEST(AnalysisCases, BadInputAppendsNothing) {
  CaseRun r("poiseuille");
  const std::string out = r.typed(
      "forces 1\nl2\ninit\nforces\nforces 7\nforces 0\nmoments -b 9\nforces 1 no/such/dir.dat\n"
      "flowrate no/such/dir.dat\nint -u '(x'\nint -u '1/(y-0.5)'\nint -u ''\nl2 -f ''\nflux\nflux "
      "-s\n"
      "flux -v\n");
  ASSERT_EQ(r.status(), 0) << out;
  for (const char* line :
       {"     Error! Solution not initialized: \"FORCES\" command ignored.",
        "     Computation not initialized (use \"INIT\"). L2 norm not computed.",
        "     Error! Boundary number not provided: \"FORCES\" command ignored.",
        "     Error! No element side lies on boundary 7: \"FORCES\" command ignored.",
        "     Error! No element side lies on boundary 0: \"FORCES\" command ignored.",
        "     Error! No element side lies on boundary 9: Body moment not calculated.",
        "     Error! Cannot open file \"no/such/dir.dat\" for writing (No such file or "
        "directory): forces not written.",
        "     Error! Cannot open file \"no/such/dir.dat\" for writing (No such file or "
        "directory): flow rates not written.",
        "     Error! The function could not be compiled: integral not computed.",
        "     Error! Evaluating the function failed in element 1 (x/y, y=0): integral not "
        "computed.",
        "     Error! No function given: integral not computed.",
        "     Error! No file name given: L2 norm not written.",
        "     Warning: Output of velocity fluxes not yet implemented - no flux data calculated "
        "or output.",
        "     Error! This run has no scalar field: \"FLUX\" command ignored.",
        "     Warning: Output of velocity fluxes not yet implemented - this parameter will "
        "have no effect."})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  for (const char* file : {"forces.dat", "moments.dat", "l2norm.dat", "integral.dat",
                           "flowrate.dat", "flux_scalar.dat"})
    EXPECT_FALSE(std::filesystem::exists(r.dir() / file)) << file;
}

}  // namespace
