// SPDX-License-Identifier: GPL-2.0-or-later
// Little-endian binary streams: the exact bytes written, and reads that stop at the end.
#include "core/binary_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "alloc_failure.hpp"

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

// A file that is there, opened with each of the allocations of its opening failing in turn
// (the C library's among them: it takes storage for the stream's file): the reader stops on
// the memory, or opens the file, and never takes it for a file that cannot be opened. It did,
// and a later Arnoldi call of `lsa` that read its restart file so ended the program.
TEST(BinaryIo, AFileThatIsThereNeverReadsAsUnopenedWhenMemoryFails) {
  if (!testing::counts_library_allocations())
    GTEST_SKIP() << "the sanitizer's allocator serves the C library";
  std::string dir = (std::filesystem::temp_directory_path() / "dorun_binin_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/file.dat";
  std::ofstream(path) << "12345678";
  int failed = 0;
  for (std::int64_t nth = 0;; ++nth) {
    bool threw = false, open = false;
    std::int64_t size = 0;
    {
      testing::AllocationFailure fail(nth, testing::Allocations::all);
      try {
        const BinaryIn in(path);
        open = in.is_open();
        size = in.size();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    if (!testing::allocation_failed()) {
      EXPECT_TRUE(open);
      break;
    }
    ++failed;
    EXPECT_TRUE(threw || (open && size == 8)) << "allocation " << nth;
  }
  EXPECT_GT(failed, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dorun
