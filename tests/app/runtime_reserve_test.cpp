// SPDX-License-Identifier: GPL-2.0-or-later
// The reserve the OpenMP runtime's allocations fall back on (app/runtime_reserve.cpp), in a
// child process whose heap is filled up to an address-space limit: the runtime's allocation
// that the C library refuses is granted once the reserve is given back, the reserve cannot be
// taken again while the heap is full (and nothing ends), and it is taken again once memory
// is free. And the thread creations that come to the program: a thread started ahead serves
// only where it matches what the runtime asks for.
#include "app/runtime_reserve.hpp"

#include <SuiteSparse_config.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/parked_threads.hpp"

extern "C" void* dorun_runtime_malloc(std::size_t n);
extern "C" void* dorun_runtime_memalign(std::size_t align, std::size_t n);
extern "C" int dorun_runtime_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                            void* (*start)(void*), void* arg);

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// The blocks that fill the heap (no allocation of their own).
void* blocks[1 << 20];
std::size_t filled = 0;

// Fills the heap until the C library refuses blocks of a team's size, aligned or not.
void fill_heap() {
  for (const std::size_t size : {std::size_t(65536), std::size_t(4096), std::size_t(2240)}) {
    void* p = nullptr;
    while (filled < std::size(blocks) && (p = std::malloc(size)) != nullptr) blocks[filled++] = p;
  }
  void* p = nullptr;
  while (filled < std::size(blocks) && (p = ::memalign(64, 2240)) != nullptr) blocks[filled++] = p;
}

// Whether the C library refuses a block of `size` bytes now. The block is handed to a
// volatile pointer before it is freed: a compiler may take an allocation whose result is
// only compared with null for one that succeeds, and drop it (clang does at -O3).
bool refused(std::size_t size) {
  void* volatile p = std::malloc(size);
  void* const q = p;
  std::free(q);
  return q == nullptr;
}

double mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  double pages = 0.0;
  const bool read = std::fscanf(f, "%lf", &pages) == 1;
  std::fclose(f);
  return read ? pages * double(sysconf(_SC_PAGESIZE)) : 0.0;
}

// The reserve taken, then the heap filled up to an address-space limit: 0, or the first
// step that did not hold.
int reserve_kept_at_a_full_heap() {
  dorun::keep_runtime_reserve();
  const rlim_t limit = rlim_t(mapped_bytes()) + (rlim_t(16) << 20);
  const rlimit as{limit, limit};
  if (setrlimit(RLIMIT_AS, &as) != 0) return 1;
  fill_heap();
  if (filled == std::size(blocks) || !refused(2240)) return 2;
  return 0;
}

// The child's steps; its status is the first that did not hold (0 when all did).
int exhausted_heap() {
  if (const int failed = reserve_kept_at_a_full_heap(); failed != 0) return failed;
  if (dorun_runtime_memalign(64, 2240) == nullptr) return 3;  // the reserve, given back
  dorun::renew_runtime_reserve();                             // no room: nothing ends
  fill_heap();
  if (dorun_runtime_malloc(2240) != nullptr) return 4;  // no reserve was left
  for (std::size_t k = 0; k < filled; ++k) std::free(blocks[k]);
  filled = 0;
  dorun::renew_runtime_reserve();  // room again
  fill_heap();
  if (dorun_runtime_malloc(2240) == nullptr) return 5;
  return 0;
}

// The program's own allocation (operator new) that the limit refuses: the reserve's room is
// the limit's, so the allocation takes it, once, and says so; so does a sparse solver's (by
// SuiteSparse's allocator setting) once the reserve is back; the next one refused fails as
// before (no endless retry), and the reserve is taken again once memory is free.
int program_allocation_at_the_limit() {
  if (const int failed = reserve_kept_at_a_full_heap(); failed != 0) return failed;
  if (dorun::take_runtime_reserve_lent()) return 3;
  try {
    blocks[filled++] = ::operator new(2240);
  } catch (const std::bad_alloc&) {
    return 4;  // the reserve stood between the allocation and the limit
  }
  if (!dorun::take_runtime_reserve_lent() || dorun::runtime_reserve_held()) return 5;
  // And the sparse solvers' allocation, once the reserve is taken again.
  for (std::size_t k = 0; k < filled; ++k) std::free(blocks[k]);
  filled = 0;
  dorun::renew_runtime_reserve();
  if (!dorun::runtime_reserve_held()) return 9;
  fill_heap();
  if (filled == std::size(blocks) || !refused(2240)) return 10;
  if ((blocks[filled] = SuiteSparse_config.malloc_func(2240)) == nullptr) return 11;
  ++filled;
  if (!dorun::take_runtime_reserve_lent()) return 12;
  fill_heap();
  try {
    blocks[filled++] = ::operator new(2240);
    return 6;
  } catch (const std::bad_alloc&) {
    --filled;
  }
  if (dorun::take_runtime_reserve_lent()) return 7;
  for (std::size_t k = 0; k < filled; ++k) std::free(blocks[k]);
  filled = 0;
  dorun::renew_runtime_reserve();
  return dorun::runtime_reserve_held() ? 0 : 8;
}

// Each step of `child`, run in a process of its own: the first that did not hold.
void expect_child_holds(int (*child)()) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(child());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << " did not hold";
}

TEST(RuntimeReserve, AnAllocationTheHeapRefusesIsGrantedFromTheReserve) {
  expect_child_holds(exhausted_heap);
}

TEST(RuntimeReserve, AProgramAllocationAtTheLimitTakesTheReserveOnce) {
  expect_child_holds(program_allocation_at_the_limit);
}

#endif

// The bytes of the stack of the thread it runs on, into `out`.
void* own_stack(void* out) {
  pthread_attr_t a;
  std::size_t bytes = 0;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstacksize(&a, &bytes);
    pthread_attr_destroy(&a);
  }
  *static_cast<std::size_t*>(out) = bytes;
  return nullptr;
}

// A thread the runtime asks for while one the program started ahead waits: the waiting one
// serves where its stack is the size asked for (0: the C library's, the runtime's attributes
// none), and a thread is started afresh where another is asked; either way the thread that
// runs has the stack asked for.
TEST(RuntimeReserve, AThreadStartedAheadServesOnlyWhereItsStackIsAskedFor) {
  constexpr std::size_t kLarge = std::size_t(64) << 20;
  const std::size_t plain = dorun::stack_bytes_of(nullptr);
  const struct {
    std::size_t parked, asked;
    bool taken;
  } rows[] = {{0, 0, true}, {0, kLarge, false}, {kLarge, kLarge, true}, {kLarge, 0, false}};
  for (const auto& row : rows) {
    const std::string what =
        "parked " + std::to_string(row.parked) + ", asked " + std::to_string(row.asked);
    pthread_attr_t parked, asked;
    pthread_attr_init(&parked);
    pthread_attr_init(&asked);
    if (row.parked > 0) pthread_attr_setstacksize(&parked, row.parked);
    if (row.asked > 0) pthread_attr_setstacksize(&asked, row.asked);
    int error = 0;
    ASSERT_EQ(dorun::start_parked_threads(1, parked, error), 1) << what;
    std::size_t got = 0;
    pthread_t id;
    ASSERT_EQ(dorun_runtime_pthread_create(&id, row.asked > 0 ? &asked : nullptr, own_stack, &got),
              0)
        << what;
    pthread_join(id, nullptr);
    EXPECT_EQ(dorun::detail::parked_taken.load() == 1, row.taken) << what;
    dorun::end_parked_threads();
    EXPECT_EQ(got, row.asked > 0 ? row.asked : plain) << what;
    pthread_attr_destroy(&parked);
    pthread_attr_destroy(&asked);
  }
}

}  // namespace
