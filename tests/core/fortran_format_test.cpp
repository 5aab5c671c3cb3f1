// SPDX-License-Identifier: GPL-2.0-or-later
// Fortran edit descriptors: mantissa and exponent forms, exponents beyond 99, the G
// switch, optional leading zero, overflow to asterisks, infinities and NaN.
#include "core/fortran_format.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dorun {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RealCase {
  double x;
  int w, d, e;
  const char* expected;
};

TEST(FortranFormat, EditDescriptorE) {
  const std::vector<RealCase> cases = {
      {1.0, 25, 17, 0, "  0.10000000000000000E+01"},
      {-123456.0, 11, 4, 0, "-0.1235E+06"},
      {123456.0, 10, 4, 0, "0.1235E+06"},
      {-0.5, 9, 3, 0, "-.500E+00"},  // the optional zero goes when one short
      {12345.0, 6, 3, 0, "******"},
      {9.9996, 10, 3, 0, " 0.100E+02"},  // rounding carries into the exponent
      {0.0, 10, 3, 0, " 0.000E+00"},
      {-0.0, 10, 3, 0, "-0.000E+00"},
      {1e100, 9, 2, 0, "0.10E+101"},  // a three-digit exponent keeps its letter
      {1e-100, 10, 3, 0, " 0.100E-99"},
      {1e-101, 10, 3, 0, "0.100E-100"},
      {-2.5e-308, 11, 3, 0, "-0.250E-307"},
      {-2.5e-308, 10, 3, 0, "-.250E-307"},  // the optional zero goes first
      {1.0, 10, 3, 3, "0.100E+001"},
      {1e100, 10, 3, 2, "**********"},
      {kNaN, 10, 3, 0, "       NaN"},
      {kInf, 10, 3, 0, "  Infinity"},
      {-kInf, 10, 3, 0, " -Infinity"},
      {kInf, 5, 1, 0, "  Inf"},
      {-kInf, 8, 1, 0, "    -Inf"},
      {kInf, 2, 1, 0, "**"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_e(c.x, c.w, c.d, c.e), c.expected) << c.x << " E" << c.w << "." << c.d;
}

TEST(FortranFormat, EditDescriptorES) {
  const std::vector<RealCase> cases = {
      {1.0, 25, 16, 0, "   1.0000000000000000E+00"},
      {12345.678, 12, 4, 0, "  1.2346E+04"},
      {-1.5e-200, 12, 3, 0, " -1.500E-200"},
      {0.0, 10, 3, 0, " 0.000E+00"},
      {9.9996, 10, 3, 0, " 1.000E+01"},
      {1.0, 5, 3, 0, "*****"},
      {2.0, 11, 3, 3, " 2.000E+000"},
      {-kInf, 25, 16, 0, "                -Infinity"},
      {kNaN, 25, 16, 0, "                      NaN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_es(c.x, c.w, c.d, c.e), c.expected) << c.x << " ES" << c.w << "." << c.d;
}

TEST(FortranFormat, EditDescriptorF) {
  const std::vector<RealCase> cases = {
      {3.14159, 8, 3, 0, "   3.142"},
      {-0.5, 6, 3, 0, "-0.500"},
      {-0.5, 5, 3, 0, "-.500"},
      {-0.5, 4, 3, 0, "****"},
      {0.0, 5, 2, 0, " 0.00"},
      {-0.0, 5, 2, 0, "-0.00"},
      {1e10, 5, 1, 0, "*****"},
      {2.7, 4, 0, 0, "  3."},
      {1e22, 26, 2, 0, "10000000000000000000000.00"},
      {kInf, 3, 1, 0, "Inf"},
      {-kInf, 3, 1, 0, "***"},
      {kNaN, 2, 1, 0, "**"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_f(c.x, c.w, c.d), c.expected) << c.x << " F" << c.w << "." << c.d;
}

TEST(FortranFormat, EditDescriptorG) {
  const std::vector<RealCase> cases = {
      {0.0, 25, 17, 0, "   0.0000000000000000    "},
      {1.0, 25, 17, 0, "   1.0000000000000000    "},
      {-2.5, 25, 17, 0, "  -2.5000000000000000    "},
      {123456.789, 12, 5, 0, " 0.12346E+06"},
      {250000.0, 15, 8, 0, "  250000.00    "},
      {0.05, 10, 3, 0, " 0.500E-01"},
      {0.1, 10, 3, 0, " 0.100    "},
      {9.9996, 10, 4, 0, " 10.00    "},  // rounded to 4 digits it has 2 integer digits
      {1e5, 11, 4, 0, " 0.1000E+06"},
      {-1e-300, 10, 3, 0, "-.100E-299"},
      {1e100, 9, 2, 0, "0.10E+101"},
      {1.5, 12, 3, 3, "   1.50     "},
      {kNaN, 12, 5, 0, "         NaN"},
      {kInf, 9, 2, 0, " Infinity"},
      {-kInf, 8, 1, 0, "    -Inf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_g(c.x, c.w, c.d, c.e), c.expected) << c.x << " G" << c.w << "." << c.d;
}

TEST(FortranFormat, GSwitchesExactlyWhereRoundedValueLeavesRange) {
  // G keeps the fixed form for every value whose d-digit rounding lies in [0.1, 10^d).
  for (int d = 1; d <= 17; ++d) {
    const double below = std::pow(10.0, d) * (1 - 1e-3);  // rounds below 10^d for d >= 4
    const std::string g = format_g(std::pow(10.0, d), d + 8, d);
    EXPECT_NE(g.find('E'), std::string::npos) << d;
    if (d >= 4) {
      EXPECT_EQ(format_g(below, d + 8, d).find('E'), std::string::npos) << d;
    }
  }
}

TEST(FortranFormat, EditDescriptorI) {
  EXPECT_EQ(format_i(42, 5), "   42");
  EXPECT_EQ(format_i(-42, 3), "-42");
  EXPECT_EQ(format_i(-42, 2), "**");
  EXPECT_EQ(format_i(123, 2), "**");
  EXPECT_EQ(format_i(7, 4, 3), " 007");
  EXPECT_EQ(format_i(0, 3), "  0");
  EXPECT_EQ(format_i(0, 3, 0), "   ");
  EXPECT_EQ(format_i(LLONG_MIN, 20), "-9223372036854775808");
}

}  // namespace
}  // namespace dorun
