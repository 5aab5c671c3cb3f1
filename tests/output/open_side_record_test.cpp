// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' record after a restart's data: what is written reads back whole, every
// owner's count and what its two passes' watch found, and bytes that are no record are
// taken as damaged, never as counts.
#include "output/open_side_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/binary_io.hpp"

namespace dorun {
namespace {

std::vector<OpenSideRecordEntry> entries() {
  // The base flow mid-way through a run of growing steps, a perturbation field found
  // unstable, the SE/Fourier modes without a sign yet: each watch field different.
  OpenSideRecordEntry base{0, {3, 0.02, 100.0, 118, {false, 7, 1.5e-12, 3.25e-11, -0.324}}};
  OpenSideRecordEntry field{2, {2, 0.01, 30.0, 4000, {true, 44, 2.0e-15, 4.0e-13, -1.25}}};
  OpenSideRecordEntry modes{-1, {1, 0.005, 300.0, 0, {}}};
  return {base, field, modes};
}

std::string written(const std::vector<OpenSideRecordEntry>& e) {
  BinaryOut out;
  put_open_side_record(out, e);
  return out.bytes();
}

TEST(OpenSideRecord, ReadsBackEveryCountAndWatch) {
  const std::vector<OpenSideRecordEntry> put = entries();
  const std::string bytes = written(put);
  ASSERT_EQ(std::int64_t(bytes.size()), open_side_record_bytes(3));
  BinaryIn in = BinaryIn::from_bytes(bytes);
  const OpenSideRecordRead r = read_open_side_record(in);
  ASSERT_FALSE(r.damaged);
  ASSERT_TRUE(r.entries);
  ASSERT_EQ(r.entries->size(), put.size());
  EXPECT_EQ(in.remaining(), 0);
  for (std::size_t i = 0; i < put.size(); ++i) {
    SCOPED_TRACE(i);
    const OpenSideRecordEntry &a = put[i], &b = (*r.entries)[i];
    EXPECT_EQ(b.field, a.field);
    EXPECT_EQ(b.count.order, a.count.order);
    EXPECT_EQ(b.count.dt, a.count.dt);
    EXPECT_EQ(b.count.rkv, a.count.rkv);
    EXPECT_EQ(b.count.steps, a.count.steps);
    EXPECT_EQ(b.count.watch.unstable, a.count.watch.unstable);
    EXPECT_EQ(b.count.watch.growing, a.count.watch.growing);
    EXPECT_EQ(b.count.watch.d, a.count.watch.d);
    EXPECT_EQ(b.count.watch.last, a.count.watch.last);
    EXPECT_EQ(b.count.watch.lambda, a.count.watch.lambda);
  }
}

TEST(OpenSideRecord, BytesThatAreNoRecordAreDamaged) {
  const std::string good = written(entries());
  std::string bad_magic = good;
  bad_magic[2] = 'X';
  std::string bad_count = good;
  bad_count[8] = 2;  // two entries said, three there
  std::string bad_order = good;
  bad_order[12 + 4] = 5;  // the base flow's order
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"truncated", good.substr(0, good.size() - 8)},
               {"a byte more", good + "x"},
               {"magic", bad_magic},
               {"count", bad_count},
               {"order", bad_order}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryIn in = BinaryIn::from_bytes(c.bytes);
    const OpenSideRecordRead r = read_open_side_record(in);
    EXPECT_TRUE(r.damaged);
    EXPECT_FALSE(r.entries);
  }
  // Nothing after the data: no record, and nothing damaged.
  BinaryIn none = BinaryIn::from_bytes("");
  const OpenSideRecordRead r = read_open_side_record(none);
  EXPECT_FALSE(r.damaged);
  EXPECT_FALSE(r.entries);
}

}  // namespace
}  // namespace dorun
