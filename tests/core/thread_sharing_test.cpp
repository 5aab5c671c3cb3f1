// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/thread_sharing.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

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

// The shares of a list of tasks cover every task once on any thread count, and on the
// SE/Fourier preparation's list (one bordered pressure system, the other modes' pressure,
// the velocity of every mode: 34 on 8 threads) the dearest thread holds 5.3 units, where
// contiguous chunks of the list (threads 0 and 1 five tasks, thread 0 the bordered one)
// gave it 6.3.
TEST(ThreadSharing, StaticSharesCoverEveryTaskOnceAndKeepTheDearTasksApart) {
  std::vector<double> cost = {2.0, 1.0};
  for (int s = 1; s < 17; ++s) {
    cost.push_back(1.15);
    cost.push_back(1.0);
  }
  for (int nt : {1, 2, 3, 8, 40}) {
    std::vector<int> times(cost.size(), 0);
    double dearest = 0.0;
    for (int t = 0; t < nt; ++t) {
      const std::vector<int> mine = static_share(cost, nt, t);
      EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
      double load = 0.0;
      for (int i : mine) {
        ++times[std::size_t(i)];
        load += cost[std::size_t(i)];
      }
      dearest = std::max(dearest, load);
    }
    for (std::size_t i = 0; i < cost.size(); ++i) EXPECT_EQ(times[i], 1) << nt << " threads";
    if (nt == 8) EXPECT_NEAR(dearest, 5.3, 1e-12);
    if (nt == 40) EXPECT_EQ(dearest, 2.0);  // one task a thread at most
  }
  EXPECT_TRUE(static_share({}, 4, 0).empty());
}

// A waiter returns as soon as the value is already done, after another thread's store
// within the spin, within the yielding phase and after it (asleep, woken by the notify).
// The blocks the program's loops take by thread number are those the runtime's worksharing
// loops deal (schedule(static), and schedule(static, 1) round robin), so that each index
// goes to the thread it went to, for every count of indices and threads: an off-by-one would
// leave an index undone or done twice. The regions here run on the runtime's teams of each
// size, whose worksharing loops mark the owner of each index.
TEST(ThreadSharing, ThreadBlocksAreTheStaticScheduleOfTheRuntime) {
  for (const int threads : {1, 2, 3, 4, 7, 8})
    for (const int n : {0, 1, 2, 5, 7, 8, 63, 100, 1001}) {
      std::vector<int> block(std::size_t(n), -1), cyclic(std::size_t(n), -1);
      int team = threads;  // the runtime's (a thread limit may give fewer)
#pragma omp parallel num_threads(threads)
      {
#pragma omp single
        team = omp_get_num_threads();
#pragma omp for schedule(static)
        for (int i = 0; i < n; ++i) block[std::size_t(i)] = omp_get_thread_num();
#pragma omp for schedule(static, 1)
        for (int i = 0; i < n; ++i) cyclic[std::size_t(i)] = omp_get_thread_num();
      }
      std::vector<int> seen_block(std::size_t(n), 0), seen_cyclic(std::size_t(n), 0);
      for (int t = 0; t < team; ++t) {
        for (const int i : dorun::static_block(n, t, team)) {
          ++seen_block[std::size_t(i)];
          EXPECT_EQ(block[std::size_t(i)], t) << n << " over " << threads << ", index " << i;
        }
        for (const int i : dorun::static_cyclic(n, t, team)) {
          ++seen_cyclic[std::size_t(i)];
          EXPECT_EQ(cyclic[std::size_t(i)], t) << n << " over " << threads << ", index " << i;
        }
        // The wider index type deals the same.
        const auto wide = dorun::static_block(std::int64_t(n), t, team);
        const auto narrow = dorun::static_block(n, t, team);
        EXPECT_EQ(wide.first, narrow.first);
        EXPECT_EQ(wide.last, narrow.last);
      }
      EXPECT_EQ(std::count(seen_block.begin(), seen_block.end(), 1), n) << n << " / " << threads;
      EXPECT_EQ(std::count(seen_cyclic.begin(), seen_cyclic.end(), 1), n) << n << " / " << threads;
    }
}

// Outside a region a thread's block is the whole range, and so are for_static_blocks'
// indices, one thread or many, inside a region or not.
TEST(ThreadSharing, OutsideARegionTheBlockIsTheWholeRange) {
  int count = 0;
  for (const int i : dorun::thread_block(17)) count += i == count ? 1 : 100;
  EXPECT_EQ(count, 17);
  for (const bool parallel : {false, true}) {
    std::vector<std::atomic<int>> hits(1000);
    dorun::for_static_blocks(1000, parallel, [&](int i) { hits[std::size_t(i)]++; });
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
    std::atomic<int> nested{0};
#pragma omp parallel num_threads(2)
    dorun::for_static_blocks(50, parallel, [&](int) { nested++; });
    EXPECT_EQ(nested.load(), 2 * 50);
  }
}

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

// No thread passes the barrier before every thread of the team has arrived, and each
// sees what all the others wrote before it; rounds follow each other at once (a thread
// that is let go first arrives at the next barrier while others still leave the last),
// and in some rounds one thread comes late by a time in each phase of the wait.
TEST(ThreadSharing, TeamBarrierLetsNoThreadPassBeforeAllHaveArrived) {
  constexpr int kThreads = 4, kRounds = 400;
  const std::chrono::microseconds late[] = {std::chrono::microseconds(20),
                                            std::chrono::microseconds(400), kWaitYieldFor * 3};
  std::vector<std::atomic<int>> slot(kThreads);
  std::atomic<int> wrong{0}, team{0};
  TeamBarrier barrier;
#pragma omp parallel num_threads(kThreads)
  {
    const int t = omp_get_thread_num(), nt = omp_get_num_threads();
    if (t == 0) team = nt;
    for (int r = 1; r <= kRounds; ++r) {
      if (r % 100 < 3 && t == r % nt) std::this_thread::sleep_for(late[r % 100]);
      slot[std::size_t(t)].store(r, std::memory_order_relaxed);
      barrier.arrive_and_wait();
      for (int o = 0; o < nt; ++o)
        if (slot[std::size_t(o)].load(std::memory_order_relaxed) != r) ++wrong;
      barrier.arrive_and_wait();
    }
  }
  EXPECT_GT(team.load(), 1) << "the test needs a team of several threads";
  EXPECT_EQ(wrong.load(), 0);
  TeamBarrier alone;
  alone.arrive_and_wait(1);  // a team of one never waits
}

}  // namespace
}  // namespace dorun
