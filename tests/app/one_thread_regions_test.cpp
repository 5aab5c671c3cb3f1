// SPDX-License-Identifier: GPL-2.0-or-later
// Parallel regions of one thread at the outermost level run as plain calls of their body
// (app/one_thread_regions.cpp, wrapped into this binary as into the program): what the body
// sees and does must be what a team of one would give it, and every other region must
// still get its team. The settings the runtime reads only when it starts (cancellation,
// nested lists of thread counts) are tried in child processes started with them.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "openmp_runtime.hpp"

namespace {

// Restores the runtime settings a test changes.
struct RuntimeSettings {
  int threads = omp_get_max_threads();
  int levels = omp_get_max_active_levels();
  ~RuntimeSettings() {
    omp_set_num_threads(threads);
    omp_set_max_active_levels(levels);
  }
};

struct Seen {
  int threads = -1;
  int thread = -1;
  bool in_parallel = true;
  int bodies = 0;
  std::vector<int> hits = std::vector<int>(257, 0);
};

// A region's body as the libraries write theirs: a worksharing loop, a barrier, a single
// and a critical construct, orphaned (outside the region's own lexical extent).
void body(Seen& s) {
#pragma omp critical(one_thread_regions_test)
  {
    ++s.bodies;
    s.threads = omp_get_num_threads();
    s.thread = omp_get_thread_num();
    s.in_parallel = omp_in_parallel() != 0;
  }
#pragma omp for schedule(static)
  for (int i = 0; i < 257; ++i) ++s.hits[std::size_t(i)];
#pragma omp barrier
#pragma omp single
  ++s.hits[0];
}

// A region of `asked` threads, or of the default count for 0.
void region(Seen& s, int asked) {
  if (asked > 0) {
#pragma omp parallel num_threads(asked)
    body(s);
  } else {
#pragma omp parallel
    body(s);
  }
}

TEST(OneThreadRegions, BodyRunsOnceAsThreadZeroOfOne) {
  struct Case {
    const char* what;
    int default_threads;
    int max_levels;
    int asked;  // 0: no count asked for
  };
  const Case cases[] = {
      {"one thread asked for", 4, 1, 1},
      {"no active level allowed", 4, 0, 4},
      {"one thread by default", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeSettings keep;
    omp_set_num_threads(c.default_threads);
    omp_set_max_active_levels(c.max_levels);
    Seen s;
    region(s, c.asked);
    EXPECT_EQ(s.bodies, 1);
    EXPECT_EQ(s.threads, 1);
    EXPECT_EQ(s.thread, 0);
    EXPECT_FALSE(s.in_parallel);
    for (int i = 0; i < 257; ++i) EXPECT_EQ(s.hits[std::size_t(i)], i == 0 ? 2 : 1);
  }
}

// The regions the runtime would give one thread run as calls, the program's way to keep
// the factorisation's regions off the runtime: if the entry linked were the runtime's own,
// the body would be one level down.
TEST(OneThreadRegions, RunAsCallsOutsideAnyRegion) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kNoOneThreadShortcut;
  int level = -1;
#pragma omp parallel num_threads(1)
  level = omp_get_level();
  EXPECT_EQ(level, 0);
}

// Inside a team a region of one thread is the runtime's: a plain call would share the
// loop out as if among the outer team's threads and leave iterations undone.
TEST(OneThreadRegions, NestedRegionsKeepTheirOwnTeam) {
  RuntimeSettings keep;
  omp_set_max_active_levels(2);
  std::vector<Seen> seen(3);
  int outer = 0;
#pragma omp parallel num_threads(3)
  {
#pragma omp single
    outer = omp_get_num_threads();
    region(seen[std::size_t(omp_get_thread_num())], 1);
  }
  for (int t = 0; t < outer; ++t) {
    SCOPED_TRACE(t);
    const Seen& s = seen[std::size_t(t)];
    EXPECT_EQ(s.bodies, 1);
    EXPECT_EQ(s.threads, 1);
    EXPECT_EQ(s.thread, 0);
    for (int i = 0; i < 257; ++i) EXPECT_EQ(s.hits[std::size_t(i)], i == 0 ? 2 : 1);
  }
  EXPECT_GE(outer, 1);
}

// A region's changes of the settings a team of one keeps to itself end with it, as they do
// with a team's.
TEST(OneThreadRegions, SettingsChangedInTheBodyEndWithIt) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kNoOneThreadShortcut;
  RuntimeSettings keep;
  omp_sched_t kind;
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  omp_set_num_threads(3);
  omp_set_dynamic(0);
  omp_set_max_active_levels(1);
  omp_set_schedule(omp_sched_static, 0);
  const omp_allocator_handle_t allocator = omp_get_default_allocator();
  int level = -1;
#pragma omp parallel num_threads(1)
  {
    level = omp_get_level();
    omp_set_num_threads(7);
    omp_set_dynamic(1);
    omp_set_max_active_levels(4);
    omp_set_schedule(omp_sched_dynamic, 5);
    omp_set_default_allocator(omp_high_bw_mem_alloc);
  }
  ASSERT_EQ(level, 0) << "the region went to the runtime";
  EXPECT_EQ(omp_get_max_threads(), 3);
  EXPECT_EQ(omp_get_dynamic(), 0);
  EXPECT_EQ(omp_get_max_active_levels(), 1);
  EXPECT_EQ(omp_get_default_allocator(), allocator);
  omp_set_default_allocator(allocator);
  omp_sched_t after;
  int after_chunk = -1;
  omp_get_schedule(&after, &after_chunk);
  EXPECT_EQ(after, omp_sched_static);
  omp_set_schedule(kind, chunk);
}

// What a body run as a call sees differently from a team of one: it is at level 0, so no
// ancestor at level 1 is known (a team of one gives level 1, thread 0 of a team of 1).
TEST(OneThreadRegions, TheBodyIsAtTheOutermostLevel) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kNoOneThreadShortcut;
  int level = -1, ancestor = 7, size = 7;
#pragma omp parallel num_threads(1)
  {
    level = omp_get_level();
    ancestor = omp_get_ancestor_thread_num(1);
    size = omp_get_team_size(1);
  }
  EXPECT_EQ(level, 0);
  EXPECT_EQ(ancestor, -1);
  EXPECT_EQ(size, -1);
}

#if defined(DORUN_GNU_OPENMP)
}  // namespace

// The factorisation's region entry and thread queries, as its archive's copy calls them.
extern "C" void dorun_leaf_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                                    unsigned flags);
extern "C" int dorun_leaf_thread_num();
extern "C" int dorun_leaf_num_threads();

namespace {

// What one thread's region of the factorisation's kind saw: a loop shared out by the two
// queries alone, as the compiler writes a static schedule.
struct LeafSeen {
  int level = -1, thread = -1, threads = -1, bodies = 0;
  bool in_parallel = false;
  std::vector<int> hits = std::vector<int>(101, 0);
};

void leaf_body(void* data) {
  LeafSeen& s = *static_cast<LeafSeen*>(data);
  const int threads = dorun_leaf_num_threads(), thread = dorun_leaf_thread_num();
  const int chunk = (101 + threads - 1) / threads;
#pragma omp critical(one_thread_regions_leaf)
  {
    ++s.bodies;
    s.level = omp_get_level();
    s.thread = std::max(s.thread, thread);
    s.threads = threads;
    s.in_parallel = omp_in_parallel() != 0;
    for (int i = thread * chunk; i < std::min(101, (thread + 1) * chunk); ++i)
      ++s.hits[std::size_t(i)];
  }
}

// Inside a team, a region of the factorisation's that the runtime would give one thread
// runs as a call (at the caller's level), whose queries answer thread 0 of 1 and then the
// team's again; one the runtime would give a team of its own is the runtime's, and its
// threads answer as that team's.
TEST(OneThreadRegions, TheFactorisationsRegionsInsideATeam) {
  struct Case {
    const char* what;
    int outer;       // the enclosing team, 0 for none
    int max_levels;  // active levels allowed
    unsigned asked;
    bool call;  // run as a call, as thread 0 of 1; else the runtime's team
  };
  const Case cases[] = {
      {"inside a team, one active level allowed", 3, 1, 4, true},
      {"inside a team, one thread asked for", 3, 2, 1, true},
      {"inside a team, a second level allowed", 3, 2, 2, false},
      {"outside any team, one thread asked for", 0, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeSettings keep;
    omp_set_max_active_levels(c.max_levels);
    std::vector<LeafSeen> seen(std::size_t(std::max(c.outer, 1)));
    std::vector<int> after(seen.size(), -1);
    int outer_level = 0;
    if (c.outer > 0) {
#pragma omp parallel num_threads(c.outer)
      {
        const int t = omp_get_thread_num();
#pragma omp single
        outer_level = omp_get_level();
        dorun_leaf_parallel(leaf_body, &seen[std::size_t(t)], c.asked, 0);
        after[std::size_t(t)] = dorun_leaf_thread_num();
      }
    } else {
      dorun_leaf_parallel(leaf_body, &seen[0], c.asked, 0);
      after[0] = dorun_leaf_thread_num();
    }
    for (std::size_t t = 0; t < seen.size(); ++t) {
      SCOPED_TRACE(t);
      const LeafSeen& s = seen[t];
      // A thread limit may give the runtime's team fewer threads than asked for.
      EXPECT_EQ(s.threads, c.call ? 1 : s.bodies);
      EXPECT_EQ(s.bodies, s.threads);
      EXPECT_EQ(s.thread, s.threads - 1);
      EXPECT_EQ(s.level, c.call ? outer_level : outer_level + 1);
      EXPECT_EQ(s.in_parallel, c.outer > 0 || !c.call);
      for (int i = 0; i < 101; ++i) EXPECT_EQ(s.hits[std::size_t(i)], 1) << i;
      EXPECT_EQ(after[t], int(t));
    }
  }
}
#endif

// Runs statement in a child process started afresh with the variable `name` set to
// `value` (the runtime reads it when it starts), which must print `expected` and end with
// status 0.
class OneThreadRegionsStartedWith : public ::testing::Test {
 protected:
  void SetUp() override {
    style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts the binary anew
  }
  void TearDown() override { GTEST_FLAG_SET(death_test_style, style_); }
  std::string style_;
};

// A region of one thread that cancels itself, in a child process: prints whether
// cancellation was on and whether the body went on past the cancel.
[[noreturn]] void cancel_in_a_region_of_one() {
  int on = 0, after = 0;
#pragma omp parallel num_threads(1)
  {
    on = omp_get_cancellation();
#pragma omp cancel parallel
    after = 1;
  }
  std::fprintf(stderr, "cancellation %d, after the cancel %d\n", on, after);
  std::exit(0);
}

// A region of the default count with a region of the default count inside, in a child
// process: prints both team sizes.
[[noreturn]] void nest_default_regions() {
  int outer = 0, inner = 0;
#pragma omp parallel
  {
    outer = omp_get_num_threads();
#pragma omp parallel
    {
#pragma omp single
      inner = omp_get_num_threads();
    }
  }
  std::fprintf(stderr, "outer %d, inner %d\n", outer, inner);
  std::exit(0);
}

// A cancellation in a region of one thread ends the region: the body is not run as a
// call without its team (the runtime's cancel acts on the team).
TEST_F(OneThreadRegionsStartedWith, CancellationOn) {
  setenv("OMP_CANCELLATION", "true", 1);
  EXPECT_EXIT(cancel_in_a_region_of_one(), ::testing::ExitedWithCode(0),
              "cancellation 1, after the cancel 0");
  unsetenv("OMP_CANCELLATION");
}

// With a nested list of thread counts, a region of one thread gives the regions inside
// it the list's next count.
TEST_F(OneThreadRegionsStartedWith, ANestedListOfThreadCounts) {
  const char* threads = std::getenv("OMP_NUM_THREADS");
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  const std::string kept_threads = threads ? threads : "", kept_limit = limit ? limit : "";
  setenv("OMP_NUM_THREADS", "1,3", 1);
  unsetenv("OMP_THREAD_LIMIT");
  EXPECT_EXIT(nest_default_regions(), ::testing::ExitedWithCode(0), "outer 1, inner 3");
  if (threads)
    setenv("OMP_NUM_THREADS", kept_threads.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
  if (limit) setenv("OMP_THREAD_LIMIT", kept_limit.c_str(), 1);
}

}  // namespace
