// SPDX-License-Identifier: GPL-2.0-or-later
// The check of a figure a README quotes: the measured value within a unit of the figure's
// last digit. A figure of many digits read back from printed text (rates.py's |mu| to ten
// decimals, a unit off) differs from the quoted one by that unit and by the rounding of
// both decimals to doubles, which is of the double's last place at the figure's size, not
// at the unit's: such a figure once failed.
#include "cases/readme_figures.hpp"

#include <gtest/gtest.h>

namespace {

using dorun::testing::quotes;

TEST(ReadmeFigures, AFigureIsQuotedToAUnitInItsLastDigit) {
  const struct {
    const char* figure;
    double measured;
    bool quoted;
  } cases[] = {
      {"1.0381037197", 1.0381037198, true},   // a unit off, both read from ten decimals
      {"1.0381037197", 1.0381037196, true},   // a unit off below
      {"1.0381037197", 1.03810371975, true},  // half a unit
      {"1.0381037197", 1.0381037199, false},  // two units
      {"196.17196095", 196.17196096, true},
      {"196.17196095", 196.17196097, false},
      {"0.24", 0.25, true},
      {"0.24", 0.2501, false},
      {"4.6e-7", 4.7e-7, true},
      {"4.6e-7", 4.71e-7, false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("the value is ") + c.figure + " here";
    EXPECT_EQ(bool(quotes(text, c.figure, c.measured)), c.quoted) << c.figure << " " << c.measured;
  }
  EXPECT_FALSE(quotes("the value is 11.0381037197", "1.0381037197", 1.0381037197));
}

}  // namespace
