// SPDX-License-Identifier: GPL-2.0-or-later
// Parallel regions of one thread, outside any other region, run as plain calls.
//
// GNU OpenMP enters every `#pragma omp parallel` through GOMP_parallel, a region of one
// thread included: it makes a team, and the team's closing barrier makes a system call
// even when no thread waits. The sparse factorisation opens such regions for every small
// supernode. The program, the tests and the benchmarks are linked with
// -Wl,--wrap=GOMP_parallel, so that the regions of the objects linked into them (the
// factorisation's too, where it comes from its archive) enter __wrap_GOMP_parallel, and
// __real_GOMP_parallel is the runtime's own entry; nothing is exported.
//
// A region the runtime would give one thread runs as a call of its body, which sees what
// a team of one shows it: thread 0 of 1, no enclosing active region, orphaned worksharing,
// barrier, single and critical constructs that the runtime handles without a team. The
// settings a team of one keeps to itself (the thread count, dynamic adjustment, the
// schedule, the active levels, the default device, the default allocator) are put back
// when the body ends. The
// runtime takes every other region, every region inside a team, every region while
// cancellation is on (a cancel acts on the team) and every region when the thread counts
// or the bindings are nested lists (a team of one gives its nested regions the list's
// next entry).
//
// What still differs from a team of one, and cannot be put back:
// - the body runs at level 0, not 1, so omp_get_level() reads 0 and
//   omp_get_ancestor_thread_num(1) and omp_get_team_size(1) read -1 (a team of one gives 1,
//   0 and 1), and a region inside it is one level lower (an outermost one: its thread
//   count is the list's first entry, not the second);
// - the body's tasks belong to the caller's task: a deferred task may run at once or at the
//   caller's next scheduling point rather than by the region's end barrier (a taskwait
//   still waits for it);
// - a nest lock the body sets is owned by the caller's task, so that the caller may set it
//   again (omp_test_nest_lock returns its nesting count, 2, where a team's thread would
//   get 0 for a lock its encountering task holds).
// The program's own regions use none of these; CONTRIBUTING.md (Threads) says the same.
#include <omp.h>

#include <cstdlib>
#include <cstring>

extern "C" void __real_GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                                     unsigned flags);

namespace {

// Whether the environment variable `name` holds a list of more than one entry.
bool nested_list(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strchr(v, ',') != nullptr;
}

// True when the runtime would give the region one thread and its body can run as a call:
// GNU OpenMP's own rule for the outermost level (a count of 1 asked for, no level allowed
// to be active, or no count asked for and one thread the default).
bool one_thread(unsigned num_threads) {
  static const bool lists = nested_list("OMP_NUM_THREADS") || nested_list("OMP_PROC_BIND");
  if (omp_get_level() != 0 || lists || omp_get_cancellation()) return false;
  if (num_threads == 1 || omp_get_max_active_levels() == 0) return true;
  return num_threads == 0 && omp_get_max_threads() == 1;
}

}  // namespace

extern "C" void __wrap_GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                                     unsigned flags) {
  if (!one_thread(num_threads)) {
    __real_GOMP_parallel(fn, data, num_threads, flags);
    return;
  }
  const int threads = omp_get_max_threads();
  const int dynamic = omp_get_dynamic();
  const int levels = omp_get_max_active_levels();
  const int device = omp_get_default_device();
  const omp_allocator_handle_t allocator = omp_get_default_allocator();
  omp_sched_t kind;
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  fn(data);
  if (omp_get_max_threads() != threads) omp_set_num_threads(threads);
  if (omp_get_dynamic() != dynamic) omp_set_dynamic(dynamic);
  if (omp_get_max_active_levels() != levels) omp_set_max_active_levels(levels);
  if (omp_get_default_device() != device) omp_set_default_device(device);
  if (omp_get_default_allocator() != allocator) omp_set_default_allocator(allocator);
  omp_sched_t kind_after;
  int chunk_after = 0;
  omp_get_schedule(&kind_after, &chunk_after);
  if (kind_after != kind || chunk_after != chunk) omp_set_schedule(kind, chunk);
}
