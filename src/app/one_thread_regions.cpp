// SPDX-License-Identifier: GPL-2.0-or-later
// Parallel regions that the runtime would give one thread run as plain calls: outside any
// other region every region, and inside a team the sparse factorisation's.
//
// GNU OpenMP enters every `#pragma omp parallel` through GOMP_parallel, a region of one
// thread included: it makes a team, and the team's closing barrier makes a system call
// even when no thread waits. Inside a team it makes and frees a team for every region of
// one thread (it keeps only an outermost team for the next region), and ends the process
// when that allocation fails. The sparse factorisation opens such regions for every small
// supernode: thousands in an `init`, whose systems are factorised on a team.
//
// The program, the tests and the benchmarks are linked with -Wl,--wrap=GOMP_parallel, so
// that the regions of the objects linked into them (the factorisation's too, where it
// comes from its archive) enter __wrap_GOMP_parallel, and __real_GOMP_parallel is the
// runtime's own entry; nothing is exported. __wrap_GOMP_parallel takes the outermost
// regions only: a body inside a team may hold worksharing, barrier or single constructs,
// which would bind to the enclosing team. The program takes the factorisation from a copy
// of its archive in which the region entry and the two thread queries are renamed to
// dorun_leaf_parallel, dorun_leaf_thread_num and dorun_leaf_num_threads (CMakeLists.txt);
// the build makes that copy only when the archive's only OpenMP references are those
// three, so that its region bodies hold no construct that binds to a team, and they share
// their loops by the two queries alone. Those regions run as calls at any level, and the
// queries answer thread 0 of 1 inside such a body.
//
// The rule is GNU OpenMP's own: one thread when one is asked for, when the levels already
// active reach the number allowed (inside a team, when no more than one level may be
// active), or when no count is asked for and the default is one; the runtime takes every
// other region (where a thread limit or dynamic adjustment might lower the count, the
// runtime decides, and counts the threads it hands out). A body run as a call sees what a
// team of one shows it: thread 0 of 1, omp_in_parallel() as outside it (a team of one
// activates no level), orphaned worksharing, barrier, single and critical constructs that
// the runtime handles without a team (outermost regions only, as above). The settings a
// team of one keeps to itself (the thread count, dynamic adjustment, the schedule, the
// active levels, the default device, the default allocator) are put back when the body
// ends. The runtime takes every region while cancellation is on (a cancel acts on the
// team), every region with a proc_bind clause (the body's binding would be the clause's)
// and every region when the thread counts or the bindings are nested lists (a team of one
// gives its nested regions the list's next entry).
//
// What still differs from a team of one, and cannot be put back:
// - the body runs one level lower: omp_get_level() reads the caller's level, not one more,
//   omp_get_ancestor_thread_num and omp_get_team_size of the level below read -1 (a team of
//   one gives 0 and 1), and a region inside it is one level lower (an outermost one: its
//   thread count is the list's first entry, not the second);
// - the body's tasks belong to the caller's task: a deferred task may run at once or at the
//   caller's next scheduling point rather than by the region's end barrier (a taskwait
//   still waits for it);
// - a nest lock the body sets is owned by the caller's task, so that the caller may set it
//   again (omp_test_nest_lock returns its nesting count, 2, where a team's thread would
//   get 0 for a lock its encountering task holds);
// - inside a team, omp_get_thread_num and omp_get_num_threads called from anything but the
//   factorisation's own objects give the enclosing team's answers (its region bodies call
//   nothing that asks).
// The program's own regions use none of these; CONTRIBUTING.md (Threads) says the same.
#include <omp.h>

#include <cstdlib>
#include <cstring>

#include "app/team_threads.hpp"

extern "C" void __real_GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                                     unsigned flags);

namespace {

// The bodies of the factorisation's regions this thread is running as calls, one inside
// another: the thread queries answer thread 0 of 1 while it is not 0.
thread_local int leaf_bodies = 0;

// Whether the environment variable `name` holds a list of more than one entry.
bool nested_list(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strchr(v, ',') != nullptr;
}

// True when the runtime would give the region one thread and its body can run as a call:
// GNU OpenMP's rule for the thread count (gomp_resolve_num_threads) up to the point where
// a thread limit or dynamic adjustment would come in.
bool one_thread(unsigned num_threads, unsigned flags) {
  static const bool lists = nested_list("OMP_NUM_THREADS") || nested_list("OMP_PROC_BIND");
  if (lists || omp_get_cancellation() || (flags & 7u) != 0) return false;
  if (num_threads == 1) return true;
  const int active = omp_get_active_level(), levels = omp_get_max_active_levels();
  if ((active >= 1 && levels <= 1) || active >= levels) return true;
  return num_threads == 0 && omp_get_max_threads() == 1;
}

// The runtime's region, whose threads answer the queries as its team's; an outermost one
// on the threads that can be started (app/team_threads.cpp).
void team_region(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags) {
  const int bodies = leaf_bodies;
  leaf_bodies = 0;
  if (omp_get_level() == 0)
    dorun::open_outermost_team(__real_GOMP_parallel, fn, data, num_threads, flags);
  else
    __real_GOMP_parallel(fn, data, num_threads, flags);
  leaf_bodies = bodies;
}

// The body as a call, the settings a team of one keeps to itself put back after it.
void body_as_call(void (*fn)(void*), void* data) {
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

}  // namespace

extern "C" void __wrap_GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                                     unsigned flags) {
  if (omp_get_level() != 0 || !one_thread(num_threads, flags)) {
    team_region(fn, data, num_threads, flags);
    return;
  }
  body_as_call(fn, data);
}

// The factorisation's region entry and thread queries (renamed in its archive's copy).
extern "C" void dorun_leaf_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                                    unsigned flags) {
  if (!one_thread(num_threads, flags)) {
    team_region(fn, data, num_threads, flags);
    return;
  }
  ++leaf_bodies;
  body_as_call(fn, data);
  --leaf_bodies;
}

extern "C" int dorun_leaf_thread_num() {
  return leaf_bodies > 0 ? 0 : omp_get_thread_num();
}

extern "C" int dorun_leaf_num_threads() {
  return leaf_bodies > 0 ? 1 : omp_get_num_threads();
}
