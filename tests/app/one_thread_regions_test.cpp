// Parallel regions of one thread at the outermost level run as plain calls of their body
// (app/one_thread_regions.cpp, linked into this binary as into the program): what the body
// sees and does must be what a team of one would give it, and every other region must
// still get its team.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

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

// A region's changes of its own thread count end with it, as they do with a team's.
TEST(OneThreadRegions, SettingsChangedInTheBodyEndWithIt) {
  RuntimeSettings keep;
  omp_set_num_threads(3);
  omp_set_dynamic(0);
#pragma omp parallel num_threads(1)
  {
    omp_set_num_threads(7);
    omp_set_dynamic(1);
  }
  EXPECT_EQ(omp_get_max_threads(), 3);
  EXPECT_EQ(omp_get_dynamic(), 0);
}

}  // namespace
