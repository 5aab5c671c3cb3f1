// SPDX-License-Identifier: GPL-2.0-or-later
// The special functions as user expressions reach them: every name evaluates to the
// routine's value, and every domain error comes back as the evaluator's message with the
// operand left in place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "parser/math_functions.hpp"
#include "parser/math_parser.hpp"

namespace dorun {
namespace {

struct Evaluated {
  double value;
  std::string message;
};

Evaluated evaluate(const std::string& text, double x) {
  FunctionStore store;
  std::string compile_error;
  const int h = s_createfn(store, text, "x", &compile_error);
  EXPECT_EQ(compile_error, "OK") << text;
  std::string message;
  const std::vector<double> values = {x};
  const double v = s_evaluatefn_real(store, h, values, &message);
  return {v, message};
}

TEST(SpecialFunctionsEvaluator, EveryNameGivesTheRoutinesValue) {
  const double x = 0.37;
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"besj0(x)", f_besj0(x)},
      {"besj1(x)", f_besj1(x)},
      {"besjn(3,x)", f_besjn(3, x)},
      {"besy0(x)", f_besy0(x)},
      {"besy1(x)", f_besy1(x)},
      {"besyn(2,x)", f_besyn(2, x)},
      {"besi0(x)", f_besi0(x)},
      {"besi1(x)", f_besi1(x)},
      {"besin(4,x)", f_besin(4, x)},
      {"besk0(x)", f_besk0(x)},
      {"besk1(x)", f_besk1(x)},
      {"beskn(5,x)", f_beskn(5, x)},
      {"erf(x)", f_erf(x)},
      {"erfc(x)", f_erfc(x)},
      {"ierfc(x)", f_ierfc(x)},
      {"ierf(x)", f_ierf(x)},
      {"gamma(x)", f_gamma(x)},
      {"lgamma(x)", f_lgamma(x)},
      {"expi(x)", f_expi(x)},
      {"logi(x)", f_logi(x)},
      {"sini(x)", f_sini(x)},
      {"cosi(x)", f_cosi(x)},
      {"fresc(x)", f_fresc(x)},
      {"fress(x)", f_fress(x)},
      {"ellk(x)", f_ellk(x)},
      {"elle(x)", f_elle(x)},
      {"iellf(x,1.2)", f_iellf(x, 1.2)},
      {"ielle(x,1.2)", f_ielle(x, 1.2)},
      {"cbrt(x)", f_cbrt(x)},
      {"erfc(6*x+20)", f_erfc(6 * x + 20)},
  };
  for (const Case& c : cases) {
    const Evaluated e = evaluate(c.text, x);
    EXPECT_EQ(e.message, "OK") << c.text;
    EXPECT_EQ(e.value, c.expected) << c.text;
  }
}

TEST(SpecialFunctionsEvaluator, DomainErrorsGiveTheMessagesAndKeepTheOperand) {
  struct Case {
    const char* text;
    double x;
    const char* message;
    double value;  // the last argument, left in place
  };
  const Case cases[] = {
      {"besjn(2.5,x)", 1.0, "besjn(n, x), n not integer", 1.0},
      {"besyn(2,x)", 0.0, "besyn(n, x), n not integer or x/>0", 0.0},
      {"besyn(1.5,x)", 2.0, "besyn(n, x), n not integer or x/>0", 2.0},
      {"besin(0.5,x)", 1.0, "besin(n, x), n not integer", 1.0},
      {"beskn(0.5,x)", 1.0, "besjk(n, x), n not integer", 1.0},
      {"lgamma(x)", 0.0, "lgamma(x), x<=0", 0.0},
      {"ierfc(x)", 2.0, "ierfc(x), 0 < x < 2", 2.0},
      {"ierfc(x)", 0.0, "ierfc(x), 0 < x < 2", 0.0},
      {"ierf(x)", 1.0, "ierf(x), -1 < x < 1", 1.0},
      {"ierf(x)", -1.5, "ierf(x), -1 < x < 1", -1.5},
      {"logi(x)", -1.0, "logi(x), x > 0", -1.0},
      {"ellk(x)", 1.0, "ellk(x), -1 < x < 1", 1.0},
      {"elle(x)", -1.0, "elle(x), -1 < x < 1", -1.0},
      {"iellf(x,1.5707963267948966)", 0.5, "iellf(x, phi), -1 < x < 1, -pi/2 < phi < pi/2",
       1.5707963267948966},
      {"ielle(x,1)", 1.0, "ielle(x, phi), -1 < x < 1, -pi/2 < phi < pi/2", 1.0},
  };
  for (const Case& c : cases) {
    const Evaluated e = evaluate(c.text, c.x);
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.value, c.value) << c.text;
  }
}

TEST(SpecialFunctionsEvaluator, UncheckedArgumentsGiveValuesNotErrors) {
  // No domain test: the routine's defined value comes back without a message.
  const Evaluated g = evaluate("gamma(x)", 1e10);
  EXPECT_EQ(g.message, "OK");
  EXPECT_EQ(g.value, std::numeric_limits<double>::infinity());
  const Evaluated c = evaluate("cbrt(x)", -std::numeric_limits<double>::infinity());
  EXPECT_EQ(c.value, -std::numeric_limits<double>::infinity());
  const Evaluated s = evaluate("sini(x)", -40.0);
  EXPECT_EQ(s.value, -f_sini(40.0));
  const Evaluated k = evaluate("besk0(x)", -1.0);
  EXPECT_EQ(k.message, "OK");
  EXPECT_TRUE(std::isnan(k.value));
}

}  // namespace
}  // namespace dorun
