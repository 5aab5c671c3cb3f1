// Compilation and evaluation of expressions: values, precedence, signs, comparisons,
// functions and domain errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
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

}  // namespace
}  // namespace dorun
