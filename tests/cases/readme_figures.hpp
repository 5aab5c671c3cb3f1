// SPDX-License-Identifier: GPL-2.0-or-later
// The figures a README quotes, checked against what a run measures: the figure must
// appear in the README as written, and the measured value must match it to a unit in its
// last digit (0.1034 to 1e-4, 1.4e-6 to 1e-7), which is how the READMEs state their
// tolerance. A figure edited in the text without the test, or a run that moves a figure,
// fails here.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace dorun::testing {

// The text of a README of the source tree (path relative to its root).
inline std::string readme(const std::string& path) {
  std::ifstream in(std::string(DORUN_SOURCE_DIR) + "/" + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unit of the last digit of a figure as written: 1e-4 for "0.1034", 1e-7 for "1.4e-6",
// 1 for "3309".
inline double last_digit_unit(const std::string& figure) {
  const auto e = figure.find_first_of("eE");
  const std::string mantissa = figure.substr(0, e);
  const auto point = mantissa.find('.');
  const int decimals = point == std::string::npos ? 0 : int(mantissa.size() - point - 1);
  const int exponent = e == std::string::npos ? 0 : std::atoi(figure.c_str() + e + 1);
  return std::pow(10.0, exponent - decimals);
}

// Whether text holds figure as a number of its own (not as part of a longer one).
inline bool holds_figure(const std::string& text, const std::string& figure) {
  auto part_of_number = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (auto p = text.find(figure); p != std::string::npos; p = text.find(figure, p + 1)) {
    const bool starts = p == 0 || (!part_of_number(text[p - 1]) && text[p - 1] != '.');
    const std::size_t end = p + figure.size();
    const bool ends =
        end == text.size() || !part_of_number(text[end]) ||
        (text[end] == '.' && (end + 1 == text.size() || !part_of_number(text[end + 1])));
    if (starts && ends) return true;
  }
  return false;
}

// The README text holds figure, and measured matches it to a unit in its last digit.
inline ::testing::AssertionResult quotes(const std::string& text, const std::string& figure,
                                         double measured) {
  if (!holds_figure(text, figure))
    return ::testing::AssertionFailure() << "the README does not quote " << figure;
  const double quoted = std::strtod(figure.c_str(), nullptr), unit = last_digit_unit(figure);
  // The decimal figures (the quoted one, and a measured one read back from printed text)
  // are rounded once more to doubles, by a few units of the double's last place at their
  // size: a figure a unit off in its last digit is within that slack of the unit.
  const double slack = 8 * std::numeric_limits<double>::epsilon() * std::fabs(quoted);
  if (!(std::fabs(measured - quoted) <= unit * (1 + 1e-9) + slack)) {
    char got[40];
    std::snprintf(got, sizeof got, "%.12g", measured);
    return ::testing::AssertionFailure()
           << "measured " << got << " where the README quotes " << figure << " (to " << unit << ")";
  }
  return ::testing::AssertionSuccess();
}

// The README text holds phrase (a tolerance or a statement) as written, blanks and line
// breaks taken alike.
inline ::testing::AssertionResult says(const std::string& text, const std::string& phrase) {
  auto squeeze = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (!blank)
        out += c;
      else if (!out.empty() && out.back() != ' ')
        out += ' ';
    }
    return out;
  };
  if (squeeze(text).find(squeeze(phrase)) == std::string::npos)
    return ::testing::AssertionFailure() << "the README does not say \"" << phrase << "\"";
  return ::testing::AssertionSuccess();
}

}  // namespace dorun::testing
