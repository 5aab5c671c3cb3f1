// SPDX-License-Identifier: GPL-2.0-or-later
// Flush-to-zero is set in the main thread and in every OpenMP worker; exceptions stay
// masked, so invalid operations give NaN rather than a signal. The threads' environment:
// a short bounded spin before waiting threads sleep and a thread limit, unless the user
// chose otherwise.
#include "app/program_entry.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/thread_environment.hpp"

namespace dorun {
namespace {

TEST(ProgramEntry, ThreadEnvironmentKeepsTheUsersChoices) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    std::string spin, limit;  // added, or empty
  } cases[] = {
      {"nothing set", {}, "3000", ""},
      {"policy set", {{"OMP_WAIT_POLICY", "active"}}, "", ""},
      {"spin count set", {{"GOMP_SPINCOUNT", "0"}}, "", ""},
      {"thread count", {{"OMP_NUM_THREADS", "4"}}, "3000", "4"},
      {"nested list", {{"OMP_WAIT_POLICY", "PASSIVE"}, {"OMP_NUM_THREADS", " 2,3"}}, "", "2"},
      {"inner only", {{"OMP_WAIT_POLICY", "x"}, {"OMP_NUM_THREADS", "1, 4 "}}, "", "1"},
      {"bad entry", {{"OMP_WAIT_POLICY", "x"}, {"OMP_NUM_THREADS", "2,x"}}, "", ""},
      {"blanks", {{"OMP_WAIT_POLICY", "x"}, {"OMP_NUM_THREADS", " 12 "}}, "", "12"},
      {"limit set", {{"OMP_NUM_THREADS", "1"}, {"OMP_THREAD_LIMIT", "8"}}, "3000", ""},
      {"not a count", {{"OMP_WAIT_POLICY", "x"}, {"OMP_NUM_THREADS", "many"}}, "", ""},
      {"digits then more", {{"OMP_WAIT_POLICY", "x"}, {"OMP_NUM_THREADS", "4x"}}, "", ""},
      {"zero", {{"OMP_WAIT_POLICY", "x"}, {"OMP_NUM_THREADS", "00"}}, "", ""},
      {"too long", {{"OMP_WAIT_POLICY", "x"}, {"OMP_NUM_THREADS", "1234567"}}, "", ""},
  };
  ASSERT_EQ(std::to_string(kWaitSpins), "3000");
  for (const Case& c : cases) {
    const ThreadSettings got = thread_settings([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.spin_count, c.spin) << c.name;
    EXPECT_EQ(got.thread_limit, c.limit) << c.name;
  }
  // A nested list is taken as its first entry.
  const ThreadSettings nested = thread_settings([](const char* name) -> const char* {
    return std::string(name) == "OMP_NUM_THREADS" ? " 2,3" : nullptr;
  });
  EXPECT_STREQ(nested.num_threads, "2");
  EXPECT_EQ(nested.flattened, 2);
}

TEST(ProgramEntry, AnAddressSpaceLimitLowersTheThreadCountToWhatFits) {
  using Env = std::map<std::string, std::string>;
  const double mb = 1024.0 * 1024;
  const double one = 60 * mb + kRunReserveBytes + 2 * kBlasBufferBytes;
  const double each = 2 * kBlasBufferBytes + 8 * mb + kArenaBytes;
  struct Case {
    const char* name;
    Env env;
    double limit;
    int cpus, fitted;
    std::string count, limit_text;  // added, or empty
  } cases[] = {
      {"no limit", {{"OMP_NUM_THREADS", "6"}}, 0.0, 12, 0, "", "6"},
      {"room for all", {{"OMP_NUM_THREADS", "6"}}, one + 5 * each, 12, 6, "", "6"},
      {"room for three of six", {{"OMP_NUM_THREADS", "6"}}, one + 2.5 * each, 12, 3, "3", "3"},
      {"every processor", {}, one + 3 * each, 12, 4, "4", "4"},
      {"room for every processor", {}, one + 12 * each, 12, 12, "12", "12"},
      {"one", {}, one, 12, 1, "1", "1"},
      {"none", {}, one - 1.0, 12, 0, "", ""},
      {"the user's smaller limit", {{"OMP_THREAD_LIMIT", "2"}}, one + 3 * each, 12, 2, "2", ""},
  };
  for (const Case& c : cases) {
    const AddressSpace space{c.limit, false, 60 * mb, 8 * mb, c.cpus};
    const ThreadSettings got = thread_settings(
        [&](const char* name) -> const char* {
          const auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        space);
    EXPECT_EQ(got.fitted, c.fitted) << c.name;
    EXPECT_EQ(got.num_threads, c.count) << c.name;
    EXPECT_EQ(got.thread_limit, c.limit_text) << c.name;
  }
}

}  // namespace
}  // namespace dorun

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

namespace dorun {
namespace {

// Restores the caller's floating-point mode in every thread when the test ends, so the
// other tests of this process keep gradual underflow.
struct RestoreFpMode {
  unsigned csr = _mm_getcsr();
  ~RestoreFpMode() {
    const unsigned c = csr;
#pragma omp parallel
    { _mm_setcsr(c); }
    _mm_setcsr(c);
  }
};

TEST(ProgramEntry, FlushToZeroInEveryThread) {
  RestoreFpMode restore;
  volatile double tiny = 1e-310;  // subnormal
  ASSERT_NE(tiny * 0.5, 0.0);
  start_runtime();
  EXPECT_EQ(tiny * 0.5, 0.0);
  const int n = omp_get_max_threads();
  std::vector<int> flushed(static_cast<std::size_t>(n), -1);
#pragma omp parallel num_threads(n)
  {
    volatile double t = 1e-310;
    flushed[static_cast<std::size_t>(omp_get_thread_num())] = (t * 0.5 == 0.0) ? 1 : 0;
  }
  for (int k = 0; k < n; ++k) EXPECT_EQ(flushed[static_cast<std::size_t>(k)], 1) << "thread " << k;
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isnan(zero / zero));  // invalid stays masked
  EXPECT_TRUE(std::isinf(1.0 / zero));
}

}  // namespace
}  // namespace dorun
#endif
