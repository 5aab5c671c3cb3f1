// SPDX-License-Identifier: GPL-2.0-or-later
// The analysis commands on a perturbation field, through the dorun binary. The slowest
// Stokes mode of the plane channel 0 < y < 1 (tests/cases/stokes_channel, periodic over
// 0 < x < 2), u' = sin(pi y) exp(i beta z), is saved as a base flow and loaded as the
// starting perturbation field 1 of a run whose own base flow is u = 4 y (1 - y); `init`
// scales it to the reference norm 0.01 = A int |sin(pi y)| = A 4 / pi. l2, int, sample and
// getminmax with -k 1 must give the values of A sin(pi y), -k 0 the base flow's, and a
// number above the last field those of the last one. An SE/Fourier field with a maximum between the
// nodes is searched plane by plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "cases/flow_run.hpp"

namespace dorun::testing {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kA = kPi / 400;  // the amplitude of the mode after init

// The channel with perturbation field 1 holding A sin(pi y) (and w = A sin(pi y) in its
// second set when swirl is on), and the base flow 4 y (1 - y); then `commands`.
std::string run_with_mode(FlowRun& r, const std::string& commands, bool swirl = false) {
  const std::string sw = swirl ? "wvel\n" : "";
  r.set_cfg("gvar_rkv", std::string("gvar_rkv 10\ngvar_init_field 'sin(3.141592653589793*y)' ") +
                            (swirl ? "0.0 'sin(3.141592653589793*y)'" : "0.0"));
  const std::string saved = r.run(sw + "init\nsave -f mode.dat\n");
  EXPECT_EQ(r.status(), 0) << saved;
  r.set_cfg("gvar_init_field",
            std::string("gvar_init_field '4*y*(1-y)' 0.0") + (swirl ? " 0.0" : ""));
  const std::string out = r.typed(sw + "pert 1.5\nload -k 1 -f mode.dat\ninit\n" + commands);
  EXPECT_EQ(r.status(), 0) << out;
  return out;
}

// The squared L2 norm and integrals of the mode and of the base flow: every one an
// integral of a smooth function that the Gauss-Lobatto quadrature of 10 nodes per side
// takes to round-off.
TEST(PertAnalysisCases, NormsAndIntegralsOfAPerturbationField) {
  FlowRun r("stokes_channel");
  const std::string out = run_with_mode(
      r,
      "l2\nl2 -k 1\nl2 -k 2\nl2 -k -1\nint -k 1 -u 'u*u'\nint -k 1 -u 'dudy*dudy'\n"
      "int -k 1 -u 'u*y'\nint -k 1 -u 'w*w+v*v+dudx*dudx'\nint -u 'u*u'\nint -k 7 -u 'u*u'\n"
      "mask -k 3 -a 2\nl2 -k 1\nl2\n");
  EXPECT_EQ(out.find("not part of this build"), std::string::npos) << out;
  const std::vector<std::vector<double>> l2 = r.rows("l2norm.dat");
  ASSERT_EQ(l2.size(), 5u) << out;
  const double base = 16.0 / 15.0;  // over the length 2: 2 int (4 y (1 - y))^2 dy
  EXPECT_NEAR(l2[0][1], base, 1e-12);
  EXPECT_NEAR(l2[1][1], kA * kA, 1e-16);  // 2 int A^2 sin^2(pi y) dy
  EXPECT_NEAR(l2[2][1], kA * kA, 1e-16);  // no field 2: the last one, field 1
  // -k -1 is refused; mask -k 3 with one field doubles field 1 and leaves the base flow.
  EXPECT_NEAR(l2[3][1], 4 * kA * kA, 1e-16);
  EXPECT_NEAR(l2[4][1], base, 1e-12);
  for (const char* line :
       {"     Note: There is no perturbation field 2; \"L2\" takes the last one, field 1.",
        "     Error! Field -1 does not exist: \"L2\" command ignored.",
        "     Note: There is no perturbation field 7; \"INT\" takes the last one, field 1.",
        "     Note: There is no perturbation field 3; \"MASK\" takes the last one, field 1."})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  const std::vector<std::vector<double>> in = r.rows("integral.dat");
  ASSERT_EQ(in.size(), 6u) << out;
  EXPECT_NEAR(in[0][1], kA * kA, 1e-16);
  EXPECT_NEAR(in[1][1], kA * kA * kPi * kPi, 1e-14);  // 2 int A^2 pi^2 cos^2(pi y) dy
  EXPECT_NEAR(in[2][1], kA * 2 / kPi, 1e-14);         // 2 int A y sin(pi y) dy
  EXPECT_NEAR(in[3][1], 0.0, 1e-20);
  EXPECT_NEAR(in[4][1], base, 1e-12);
  EXPECT_NEAR(in[5][1], kA * kA, 1e-16);  // no field 7: field 1
}

// With swirl the second component set (here the stored part of w) counts in the norm,
// while int reads the first set, whose w is the imaginary part.
TEST(PertAnalysisCases, NormOfAPerturbationFieldWithSwirlCountsBothSets) {
  FlowRun r("stokes_channel");
  const std::string out = run_with_mode(r, "l2 -k 1\nint -k 1 -u 'w*w'\nint -k 1 -u 'u*u'\n", true);
  const std::vector<std::vector<double>> l2 = r.rows("l2norm.dat");
  ASSERT_EQ(l2.size(), 1u) << out;
  EXPECT_NEAR(l2[0][1], 2 * kA * kA, 1e-16);
  const std::vector<std::vector<double>> in = r.rows("integral.dat");
  ASSERT_EQ(in.size(), 2u) << out;
  EXPECT_NEAR(in[0][1], 0.0, 1e-20);
  EXPECT_NEAR(in[1][1], kA * kA, 1e-16);
}

// A point sample of the mode: u = A sin(pi y), du/dy = A pi cos(pi y), the strain rate
// |du/dy| / 2; the base flow's row and the notice only for the perturbation field. A sample
// without its point ("-x" left out) is refused and writes no row.
TEST(PertAnalysisCases, SampleOfAPerturbationField) {
  FlowRun r("stokes_channel");
  const std::string out = run_with_mode(r,
                                        "sample -k 1 -x 0.3 0.37\nsample 0.5 0.5\nsample -x 0.3 "
                                        "0.37\nsample -k 1\nsample -k 2 -x 0.3 0.37\n");
  const std::string refusal =
      "     Error! No point given (\"-x <x> <y>\"): no interpolated flow quantities calculated...";
  EXPECT_NE(out.find(refusal), std::string::npos) << out;
  EXPECT_NE(out.find(refusal, out.find(refusal) + 1), std::string::npos) << out;
  EXPECT_TRUE(has_line(out,
                       "     # Warning: this feature is not completely implemented - if the "
                       "specified function contains"))
      << out;
  const std::vector<std::vector<double>> rows = r.rows("sample.dat");
  ASSERT_EQ(rows.size(), 3u) << out;
  const double y = 0.37;
  // t, x, y, u, v, w, du/dx, du/dy, dv/dx, dv/dy, dw/dx, dw/dy, strain rate, p: a run with
  // perturbation fields samples their w (the imaginary part, here 0), and the base flow's
  // (none in a planar run) as 0.
  const std::vector<double> mode = {0.0,
                                    0.3,
                                    y,
                                    kA * std::sin(kPi * y),
                                    0.0,
                                    0.0,
                                    0.0,
                                    kA * kPi * std::cos(kPi * y),
                                    0.0,
                                    0.0,
                                    0.0,
                                    0.0,
                                    0.5 * kA * kPi * std::cos(kPi * y)};
  const std::vector<double> base = {0.0, 0.3, y,   4 * y * (1 - y),  0.0, 0.0, 0.0, 4 - 8 * y, 0.0,
                                    0.0, 0.0, 0.0, 0.5 * (4 - 8 * y)};
  for (std::size_t c = 1; c < mode.size(); ++c) {
    EXPECT_NEAR(rows[0][c], mode[c], 1e-9) << c;
    EXPECT_NEAR(rows[1][c], base[c], 1e-10) << c;
    EXPECT_NEAR(rows[2][c], mode[c], 1e-9) << c;  // no field 2: field 1
  }
}

// The maximum of u / A - (x - 0.3)^2 - (y - 0.4)^2 over the mode lies between the
// nodes at x = 0.3 and the root of pi cos(pi y) = 2 (y - 0.4); over the base flow, where
// u / A = 1600 y (1 - y) / pi, at the root of 1600 (1 - 2 y) / pi = 2 (y - 0.4).
TEST(PertAnalysisCases, ExtremumOfAPerturbationField) {
  FlowRun r("stokes_channel");
  const std::string f = "'400*u/3.141592653589793-(x-0.3)^2-(y-0.4)^2'";
  const std::string out =
      run_with_mode(r, "getminmax -k 1 -p " + f + "\ngetminmax -p " + f + " -f base.dat\n");
  EXPECT_TRUE(has_line(out, "     #          z-gradients it may not be correctly evaluated."))
      << out;
  double y = 0.45;  // Newton on pi cos(pi y) - 2 (y - 0.4) = 0
  for (int i = 0; i < 50; ++i)
    y -= (kPi * std::cos(kPi * y) - 2 * (y - 0.4)) / (-kPi * kPi * std::sin(kPi * y) - 2);
  const std::vector<std::vector<double>> pert = r.rows("minmax.dat");
  ASSERT_EQ(pert.size(), 1u) << out;
  EXPECT_NEAR(pert[0][1], 0.3, 1e-6);
  EXPECT_NEAR(pert[0][2], y, 1e-6);
  EXPECT_NEAR(pert[0][3], std::sin(kPi * y) - (y - 0.4) * (y - 0.4), 1e-8);
  const std::vector<std::vector<double>> base = r.rows("base.dat");
  ASSERT_EQ(base.size(), 1u) << out;
  EXPECT_NEAR(base[0][1], 0.3, 1e-8);
  EXPECT_NEAR(base[0][2], (1600 / kPi + 0.8) / (3200 / kPi + 2), 1e-8);
}

// An SE/Fourier field u = (1 + cos z / 2) q(x, y), q = 1 - (x - 0.7)^2 - (y - 0.3)^2, on the
// box 0 < x < 2, 0 < y < 1: on every plane z_p = 2 pi p / 6 the maximum lies between the
// nodes at (0.7, 0.3) with the value 1 + cos(z_p) / 2, and there the strain rate is
// |du/dz| / 2 = |sin z_p| / 4.
TEST(PertAnalysisCases, SefExtremaAreFoundPlaneByPlane) {
  FlowRun r("sef_modes");
  const std::string u = "'(1+0.5*cos(z))*(1-(x-0.7)^2-(y-0.3)^2)'";
  {
    std::ofstream cfg(r.dir() / "dorun.cfg");
    cfg << "mesh_file box.msh\ngvar_n 6\ngvar_rkv 10\ngvar_dt 0.01\n";
    for (int b = 1; b <= 4; ++b) cfg << "btag " << b << " vel 1 " << u << " 0.0 0.0\n";
    cfg << "gvar_init_field " << u << " 0.0 0.0 0.0\n";
  }
  const std::string out = r.run("fourier -k 3\ninit\ngetminmax -p u -e\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, "     6 maxima and 0 minima found.")) << out;
  const std::vector<std::string> lines = r.lines("minmax.dat");
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_EQ(lines[0], std::string(24, ' ') + "t" + std::string(24, ' ') + "x" +
                          std::string(24, ' ') + "y" + std::string(24, ' ') + "z" +
                          std::string(20, ' ') + "value" + std::string(14, ' ') + "strain_rate ");
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    const std::vector<double> row = table_fields(lines[std::size_t(p) + 1]);
    ASSERT_EQ(row.size(), 6u);
    const double z = 2 * kPi * p / 6;
    EXPECT_NEAR(row[1], 0.7, 1e-10);
    EXPECT_NEAR(row[2], 0.3, 1e-10);
    EXPECT_NEAR(row[3], z, 1e-12);
    EXPECT_NEAR(row[4], 1 + 0.5 * std::cos(z), 1e-10);
    EXPECT_NEAR(row[5], 0.25 * std::abs(std::sin(z)), 1e-10);
  }
}

// One rule for the field number of every command: a number above the last field takes
// the last one, with a note naming the command, and gives what that field gives (here
// the one mode A sin(pi y)); the files written for -k 5 are those written for -k 1.
TEST(PertAnalysisCases, FieldNumbersAboveTheLastTakeTheLastField) {
  FlowRun r("stokes_channel");
  const std::string out =
      run_with_mode(r,
                    "l2 -k 5\nint -k 5 -u 'u*u'\nsample -k 5 -x 0.3 0.37\n"
                    "getminmax -k 5 -f m5.dat -p '400*u/3.141592653589793-(x-0.3)^2-(y-0.4)^2'\n"
                    "getminmax -k 1 -f m1.dat -p '400*u/3.141592653589793-(x-0.3)^2-(y-0.4)^2'\n"
                    "tecp -k 5 -f t5.plt\ntecp -k 1 -f t1.plt\ntec_floq -k 5 -f f5.plt\n"
                    "tec_floq -k 1 -f f1.plt\nsave -k 5 -f s5.dat\nsave -k 1 -f s1.dat\n"
                    "save -h -k 5 -f h5.dat\nsave -h -k 1 -f h1.dat\nmask -k 5 -a 2\nl2 -k 1\n");
  for (const char* cmd : {"L2", "INT", "SAMPLE", "GETMINMAX", "TECP", "TEC_FLOQ", "SAVE", "MASK"})
    EXPECT_TRUE(has_line(out, std::string("     Note: There is no perturbation field 5; \"") + cmd +
                                  "\" takes the last one, field 1."))
        << cmd << "\n"
        << out;
  const std::vector<std::vector<double>> l2 = r.rows("l2norm.dat");
  ASSERT_EQ(l2.size(), 2u) << out;
  EXPECT_NEAR(l2[0][1], kA * kA, 1e-16);
  EXPECT_NEAR(l2[1][1], 4 * kA * kA, 1e-16);  // the mask doubled field 1
  EXPECT_NEAR(r.last_row("integral.dat")[1], kA * kA, 1e-16);
  EXPECT_NEAR(r.last_row("sample.dat")[3], kA * std::sin(kPi * 0.37), 1e-9);
  // A field file's header holds the second it was written in ("... Created"), which two
  // saves may straddle: the rest is compared.
  const auto unstamped = [](std::string text) {
    for (std::size_t at = text.find("  Created\n"); at != std::string::npos;
         at = text.find("  Created\n")) {
      const std::size_t line = text.rfind('\n', at) + 1;  // 0 on the first line
      text.erase(line, at + std::strlen("  Created\n") - line);
    }
    return text;
  };
  for (const auto& [a, b] : {std::pair{"m5.dat", "m1.dat"},
                             {"t5.plt", "t1.plt"},
                             {"f5.plt", "f1.plt"},
                             {"s5.dat", "s1.dat"},
                             {"h5_semtex_ascii.dat", "h1_semtex_ascii.dat"}}) {
    EXPECT_FALSE(r.file(a).empty()) << a << "\n" << out;
    EXPECT_EQ(unstamped(r.file(a)), unstamped(r.file(b))) << a;
  }
}

// In a run without perturbation fields (a planar one, an SE/Fourier one) every command
// refuses a perturbation field by name and writes nothing, as it refuses a negative field
// number everywhere; none reports the base flow in its place.
TEST(PertAnalysisCases, PerturbationFieldsThatDoNotExistAreRefused) {
  struct Case {
    const char* dir;
    const char* setup;
  };
  for (const Case c : {Case{"poiseuille", "init\n"}, Case{"sef_modes", "fourier -k 3\ninit\n"}}) {
    FlowRun r(c.dir);
    const std::string out =
        r.typed(std::string(c.setup) +
                "l2 -k 1\nint -k 1 -u 'u*u'\nsample -k 1 -x 0.3 0.4 0.5\n"
                "getminmax -k 1 -f m.dat -p u\ntecp -k 1\nsave -k 1\n"
                "save -h -k 1\nmask -k 1 -a 2\nl2 -k -2\nload -k 1 -f nofile\n");
    ASSERT_EQ(r.status(), 0) << out;
    for (const char* cmd : {"L2", "INT", "SAMPLE", "GETMINMAX", "TECP", "SAVE", "MASK"})
      EXPECT_TRUE(has_line(out, std::string("     Error! This run has no perturbation fields, so "
                                            "there is no field 1 (see \"HELP PERT\"): \"") +
                                    cmd + "\" command ignored."))
          << c.dir << " " << cmd << "\n"
          << out;
    EXPECT_TRUE(has_line(out, "     Error! Field -2 does not exist: \"L2\" command ignored."));
    // In an SE/Fourier run load -k names a Fourier mode; elsewhere there is none to load.
    if (std::string(c.dir) == "poiseuille")
      EXPECT_TRUE(has_line(out,
                           "     Error! Neither perturbation fields nor an SE/Fourier 3D "
                           "computation are active. User must call FLOQ"))
          << out;
    for (const char* file : {"l2norm.dat", "integral.dat", "sample.dat", "m.dat", "tec_out.plt",
                             "ff_out.dat", "ff_out_semtex_ascii.dat"})
      EXPECT_FALSE(std::filesystem::exists(r.dir() / file)) << c.dir << " " << file;
  }
}

// A load into a perturbation field takes every component the file holds and clears the
// others, saying which: sin(pi y) saved as u and w of a base flow with swirl fills u and w
// of a planar field (its w is the imaginary part), int w^2 = int u^2 = 1 over the channel;
// a planar file (u alone) then leaves w at zero, not at the noise of init.
TEST(PertAnalysisCases, LoadedFieldsHoldTheFilesComponentsAndNoOthers) {
  FlowRun r("stokes_channel");
  const std::string mode = "'sin(3.141592653589793*y)'";
  r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field " + mode + " 0.0 " + mode);
  const std::string saved = r.run("wvel\ninit\nsave -f swirl.dat\n");
  ASSERT_EQ(r.status(), 0) << saved;
  r.set_cfg("gvar_init_field", "gvar_init_field " + mode + " 0.0");
  const std::string planar = r.run("init\nsave -f planar.dat\n");
  ASSERT_EQ(r.status(), 0) << planar;
  r.set_cfg("gvar_init_field", "gvar_init_field '4*y*(1-y)' 0.0");
  const std::string out = r.run(
      "pert 1.5\ninit\nint -k 1 -u 'w*w'\nload -k 1 -f swirl.dat\nint -k 1 -u 'w*w'\n"
      "int -k 1 -u 'u*u'\nload -k 1 -f planar.dat\nint -k 1 -u 'w*w'\nint -k 1 -u 'u*u'\n");
  ASSERT_EQ(r.status(), 0) << out;
  const std::vector<std::vector<double>> in = r.rows("integral.dat");
  ASSERT_EQ(in.size(), 5u) << out;
  EXPECT_GT(in[0][1], 0.0);  // the noise of init
  EXPECT_NEAR(in[1][1], 1.0, 1e-12);
  EXPECT_NEAR(in[2][1], 1.0, 1e-12);
  EXPECT_EQ(in[3][1], 0.0);
  EXPECT_NEAR(in[4][1], 1.0, 1e-12);
  EXPECT_TRUE(has_line(out, "     Loaded into perturbation field 1: u, v, w, p.")) << out;
  EXPECT_TRUE(has_line(
      out, "     Loaded into perturbation field 1: u, v, p; not in the file, so set to zero: w."))
      << out;
}

}  // namespace
}  // namespace dorun::testing
