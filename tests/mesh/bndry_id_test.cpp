// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary-code decoding and digit setting.
#include "mesh/bndry_id.hpp"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
  const char* var;
  const char* cond;
  int code;
  bool expected;
};

TEST(ThisId, DecodesTable) {
  const DecodeCase cases[] = {
      {"p", "neumann", 12, true},       {"u", "dirichlet", 12, true},
      {"p", "dirichlet", 12, false},    {"vel", "dirichlet", 110, true},
      {"vel", "dirichlet", 100, false}, {"u  ", "dirichlet", 10, true},
      {"vx", "outlet", 300, true},      {"VELOCITY", "DIRICHLET", 10, true},
      {"Vel", "dirichlet", 10, false},  {"x", "dirichlet", 11111, false},
      {"s", "symmetry", 50000, true},   {"w", "symmetry", 50000, false},
      {"u", "Dirichlet", 10, false},    {"p", "periodic", 4, true},
      {"p", "dirichlet", 0, false},     {"u", "dirichlet", -10, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dorun::this_id(c.var, c.cond, c.code), c.expected)
        << c.var << " " << c.cond << " " << c.code;
}

TEST(ThisId, SetDigitKeepsOthers) {
  using dorun::BcField;
  int code = 3;
  code = dorun::set_bndry_digit(code, BcField::u, 1);
  EXPECT_EQ(code, 13);
  code = dorun::set_bndry_digit(code, BcField::u, 2);
  EXPECT_EQ(code, 23);
  int all = 0;
  all = dorun::set_bndry_digit(all, BcField::p, 1);
  all = dorun::set_bndry_digit(all, BcField::u, 2);
  all = dorun::set_bndry_digit(all, BcField::v, 3);
  all = dorun::set_bndry_digit(all, BcField::w, 4);
  all = dorun::set_bndry_digit(all, BcField::s, 5);
  EXPECT_EQ(all, 54321);
  EXPECT_TRUE(dorun::this_id(BcField::w, dorun::BcCond::periodic, all));
}

}  // namespace
