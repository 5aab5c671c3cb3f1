// SPDX-License-Identifier: GPL-2.0-or-later
// Matrix images: the header, the levels of a matrix with known logarithmic extremes, the
// record layout, the degenerate matrices (empty, zero, constant magnitude, -infinity as the
// largest logarithm) and the files themselves.
#include "output/matrix_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace dorun {
namespace {

using cd = std::complex<double>;

// Column-major storage of a matrix given row by row.
template <class T>
struct Dense {
  std::vector<T> a;
  int rows = 0, cols = 0;
  Dense(int r, int c, const std::vector<T>& by_rows) : a(std::size_t(r) * c), rows(r), cols(c) {
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) a[std::size_t(j) * r + i] = by_rows[std::size_t(i) * c + j];
  }
  MatrixView<T> view() const { return {a.data(), rows, cols, rows}; }
};

template <class T>
std::string image(const Dense<T>& m, LogExtremes* e = nullptr) {
  std::ostringstream s;
  const LogExtremes x = write_grey_image(s, m.view());
  if (e) *e = x;
  return s.str();
}

std::string row_of(const std::vector<int>& levels) {
  std::string s;
  char buf[16];
  for (int v : levels) std::snprintf(buf, sizeof buf, "%12d", v), s += buf;
  return s + "\n";
}

TEST(MatrixImages, KnownExtremesGiveTheLevelsOfTheLogarithmicScale) {
  const Dense<cd> m(2, 3, {1.0, 0.0, {3.0, 4.0}, {0.0, 0.001}, 1e-5, -0.1});
  LogExtremes e;
  const std::string text = image(m, &e);
  EXPECT_DOUBLE_EQ(e.hi, 1.6094379124341003);
  EXPECT_DOUBLE_EQ(e.lo, -25.328436026930305);
  EXPECT_DOUBLE_EQ(e.hi - e.lo, 26.937873939364405);
  EXPECT_EQ(text, "P2\n3  2\n255\n" + row_of({243, 0, 255}) + row_of({191, 157, 225}));
}

TEST(MatrixImages, LongRowsBreakAfterSixValuesAndEachRowStartsALine) {
  std::vector<double> v(2 * 13);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::pow(10.0, -double(i % 13));
  const std::string text = image(Dense<double>(2, 13, v));
  std::istringstream s(text);
  std::string line;
  std::vector<std::size_t> lengths;
  while (std::getline(s, line)) lengths.push_back(line.size());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{2, 5, 3, 72, 72, 12, 72, 72, 12}));
  const Dense<double> six(1, 6, {1, 2, 3, 4, 5, 6});
  const std::string one_line = image(six);
  EXPECT_EQ(std::count(one_line.begin(), one_line.end(), '\n'), 4);
}

// Matrices whose range is not a positive finite number draw black, and those without
// entries draw the header (and empty rows) alone.
TEST(MatrixImages, DegenerateMatrices) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Dense<cd> m;
    std::string text;
    double hi, lo;
  };
  const double ln_tiny = std::log(double(1e-11f));
  const std::vector<Case> cases{
      {"zeros: the largest logarithm is -infinity", Dense<cd>(2, 2, {0.0, 0.0, 0.0, -0.0}),
       "P2\n2  2\n255\n" + row_of({0, 0}) + row_of({0, 0}), -inf, ln_tiny},
      {"all of modulus one: negative range", Dense<cd>(1, 3, {1.0, -1.0, {0.0, 1.0}}),
       "P2\n3  1\n255\n" + row_of({0, 0, 0}), 0.0, std::log(1.0 + double(1e-11f))},
      {"one large entry: zero range", Dense<cd>(1, 1, {1e6}), "P2\n1  1\n255\n" + row_of({0}),
       std::log(1e6), std::log(1e6)},
      {"no rows", Dense<cd>(0, 4, {}), "P2\n4  0\n255\n", -DBL_MAX, DBL_MAX},
      {"no columns", Dense<cd>(3, 0, {}), "P2\n0  3\n255\n\n\n\n", -DBL_MAX, DBL_MAX},
  };
  for (const Case& c : cases) {
    LogExtremes e;
    EXPECT_EQ(image(c.m, &e), c.text) << c.what;
    EXPECT_EQ(e.hi, c.hi) << c.what;
    EXPECT_EQ(e.lo, c.lo) << c.what;
  }
}

// Levels stay inside the header's 0..255 and never come from an undefined conversion.
TEST(MatrixImages, LevelsStayWithinTheImageRange) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // A zero with tiny magnitudes: the tolerance lifts them to 263 on the scale.
  EXPECT_EQ(image(Dense<cd>(1, 2, {0.0, 1e-10})), "P2\n2  1\n255\n" + row_of({0, 255}));
  EXPECT_EQ(image(Dense<double>(1, 3, {1.0, inf, 0.0})), "P2\n3  1\n255\n" + row_of({0, 255, 0}));
  EXPECT_EQ(image(Dense<double>(1, 3, {1.0, nan, 0.0})), "P2\n3  1\n255\n" + row_of({255, 0, 0}));
}

TEST(MatrixImages, RealEntriesDrawTheirMagnitudes) {
  const Dense<double> signed_m(2, 2, {-3.0, 0.5, -0.0, 1e-4});
  const Dense<double> abs_m(2, 2, {3.0, 0.5, 0.0, 1e-4});
  EXPECT_EQ(image(signed_m), image(abs_m));
  const Dense<cd> as_complex(2, 2, {3.0, 0.5, 0.0, 1e-4});
  EXPECT_EQ(image(signed_m), image(as_complex));
}

TEST(MatrixImages, FilesAreNamedWithoutTrailingBlanksAndReplaced) {
  const auto dir = std::filesystem::temp_directory_path() / "dorun_matrix_images";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string base = (dir / "m").string();
  const Dense<cd> big(2, 3, {1.0, 0.0, {3.0, 4.0}, {0.0, 0.001}, 1e-5, -0.1});
  const Dense<cd> small(1, 1, {0.0});
  ASSERT_TRUE(matrix_visualisation_full_c(base + "   ", big.view(), std::cout));
  ASSERT_TRUE(matrix_visualisation_full_c(base, small.view(), std::cout));
  std::ifstream f(base + ".pgm");
  std::stringstream got;
  got << f.rdbuf();
  EXPECT_EQ(got.str(), image(small));
  EXPECT_FALSE(std::filesystem::exists(base + "   .pgm"));
  EXPECT_FALSE(
      matrix_visualisation_full_c((dir / "missing" / "m").string(), big.view(), std::cout));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dorun
