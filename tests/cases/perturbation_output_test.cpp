// SPDX-License-Identifier: GPL-2.0-or-later
// Output files of a perturbation field through the dorun binary, on the plane channel
// 0 < y < 1 at rest: the field is the Stokes mode u' = sin(pi y) e^{i beta z}, v' = w' =
// p' = 0, an exact solution of the linearised equations that decays at nu (pi^2 + beta^2),
// and the base flow is another field, y (1 - y), so a file of the base flow cannot pass for
// it. The Tecplot files (binary at the element nodes, text at plotting points) show the
// mode, its vorticity (0, 0, -pi cos(pi y)) and its gradient; after stepping they show it
// decayed by the exact factor. The Semtex file holds the mode's rows, and `save -h`
// refuses what its file cannot hold: a negative field number, a hexahedral mesh and an
// SE/Fourier run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "../output/tec_reader.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

constexpr double kPi = std::numbers::pi;
constexpr double kBeta = 2.0, kNu = 0.1, kDt = 0.005;

// The channel with the mode saved from a first run and loaded into perturbation field 1
// of a second run whose base flow has u = base_u (after `setup`); then `commands`.
std::string run_with_mode(FlowRun& r, const std::string& commands,
                          const std::string& base_u = "y*(1-y)", const std::string& setup = "") {
  r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field 'sin(3.141592653589793*y)' '0' '0'");
  std::string out = r.run("init\nsave -f mode.dat\n");
  EXPECT_EQ(r.status(), 0) << out;
  r.set_cfg("gvar_init_field", "gvar_init_field '" + base_u + "' '0' '0'");
  // The mask clears every part of the field's random start, the load then sets u, v and p.
  out = r.typed(setup + "pert " + std::to_string(kBeta) +
                "\ninit\nmask -k 1 -a 0\nload -k 1 -f mode.dat\n" + commands);
  EXPECT_EQ(r.status(), 0) << out;
  return out;
}

// Largest deviation of the file's variables from the mode scaled by amp at every point.
double mode_deviation(const tectest::TecFileData& d, double amp, bool swirl) {
  const std::vector<float>& y = d.var("Y");
  double worst = d.npoints > 0 ? 0.0 : 1e300;
  auto check = [&](const char* name, auto f) {
    const std::vector<float>& v = d.var(name);
    if (v.size() != std::size_t(d.npoints)) {
      worst = 1e300;
      return;
    }
    for (long i = 0; i < d.npoints; ++i) worst = std::max(worst, std::fabs(v[i] - f(y[i])));
  };
  const auto zero = [](double) { return 0.0; };
  check("U", [amp](double y) { return amp * std::sin(kPi * y); });
  check("du/dy", [amp](double y) { return amp * kPi * std::cos(kPi * y); });
  check("vort_xy_plane", [amp](double y) { return -amp * kPi * std::cos(kPi * y); });
  for (const char* name : {"V", swirl ? "W" : "W_imaginary", "P", "vort_yz_plane", "vort_xz_plane",
                           "du/dx", "du/dz", "dv/dx", "dv/dy", "dv/dz", "dw/dx", "dw/dy", "dw/dz"})
    check(name, zero);
  return worst;
}

// Without swirl w is shown as its imaginary part; with swirl (the mode in the stored set,
// the imaginary set cleared) as its stored part, and the field has the same values.
class PerturbationTecplot : public ::testing::TestWithParam<bool> {};

TEST_P(PerturbationTecplot, FilesShowTheModeInBothLayoutsAndAfterItsDecay) {
  const bool swirl = GetParam();
  FlowRun r("stokes_channel");
  const std::string out = run_with_mode(
      r,
      "tecp -k 1 -f pert.plt -v vel p vort ddx\ntecp -k 3 -t -n 12 -s -f pert.plt -v vel p vort "
      "ddx\ntecp -f base.plt\nadvect off\nstep 20\ntecp -k 1 -f later.plt -v vel p vort ddx\n",
      "y*(1-y)", swirl ? "wvel\n" : "");
  // clang-format off
  const std::vector<std::string> names = {
      "X", "Y", "Z", "U", "V", swirl ? "W" : "W_imaginary", "P", "vort_yz_plane",
      "vort_xz_plane", "vort_xy_plane", "du/dx", "du/dy", "du/dz", "dv/dx", "dv/dy", "dv/dz",
      "dw/dx", "dw/dy", "dw/dz"};
  // clang-format on
  const auto bin = tectest::read_tec_binary((r.dir() / "pert.plt").string());
  ASSERT_EQ(bin.error, "") << out;
  EXPECT_EQ(bin.title, "Dorun 3D flow field data");
  EXPECT_EQ(bin.names, names);
  EXPECT_LT(mode_deviation(bin, 1.0, swirl), 2e-6) << out;
  // Field 3 is lowered to the only field; its numbered series starts at 1.
  const auto txt = tectest::read_tec_text((r.dir() / "pert_0001.dat").string());
  ASSERT_EQ(txt.error, "") << out;
  EXPECT_EQ(txt.names, names);
  EXPECT_GT(txt.npoints, bin.npoints);
  EXPECT_LT(mode_deviation(txt, 1.0, swirl), 2e-6) << out;
  // The base flow stays what it is.
  const auto base = tectest::read_tec_binary((r.dir() / "base.plt").string());
  ASSERT_EQ(base.error, "") << out;
  for (long i = 0; i < base.npoints; ++i) {
    const double y = base.var("Y")[i];
    ASSERT_NEAR(base.var("U")[i], y * (1 - y), 1e-6) << i;
  }
  // Twenty steps later the mode has decayed by exp(-nu (pi^2 + beta^2) t), to the start-up
  // error of the steps after a load.
  const double amp = std::exp(-kNu * (kPi * kPi + kBeta * kBeta) * 20 * kDt);
  const auto later = tectest::read_tec_binary((r.dir() / "later.plt").string());
  ASSERT_EQ(later.error, "") << out;
  EXPECT_LT(mode_deviation(later, amp, swirl), 1e-4) << out;
  EXPECT_GT(mode_deviation(later, 1.0, swirl), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Swirl, PerturbationTecplot, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithSwirl" : "NoSwirl"; });

// With swirl both component sets of a field are shown: the slowest Stokes mode of the
// channel, which `lsa` finds, is u = sin(pi y) (a cos(beta z) + b sin(beta z)) for some
// a and b (the two phases decay alike), v = w = 0. Its eigenvector file, and `tecp -k`
// of the eigenvector loaded into another run, show U = a sin(pi y), du/dz = beta b
// sin(pi y) from the second set, the vorticity (0, beta b sin(pi y), -a pi cos(pi y)).
double swirl_mode_deviation(const tectest::TecFileData& d) {
  const std::vector<float>&y = d.var("Y"), &u = d.var("U"), &uz = d.var("vort_xz_plane");
  const std::size_t n = std::size_t(d.npoints);
  if (n == 0 || u.size() != n || uz.size() != n) return 1e300;
  double ss = 0, us = 0, zs = 0, amp = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = std::sin(kPi * y[i]);
    ss += s * s;
    us += u[i] * s;
    zs += uz[i] * s;
  }
  const double a = us / ss, b = zs / (kBeta * ss);
  amp = std::max(std::abs(a), std::abs(b));
  double worst = 0;
  auto check = [&](const char* name, auto f) {
    const std::vector<float>& v = d.var(name);
    if (v.size() != n) {
      worst = 1e300;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(v[i] - f(y[i])) / amp);
  };
  check("U", [&](double y) { return a * std::sin(kPi * y); });
  if (!d.var("du/dz").empty())
    check("du/dz", [&](double y) { return kBeta * b * std::sin(kPi * y); });
  check("vort_xz_plane", [&](double y) { return kBeta * b * std::sin(kPi * y); });
  check("vort_xy_plane", [&](double y) { return -a * kPi * std::cos(kPi * y); });
  for (const char* name : {"V", "W", "vort_yz_plane"}) check(name, [](double) { return 0.0; });
  return worst;
}

TEST(PerturbationOutput, EigenvectorWithSwirlShowsBothComponentSets) {
  FlowRun r("stokes_channel");
  std::string out = r.run("wvel\npert " + std::to_string(kBeta) +
                          "\ninit\nadvect off\nlsa -nev 1 -ncv 8 -tol -12 -Nsteps 100\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto eig = tectest::read_tec_binary((r.dir() / "lsa_field01_tecp_eig0001.plt").string());
  ASSERT_EQ(eig.error, "") << out;
  EXPECT_EQ(eig.names[5], "W");
  EXPECT_LT(swirl_mode_deviation(eig), 1e-5);
  out = r.run("wvel\npert " + std::to_string(kBeta) +
              "\ninit\nload -k 1 -f lsa_field01_save_eig0001.dat\ntecp -k 1 -t -n 6 -f eig.plt "
              "-v vel p vort ddx\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto txt = tectest::read_tec_text((r.dir() / "eig.dat").string());
  ASSERT_EQ(txt.error, "") << out;
  EXPECT_LT(swirl_mode_deviation(txt), 1e-5) << out;
}

// One row of a Semtex file: the four 25-character fields.
std::vector<double> semtex_row(const std::string& line) {
  std::vector<double> v;
  for (std::size_t i = 0; i + 25 <= line.size(); i += 25)
    v.push_back(std::strtod(line.substr(i, 25).c_str(), nullptr));
  return v;
}

// "-s" numbers the restart and field files, not the Semtex file of "-h" (as `help save`
// says): that SAVE writes the name unnumbered and takes no number of the sequence.
TEST(PerturbationOutput, TheSemtexFileIsNeverNumbered) {
  FlowRun r("stokes_channel");
  const std::string out = r.run("init\nsave -s -f x.dat\nsave -h -s -f x.dat\nsave -s -f x.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(dorun::testing::has_line(
      out, "     Saving base flow vectors to Semtex ASCII file \"x_semtex_ascii.dat\""))
      << out;
  EXPECT_EQ(r.lines("x_semtex_ascii.dat").size(), 410u);
  EXPECT_FALSE(r.file("x_0001.dat").empty());
  EXPECT_FALSE(r.file("x_0002.dat").empty());
  for (const char* none : {"x_0003.dat", "x_semtex_ascii_0001.dat", "x_0001_semtex_ascii.dat",
                           "x_0002_semtex_ascii.dat"})
    EXPECT_FALSE(std::filesystem::exists(r.dir() / none)) << none;
}

TEST(PerturbationOutput, SemtexFileHoldsTheModeAndNegativeFieldsAreRefused) {
  FlowRun r("stokes_channel");
  const std::string out =
      run_with_mode(r, "save -h -k 1 -f m.dat\nsave -h -f b.dat\nsave -h -k -1 -f neg.dat\n", "y");
  EXPECT_NE(out.find("     Error! Field -1 does not exist: \"SAVE\" command ignored.\n"),
            std::string::npos)
      << out;
  // Each file written is named, as `save -o` names its field file.
  EXPECT_TRUE(dorun::testing::has_line(
      out, "     Saving Floquet perturbation field 1 to Semtex ASCII file \"m_semtex_ascii.dat\""))
      << out;
  EXPECT_TRUE(dorun::testing::has_line(
      out, "     Saving base flow vectors to Semtex ASCII file \"b_semtex_ascii.dat\""))
      << out;
  EXPECT_EQ(out.find("neg_semtex_ascii.dat"), std::string::npos) << out;
  EXPECT_TRUE(r.file("neg_semtex_ascii.dat").empty());
  EXPECT_FALSE(std::filesystem::exists(r.dir() / "neg_semtex_ascii.dat"));
  const std::vector<std::string> mode = r.lines("m_semtex_ascii.dat");
  const std::vector<std::string> base = r.lines("b_semtex_ascii.dat");
  // 4 elements of 10 x 10 nodes after the ten header lines.
  ASSERT_EQ(mode.size(), 410u) << out;
  ASSERT_EQ(base.size(), 410u) << out;
  EXPECT_EQ(mode[7].substr(0, 26), std::string("2") + std::string(25, ' '));
  EXPECT_EQ(mode[7].substr(26), "Beta");
  EXPECT_EQ(base[7].substr(0, 1), "1");
  for (std::size_t i = 10; i < mode.size(); ++i) {
    const std::vector<double> m = semtex_row(mode[i]), b = semtex_row(base[i]);
    ASSERT_EQ(m.size(), 4u) << mode[i];
    ASSERT_EQ(b.size(), 4u) << base[i];
    // The base flow's u is the node's y.
    const double y = b[0];
    EXPECT_NEAR(m[1], 0.0, 1e-14);
    EXPECT_NEAR(m[2], 0.0, 1e-14);
    EXPECT_NEAR(m[3], 0.0, 1e-14);
    EXPECT_NEAR(m[0], std::sin(kPi * y), 1e-12) << i;
  }
}

// A file of one plane of planar fields cannot hold a hexahedral mesh or Fourier modes.
TEST(PerturbationOutput, SemtexFileRefusesThreeDimensionalRuns) {
  struct Case {
    const char* dir;
    const char* commands;
    const char* what;
  };
  const Case cases[] = {
      {"cube3d", "init\nsave -h -f c.dat\n", "three-dimensional mesh"},
      {"sef_modes", "fourier -k 3\ninit\nsave -h -f c.dat\n", "spectral-element/Fourier fields"}};
  for (const Case& c : cases) {
    FlowRun r(c.dir);
    const std::string out = r.typed(c.commands);
    EXPECT_EQ(r.status(), 0) << out;
    EXPECT_NE(out.find(std::string("     Error! A Semtex ASCII field file holds two-dimensional "
                                   "fields only: the ") +
                       c.what +
                       " of this run cannot be written to it. \"SAVE\" routine "
                       "terminating.\n"),
              std::string::npos)
        << c.dir << "\n"
        << out;
    EXPECT_FALSE(std::filesystem::exists(r.dir() / "c_semtex_ascii.dat")) << c.dir;
  }
}

}  // namespace
