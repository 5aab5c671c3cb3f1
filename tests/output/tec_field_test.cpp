// SPDX-License-Identifier: GPL-2.0-or-later
// The Tecplot flow-field writer on fields with known answers, read back with the
// independent reader: a table of runs (planar, axisymmetric, swirl, scalar, user
// expression) checked value by value against the fields at the nodes; vorticity, strain
// rate and lambda2 of solid-body rotation and linear shear; the streamfunction of
// Poiseuille, Hagen-Poiseuille and Kovasznay flow; plotting points, numbered and text
// files, console lines and refusals.
#include "output/tec_field.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "scratch_dir.hpp"
#include "tec_field_fixture.hpp"
#include "tec_reader.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;
using tectest::Fn;

// The largest |file value - f(X, Y)| over the points of a file, and over the values
// after removing their mean difference (a field known up to a constant).
struct Mismatch {
  double max = 0, spread = 0;
};
Mismatch mismatch(const tectest::TecFileData& d, const std::string& name, const Fn& f) {
  const auto& v = d.var(name);
  const auto& x = d.var("X");
  const auto& y = d.var("Y");
  Mismatch r;
  if (v.size() != x.size() || v.empty()) return {1e300, 1e300};
  double lo = 1e300, hi = -1e300;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double diff = double(v[i]) - f(x[i], y[i]);
    r.max = std::max(r.max, std::fabs(diff));
    lo = std::min(lo, diff);
    hi = std::max(hi, diff);
  }
  r.spread = hi - lo;
  return r;
}

// Cells of a file: corners in range, counter-clockwise, tiling an area.
double cell_area(const tectest::TecFileData& d) {
  const auto& x = d.var("X");
  const auto& y = d.var("Y");
  double total = 0;
  for (long c = 0; c < d.ncells; ++c) {
    double a = 0;
    for (int j = 0; j < 4; ++j) {
      const int p = d.connectivity[4 * c + j], q = d.connectivity[4 * c + (j + 1) % 4];
      if (p < 1 || p > d.npoints || q < 1 || q > d.npoints) return -1;
      a += double(x[p - 1]) * y[q - 1] - double(x[q - 1]) * y[p - 1];
    }
    if (a <= 0) return -1;
    total += a / 2;
  }
  return total;
}

struct VarCheck {
  std::string name;
  Fn exact;
};

struct RunCase {
  std::string name;
  tectest::FieldRunOptions opt;
  Fn u, v, w, p, s;
  std::string command;
  std::string title;
  std::vector<std::string> names;
  std::vector<VarCheck> checks;
  double pgrad_x = 0, pgrad_y = 0;
};

class TecFieldRuns : public ScratchDirTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(TecFieldRuns, NamesValuesAndCellsMatchTheFieldsAtTheNodes) {
  const RunCase& c = GetParam();
  dorun::Run run;
  tectest::prepare_field_run(run, c.opt);
  run.state.pgrad_x = c.pgrad_x;
  run.state.pgrad_y = c.pgrad_y;
  run.state.t = 0.25;
  tectest::set_flow(run, c.u, c.v, c.w, c.p, c.s);
  const std::string out = tectest::session(run, c.command + "\n");
  const auto d = tectest::read_tec_binary("tec_out.plt");
  ASSERT_EQ(d.error, "") << out;
  EXPECT_EQ(d.title, c.title);
  EXPECT_EQ(d.names, c.names);
  EXPECT_EQ(d.zone_type, 3);
  // Node output: shared nodes merge into the geometry nodes.
  EXPECT_EQ(d.npoints, run.mesh.nglobal_x);
  EXPECT_EQ(d.ncells, long(run.mesh.nelem) * (c.opt.n - 1) * (c.opt.n - 1));
  EXPECT_NEAR(cell_area(d), double(c.opt.nx * c.opt.ny), 1e-5);
  for (const VarCheck& k : c.checks) EXPECT_LT(mismatch(d, k.name, k.exact).max, 2e-6) << k.name;
}

const double kOm = 0.7;
std::vector<RunCase> run_cases() {
  const Fn u = [](double x, double y) { return x * y; };
  const Fn v = [](double x, double y) { return x - y; };
  const Fn p = [](double x, double y) { return x + 2 * y; };
  const Fn s = [](double x, double y) { return 3 * x - y * y; };
  const Fn w = [](double x, double y) { return 0.5 * x + 2 * y; };
  const Fn one = [](double, double) { return 1.0; };
  std::vector<RunCase> cases;
  cases.push_back({"planar",
                   {},
                   u,
                   v,
                   {},
                   p,
                   {},
                   "tecp",
                   "Dorun 2D flow field data",
                   {"X", "Y", "U", "V", "P", "vort_xy_plane"},
                   {{"U", u}, {"V", v}, {"P", p}, {"vort_xy_plane", [](double x, double) {
                                                     return 1.0 - x;
                                                   }}}});
  cases.push_back({"axisymmetric_pgrad",
                   {.axisymmetric = true},
                   u,
                   v,
                   {},
                   p,
                   {},
                   "tecp -v vel p vort ddx",
                   "Dorun 2D flow field data",
                   {"X", "Y", "U", "V", "P", "vort_zr_plane", "d(u_z)/dz", "d(u_z)/dr", "d(u_r)/dz",
                    "d(u_r)/dr"},
                   {{"P", [](double x, double y) { return x + 2 * y - 0.5 * x - 0.25 * y; }},
                    {"d(u_z)/dz", [](double, double y) { return y; }},
                    {"d(u_z)/dr", [](double x, double) { return x; }},
                    {"d(u_r)/dz", one},
                    {"d(u_r)/dr", [](double, double) { return -1.0; }}},
                   0.5,
                   0.25});
  cases.push_back(
      {"scalar",
       {.scalar = true},
       u,
       v,
       {},
       p,
       s,
       "tecp -v vel ddx",
       "Dorun 2D flow field data",
       {"X", "Y", "U", "V", "du/dx", "du/dy", "dv/dx", "dv/dy", "scalar", "ds/dx", "ds/dy"},
       {{"scalar", s},
        {"ds/dx", [](double, double) { return 3.0; }},
        {"ds/dy", [](double, double y) { return -2 * y; }},
        {"du/dx", [](double, double y) { return y; }}}});
  cases.push_back(
      {"user_expression",
       {},
       u,
       v,
       {},
       p,
       {},
       "tecp -v vel -u 'x*u+dudy-p+10*t+w+dudz+rkv*0'",
       "Dorun 2D flow field data",
       {"X", "Y", "U", "V", "user_specified"},
       {{"user_specified", [](double x, double y) { return x * x * y + x - (x + 2 * y) + 2.5; }}}});
  cases.push_back(
      {"swirl_cartesian",
       {.wvel = true},
       u,
       v,
       w,
       p,
       {},
       "tecp",
       "Dorun 3D flow field data",
       {"X", "Y", "Z", "U", "V", "W", "P", "vort_yz_plane", "vort_xz_plane", "vort_xy_plane"},
       {{"Z", [](double, double) { return 0.0; }},
        {"W", w},
        {"vort_yz_plane", [](double, double) { return 2.0; }},
        {"vort_xz_plane", [](double, double) { return -0.5; }}}});
  // Swirl of solid rotation about the axis, w = Om r: the axial vorticity w/r + dw/dr is
  // 2 Om everywhere, on the axis through its limit 2 dw/dr.
  cases.push_back({"swirl_axisymmetric",
                   {.axisymmetric = true, .wvel = true},
                   u,
                   v,
                   [](double, double y) { return kOm * y; },
                   p,
                   {},
                   "tecp -v vort",
                   "Dorun 3D flow field data",
                   {"X", "Y", "Z", "vort_r_theta_plane", "vort_z_theta_plane", "vort_zr_plane"},
                   {{"vort_r_theta_plane", [](double, double) { return 2 * kOm; }},
                    {"vort_z_theta_plane", [](double, double) { return 0.0; }}}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, TecFieldRuns, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return info.param.name; });

// Vorticity, strain rate and lambda2 of linear fields, exact at every node: solid-body
// rotation (vorticity 2 Om, no strain, lambda2 -Om^2) and linear shear u = g y
// (vorticity -g, strain |g|/2 along the diagonal, lambda2 0).
struct DerivedCase {
  std::string name;
  Fn u, v;
  double vort, strain, lambda2;
  double dir_x, dir_y;  // principal direction times the strain rate, up to sign
};

class TecDerived : public ScratchDirTest, public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(TecDerived, VorticityStrainRateAndLambda2) {
  const DerivedCase& c = GetParam();
  dorun::Run run;
  tectest::prepare_field_run(run, {.nx = 3, .ny = 2, .n = 4});
  tectest::set_flow(run, c.u, c.v);
  tectest::session(run, "tecp -v vort sr lambda2\n");
  const auto d = tectest::read_tec_binary("tec_out.plt");
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.names, (std::vector<std::string>{"X", "Y", "vort_xy_plane", "x_strain_rate",
                                               "y_strain_rate", "strain_rate_mag", "lambda_2"}));
  auto constant = [](double k) { return [k](double, double) { return k; }; };
  EXPECT_LT(mismatch(d, "vort_xy_plane", constant(c.vort)).max, 2e-6);
  EXPECT_LT(mismatch(d, "strain_rate_mag", constant(c.strain)).max, 2e-6);
  EXPECT_LT(mismatch(d, "lambda_2", constant(c.lambda2)).max, 2e-6);
  for (std::size_t i = 0; i < std::size_t(d.npoints); ++i) {
    EXPECT_NEAR(std::fabs(d.var("x_strain_rate")[i]), c.dir_x, 2e-6);
    EXPECT_NEAR(std::fabs(d.var("y_strain_rate")[i]), c.dir_y, 2e-6);
  }
}

const double kG = 1.3;
INSTANTIATE_TEST_SUITE_P(
    Fields, TecDerived,
    ::testing::Values(DerivedCase{"solid_body_rotation", [](double, double y) { return -kOm * y; },
                                  [](double x, double) { return kOm * x; }, 2 * kOm, 0.0, -kOm* kOm,
                                  0, 0},
                      DerivedCase{"linear_shear", [](double, double y) { return kG * y; },
                                  [](double, double) { return 0.0; }, -kG, kG / 2, 0.0,
                                  kG / 2 * std::sqrt(0.5), kG / 2 * std::sqrt(0.5)},
                      DerivedCase{"uniform_stream", [](double, double) { return 2.0; },
                                  [](double, double) { return -1.0; }, 0, 0, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

// Streamfunctions: plane Poiseuille flow (psi = y^2 - y^3/3, its least value 0 at the
// lower wall), Hagen-Poiseuille flow (the Stokes psi = r^2/2 - r^4/4, 0 on the axis),
// solid-body rotation and Kovasznay flow (both known up to a constant).
struct PsiCase {
  std::string name;
  tectest::FieldRunOptions opt;
  Fn u, v, psi;
  bool exact_constant;
  double tol;
};

class TecStreamfunction : public ScratchDirTest, public ::testing::WithParamInterface<PsiCase> {};

TEST_P(TecStreamfunction, MatchesTheKnownStreamfunction) {
  const PsiCase& c = GetParam();
  dorun::Run run;
  tectest::prepare_field_run(run, c.opt);
  tectest::set_flow(run, c.u, c.v);
  const std::string out = tectest::session(run, "tecp -v psi\n");
  EXPECT_NE(out.find("       Included variables:  streamfunction\n"), std::string::npos) << out;
  const auto d = tectest::read_tec_binary("tec_out.plt");
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.names, (std::vector<std::string>{"X", "Y", "psi"}));
  const Mismatch mm = mismatch(d, "psi", c.psi);
  EXPECT_LT(c.exact_constant ? mm.max : mm.spread, c.tol);
  EXPECT_EQ(*std::min_element(d.var("psi").begin(), d.var("psi").end()), 0.0f);
}

const double kLa = 20.0 - std::sqrt(400.0 + 4 * std::numbers::pi * std::numbers::pi);
INSTANTIATE_TEST_SUITE_P(
    Flows, TecStreamfunction,
    ::testing::Values(PsiCase{"plane_poiseuille",
                              {.nx = 2, .ny = 2, .n = 5},
                              [](double, double y) { return y * (2 - y); },
                              [](double, double) { return 0.0; },
                              [](double, double y) { return y * y - y * y * y / 3; },
                              true,
                              2e-6},
                      PsiCase{"hagen_poiseuille",
                              {.nx = 2, .ny = 1, .n = 5, .axisymmetric = true},
                              [](double, double r) { return 1 - r * r; },
                              [](double, double) { return 0.0; },
                              [](double, double r) { return r * r / 2 - r * r * r * r / 4; },
                              true,
                              2e-6},
                      PsiCase{"solid_body_rotation",
                              {.nx = 2, .ny = 3, .n = 4},
                              [](double, double y) { return -kOm * y; },
                              [](double x, double) { return kOm * x; },
                              [](double x, double y) { return -kOm * (x * x + y * y) / 2; },
                              false,
                              1e-5},
                      PsiCase{"kovasznay",
                              {.nx = 2, .ny = 2, .n = 11},
                              [](double x, double y) {
                                return 1 - std::exp(kLa * (x - 0.5)) *
                                               std::cos(2 * std::numbers::pi * y);
                              },
                              [](double x, double y) {
                                return kLa / (2 * std::numbers::pi) * std::exp(kLa * (x - 0.5)) *
                                       std::sin(2 * std::numbers::pi * y);
                              },
                              [](double x, double y) {
                                return y - std::exp(kLa * (x - 0.5)) *
                                               std::sin(2 * std::numbers::pi * y) /
                                               (2 * std::numbers::pi);
                              },
                              false,
                              1e-5}),
    [](const auto& info) { return info.param.name; });

class TecFieldFiles : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    tectest::prepare_field_run(run_, {});
    tectest::set_flow(
        run_, [](double x, double y) { return x * x - y; },
        [](double x, double y) { return x * y; }, {}, [](double x, double) { return x; });
  }
  dorun::Run run_;
};

// Equally spaced plotting points: each shared point once, a quadratic field exact there.
TEST_F(TecFieldFiles, PlottingPointsAreMergedAndInterpolated) {
  tectest::session(run_, "tecp -n 7 -v vel\n");
  const auto d = tectest::read_tec_binary("tec_out.plt");
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.npoints, (2 * 6 + 1) * (2 * 6 + 1));
  EXPECT_EQ(d.ncells, 4 * 36);
  EXPECT_NEAR(cell_area(d), 4.0, 1e-5);
  EXPECT_LT(mismatch(d, "U", [](double x, double y) { return x * x - y; }).max, 4e-6);
  // The points are equally spaced: every x is a multiple of 1/6.
  for (float x : d.var("X")) EXPECT_NEAR(x * 6, std::round(x * 6), 1e-5);
}

TEST_F(TecFieldFiles, TextFileHoldsTheBinaryFilesNumbers) {
  const std::string out = tectest::session(run_, "tecp -v vel vort -s -t\ntecp -v vel vort -s\n");
  const auto t = tectest::read_tec_text("tec_out_0001.dat");
  const auto b = tectest::read_tec_binary("tec_out_0002.plt");
  ASSERT_EQ(t.error, "");
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(t.title, b.title);
  EXPECT_EQ(t.names, b.names);
  EXPECT_EQ(t.values, b.values);
  EXPECT_EQ(t.connectivity, b.connectivity);
  EXPECT_NE(out.find("     Creating Tecplot data file:\n"
                     "     Writing Tecplot flow field data to file \"tec_out_0001.dat\"...\n"
                     "       Included variables:  vel vort\n"),
            std::string::npos)
      << out;
}

TEST_F(TecFieldFiles, UserVariablesAreSubstitutedNewestFirst) {
  run_.usrvars.usrvar_names = {"b", "a"};
  run_.usrvars.usrvar_fn = {"x", "2*b"};
  const std::string out = tectest::session(run_, "tecp -v -u a+1\n");
  EXPECT_NE(out.find("       Parsed function \"(2*(x))+1\" for plotting.\n"), std::string::npos)
      << out;
  const auto d = tectest::read_tec_binary("tec_out.plt");
  EXPECT_LT(mismatch(d, "user_specified", [](double x, double) { return 2 * x + 1; }).max, 2e-6);
}

// Refusals: each says why and leaves no file.
TEST_F(TecFieldFiles, BadInputIsRefusedAndWritesNothing) {
  struct Case {
    std::string command, message;
  };
  const std::string long_name(300, 'n');
  for (const Case& c :
       {Case{"tecp -u 'x*(y'",
             "     Error! The user expression \"x*(y\" cannot be compiled: no "
             "Tecplot file written.\n"},
        Case{"tecp -k -1", "     Error! Field -1 does not exist: \"TECP\" command ignored.\n"},
        Case{"tecp -k 1",
             "     Error! This run has no perturbation fields, so there is no field 1 (see "
             "\"HELP PERT\"): \"TECP\" command ignored.\n"},
        Case{"tecp -f " + long_name, "     Error! File name \"" + long_name +
                                         "\" is longer than 255 characters: no Tecplot file "
                                         "written.\n"},
        Case{"tecp -f nodir/flow.plt",
             "     Error! File \"nodir/ioerr_flow.plt\" cannot be written either: no Tecplot "
             "file written.\n"}}) {
    const std::string out = tectest::session(run_, c.command + "\n");
    EXPECT_NE(out.find(c.message), std::string::npos) << c.command << "\n" << out;
    EXPECT_EQ(out.find("Writing Tecplot"), std::string::npos) << c.command;
    EXPECT_TRUE(fs::is_empty(".")) << c.command;
  }
  EXPECT_EQ(run_.functions.cachedfuncs.end() -
                std::find_if(run_.functions.cachedfuncs.begin(), run_.functions.cachedfuncs.end(),
                             [](const auto& f) { return f != nullptr; }),
            0)
      << "the refused expression's slot is freed";
}

// A velocity holding NaN gives no streamfunction (the continuity iteration would never
// settle): a warning, and the file without psi.
TEST_F(TecFieldFiles, StreamfunctionOfANonFiniteVelocityIsLeftOut) {
  run_.flow.u.g3()[3] = std::nan("");
  const std::string out = tectest::session(run_, "tecp -v vel psi\n");
  EXPECT_NE(out.find("     Warning: the streamfunction is left out of the file.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("       Included variables:  vel\n"), std::string::npos) << out;
  const auto d = tectest::read_tec_binary("tec_out.plt");
  EXPECT_EQ(d.names, (std::vector<std::string>{"X", "Y", "U", "V"}));
}

}  // namespace
}  // namespace dorun
