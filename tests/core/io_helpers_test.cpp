// SPDX-License-Identifier: GPL-2.0-or-later
// Short number form, zero-padded counters, numbered file names and the heading box.
#include "core/io_helpers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace dorun {
namespace {

struct NeatCase {
  double x;
  int digits;
  bool strip;
  const char* expected;
};

TEST(NeatRealNumber, WorkedExamples) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<NeatCase> cases = {
      {3.14159265358979, 5, false, "3.14159"},
      {3.14159265358979, 5, true, "3.14159"},
      {0.01, 5, false, "0.01000"},
      {0.01, 5, true, "0.01"},
      {100.0, 2, false, "100.00"},
      {100.0, 2, true, "100"},
      {1.0, 2, true, "1"},
      {-0.5, 3, false, "-0.500"},
      {-0.5, 3, true, "-0.5"},
      {9.9999, 2, true, "10"},
      {1234.5678, 2, true, "1234.57"},
      {12345.678, 17, false, "12345.67800000000"},
      {12345.678, 17, true, "12345.678"},
      {100000.0, 4, false, "100000.0000"},  // log10 is exactly 5: still fixed-point
      {100001.0, 4, false, "0.1000E+06"},
      {0.000123456, 5, true, "0.00012"},
      {0.00002, 4, false, "0.0000"},
      {0.00002, 4, true, "0"},
      {123456.789, 5, false, "0.12346E+06"},
      {123456.789, 5, true, "0.12346E+06"},
      {-123456.0, 3, true, "-0.123E+06"},
      {250000.0, 8, false, "250000.00"},
      {250000.0, 8, true, "250000"},
      {0.000001, 3, false, "0.100E-05"},
      {0.000001, 3, true, "0.1E-05"},
      {1.0e100, 2, false, "0.10E+101"},
      {1.0e100, 2, true, "0.1E+101"},
      {-1.0e-150, 4, true, "-0.1E-149"},
      {0.0, 5, false, "0.0"},
      {-0.0, 5, true, "0.0"},
      {nan, 5, true, "NaN"},
      {inf, 5, true, "Infinity"},
      {-inf, 3, false, "-Infinity"},
      {1.0 / 3.0, 17, false, "0.3333333333333333"},  // decimals capped at 15 - floor(log10 x) = 16
      {2.0 / 3.0, 17, false, "0.6666666666666666"},
      {7.0, 17, false, "7.000000000000000"},
  };
  // The text held in place (for writers that must not allocate) is the same.
  for (const auto& c : cases) {
    EXPECT_EQ(neat_real_number(c.x, c.digits, c.strip), c.expected)
        << c.x << " digits " << c.digits << " strip " << c.strip;
    EXPECT_EQ(neat_real_number_text(c.x, c.digits, c.strip).view(), c.expected) << c.x;
  }
}

TEST(NeatRealNumber, NeverOverflowsItsField) {
  // Largest magnitudes in general form with few digits still show digits, not asterisks.
  for (double x : {1e308, -1e308, 5e-324, -5e-324, 1e-6, -99999.9}) {
    for (int n = 1; n <= 17; ++n) {
      const std::string s = neat_real_number(x, n);
      EXPECT_EQ(s.find('*'), std::string::npos) << x << " " << n;
      EXPECT_LE(s.size(), 41u);
    }
  }
}

TEST(IntToStrLeadingZeros, PadsNeverCuts) {
  EXPECT_EQ(int_to_str_leading_zeros(4, 7), "0007");
  EXPECT_EQ(int_to_str_leading_zeros(4, 123), "0123");
  EXPECT_EQ(int_to_str_leading_zeros(4, 1000), "1000");  // a log10 digit count gives "01000"
  EXPECT_EQ(int_to_str_leading_zeros(4, 12345), "12345");
  EXPECT_EQ(int_to_str_leading_zeros(3, 10), "010");
  EXPECT_EQ(int_to_str_leading_zeros(2, 5), "05");
  EXPECT_EQ(int_to_str_leading_zeros(4, 10000), "10000");
}

TEST(AddStringBeforeExtension, Table) {
  const std::vector<std::vector<const char*>> cases = {
      {"ff_out.dat", "_0001", "ff_out_0001.dat"},
      {"tec_out.plt", "_0001", "tec_out_0001.plt"},
      {"  run.v2.dat", "_0001", "run.v2_0001.dat"},
      {"ff_out", "_0001", "ff_out_0001"},
      {".dat", "_0001", "_0001.dat"},
      {"save_eig.dat", "0012", "save_eig0012.dat"},
      {"ff_out.dat", "   ", "ff_out.dat"},
      // A dot in a directory name is no extension: the file stays in its directory.
      {"case.1/ff_out", "_0001", "case.1/ff_out_0001"},
      {"case.1/ff_out.dat", "_0001", "case.1/ff_out_0001.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_string_before_extension(c[0], c[1]), c[2]) << c[0];
}

TEST(PutTextInBox, SlantedFrame) {
  std::ostringstream out;
  put_text_in_box("Iteration 1", out);
  EXPECT_EQ(out.str(),
            "\n"
            "    .---------------.\n"
            "   /  Iteration 1  /\n"
            "   `--------------'\n");
  std::ostringstream empty;
  put_text_in_box("", empty);
  EXPECT_EQ(empty.str(), "\n    .----.\n   /    /\n   `---'\n");
}

TEST(CaseConversion, OnlyAsciiLetters) {
  EXPECT_EQ(upcase("abz_AZ09\xe9"), "ABZ_AZ09\xe9");
  EXPECT_EQ(locase("ABZ_az09"), "abz_az09");
}

}  // namespace
}  // namespace dorun
