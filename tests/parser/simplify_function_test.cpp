// SPDX-License-Identifier: GPL-2.0-or-later
// Expression simplification: folded texts from the documented cases, the mended cases
// (no folding of evaluator errors, bracketed negative numbers, untouched faulty texts),
// and round trips: the simplified text evaluates as the original does.
#include "parser/simplify_function.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "parser/math_parser.hpp"

namespace dorun {
namespace {

struct Pair {
  const char* in;
  const char* out;
};

std::string quiet_simplify(const std::string& text) {
  testing::internal::CaptureStdout();
  std::string out = simplify_function(text);
  testing::internal::GetCapturedStdout();
  return out;
}

TEST(Simplify, FoldsAsDocumented) {
  const Pair cases[] = {
      {"", ""},
      {"x * y + 1", "x*y+1"},
      {"2 * [x + y]", "2*(x+y)"},
      {"x+2.50", "x+2.5"},
      {"x*3.0", "x*3"},
      {".5*x", "0.5*x"},
      {"x+0.000", "x+0.0"},
      {"2*3+1", "7"},
      {"((x))", "x"},
      {"x**2", "x**2"},
      {"x<=1", "x<=1"},
      {"3.14159265358979323846", "3.141592653589793"},
      {"0.000001*x", "0.1E-05*x"},
      {"1e20*x", "0.1E+21*x"},
      {"123456*x", "123456*x"},
      {"0.00002*x", "0.00002*x"},
      {"sin(0)+1", "1"},
      {"x+0", "x+0.0"},
      {"x*1", "x*1"},
      {"x^1", "x^1"},
      {"x/4", "x*0.25"},
      {"2^10", "1024"},
      {"x*2^10", "x*1024"},
      {"2^3^2", "64"},
      {"x^2^3", "x^2^3"},
      {"x**2^3", "x**2^3"},
      {"2^3^x", "8^x"},
      {"-2^2", "-4"},
      {"x/4/2", "x*0.125"},
      {"6/4", "1.5"},
      {"x/y", "x/y"},
      {"2*3*x", "6*x"},
      {"x*2*3", "x*6"},
      {"2*x*3", "2*x*3"},
      {"-2*3", "-6"},
      {"a-2*3", "a-6"},
      {"x^2*3", "x^2*3"},
      {"2*3^2", "18"},
      {"2**3", "2**3"},
      {"(2)*3", "6"},
      {"sqrt(4)", "2"},
      {"exp(0)+cos(0)+cosh(0)+sech(0)", "4"},
      {"log(1)+sin(0)+atan(0)+tanh(0)", "0.0"},
      {"2^sin(0)", "1"},
      {"-sqrt(9)", "-3"},
      {"x+sqrt(4)+sqrt(9)", "x+5"},
      {"sqrt(sqrt(16))", "2"},
      {"abs(2)+cbrt(8)+erf(0.5)+rand(1)", "abs(2)+cbrt(8)+erf(0.5)+rand(1)"},
      {"(x+1)", "(x+1)"},
      {"(2*3)", "6"},
      {"2^(3)", "8"},
      {"sin((x))", "sin(x)"},
      {"(sin(x))", "(sin(x))"},
      {"a(2)", "a(2)"},
      {"-(x)", "-x"},
      {"x^(y)", "x^y"},
      {"2*(1-4)", "-6"},
      {"1+2+3+4", "10"},
      {"1-2+x", "-1+x"},
      {"x-2-3", "x-5"},
      {"x-2+3", "x+1"},
      {"x-2+1.5", "x-0.5"},
      {"x+2-5", "x-3"},
      {"-2+3", "+1"},
      {"-2-3", "-5"},
      {"(2-5)", "-3"},
      {"(-2+3)", "(+1)"},
      {"x-2+3*y", "x-2+3*y"},
      {"x/2+3", "x*0.5+3"},
      {"max(2+3,x)", "max(2+3,x)"},
      {"x<2+3", "x<2+3"},
      {"2+x+3", "2+x+3"},
      {"x<-2+3", "x<+1"},
  };
  for (const auto& c : cases) EXPECT_EQ(quiet_simplify(c.in), c.out) << c.in;
}

// Where folding as written would change a value or hide an error, the text keeps it.
TEST(Simplify, KeepsWhatEvaluationMustReport) {
  const Pair cases[] = {
      {"0^0", "0.0^0.0"},
      {"x/0", "x/0.0"},
      {"log(0)", "log(0.0)"},
      {"csch(0)", "csch(0.0)"},
      {"sqrt(-4)", "sqrt(-4)"},
      {"10^400", "10^400"},
      {"1e200*1e200", "0.1E+201*0.1E+201"},
      {"0^(1-2)", "0.0"},  // as the evaluator gives it, not +inf
      // Negative folded numbers are bracketed where a bare sign would fail or bind loosely.
      {"x*(2-5)", "x*(-3)"},
      {"(2-5)^x", "(-3)^x"},
      {"x*log(0.5)", "x*(-0.6931471805599453)"},
      {"x-(1-4)", "x-(-3)"},
      {"max(1-4,x)", "max(1-4,x)"},
      {"(1-4)", "-3"},
      // Exponents beyond 99 keep their letter.
      {"1e100*x", "0.1E+101*x"},
      // Faulty texts are only cleaned, so that the compiler reports them whole.
      {"x+1;y", "x+1;y"},
      {"sin(2.5", "sin(2.5"},
      {"2e3.5", "2e3.5"},
      {"1.5.2*x", "1.5.2*x"},
      {"sin(0)2", "sin(0)2"},
      {"(2)(3)", "(2)(3)"},
      {"1(2)", "1(2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(quiet_simplify(c.in), c.out) << c.in;
}

TEST(Simplify, ReportsUnexpectedCharacters) {
  testing::internal::CaptureStdout();
  simplify_function("u#2");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "    ERROR! Failure in \"simplify_function\" routine!\n"
            "           Unexpected character \"#\" in function string.\n");
}

// Names in upper case are the compiler's names in lower case ("RKV" is rkv), as the help
// lists them: read as names, without a report, and folded as their lower-case texts.
TEST(Simplify, ReadsNamesWithoutRegardToCase) {
  const Pair cases[] = {
      {"RKV*x", "rkv*x"},         {"2*RKV*3", "2*rkv*3"}, {"SIN(0)+X", "0.0+x"},
      {"DUDX+Dvdy", "dudx+dvdy"}, {"2E3*x", "2000*x"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(simplify_function(c.in), c.out) << c.in;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.in;
  }
}

TEST(Simplify, NumberTextsReadBackAsTheSameValue) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mant(-10.0, 10.0);
  std::uniform_int_distribution<int> expo(-320, 300);
  for (int i = 0; i < 20000; ++i) {
    const double v = mant(rng) * std::pow(10.0, expo(rng));
    if (!std::isfinite(v)) continue;
    const std::string text = simplifier_number_text(v);
    const bool negative = text[0] == '-';
    const NumberLiteral lit = readnumber(std::string_view(text).substr(negative ? 1 : 0));
    ASSERT_TRUE(lit.valid) << text;
    EXPECT_EQ(lit.count + (negative ? 1 : 0), static_cast<int>(text.size())) << text;
    EXPECT_EQ(negative ? -lit.value : lit.value, v) << text;
  }
}

// Simplified texts evaluate as the originals do, over random points.
TEST(Simplify, RoundTripKeepsValues) {
  const char* texts[] = {
      "2*x+3*4-y/2",
      "(1-4)*x^2+2^3^2*y",
      "x/3/7+sin(0.5)*cos(2)-log(3)*t",
      "(2-5)^2+(1-3)*x-(4-9)/y",
      "-2^2+x*(2-5)+exp(-1)*(t-(3-8))",
      "if(x>2-1,x*(3-7),-(2-5)^x)",
      "max(1-3,x)+min(2*3,y)-hat(0.25*2)",
      "x<-2+3",
      "sqrt(sqrt(16))*x-tan(1)/sinh(2)+csch(1)*coth(3)-sech(0.5)",
      "x-2-3+4*5-6/7+8^0.5",
      "t*1e-7+x*0.000001+y*123456.789+1e20*z",
      "asin(0.5)+acos(0.5)*x-atan(2)^2*y+log10(7)*t",
      "x/2^y+3^(2-5)*y",
  };
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (const char* text : texts) {
    FunctionStore store;
    std::string err1, err2;
    const std::string simplified = quiet_simplify(text);
    const int h1 = s_createfn(store, text, standard_variable_list, &err1);
    const int h2 = s_createfn(store, simplified, standard_variable_list, &err2);
    ASSERT_EQ(err1, "OK") << text;
    ASSERT_EQ(err2, "OK") << text << " -> " << simplified;
    EXPECT_LE(simplified.size(), std::string(text).size() + 40) << simplified;
    for (int i = 0; i < 200; ++i) {
      const std::vector<double> v = {u(rng), u(rng), u(rng), u(rng), 0.0, 100.0, 0.0};
      EvalError e1 = EvalError::ok, e2 = EvalError::ok;
      const double a = s_evaluatefn_real(store, h1, v, e1);
      const double b = s_evaluatefn_real(store, h2, v, e2);
      EXPECT_EQ(e1, e2) << text << " -> " << simplified;
      if (std::isnan(a)) {
        EXPECT_TRUE(std::isnan(b)) << text;
      } else {
        EXPECT_NEAR(a, b, 1e-13 * (1.0 + std::fabs(a))) << text << " -> " << simplified;
      }
    }
    // Simplifying again changes nothing.
    EXPECT_EQ(quiet_simplify(simplified), simplified) << text;
  }
}

}  // namespace
}  // namespace dorun

namespace dorun {
namespace {

// Random texts over the characters of the language: compiling, evaluating and simplifying
// never fail hard, and a text that compiles keeps its values and its evaluation status
// through simplification.
TEST(Simplify, RandomTextsKeepValuesAndStatus) {
  const char* atoms[] = {"x",    "y",    "t",  "2",    "0",    "1.5",  "3e2", ".5",    "+",
                         "-",    "*",    "/",  "^",    "**",   "(",    ")",   ",",     "<",
                         ">=",   "==",   "!=", "sin(", "log(", "max(", "if(", "sqrt(", "exp(",
                         "abs(", "1e-7", "4",  "[",    "]",    " "};
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(atoms) - 1);
  std::uniform_int_distribution<int> length(1, 14);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  int compiled = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    std::string text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) text += atoms[pick(rng)];
    FunctionStore store;
    std::string err1, err2;
    testing::internal::CaptureStdout();
    const std::string simplified = simplify_function(text);
    const int h1 = s_createfn(store, text, standard_variable_list, &err1);
    const int h2 = s_createfn(store, simplified, standard_variable_list, &err2);
    testing::internal::GetCapturedStdout();
    if (err1 != "OK") continue;
    ++compiled;
    ASSERT_EQ(err2, "OK") << text << " -> " << simplified;
    for (int i = 0; i < 5; ++i) {
      const std::vector<double> v = {u(rng), u(rng), u(rng), 0.0, 0.0, 100.0, 0.0};
      EvalError e1 = EvalError::ok, e2 = EvalError::ok;
      const double a = s_evaluatefn_real(store, h1, v, e1);
      const double b = s_evaluatefn_real(store, h2, v, e2);
      EXPECT_EQ(e1, e2) << text << " -> " << simplified;
      if (e1 != EvalError::ok) continue;  // values after an error need not agree
      if (std::isnan(a) || std::isinf(a)) {
        EXPECT_EQ(std::isnan(a), std::isnan(b)) << text << " -> " << simplified;
      } else {
        EXPECT_NEAR(a, b, 1e-12 * (1.0 + std::fabs(a))) << text << " -> " << simplified;
      }
    }
  }
  EXPECT_GT(compiled, 100);
}

// A random well-formed expression, rich in constants so that every folding rule meets
// neighbours of every kind.
std::string random_expression(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 0 ? 9 : 1);
  std::uniform_int_distribution<int> small(0, 9);
  const char* numbers[] = {"2", "3", "0.5", "1e-3", "7", "0", "1", "2.5", "10", "4"};
  const char* names[] = {"x", "y", "t"};
  const char* binary[] = {"+", "-", "*", "/", "^", "**", "<", ">=", "==", "!="};
  const char* functions[] = {"sin(", "cos(", "exp(", "sqrt(", "log(", "tanh(", "atan(", "abs("};
  switch (kind(rng)) {
    case 0:
      return numbers[small(rng)];
    case 1:
      return names[small(rng) % 3];
    case 2:
      return "(" + random_expression(rng, depth - 1) + ")";
    case 3:
      return "(-" + random_expression(rng, depth - 1) + ")";
    case 4:
      return std::string(functions[small(rng) % 8]) + random_expression(rng, depth - 1) + ")";
    case 5:
      return "max(" + random_expression(rng, depth - 1) + "," + random_expression(rng, depth - 1) +
             ")";
    case 6:
      return "if(" + random_expression(rng, depth - 1) + "," + random_expression(rng, depth - 1) +
             "," + random_expression(rng, depth - 1) + ")";
    default:
      return random_expression(rng, depth - 1) + binary[small(rng)] +
             random_expression(rng, depth - 1);
  }
}

TEST(Simplify, RandomExpressionsRoundTrip) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  int folded = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const std::string text = random_expression(rng, 4);
    FunctionStore store;
    std::string err1, err2;
    const std::string simplified = quiet_simplify(text);
    folded += simplified.size() < text.size();
    const int h1 = s_createfn(store, text, standard_variable_list, &err1);
    ASSERT_EQ(err1, "OK") << text;
    const int h2 = s_createfn(store, simplified, standard_variable_list, &err2);
    ASSERT_EQ(err2, "OK") << text << " -> " << simplified;
    for (int i = 0; i < 5; ++i) {
      const std::vector<double> v = {u(rng), u(rng), u(rng), 0.0, 0.0, 100.0, 0.0};
      EvalError e1 = EvalError::ok, e2 = EvalError::ok;
      const double a = s_evaluatefn_real(store, h1, v, e1);
      const double b = s_evaluatefn_real(store, h2, v, e2);
      EXPECT_EQ(e1, e2) << text << " -> " << simplified;
      if (e1 != EvalError::ok) continue;
      if (!std::isfinite(a)) {
        EXPECT_EQ(std::isnan(a), std::isnan(b)) << text << " -> " << simplified;
      } else {
        EXPECT_NEAR(a, b, 1e-10 * (1.0 + std::fabs(a))) << text << " -> " << simplified;
      }
    }
  }
  EXPECT_GT(folded, 300);
}

}  // namespace
}  // namespace dorun
