// SPDX-License-Identifier: GPL-2.0-or-later
// Texts handled without compiling: number literals, dependence on time and position,
// bracket and blank utilities, and user-variable substitution.
#include <gtest/gtest.h>

#include <string>

#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {
namespace {

TEST(ReadNumber, MeasuresAndConvertsTheLeadingLiteral) {
  const struct {
    const char* text;
    double value;
    int count;
    bool valid;
  } cases[] = {
      {"3e2*x", 300.0, 3, true},  {"1.5e-3)", 0.0015, 6, true}, {"12+4", 12.0, 2, true},
      {"2.5   ", 2.5, 3, true},   {"7", 7.0, 1, true},          {"2exp(1)", 0.0, 2, false},
      {"2e3e4", 2000.0, 3, true}, {"1e5.5", 1e5, 3, true},      {"1e5-3", 1e5, 3, true},
      {"1.5.2", 0.0, 5, false},   {".", 0.0, 1, false},         {"1e+-5", 0.0, 3, false},
      {"2D3", 2000.0, 3, true},   {"1d-3", 0.001, 4, true},     {"1.e5", 1e5, 4, true},
  };
  for (const auto& c : cases) {
    const NumberLiteral lit = readnumber(c.text);
    EXPECT_EQ(lit.count, c.count) << c.text;
    EXPECT_EQ(lit.valid, c.valid) << c.text;
    if (c.valid) EXPECT_DOUBLE_EQ(lit.value, c.value) << c.text;
  }
  for (const char* yes : {"3.5", "-2", "1e5", "3.5 abc", " +.5,1"})
    EXPECT_TRUE(isnumber(yes)) << yes;
  for (const char* no : {"abc", "3.5abc", "", "   ", "1.5.2"}) EXPECT_FALSE(isnumber(no)) << no;
}

TEST(Dependence, FindsWholeNamesOnly) {
  const struct {
    const char* text;
    bool temporal;
    bool spatial;
  } cases[] = {
      {"exp(-t)", true, false}, {"tanh(y)", false, true},    {"x2+y_1", false, false},
      {"2x", false, true},      {"3e2*x", false, true},      {"sr", true, true},
      {"rand(1)", true, true},  {"random(1)", false, false}, {"p*rkv", false, false},
      {"", false, false},       {"   ", false, false},       {"sin( t )", true, false},
      {"1E5*t", true, false},   {"x**z", false, true},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(isfunctemporal(c.text), c.temporal) << c.text;
    EXPECT_EQ(isfuncspatial(c.text), c.spatial) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.text;
  }
}

TEST(Dependence, ReportsUnexpectedCharactersAndStopsLooking) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(isfunctemporal("t#x"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "    ERROR! Failure in \"isFuncTemporal\" routine!\n"
            "           Unexpected character \"#\" in function string.\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(isfuncspatial("t#x"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "    ERROR! Failure in \"isFuncSpatial\" routine!\n"
            "           Unexpected character \"#\" in function string.\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(isfunctemporal("T+1"));
  EXPECT_FALSE(isfunctemporal("_t"));
  EXPECT_TRUE(isfuncspatial("x*[t]"));
  EXPECT_FALSE(isfunctemporal("x*[t]"));
  const std::string out = testing::internal::GetCapturedStdout();
  // One pair of lines per offending character: T, _, and [ and ] in each of two calls.
  std::size_t reports = 0;
  for (auto pos = out.find("Unexpected character"); pos != std::string::npos;
       pos = out.find("Unexpected character", pos + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 6u);
  EXPECT_NE(out.find("Unexpected character \"]\" in function string."), std::string::npos);
}

TEST(BracketUtils, ConvertStripAndRemoveBlanks) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(convert_brackets_to_round("[x+1]/{y-2}"), "(x+1)/(y-2)");
  EXPECT_EQ(convert_brackets_to_round(")x("), ")x(");
  EXPECT_EQ(convert_brackets_to_round("  a "), "  a");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(convert_brackets_to_round("(x+1"), "(x+1");
  const std::string box = testing::internal::GetCapturedStdout();
  EXPECT_NE(box.find("     #  Unbalanced brackets in function \"(x+1\".\n"), std::string::npos);
  EXPECT_EQ(remove_blanks(" a  b "), "ab");
  EXPECT_EQ(remove_blanks("   "), "");
  EXPECT_EQ(remove_bounding_brackets("((a+b))"), "a+b");
  EXPECT_EQ(remove_bounding_brackets("(a)+(b)"), "(a)+(b)");
  EXPECT_EQ(remove_bounding_brackets("[a+b)"), "a+b");
  EXPECT_EQ(remove_bounding_brackets("()"), "");
  EXPECT_EQ(remove_bounding_brackets("((a)"), "(a");
  EXPECT_EQ(remove_bounding_brackets(" (a)"), " (a)");
}

TEST(UserVars, InsertsWholeWordsOnly) {
  const struct {
    const char* name;
    const char* definition;
    const char* text;
    const char* out;
  } cases[] = {
      {"x", "a+1", "x+xx-x", "(a+1)+xx-(a+1)"},
      {"x", "a+1", "exp(x)", "exp((a+1))"},
      {"x", "a+1", "x2+x_1", "x2+x_1"},
      {"x", "a+1", "2x", "2x"},
      {"e", "3", "2e1", "2e1"},
      {"e", "3", "e^2", "(3)^2"},
      {"e", "3", "sin(e)", "sin((3))"},
      {"x", "1", "X+1", "X+1"},
      {"longname", "1", "x", "x"},
      {"x", "1", "", ""},
      {"y", "2", "x + y", "x+(2)"},
      {"x", "2", "a  + b", "a+b"},
      {"abc", "2", "a + b", "a+ b"},
      {"x", "q", "x x", "(q)(q)"},
      {"x", "", "x+1", "()+1"},
      {"aa", "1", "aaa+1", "aaa+1"},
      {"", "1", "x+1", "x+1"},  // a blank name must not hang the scan
  };
  for (const auto& c : cases) {
    EXPECT_EQ(insert_into_function_string(c.name, c.definition, c.text), c.out)
        << c.name << " in " << c.text;
  }
}

TEST(UserVars, ExpansionStopsJustPastItsLimit) {
  UserVars usrvars;
  FunctionStore store;
  define_user_variable(usrvars, store, "a", "x+x+x");
  define_user_variable(usrvars, store, "b", "a*a");
  std::string text = "b";
  for (int k = 0; k < 5; ++k) text += "+b";
  const std::string whole = expand_user_variables(usrvars, text);
  ASSERT_EQ(whole.size(), 6 * 17 + 5u);  // (x+x+x) is 7, ((x+x+x)*(x+x+x)) is 17
  for (const std::size_t limit :
       {text.size(), std::size_t(40), std::size_t(60), whole.size() - 1}) {
    // Cut just past the limit, and the same characters as the whole expansion.
    EXPECT_EQ(expand_user_variables(usrvars, text, limit), whole.substr(0, limit + 1)) << limit;
  }
  EXPECT_EQ(expand_user_variables(usrvars, text, whole.size()), whole);
  EXPECT_EQ(expand_user_variables(usrvars, text, 3), "b+b+");  // too long from the start
  // One name used n times in a text inserted n times: the limit bounds the work, whatever
  // the full expansion would hold (here 10^12 characters).
  const std::string big(1'000'000, 'q');
  std::string many;
  for (int k = 0; k < 1'000'000; ++k) many += "z+";
  many += "z";
  EXPECT_EQ(insert_into_function_string("z", big, many, 10022).size(), 10023u);
}

TEST(UserVars, NewestDefinitionFirstAndDefinitionsExpanded) {
  UserVars usrvars;
  FunctionStore store;
  define_user_variable(usrvars, store, "a", "t+1");
  define_user_variable(usrvars, store, "b", "2^a");
  EXPECT_EQ(usrvars.usrvar_fn[1], "2^(t+1)");
  EXPECT_EQ(expand_user_variables(usrvars, "b+a"), "(2^(t+1))+(t+1)");
  // A name defined twice: the newer definition wins and may use the older one.
  define_user_variable(usrvars, store, "c", "1");
  define_user_variable(usrvars, store, "c", "c+x");
  EXPECT_EQ(usrvars.usrvar_fn[3], "1+x");
  EXPECT_EQ(expand_user_variables(usrvars, "c^2"), "(1+x)^2");
  EXPECT_EQ(usrvars.num_usrvars(), 4);
  const std::vector<double> v = {1.0, 2.0, 0, 0, 0, 0, 0};
  EXPECT_EQ(s_evaluatefn_real(store, usrvars.usrvar_num[1], v), 4.0);
  // A faulty definition is reported by the compiler and kept.
  testing::internal::CaptureStdout();
  const int h = define_user_variable(usrvars, store, "bad", "x+");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Premature end of function"),
            std::string::npos);
  EXPECT_GT(h, 0);
  EXPECT_EQ(usrvars.num_usrvars(), 5);
}

}  // namespace
}  // namespace dorun
