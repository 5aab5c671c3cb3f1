// SPDX-License-Identifier: GPL-2.0-or-later
// Compilation and evaluation of expressions: values, precedence, signs, comparisons,
// functions and domain errors.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "parser/math_parser.hpp"

namespace dorun {
namespace {

struct ValueCase {
  const char* text;
  double expected;
};

// Values of the standard variables t x y z p rkv sr used by the tables.
const std::vector<double> std_values = {0.5, 2.0, 3.0, -1.5, 0.0, 100.0, 0.25};

double eval_text(const std::string& text, const std::vector<double>& values,
                 EvalError* err_out = nullptr, std::string* compile_err = nullptr) {
  FunctionStore store;
  std::string err;
  const int h = s_createfn(store, text, standard_variable_list, compile_err ? compile_err : &err);
  EvalError e = EvalError::ok;
  const double v = s_evaluatefn_real(store, h, values, e);
  if (err_out) *err_out = e;
  return v;
}

TEST(Evaluator, TableOfValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  (void)nan;
  const ValueCase cases[] = {
      {"2*x+sin(y)", 4.0 + std::sin(3.0)},
      {"1+2*3", 7.0},
      {"(1+2)*3", 9.0},
      {"2^3^2", 64.0},
      {"2**3**2", 64.0},
      {"-2^2", -4.0},
      {"-2^3^2", -64.0},
      {"x-y-1", -2.0},
      {"12/3/2", 2.0},
      {"-x", -2.0},
      {"+x", 2.0},
      {"x<-1", 0.0},
      {"z<-1", 1.0},
      {"max(-x,-y)", -2.0},
      {"if(x>0,1,-1)", 1.0},
      {"if(z>0,1,-1)", -1.0},
      {"3>2", 1.0},
      {"2>3", 0.0},
      {"2>=2", 1.0},
      {"2=>3", 0.0},
      {"2<=2", 1.0},
      {"3=<2", 0.0},
      {"2==2", 1.0},
      {"2=2", 1.0},
      {"2!=2", 0.0},
      {"1<2<3", 1.0},
      {"3>2>1", 0.0},
      {"1+1>1", 1.0},
      {"x*y^2", 18.0},
      {"(-2)^3", -8.0},
      {"(-2)^(-2)", 0.25},
      {"0^2", 0.0},
      {"0^(-1)", 0.0},
      {"anint(2.5)", 3.0},
      {"anint(-2.5)", -3.0},
      {"aint(-2.7)", -2.0},
      {"abs(z)", 1.5},
      {"log10(1000)", 3.0},
      {"sqrt(16)", 4.0},
      {"acos(1)", 0.0},
      {"asin(0)", 0.0},
      {"atan(1)", std::atan(1.0)},
      {"cosh(0)", 1.0},
      {"sinh(0)", 0.0},
      {"tanh(0)", 0.0},
      {"cos(0)", 1.0},
      {"tan(0)", 0.0},
      {"exp(1)", std::exp(1.0)},
      {"log(exp(2))", 2.0},
      {"delta(0)", 1.0},
      {"delta(1e-300)", 0.0},
      {"step(0)", 1.0},
      {"step(-1e-300)", 0.0},
      {"hat(0.5)", 1.0},
      {"hat(-0.5)", 1.0},
      {"hat(0.5000001)", 0.0},
      {"max(1,2)", 2.0},
      {"min(1,2)", 1.0},
      {"logn(2,8)", 3.0},
      {"csch(1)", 1.0 / std::sinh(1.0)},
      {"sech(1)", 1.0 / std::cosh(1.0)},
      {"coth(1)", 1.0 / std::tanh(1.0)},
      {"gauss(2)", std::exp(-4.0)},
      {"sinc(0)", 1.0},
      {"sinc(2)", std::sin(2.0) / 2.0},
      {"rand(0)", 0.0},
      {"t+x+y+z+p+rkv+sr", 0.5 + 2 + 3 - 1.5 + 0 + 100 + 0.25},
      {"RKV*2", 200.0},
      {" S I N ( X ) ", std::sin(2.0)},
      {"[x+1]*{y-2}", 3.0},
      {"max((x,y))", 3.0},
      {".5+1.e1+1d-1+2D1+1e+1", 0.5 + 10 + 0.1 + 20 + 10},
      {"", 0.0},
  };
  for (const auto& c : cases) {
    EvalError e = EvalError::ok;
    std::string cerr;
    const double v = eval_text(c.text, std_values, &e, &cerr);
    EXPECT_EQ(cerr, "OK") << c.text;
    EXPECT_EQ(e, EvalError::ok) << c.text;
    EXPECT_NEAR(v, c.expected, 1e-13 * (1.0 + std::fabs(c.expected))) << c.text;
  }
}

struct CompileErrorCase {
  const char* text;
  const char* message;
};

// Malformed texts: the first error recorded while compiling.
TEST(Compiler, MalformedTextsGiveTheirMessages) {
  const CompileErrorCase cases[] = {
      {"foo+1", "Unknown text: foo+1"},
      {"sin(", "Unknown text: sin("},
      {"!x", "Unknown operator: !x"},
      {"x+(y", "Unbalanced brackets: (y"},
      {"x*(y]+1)", "Unbalanced brackets: (y]+1)"},
      {"()", "Empty brackets encountered: ()"},
      {"x)+1", "Unknown input: )+1"},
      {"x#", "Unknown input: #"},
      {"2*-3", "Operator following operator: -3"},
      {"x^-2", "Operator following operator: -2"},
      {"x<*2", "Operator following operator: *2"},
      {"x+", "Premature end of function"},
      {"sin(x*)", "Premature end of function"},
      {"x<", "Premature end of function"},
      {"max(x)", "Incorrect components for: max("},
      {"if(x,1)", "Incorrect components for: if("},
      {"sin(x,y)", "Incorrect components for: sin("},
      // Two operands in a row, an empty argument or a leading operator would otherwise
      // compile silently into wrong values or reads outside the stack.
      {"2x", "Variable following number: x"},
      {"2(x)", "Bracket following number: (x)"},
      {"2sin(x)", "Expression following number: sin(x)"},
      {"x2.5", "Number following variable: 2.5"},
      {"x(2)", "Bracket following variable: (2)"},
      {"(x)(y)", "Missing operator in function"},
      {"/x", "Missing operand in function"},
      {"max(x,)", "Missing operand in function"},
      {"max(,x)", "Missing operand in function"},
      {"if(,,)", "Missing operand in function"},
      {"x,y", "Missing operator in function"},
      // Literals convert whole or not at all.
      {"1.5.2", "Unknown input: 1.5.2"},
      {"2e", "Unknown input: 2e"},
      {"2exp(1)", "Unknown input: 2exp(1)"},
      {"1e+", "Unknown input: 1e+"},
      {".", "Unknown input: ."},
      {"1e999", "Unknown input: 1e999"},
  };
  for (const auto& c : cases) {
    FunctionStore store;
    std::string err;
    testing::internal::CaptureStdout();
    const int h = s_createfn(store, c.text, standard_variable_list, &err);
    const std::string box = testing::internal::GetCapturedStdout();
    EXPECT_GT(h, 0) << c.text;
    EXPECT_EQ(err, c.message) << c.text;
    EXPECT_NE(box.find(std::string("     #  \"") + c.message + "\"."), std::string::npos) << c.text;
    // Faulty code still evaluates without leaving its stack.
    EvalError e = EvalError::ok;
    const double v = s_evaluatefn_real(store, h, std_values, e);
    EXPECT_TRUE(std::isfinite(v) || std::isnan(v)) << c.text;
  }
}

TEST(Compiler, BoxIsPrintedOnlyWithAnErrorText) {
  FunctionStore store;
  testing::internal::CaptureStdout();
  EXPECT_GT(s_createfn(store, "x+", standard_variable_list), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string err;
  testing::internal::CaptureStdout();
  s_createfn(store, "x+", standard_variable_list, &err);
  const std::string box = testing::internal::GetCapturedStdout();
  EXPECT_EQ(box,
            "\n"
            "     ###########  ERROR! Function parser returned the following error:  ###########\n"
            "     #\n"
            "     #  \"Premature end of function\".\n"
            "     #\n"
            "     #  It is strongly recommended that this input function\n"
            "     #  be corrected, as it may return incorrect results.\n"
            "     #\n"
            "     ##############################################################################\n"
            "\n");
}

TEST(Compiler, DeepNestingFailsCleanly) {
  FunctionStore store;
  std::string err;
  const std::string text = std::string(5000, '(') + "x" + std::string(5000, ')');
  testing::internal::CaptureStdout();
  s_createfn(store, text, standard_variable_list, &err);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err.rfind("Brackets nested too deeply: ", 0), 0u);
  const std::string fine = std::string(100, '(') + "x" + std::string(100, ')');
  EXPECT_EQ(eval_text(fine, std_values), 2.0);
}

TEST(Compiler, OverlongTextIsRefusedNotCut) {
  FunctionStore store;
  std::string err;
  std::string text = "x";
  while (text.size() < max_function_text - 4) text += "+x";
  EXPECT_EQ(text.size(), max_function_text - 4);
  text += "+1234";  // cutting at 10023 characters would leave +12
  testing::internal::CaptureStdout();
  EXPECT_EQ(s_createfn(store, text, "x", &err), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "Function text longer than 10023 characters");
  text.resize(max_function_text);
  EXPECT_GT(s_createfn(store, text, "x", &err), 0);
  EXPECT_EQ(err, "OK");
}

TEST(Compiler, PostfixCodeOfTheWorkedExamples) {
  FunctionStore store;
  const int h = s_createfn(store, "2*x+sin(y)", standard_variable_list);
  const CachedFunc& f = *store.find(h);
  const std::vector<std::int32_t> expected = {10, 1002, 511, 1003, 111, 513, 14, 14, 14, 14};
  EXPECT_EQ(f.commands, expected);
  EXPECT_EQ(f.numbers[0], 2.0);
  const int h2 = s_createfn(store, "if(x>0,1,-1)", standard_variable_list);
  const std::vector<std::int32_t> expected2 = {1002, 10, 507, 10, 10, 10, 514, 135, 14, 14};
  EXPECT_EQ(store.find(h2)->commands, expected2);
  // Ten codes grow the arrays to 15 entries, all behind the code holding the end code.
  const int h3 = s_createfn(store, "sin(x+x+x+x+x)", standard_variable_list);
  const CachedFunc& f3 = *store.find(h3);
  EXPECT_EQ(f3.commands.size(), 15u);
  EXPECT_EQ(f3.commands[10], 14);
}

TEST(Compiler, VariableListsMatchWholeNamesLongestFirst) {
  FunctionStore store;
  const std::vector<double> v = {2.0, 10.0};
  EXPECT_EQ(s_evaluatefn_real(store, s_createfn(store, "xx*x", "x xx"), v), 20.0);
  EXPECT_EQ(s_evaluatefn_real(store, s_createfn(store, "xx-x", "xx x"), v), -8.0);
  EXPECT_EQ(s_evaluatefn_real(store, s_createfn(store, "x+x", "x x"), v), 4.0);
  EXPECT_EQ(s_evaluatefn_real(store, s_createfn(store, "X*RKV", "  X   Rkv  "), v), 20.0);
  // A function name wins over a variable of the same spelling.
  EXPECT_EQ(s_evaluatefn_real(store, s_createfn(store, "exp*2", "exp"), v), 4.0);
  EXPECT_DOUBLE_EQ(s_evaluatefn_real(store, s_createfn(store, "exp(0)+exp", "exp"), v), 3.0);
  // A blank list knows no names.
  std::string err;
  testing::internal::CaptureStdout();
  s_createfn(store, "x", "", &err);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "Unknown text: x");
}

TEST(Compiler, VariableErrorValues) {
  const struct {
    const char* list;
    const char* message;
    double error_value;
  } cases[] = {
      {"x[0.01]", "OK", 0.01},
      {"x[1e-3]", "OK", 0.001},
      {"X[1E-3]", "OK", 0.001},
      {"x[2d0]", "OK", 2.0},
      {"x[0.5", "Not a correct error: [0.5", 0.0},
      {"x[0.5]y", "Not a correct error: [0.5]y", 0.0},
      {"x[", "Not a correct error: [", 0.0},
      {"x[0.5q]", "Not correct error format: q", 0.0},
      {"x[0.5][0.2]", "Not correct error format: ][0.2", 0.0},
      {"x[abc]", "Not a number: abc", 0.0},
      {"x[1.5.2]", "Not a number: 1.5.2", 0.0},
      {"x[0.5 y[", "Not a correct error: [0.5", 0.0},
  };
  for (const auto& c : cases) {
    FunctionStore store;
    std::string err;
    testing::internal::CaptureStdout();
    const int h = s_createfn(store, "x", c.list, &err);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, c.message) << c.list;
    if (std::string(c.message) == "OK") {
      EXPECT_EQ(store.find(h)->numbers[0], c.error_value) << c.list;
    } else {
      EXPECT_EQ(h, 0) << c.list;
    }
  }
}

TEST(FunctionStore, HandlesAreReusedLowestFirstAndSurviveGrowth) {
  FunctionStore store;
  std::vector<int> handles;
  for (int i = 1; i <= 10; ++i) {
    handles.push_back(s_createfn(store, std::to_string(i) + "+x", "x"));
    EXPECT_EQ(handles.back(), i);
  }
  const CachedFunc* first = store.find(1);
  EXPECT_EQ(s_createfn(store, "100", "x"), 11);
  EXPECT_EQ(store.cachedfuncs.size(), 21u);
  EXPECT_EQ(store.find(1), first);  // code does not move when the table grows
  const std::vector<double> v = {0.5};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(s_evaluatefn_real(store, i, v), i + 0.5);
  EXPECT_TRUE(s_destroyfn(store, 3));
  EXPECT_FALSE(s_destroyfn(store, 3));
  EXPECT_EQ(s_createfn(store, "7", "x"), 3);
  for (const int bad : {0, -1, 22, 1000}) {
    std::string err;
    EXPECT_EQ(s_evaluatefn_real(store, bad, v, &err), 0.0);
    EXPECT_EQ(err, "Function does not exist");
  }
  EXPECT_TRUE(s_destroyfn(store, 5));
  std::string err;
  EXPECT_EQ(s_evaluatefn_real(store, 5, v, &err), 0.0);
  EXPECT_EQ(err, "Function does not exist");
}

struct DomainCase {
  const char* text;
  double x;
  double expected;  // the value evaluation goes on with
  EvalError error;
};

// Domain tests: the message, and the argument left in place of the value.
TEST(Evaluator, DomainErrorsKeepTheLastArgument) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DomainCase cases[] = {
      {"x/0", 1.0, 0.0, EvalError::division_by_zero},
      {"1/x+2", 0.0, 2.0, EvalError::division_by_zero},
      {"(-8)^x", 1.0 / 3.0, 1.0 / 3.0, EvalError::power_negative_base},
      {"x^0", 0.0, 0.0, EvalError::power_zero_zero},
      {"0^x", -1.0, 0.0, EvalError::ok},
      {"x^2", -2.0, 4.0, EvalError::ok},
      {"x^3", -2.0, -8.0, EvalError::ok},
      {"x^(-2)", -2.0, 0.25, EvalError::ok},
      {"x^1e10", -1.0, 1.0, EvalError::ok},
      {"log(x)+sqrt(x)", -1.0, -2.0, EvalError::log},
      {"log10(x)", 0.0, 0.0, EvalError::log10},
      {"sqrt(x)", -4.0, -4.0, EvalError::sqrt},
      {"acos(x)", 1.0000001, 1.0000001, EvalError::acos},
      {"asin(x)", -2.0, -2.0, EvalError::asin},
      {"logn(x,8)", -2.0, 8.0, EvalError::logn},
      {"csch(x)", 0.0, 0.0, EvalError::csch},
      {"coth(x)", 0.0, 0.0, EvalError::coth},
      {"if(x,1/x,0)", 0.0, 0.0, EvalError::division_by_zero},
      {"if(x,1,2)", -3.0, 1.0, EvalError::ok},
      {"if(x,1,2)", 0.0, 2.0, EvalError::ok},
      {"if(x,1,2)", nan, 1.0, EvalError::ok},
      {"x!=x", nan, 1.0, EvalError::ok},
      {"x==x", nan, 0.0, EvalError::ok},
      {"max(x,1)", nan, nan, EvalError::ok},
      {"min(1,x)", nan, 1.0, EvalError::ok},
      {"step(x)", nan, 1.0, EvalError::ok},
      {"delta(x)", nan, 0.0, EvalError::ok},
      // Special functions: the evaluator's own domain tests come first.
      {"besjn(x,1)", 2.5, 1.0, EvalError::besjn},
      {"besyn(2,x)", 0.0, 0.0, EvalError::besyn},
      {"besin(x,1)", 0.5, 1.0, EvalError::besin},
      {"beskn(x,1)", 0.5, 1.0, EvalError::beskn},
      {"lgamma(x)", 0.0, 0.0, EvalError::lgamma},
      {"ierfc(x)", 2.0, 2.0, EvalError::ierfc},
      {"ierfc(x)", 0.0, 0.0, EvalError::ierfc},
      {"logi(x)", -1.0, -1.0, EvalError::logi},
      {"ierf(x)", 1.0, 1.0, EvalError::ierf},
      {"elle(x)", -1.0, -1.0, EvalError::elle},
      {"ellk(x)", 1.0, 1.0, EvalError::ellk},
      {"ielle(0.5,x)", 1.5707963267948966, 1.5707963267948966, EvalError::ielle},
      {"iellf(x,1)", 1.0, 1.0, EvalError::iellf},
  };
  for (const auto& c : cases) {
    FunctionStore store;
    const int h = s_createfn(store, c.text, "x");
    EvalError e = EvalError::ok;
    const std::vector<double> v = {c.x};
    const double value = s_evaluatefn_real(store, h, v, e);
    EXPECT_EQ(e, c.error) << c.text << " at " << c.x;
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(value)) << c.text;
    } else {
      EXPECT_EQ(value, c.expected) << c.text << " at " << c.x;
    }
  }
  EXPECT_STREQ(eval_error_text(EvalError::beskn), "besjk(n, x), n not integer");
  EXPECT_STREQ(eval_error_text(EvalError::besyn), "besyn(n, x), n not integer or x/>0");
  EXPECT_STREQ(eval_error_text(EvalError::ielle), "ielle(x, phi), -1 < x < 1, -pi/2 < phi < pi/2");
}

TEST(Evaluator, RandDrawsAfreshInZeroToOne) {
  FunctionStore store;
  const int h = s_createfn(store, "rand(1)", "x");
  const std::vector<double> v = {0.0};
  double previous = -1.0;
  int changes = 0;
  for (int i = 0; i < 100; ++i) {
    const double r = s_evaluatefn_real(store, h, v);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
    changes += r != previous;
    previous = r;
  }
  EXPECT_GT(changes, 90);
}

TEST(Evaluator, StackNotEmptyIsReportedUnlessAnEarlierError) {
  FunctionStore store;
  testing::internal::CaptureStdout();
  const int h = s_createfn(store, "(x)(y)", "x y");
  const int h2 = s_createfn(store, "(1/x)(y)", "x y");
  testing::internal::GetCapturedStdout();
  EvalError e = EvalError::ok;
  const std::vector<double> v = {0.0, 3.0};
  EXPECT_EQ(s_evaluatefn_real(store, h, v, e), 3.0);
  EXPECT_EQ(e, EvalError::stack_not_empty);
  s_evaluatefn_real(store, h2, v, e);
  EXPECT_EQ(e, EvalError::division_by_zero);
}

// The array evaluator gives in every point what the stack evaluator gives there, with the
// first failure of the code; both point layouts are read.
TEST(ArrayEvaluator, AgreesWithTheStackEvaluatorInEveryPoint) {
  const char* texts[] = {"sin(x)*cos(y)*exp(-t)+0.5*x*y-2*t",
                         "if(x>0,log(x),sqrt(-x))",
                         "x/y",
                         "csch(x)+coth(y)",
                         "logn(2,y)+max(x,y)-min(t,x)",
                         "x^y+hat(x)+step(y)+delta(t)+anint(x)+aint(y)+abs(t)+gauss(x)+sech(y)",
                         "acos(x)+asin(y)+atan(t)+cosh(x)+sinh(y)+tanh(t)+tan(x)+log10(y)+sinc(x)",
                         "x!=y+(x==y)+(x>=y)+(x=>y)+(x<=y)+(x=<y)+(x=y)+(x>y)+(x<y)",
                         "2**x",
                         "besjn(2,x)+erfc(y)+ielle(0.5,t)+lgamma(x)+ierf(y/3)"};
  const std::size_t n = 1000;  // spans several blocks and a part block
  std::vector<double> point_major(3 * n);
  std::vector<double> by_variable(3 * n);
  for (std::size_t p = 0; p < n; ++p) {
    const double vals[3] = {0.001 * p, std::sin(0.37 * p) * 2, std::cos(0.11 * p) * 3};
    for (int k = 0; k < 3; ++k) {
      point_major[k + 3 * p] = vals[k];
      by_variable[k * n + p] = vals[k];
    }
  }
  by_variable[1 * n + 500] = 0.0;  // a zero divisor and sinh(0) in one point only
  point_major[1 + 3 * 500] = 0.0;
  for (const char* text : texts) {
    FunctionStore store;
    const int h = s_createfn(store, text, "t x y");
    std::vector<double> a(n), b(n);
    EvalError ea = EvalError::ok, eb = EvalError::ok;
    s_evaluatefn_array(store, h, PointValues{point_major.data(), 1, 3}, a, ea);
    s_evaluatefn_array(store, h, PointValues{by_variable.data(), n, 1}, b, eb);
    EvalError first = EvalError::ok;
    for (std::size_t p = 0; p < n; ++p) {
      EvalError e = EvalError::ok;
      const double s = s_evaluatefn_real(store, h, std::span(point_major).subspan(3 * p, 3), e);
      if (first == EvalError::ok) first = e;
      if (std::isnan(s)) {
        EXPECT_TRUE(std::isnan(a[p]) && std::isnan(b[p])) << text << " point " << p;
      } else {
        EXPECT_EQ(a[p], s) << text << " point " << p;
        EXPECT_EQ(b[p], s) << text << " point " << p;
      }
    }
    EXPECT_EQ(ea, eb) << text;
    if (first == EvalError::ok) EXPECT_EQ(ea, EvalError::ok) << text;
    if (ea == EvalError::ok) EXPECT_EQ(first, EvalError::ok) << text;
  }
}

TEST(ArrayEvaluator, ReportsOncePerCodeAndHandlesNoPoints) {
  FunctionStore store;
  const int h = s_createfn(store, "log(x)", "x");
  const std::vector<double> x = {1.0, -1.0, std::exp(1.0)};
  std::vector<double> r(3);
  EvalError e = EvalError::ok;
  s_evaluatefn_array(store, h, PointValues{x.data(), 1, 1}, r, e);
  EXPECT_EQ(e, EvalError::log);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], -1.0);
  EXPECT_DOUBLE_EQ(r[2], 1.0);
  testing::internal::CaptureStdout();
  const int h2 = s_createfn(store, "(x)(x)", "x");
  testing::internal::GetCapturedStdout();
  std::vector<double> none;
  s_evaluatefn_array(store, h2, PointValues{}, none, e);
  EXPECT_EQ(e, EvalError::stack_not_empty);
  s_evaluatefn_array(store, 99, PointValues{x.data(), 1, 1}, r, e);
  EXPECT_EQ(e, EvalError::function_does_not_exist);
  EXPECT_EQ(r, std::vector<double>(3, 0.0));
}

// Many threads evaluate different functions at once, each with its own failures; every
// result and status equals the serial one.
TEST(Evaluator, ConcurrentEvaluationAgreesWithSerial) {
  FunctionStore store;
  const std::vector<std::string> texts = {"sin(x)*exp(-t)+y^2", "1/x+log(y)", "sqrt(x-y)*t",
                                          "if(x>y,x/y,y/x)-cosh(t)", "max(x,y)^t"};
  std::vector<int> handles;
  for (const auto& t : texts) handles.push_back(s_createfn(store, t, "t x y"));
  const int n = 4000;
  auto point = [](int i) {
    return std::vector<double>{0.01 * i, std::sin(0.3 * i) * 2, std::cos(0.7 * i)};
  };
  std::vector<double> serial(n * texts.size());
  std::vector<EvalError> serial_err(n * texts.size());
  for (int i = 0; i < n; ++i) {
    for (std::size_t f = 0; f < texts.size(); ++f) {
      serial[i * texts.size() + f] =
          s_evaluatefn_real(store, handles[f], point(i), serial_err[i * texts.size() + f]);
    }
  }
  std::vector<double> parallel(serial.size());
  std::vector<EvalError> parallel_err(serial.size());
  std::vector<double> array_parallel(serial.size());
#pragma omp parallel for schedule(static) num_threads(8)
  for (int i = 0; i < n; ++i) {
    for (std::size_t f = 0; f < texts.size(); ++f) {
      const std::size_t k = i * texts.size() + ((f + i) % texts.size());
      const std::size_t g = (f + i) % texts.size();
      parallel[k] = s_evaluatefn_real(store, handles[g], point(i), parallel_err[k]);
      const std::vector<double> pv = point(i);
      EvalError e = EvalError::ok;
      s_evaluatefn_array(store, handles[g], PointValues{pv.data(), 1, 3},
                         std::span(array_parallel).subspan(k, 1), e);
    }
  }
  for (std::size_t k = 0; k < serial.size(); ++k) {
    if (std::isnan(serial[k])) {
      EXPECT_TRUE(std::isnan(parallel[k]));
      EXPECT_TRUE(std::isnan(array_parallel[k]));
    } else {
      EXPECT_EQ(parallel[k], serial[k]);
      EXPECT_EQ(array_parallel[k], serial[k]);
    }
    EXPECT_EQ(parallel_err[k], serial_err[k]);
  }
}

TEST(Evaluator, SaysWhichVariablesAValueMayVaryWith) {
  struct Case {
    const char* text;
    int var;  // in t x y z p rkv sr
    bool varies;
  };
  const Case cases[] = {
      {"cos(z)*(1+t)", 0, true}, {"cos(z)*(1+t)", 3, true}, {"cos(z)*(1+t)", 1, false},
      {"x*y+rkv", 0, false},     {"x*y+rkv", 5, true},      {"2.5", 3, false},
      {"x+rand(1.0)", 0, true},  {"x+rand(1.0)", 3, true},  {"sin(sr)", 6, true},
      {"sin(sr)", 0, false},
  };
  for (const Case& c : cases) {
    FunctionStore store;
    const int h = s_createfn(store, c.text, standard_variable_list);
    ASSERT_GT(h, 0) << c.text;
    EXPECT_EQ(s_may_vary_with(*store.find(h), c.var), c.varies) << c.text << " " << c.var;
  }
}

TEST(ErrorEstimate, SumsHalfChangesOfEachVariable) {
  FunctionStore store;
  EvalError e = EvalError::ok;
  const int sq = s_createfn(store, "x*x", "x[0.1]");
  EXPECT_NEAR(s_evaluateerr(store, sq, std::vector<double>{1.0}, e), 0.2, 1e-15);
  EXPECT_EQ(e, EvalError::ok);
  const int ex = s_createfn(store, "exp(x)", "x[1]");
  EXPECT_NEAR(s_evaluateerr(store, ex, std::vector<double>{0.0}, e), 1.2, 1e-15);
  EXPECT_EQ(e, EvalError::error_not_stable);
  const int xy = s_createfn(store, "x*y", "x[0.1] y[0.2] z[5]");
  EXPECT_NEAR(s_evaluateerr(store, xy, std::vector<double>{2.0, 3.0, 1.0}, e), 0.7, 1e-15);
  EXPECT_EQ(e, EvalError::ok);
  const int plain = s_createfn(store, "x*y", "x y");
  EXPECT_EQ(s_evaluateerr(store, plain, std::vector<double>{2.0, 3.0}, e), 0.0);
  EXPECT_EQ(s_evaluateerr(store, 0, std::vector<double>{}, e), 0.0);
  EXPECT_EQ(e, EvalError::function_does_not_exist);
}

TEST(ErrorEstimate, PrecisionKeepsOneOrTwoDigits) {
  const std::pair<double, double> cases[] = {
      {0.0234, 0.02}, {0.0123, 0.012}, {0.0149, 0.015}, {0.0151, 0.02}, {0.96, 1.0},
      {1.49, 1.5},    {1.5, 2.0},      {25.0, 30.0},    {149.0, 150.0}, {0.0, 0.0}};
  for (const auto& [in, out] : cases) EXPECT_NEAR(s_errprecision(in), out, 1e-15) << in;
}

}  // namespace
}  // namespace dorun
