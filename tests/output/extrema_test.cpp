// SPDX-License-Identifier: GPL-2.0-or-later
// Extremum search: the exact extremum of Gaussian bumps placed off the nodes, the strain
// rate of flows with known strain at the found points, the results table (header, column
// forms, minima before maxima, appending) and the refusals that leave no table behind.
#include "output/extrema.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/owner_views.hpp"
#include "parser/user_vars.hpp"
#include "probe_fixture.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

std::vector<std::string> lines_of_file(const std::string& name) {
  std::ifstream in(name);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string bump(double x0, double y0, double width2) {
  std::ostringstream s;
  s.precision(17);
  s << "exp(-((x-" << x0 << ")^2+(y-" << y0 << ")^2)/" << width2 << ")";
  return s.str();
}

class Extrema : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    const auto zero = [](double, double) { return 0.0; };
    probetest::set_flow(run_, zero, zero, zero);
  }
  MinMaxResult search(const MinMaxRequest& req) {
    return scalar_min_max(run_.state, mesh_ops_of(run_), fields_read_of(run_), run_.functions,
                          run_.usrvars, run_.input_files, req, out_);
  }
  dorun::Run& run_ = probetest::initialised_run(3, 2, 13);
  std::ostringstream out_;
};

struct BumpCase {
  const char* name;
  double x0, y0, sign;
};

class GaussianBump : public Extrema, public ::testing::WithParamInterface<BumpCase> {};

// A bump inside an element, off every node, found to 1e-8 in position and value.
TEST_P(GaussianBump, FoundExactlyOffTheNodes) {
  const BumpCase& c = GetParam();
  MinMaxRequest req;
  req.function = bump(c.x0, c.y0, 1.0);
  if (c.sign < 0) req.function.insert(0, 1, '-');
  const MinMaxResult r = search(req);
  ASSERT_TRUE(r.searched) << out_.str();
  const auto& found = c.sign > 0 ? r.maxima : r.minima;
  ASSERT_EQ(found.size(), 1u) << out_.str();
  EXPECT_NEAR(found[0].x, c.x0, 1e-8);
  EXPECT_NEAR(found[0].y, c.y0, 1e-8);
  EXPECT_NEAR(found[0].mag, c.sign, 1e-8);
  EXPECT_TRUE((c.sign > 0 ? r.minima : r.maxima).empty()) << out_.str();
  EXPECT_TRUE(r.written);
}

INSTANTIATE_TEST_SUITE_P(Extrema, GaussianBump,
                         ::testing::Values(BumpCase{"maximum", 1.2345678, 0.8765432, 1.0},
                                           BumpCase{"minimum", 2.3456789, 1.4321098, -1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

class StrainAtExtremum : public Extrema,
                         public ::testing::WithParamInterface<probetest::StrainFlow> {};

// The strain column holds the principal strain rate of the flow at the point.
TEST_P(StrainAtExtremum, IsTheFlowsPrincipalStrainRate) {
  const probetest::StrainFlow& c = GetParam();
  probetest::set_flow(run_, c.u, c.v, [](double, double) { return 0.0; });
  MinMaxRequest req;
  req.function = bump(1.3, 0.7, 0.3);
  req.strain_flag = true;
  const MinMaxResult r = search(req);
  ASSERT_EQ(r.maxima.size(), 1u) << out_.str();
  EXPECT_NEAR(r.maxima[0].strain, c.rate, 1e-11);
  const auto lines = lines_of_file("minmax.dat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "                        t                        x                        y"
            "                    value              strain_rate ");
  EXPECT_EQ(lines[1].size(), 126u);
  EXPECT_NEAR(std::stod(lines[1].substr(100, 25)), c.rate, 1e-11);
}

INSTANTIATE_TEST_SUITE_P(
    Extrema, StrainAtExtremum,
    ::testing::Values(probetest::StrainFlow{"shear", [](double, double y) { return 3.0 * y; },
                                            [](double, double) { return 0.0; }, 1.5},
                      probetest::StrainFlow{"extension", [](double x, double) { return -2.0 * x; },
                                            [](double, double y) { return 2.0 * y; }, 2.0},
                      probetest::StrainFlow{"rotation", [](double, double y) { return -y; },
                                            [](double x, double) { return x; }, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Extrema, TableHasMinimaFirstAndAppendsWithoutHeader) {
  MinMaxRequest req;
  req.function = bump(0.6, 0.5, 0.1) + "-" + bump(2.4, 1.5, 0.1);
  req.cutoff = 1e-3;  // the bumps' tails wiggle in the interpolant: no turning points there
  const MinMaxResult r = search(req);
  ASSERT_EQ(r.maxima.size(), 1u) << out_.str();
  ASSERT_EQ(r.minima.size(), 1u) << out_.str();
  auto lines = lines_of_file("minmax.dat");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "                        t                        x                        y"
            "                    value ");
  EXPECT_EQ(lines[1].size(), 101u);
  EXPECT_NEAR(std::stod(lines[1].substr(25, 25)), 2.4, 1e-4);  // the minimum first
  EXPECT_NEAR(std::stod(lines[2].substr(25, 25)), 0.6, 1e-4);
  EXPECT_EQ(lines[1].substr(0, 25), "  0.00000000000000000E+00");
  // Console: the maximum of element 1 is reported before the minimum of element 6.
  const std::string out = out_.str();
  EXPECT_LT(out.find("       Maximum: (0.6, 0.5), element 1, value = 1, |curvature|^2 = "),
            out.find("       Minimum: (2.4, 1.5), element 6, value = -1, |curvature|^2 = "));
  EXPECT_NE(out.find("     Writing minima & maxima to new file \"minmax.dat\".\n"
                     "     1 maxima and 1 minima found.\n"),
            std::string::npos)
      << out;
  search(req);
  lines = lines_of_file("minmax.dat");
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], lines[1]);
  EXPECT_NE(out_.str().find("to existing file \"minmax.dat\"."), std::string::npos);
}

TEST_F(Extrema, CurvatureCutoffAndValueBandDropPoints) {
  MinMaxRequest req;
  req.function = bump(0.6, 0.5, 0.1) + "+0.5*" + bump(2.4, 1.5, 0.1);
  req.cutoff = 1e-3;
  EXPECT_EQ(search(req).maxima.size(), 2u) << out_.str();
  req.level = 0.5;
  req.level_tol = -0.01;  // drops the lower peak, whatever the sign of the tolerance
  const auto banded = search(req);
  ASSERT_EQ(banded.maxima.size(), 1u);
  EXPECT_NEAR(banded.maxima[0].x, 0.6, 1e-4);
  req.level_tol = 0.0;
  req.cutoff = 1e30;
  EXPECT_TRUE(search(req).maxima.empty());
}

struct RefusalCase {
  const char* name;
  std::string function, file, message;
};

class Refusal : public Extrema, public ::testing::WithParamInterface<RefusalCase> {};

// A bad expression, nothing found, or an unwritable table: a message and no table.
TEST_P(Refusal, LeavesNoTable) {
  const RefusalCase& c = GetParam();
  MinMaxRequest req;
  req.function = c.function;
  req.filename = c.file;
  const MinMaxResult r = search(req);
  EXPECT_FALSE(r.written);
  EXPECT_TRUE(r.maxima.empty() || c.file != "minmax.dat");
  EXPECT_NE(out_.str().find(c.message), std::string::npos) << out_.str();
  EXPECT_FALSE(std::filesystem::exists("minmax.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Extrema, Refusal,
    ::testing::Values(
        RefusalCase{"syntax", "exp(-x", "minmax.dat",
                    "     Error! The function could not be compiled: no minima/maxima "
                    "identification attempted.\n"},
        RefusalCase{"domain", "log(x-1)", "minmax.dat",
                    "     Error! Function evaluation failed (\""},
        RefusalCase{"nothing_found", "x+y", "minmax.dat",
                    "     No minima or maxima found - no file output performed.\n"},
        RefusalCase{"unwritable", bump(1.5, 1.0, 0.3), "no_such_dir/minmax.dat",
                    "     Error! Cannot open file \"no_such_dir/minmax.dat\" for writing"}),
    [](const auto& info) { return std::string(info.param.name); });

// User variables are substituted before compiling (the echo keeps the typed text); a text
// that substitution makes too long for the parser is refused.
TEST_F(Extrema, UserVariablesAreSubstitutedAndOverlongTextsRefused) {
  UserVars saved = run_.usrvars;
  define_user_variable(run_.usrvars, run_.functions, "peak", bump(1.25, 0.75, 1.0));
  std::string big = "x";
  while (big.size() < 6000) big += "+x";
  define_user_variable(run_.usrvars, run_.functions, "big", big);
  MinMaxRequest req;
  req.function = " peak ";
  const MinMaxResult found = search(req);
  req.function = "big+big";
  req.filename = "big.dat";
  const MinMaxResult refused = search(req);
  run_.usrvars = saved;
  ASSERT_EQ(found.maxima.size(), 1u) << out_.str();
  EXPECT_NEAR(found.maxima[0].x, 1.25, 1e-8);
  EXPECT_NE(out_.str().find("     Parsed function \"peak\" for local turning point searching"),
            std::string::npos);
  EXPECT_FALSE(refused.searched);
  EXPECT_NE(out_.str().find("     Error! The function text grows longer than 10022 characters "
                            "once user variables are substituted"),
            std::string::npos)
      << out_.str();
  EXPECT_FALSE(std::filesystem::exists("big.dat"));
}

TEST_F(Extrema, CommandReadsItsOptions) {
  const std::string out =
      probetest::session(run_, "getminmax -file peaks.dat -k 0 -e -p '" + bump(1.2, 0.8, 0.3) +
                                   "' -x 0 0 -c -1\ngetminmax -f ''\n");
  EXPECT_NE(out.find("     Parsed function \"" + bump(1.2, 0.8, 0.3) +
                     "\" for local turning point searching...\n"),
            std::string::npos)
      << out;
  const auto lines = lines_of_file("peaks.dat");
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[1].size(), 126u);  // with the strain column
  EXPECT_NE(out.find("     Error! No file name given: no minima/maxima identification "
                     "attempted.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace dorun
