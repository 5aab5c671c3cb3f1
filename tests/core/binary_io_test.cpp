// SPDX-License-Identifier: GPL-2.0-or-later
// Little-endian binary streams: the exact bytes written, and reads that stop at the end.
#include "core/binary_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace dorun {
namespace {

TEST(BinaryIo, WritesLittleEndianFieldsAndReadsThemBack) {
  BinaryOut out;
  put_text(out, "#!AB", 6);
  put_i32(out, -2);
  put_f64(out, 1.0);
  const std::vector<double> block = {-0.0, 2.5};
  put_f64s(out, block);
  const std::string expected = std::string("#!AB  ") + std::string("\xfe\xff\xff\xff", 4) +
                               std::string("\0\0\0\0\0\0\xf0\x3f", 8) +
                               std::string("\0\0\0\0\0\0\0\x80", 8) +
                               std::string("\0\0\0\0\0\0\x04\x40", 8);
  EXPECT_EQ(out.bytes(), expected);

  BinaryIn in = BinaryIn::from_bytes(out.bytes());
  std::string text;
  std::int32_t i = 0;
  double x = 0.0;
  std::vector<double> back(2);
  ASSERT_TRUE(get_text(in, text, 6) && get_i32(in, i) && get_f64(in, x) && get_f64s(in, back));
  EXPECT_EQ(text, "#!AB  ");
  EXPECT_EQ(i, -2);
  EXPECT_EQ(x, 1.0);
  EXPECT_TRUE(std::signbit(back[0]));
  EXPECT_EQ(back[1], 2.5);
  EXPECT_EQ(in.remaining(), 0);
}

TEST(BinaryIo, NeverReadsPastTheEnd) {
  BinaryIn in = BinaryIn::from_bytes(std::string("\x01\x02\x03\x04\x05", 5));
  std::int32_t i = 0;
  double x = 0.0;
  EXPECT_TRUE(get_i32(in, i));
  EXPECT_EQ(i, 0x04030201);
  EXPECT_FALSE(get_f64(in, x));  // one byte left
  EXPECT_EQ(in.pos(), 4);        // a failed read consumes nothing
  EXPECT_FALSE(in.skip(2));
  EXPECT_FALSE(in.skip(-1));
  EXPECT_TRUE(in.skip(1));
  EXPECT_FALSE(get_i32(in, i));
  EXPECT_FALSE(in.seek(6));
  EXPECT_TRUE(in.seek(0));
  std::vector<double> huge(std::size_t(1) << 20);
  EXPECT_FALSE(get_f64s(in, huge));
}

}  // namespace
}  // namespace dorun
