#include "numerics/thread_sharing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace dorun {
namespace {

// Every thread's share, laid out thread_share_stride(n) entries apart from an array start
// of any 8-byte alignment, lies on cache lines of its own: no 64-byte line holds entries of
// two neighbouring threads.
TEST(ThreadSharing, SharesOfNeighbouringThreadsNeverMeetOnACacheLine) {
  constexpr std::size_t kLine = 64, kEntry = 8;
  for (std::size_t n : {1u, 2u, 3u, 7u, 8u, 9u, 32u, 64u, 81u, 405u}) {
    const std::size_t stride = thread_share_stride(n);
    ASSERT_GE(stride, n);
    for (std::size_t base = 0; base < kLine; base += kEntry) {  // byte offset of the array
      for (std::size_t t = 0; t + 1 < 8; ++t) {
        const std::size_t last_byte_of_t = base + (t * stride + n) * kEntry - 1;
        const std::size_t first_byte_of_next = base + (t + 1) * stride * kEntry;
        EXPECT_LT(last_byte_of_t / kLine, first_byte_of_next / kLine)
            << "share " << n << ", array at byte " << base << ", threads " << t << ", " << t + 1;
      }
    }
  }
}

// A waiter returns as soon as the value is already done, after another thread's store
// within the spin, within the yielding phase and after it (asleep, woken by the notify).
TEST(ThreadSharing, WaitReturnsOnceAnotherThreadHasMovedTheValue) {
  using namespace std::chrono;
  for (const microseconds delay :
       {microseconds(0), microseconds(20), microseconds(400), kWaitYieldFor * 3}) {
    std::atomic<std::int64_t> counter{0};
    std::thread writer([&] {
      std::this_thread::sleep_for(delay);
      counter.store(1, std::memory_order_release);
      counter.notify_all();
      counter.store(2, std::memory_order_release);
      counter.notify_all();
    });
    wait_for_value(counter, [](std::int64_t v) { return v >= 2; });
    EXPECT_EQ(counter.load(), 2) << "after " << delay.count() << " us";
    writer.join();
  }
  const std::atomic<int> done{1};
  wait_for_value(done, [](int v) { return v == 1; });  // returns at once
}

}  // namespace
}  // namespace dorun
