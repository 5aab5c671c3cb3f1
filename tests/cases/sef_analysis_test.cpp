// SPDX-License-Identifier: GPL-2.0-or-later
// The analysis commands of SE/Fourier runs through the dorun binary, on a field of chosen
// modes (tests/cases/sef_modes): u = 1 + 2 y cos z, v = 4 x sin 2z, w = 1/2 on the box
// 0 < x < 2, 0 < y < 1 with span 2 pi, so that mode 0 holds u = 1, w = 1/2, mode 1 u = y
// and mode 2 v = -2 i x. Every value below is a polynomial integral the quadrature takes
// exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace {

using CaseRun = dorun::testing::FlowRun;
constexpr double kPi = std::numbers::pi;

using dorun::testing::has_line;

constexpr auto fields = dorun::testing::table_fields;

// Energies per mode (no span factor, conjugates not counted), the squared norm over the
// span, which counts every mode above the mean twice, and both tables' layout.
TEST(SefAnalysisCases, ModeEnergiesAndTheNormTheyMakeUp) {
  CaseRun r("sef_modes");
  const std::string out = r.run("fourier -k 3\ninit\nenergyf\nenergyf\nl2\nenergyf -f e5.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<std::string> lines = r.lines("energyf.dat");
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0], std::string(24, ' ') + "t" + std::string(19, ' ') + "E_k000" +
                          std::string(19, ' ') + "E_k001" + std::string(19, ' ') + "E_k002 ");
  EXPECT_EQ(lines[1].size(), 101u);
  EXPECT_EQ(lines[1].back(), ' ');
  EXPECT_EQ(lines[1], lines[2]);
  EXPECT_TRUE(has_line(out, "     Writing SE/Fourier mode energies to new file \"energyf.dat\"."));
  EXPECT_TRUE(
      has_line(out, "     Writing SE/Fourier mode energies to existing file \"energyf.dat\"."));
  const std::vector<double> e = fields(lines[1]);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_NEAR(e[1], (1.0 + 0.25) * 2.0, 1e-13);  // |1|^2 + |1/2|^2 over the area 2
  EXPECT_NEAR(e[2], 2.0 / 3.0, 1e-13);           // |y|^2
  EXPECT_NEAR(e[3], 32.0 / 3.0, 1e-13);          // |-2 i x|^2 = 4 x^2
  // The mean over z of u^2 + v^2 + w^2 is 1 + 2 y^2 + 8 x^2 + 1/4.
  const double l2 = r.last_row("l2norm.dat")[1];
  EXPECT_NEAR(l2, 2 * kPi * (e[1] + 2 * (e[2] + e[3])), 1e-12);
  EXPECT_NEAR(l2, 2 * kPi * (2.5 + 4.0 / 3.0 + 64.0 / 3.0), 1e-12);
}

// Domain integrals over mesh times span from the values on the planes: the volume, the
// plane positions, products of modes and their derivatives; per-mode integrals of the
// coefficient moduli.
TEST(SefAnalysisCases, DomainAndPerModeIntegrals) {
  CaseRun r("sef_modes");
  const std::string out = r.run(
      "fourier -k 3\ninit\nint -u 1\nint -u u*v\nint -u 'dudy*cos(z)'\n"
      "int -u 'dvdz*x*cos(2*z)'\nint -u z\nint -u 'u*u'\nintf -u 1\nintf -u u -f u.dat\n"
      "intf -u 'dvdx+dvdz' -f dv.dat\nintf -u z -f z.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<std::string> ints = r.lines("integral.dat");
  ASSERT_EQ(ints.size(), 7u) << out;
  const double volume = 2.0 * 2 * kPi, l = 6.0;
  EXPECT_NEAR(fields(ints[1])[1], volume, 1e-12);
  EXPECT_NEAR(fields(ints[2])[1], 0.0, 1e-12);
  EXPECT_NEAR(fields(ints[3])[1], volume, 1e-12);                     // mean of 2 cos^2 z is 1
  EXPECT_NEAR(fields(ints[4])[1], 2 * kPi * 4.0 * 8.0 / 3.0, 1e-11);  // 8 x^2 cos^2 2z
  // The planes sit at z = 2 pi p / 6, p = 0 .. 5.
  EXPECT_NEAR(fields(ints[5])[1], 2.0 * (2 * kPi) * (2 * kPi) * (l - 1) / (2 * l), 1e-11);
  EXPECT_NEAR(fields(ints[6])[1], 2 * kPi * (2.0 + 2.0 * 2.0 / 3.0), 1e-12);  // 1 + 2 y^2
  const std::vector<std::string> ones = r.lines("integralf.dat");
  ASSERT_EQ(ones.size(), 2u) << out;
  EXPECT_EQ(ones[0].size(), 101u);
  EXPECT_EQ(ones[1].back(), ' ');
  const std::vector<double> each = fields(ones[1]);
  ASSERT_EQ(each.size(), 4u);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(each[k], volume, 1e-12) << k;
  const std::vector<double> u = r.last_row("u.dat");
  EXPECT_NEAR(u[1], volume, 1e-12);         // |1|
  EXPECT_NEAR(u[2], 2 * kPi * 1.0, 1e-12);  // |y| over the box
  EXPECT_NEAR(u[3], 0.0, 1e-14);
  // Mode 2 of v is -2 i x: |dv/dx| = 2 and |dv/dz| = |2 i (-2 i x)| = 4 x.
  const std::vector<double> dv = r.last_row("dv.dat");
  EXPECT_NEAR(dv[1], 0.0, 1e-12);
  EXPECT_NEAR(dv[3], 2 * kPi * (2.0 * 2.0 + 4.0 * 2.0), 1e-11);
  const std::vector<double> z = r.last_row("z.dat");
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(z[1 + k], volume * 2 * kPi * k / l, 1e-11) << k;
  EXPECT_TRUE(has_line(out, "     Writing SE/Fourier mode integrals to new file \"u.dat\"."));
  EXPECT_TRUE(has_line(out, "     Parsed function \"dvdx+dvdz\" for integration."));
}

// The SE/Fourier commands refuse in other runs and before init, and write nothing.
TEST(SefAnalysisCases, RefusalsOutsideSeFourierRuns) {
  CaseRun r("sef_modes");
  const std::string out = r.typed("energyf\nintf\ninit\nenergyf\nintf -u 1\n");
  ASSERT_EQ(r.status(), 0) << out;
  for (const char* line :
       {"     Error: Computation not initialized (use \"INIT\"). Energy norms not computed.",
        "     Error: Solution not initialized (use \"INIT\"). \"INTF\" command not executed...",
        "     Error: Not an SE/Fourier computation (use \"FOURIER\"). Energy norms not computed.",
        "     Error: Not a spectral element-Fourier 3D computation. \"INTF\" command not "
        "executed..."})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  for (const char* file : {"energyf.dat", "integralf.dat"})
    EXPECT_FALSE(std::filesystem::exists(r.dir() / file)) << file;
}

// The flow at an off-node point summed from the modes, the mode coefficients there and
// the spanwise autocorrelation of single modes; a mask scales every mode of a node alike,
// and a weak fluctuation is still normalised to 1 at zero separation. A probe without its
// point ("-x" left out) is refused and writes no row (it once sampled the origin).
TEST(SefAnalysisCases, PointProbesAndMasks) {
  CaseRun r("sef_modes");
  const std::string out = r.typed(
      "fourier -k 3\ninit\nsamplef 0.3 0.7\nautocorrf -f none.dat\nsample -x 0.3 0.7 1.1\n"
      "samplef -x 0.3 0.7\nautocorrf -x 0.3 0.7\n"
      "sample -x 3 0.5 0\nsamplef -x 3 0.5\nmask -a '0.5*x'\nsamplef -x 0.3 0.7 -f m.dat\n"
      "mask -a 1e-8\nautocorrf -x 0.3 0.7 -f weak.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  for (const char* line :
       {"     Error! No point given (\"-x <x> <y>\"): \"SAMPLEF\" command ignored.",
        "     Error! No point given (\"-x <x> <y>\"): \"AUTOCORRF\" command ignored."})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "none.dat"));
  const double x = 0.3, y = 0.7, z = 1.1;
  const std::vector<std::string> samples = r.lines("sample.dat");
  ASSERT_EQ(samples.size(), 2u) << out;
  EXPECT_EQ(samples[0].size(), 450u);
  EXPECT_EQ(samples[0].substr(0, 100), std::string(24, ' ') + "t" + std::string(24, ' ') + "x" +
                                           std::string(24, ' ') + "y" + std::string(24, ' ') + "z");
  const std::vector<double> s = fields(samples[1]);
  ASSERT_EQ(s.size(), 18u);
  const double expect[] = {0.0,
                           x,
                           y,
                           z,
                           1 + 2 * y * std::cos(z),
                           4 * x * std::sin(2 * z),
                           0.5,
                           0.0,
                           2 * std::cos(z),
                           -2 * y * std::sin(z),
                           4 * std::sin(2 * z),
                           0.0,
                           8 * x * std::cos(2 * z),
                           0.0,
                           0.0,
                           0.0};
  for (int c = 1; c < 16; ++c) EXPECT_NEAR(s[c], expect[c], 1e-11) << "column " << c + 1;
  EXPECT_NEAR(s[17], 0.0, 1e-13);  // p
  // The strain rate: the largest eigenvalue of the symmetric part of the gradient, by the
  // trigonometric form for a symmetric 3 x 3 matrix.
  double a[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = 0.5 * (expect[7 + 3 * i + j] + expect[7 + 3 * j + i]);
  const double q = (a[0][0] + a[1][1] + a[2][2]) / 3;
  const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
  const double p2 = (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) +
                    (a[2][2] - q) * (a[2][2] - q) + 2 * p1;
  const double pp = std::sqrt(p2 / 6);
  double b[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i][j] = (a[i][j] - (i == j ? q : 0.0)) / pp;
  const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                     b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                     b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  const double largest = q + 2 * pp * std::cos(std::acos(std::clamp(det / 2, -1.0, 1.0)) / 3);
  EXPECT_NEAR(s[16], largest, 1e-11);
  EXPECT_TRUE(has_line(
      out, "     ***** Warning: Point outside domain - point data not written to file. *****"));
  EXPECT_TRUE(
      has_line(out, "     ***** Warning: Point outside domain - no interpolation conducted *****"));

  const std::vector<std::string> coef = r.lines("samplef.dat");
  ASSERT_EQ(coef.size(), 2u) << out;
  EXPECT_EQ(coef[0].size(), 526u);
  EXPECT_EQ(coef[0].substr(75, 50),
            std::string(15, ' ') + "k001_u_REz" + std::string(15, ' ') + "k001_u_IMz");
  const std::vector<double> c = fields(coef[1]);
  ASSERT_EQ(c.size(), 21u);
  // Modes 1, 2, 3 (mean first): u 1, w 1/2; u y; v -2 i x.
  const double modes[] = {1, 0, 0, 0, 0.5, 0, y, 0, 0, 0, 0, 0, 0, 0, 0, -2 * x, 0, 0};
  for (int k = 0; k < 18; ++k) EXPECT_NEAR(c[3 + k], modes[k], 1e-13) << "column " << 4 + k;
  const std::vector<double> masked = r.last_row("m.dat");
  for (int k = 0; k < 18; ++k) EXPECT_NEAR(masked[3 + k], 0.5 * x * modes[k], 1e-13) << k;

  const double l = 6.0;
  for (const char* file : {"autocorrf.dat", "weak.dat"}) {
    const std::vector<std::string> ac = r.lines(file);
    ASSERT_EQ(ac.size(), 8u) << file << "\n" << out;
    EXPECT_EQ(ac[0].size(), 175u);
    for (int j = 0; j <= 6; ++j) {
      const std::vector<double> row = fields(ac[1 + j]);
      EXPECT_NEAR(row[3], 2 * kPi * j / l, 1e-13);
      EXPECT_NEAR(row[4], std::cos(2 * kPi * j / l), 1e-12) << file << " row " << j;  // mode 1
      EXPECT_NEAR(row[5], std::cos(4 * kPi * j / l), 1e-12) << file << " row " << j;  // mode 2
      EXPECT_EQ(row[6], 0.0);  // w has no fluctuation
    }
  }
}

// Forces and flow rates of SE/Fourier runs come from the spanwise mean over the span: a
// Poiseuille channel (the planar values times 2 pi), unchanged by a spanwise mode; and a
// Hagen-Poiseuille pipe run with the azimuth as the Fourier direction, whose wall shear
// G pi R^2 L and flow rate pi R^4 G / (8 mu) are those of the pipe (not 2 pi too large).
TEST(SefAnalysisCases, ForcesAndFlowRatesOfTheMeanMode) {
  CaseRun r("poiseuille");
  const std::string out = r.run(
      "fourier -k 3\ninit\nforces 1\nflowrate\nrand -k 2 -l 0.1\nforces 1 f2.dat\n"
      "flowrate q2.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Using SE/Fourier 3D velocity field for flow rate calculation."));
  const std::vector<double> f = r.last_row("forces.dat"), q = r.last_row("flowrate.dat");
  EXPECT_NEAR(f[2], 0.8 * 2 * kPi, 1e-11);  // mu du/dy = 0.4 along the wall of length 2
  EXPECT_NEAR(q[2], 2.0 / 3.0 * 2 * kPi, 1e-12);
  EXPECT_NEAR(q[4], -2.0 / 3.0 * 2 * kPi, 1e-12);
  EXPECT_EQ(r.lines("forces.dat")[1], r.lines("f2.dat")[1]);
  EXPECT_EQ(r.lines("flowrate.dat")[1], r.lines("q2.dat")[1]);

  CaseRun pipe("hagen_poiseuille");
  const std::string pout = pipe.run("axi\nfourier -k 3\ninit\nflowrate\nforces 3\nl2\n");
  ASSERT_EQ(pipe.status(), 0) << pout;
  EXPECT_NEAR(pipe.last_row("flowrate.dat")[2], kPi / 2, 1e-12);
  EXPECT_NEAR(pipe.last_row("forces.dat")[2], 0.4 * kPi * 2.0, 1e-11);
  EXPECT_NEAR(pipe.last_row("l2norm.dat")[1], 2 * kPi * 2.0 / 6.0, 1e-12);
}

// A scalar s = x + y cos z: the flux of its spanwise mean through the sides x = 2 and
// x = 0 is plus and minus the span (none through the others), and its integral over the
// domain is the span times the mesh integral of x.
TEST(SefAnalysisCases, ScalarFluxAndIntegral) {
  CaseRun r("sef_modes");
  {
    std::ofstream cfg(r.dir() / "dorun.cfg", std::ios::app);
    for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " s 1 'x+y*cos(z)'\n";
    cfg << "gvar_init_scalar_field 'x+y*cos(z)'\n";
  }
  const std::string out = r.run("fourier -k 3\ninit\nflux\nint -u s\nint -u 's*cos(z)'\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     Using SE/Fourier 3D scalar field for scalar flux calculation."));
  const std::vector<double> f = r.last_row("flux_scalar.dat");
  ASSERT_EQ(f.size(), 9u) << out;
  const double span = 2 * kPi;
  const double flux[] = {0.0, span, 0.0, -span, 0.0, span, 0.0, span};
  for (int b = 0; b < 8; ++b) EXPECT_NEAR(f[1 + b], flux[b], 1e-12) << "column " << b + 2;
  const std::vector<std::string> ints = r.lines("integral.dat");
  ASSERT_EQ(ints.size(), 3u) << out;
  EXPECT_NEAR(fields(ints[1])[1], span * 2.0, 1e-12);
  EXPECT_NEAR(fields(ints[2])[1], span * 0.5 * 1.0, 1e-12);  // y cos^2 z: 1/2 of int y
}

// The Taylor-Green vortex u = sin x cos z F, w = -cos x sin z F, p = (cos 2x + cos 2z) F^2 / 4
// (F = exp(-2 t / rkv)) of the example: a monitor point records the flow on the plane
// z = 0, or on the plane of its third coordinate, summed from the modes (mode 1 holds
// half of u, and its conjugate the other half), and its headings name the plane. The
// pressure is fixed only up to a constant, so two points are compared.
TEST(SefAnalysisCases, MonitorsRecordTheFlowOnTheirPlane) {
  CaseRun r(dorun::testing::kExamples, "fourier_taylor_green");
  const double x1 = kPi / 2, x2 = kPi / 4, z2 = 0.5;
  const std::string out = r.run(
      "fourier -k 5\nmonitor m.dat 1.5707963267948966 0.5\n"
      "monitor m2.dat 0.7853981633974483 0.5 0.5\ninit\nstep 10\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(
      has_line(out, "     Monitoring velocity and pressure at location (1.57080, 0.50000, 0.0)."));
  EXPECT_TRUE(has_line(
      out, "     Monitoring velocity and pressure at location (0.78540, 0.50000, 0.50000)."));
  const std::vector<std::string> h1 = r.lines("m.dat"), h2 = r.lines("m2.dat");
  ASSERT_FALSE(h1.empty());
  ASSERT_FALSE(h2.empty());
  EXPECT_EQ(h1[0], std::string(24, ' ') + "t" + std::string(17, ' ') + "u(z=0.0)" +
                       std::string(17, ' ') + "v(z=0.0)" + std::string(17, ' ') + "w(z=0.0)" +
                       std::string(17, ' ') + "p(z=0.0) ");
  EXPECT_EQ(h2[0].substr(25, 25), std::string(13, ' ') + "u(z=0.50000)");
  const std::vector<std::vector<double>> a = r.rows("m.dat"), b = r.rows("m2.dat");
  ASSERT_EQ(a.size(), 10u) << out;
  ASSERT_EQ(b.size(), 10u) << out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double t = a[i][0], f = std::exp(-2 * t / 10);
    ASSERT_EQ(a[i].size(), 5u);
    ASSERT_EQ(b[i].size(), 5u);
    EXPECT_NEAR(a[i][1], std::sin(x1) * f, 1e-6) << t;
    EXPECT_NEAR(a[i][2], 0.0, 1e-12) << t;
    EXPECT_NEAR(a[i][3], 0.0, 1e-6) << t;
    EXPECT_NEAR(b[i][1], std::sin(x2) * std::cos(z2) * f, 1e-6) << t;
    EXPECT_NEAR(b[i][2], 0.0, 1e-12) << t;
    EXPECT_NEAR(b[i][3], -std::cos(x2) * std::sin(z2) * f, 1e-6) << t;
    const double dp = (std::cos(2 * x2) + std::cos(2 * z2) - std::cos(2 * x1) - 1.0) * f * f / 4;
    EXPECT_NEAR(b[i][4] - a[i][4], dp, 1e-5) << t;
  }
}

// The flow variables of the expression commands are the flow's in SE/Fourier runs: at
// t = 0 in the Taylor-Green vortex p = (cos 2x + cos 2z) / 4, whose square integrates to
// pi^2 / 4 over the box 2 pi x 1 x 2 pi, and the strain rate is |cos x cos z| (the
// eigenvalues of the rate-of-strain tensor are +-cos x cos z and 0), whose square
// integrates to pi^2; per mode, |p_2| = 1/8 over the box. A mask of p, sr or (in these
// runs) z, and a per-mode integral of sr, are refused and change nothing.
TEST(SefAnalysisCases, ExpressionsSeeThePressureAndTheStrainRate) {
  CaseRun r(dorun::testing::kExamples, "fourier_taylor_green");
  const std::string out = r.typed(
      "fourier -k 5\ninit\nint -u 'p*p'\nint -u 'sr*sr'\nintf -u p\nintf -u sr -f sr.dat\n"
      "mask -a p\nmask -a 'sr+1'\nmask -a z\nint -u 'u*u'\ngetminmax -f mm.dat -p 'sr*sr'\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<std::vector<double>> ints = r.rows("integral.dat");
  ASSERT_EQ(ints.size(), 3u) << out;
  EXPECT_NEAR(ints[0][1], kPi * kPi / 4, 1e-9);
  EXPECT_NEAR(ints[1][1], kPi * kPi, 1e-8);
  EXPECT_NEAR(ints[2][1], kPi * kPi, 1e-9);  // u^2: the refused masks left u alone
  const std::vector<double> modes = r.last_row("integralf.dat");
  ASSERT_EQ(modes.size(), 6u) << out;
  EXPECT_NEAR(modes[3], 2 * kPi * 2 * kPi / 8, 1e-9);
  for (int k : {2, 4, 5}) EXPECT_NEAR(modes[k], 0.0, 1e-12) << k;
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "sr.dat"));
  for (const char* line :
       {"     Error! \"sr\" has no value in a single Fourier mode: integral not computed.",
        "     Error! A mask function of the flow variable \"p\" is not available (a mask "
        "depends on t, x, y, z and rkv): \"MASK\" command ignored.",
        "     Error! A mask function of the flow variable \"sr\" is not available (a mask "
        "depends on t, x, y, z and rkv): \"MASK\" command ignored.",
        "     Error! An SE/Fourier mask scales every Fourier mode of a node alike, so it cannot "
        "depend on \"z\": \"MASK\" command ignored."})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  // cos^2 x cos^2 z is largest, 1, on the plane z = 0 at x = 0, pi and 2 pi.
  bool top = false;
  for (const std::vector<double>& row : r.rows("mm.dat"))
    top = top || (std::abs(row[4] - 1.0) < 1e-6 && std::abs(row[3]) < 1e-12);
  EXPECT_TRUE(top) << r.file("mm.dat");
}

}  // namespace
