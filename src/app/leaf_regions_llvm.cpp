// SPDX-License-Identifier: GPL-2.0-or-later
// The sparse factorisation's parallel regions on LLVM's OpenMP runtime: inside a team, or
// where they would get one thread, they run as plain calls.
//
// The factorisations of an `init` are dealt to a team, and CHOLMOD's supernodal
// factorisation opens a region for every supernode (tens of thousands in an `init`); inside
// the team the runtime serialises each, and LLVM's runtime takes storage from the heap for
// every region it serialises (one thread asked for, an if clause that fails, or a region
// nested in an active one), ending the program when it cannot have it ("OMP: Error #111:
// Memory allocation failed."). The program links a copy of CHOLMOD's archive, compiled with
// GCC, in which the region entry (GOMP_parallel, which LLVM's runtime answers too) and the
// two thread queries are renamed to the functions here (CMakeLists.txt); the copy is made
// only when those three are all the OpenMP the archive uses, so that its region bodies hold
// no construct that binds to a team and share their loops by the two queries alone.
//
// A region runs as a call when one thread is asked for, when the levels already active
// reach the number allowed (the runtime would serialise it), or when no count is asked for
// and the default is one; the queries then answer thread 0 of 1. Any other region is the
// runtime's, through its own entry for GCC's code.
#include <omp.h>

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags);

namespace {

// The bodies of the factorisation's regions this thread is running as calls, one inside
// another: the thread queries answer thread 0 of 1 while it is not 0.
thread_local int leaf_bodies = 0;

bool one_thread(unsigned num_threads) {
  if (num_threads == 1) return true;
  if (omp_get_active_level() >= omp_get_max_active_levels()) return true;
  return num_threads == 0 && omp_get_max_threads() == 1;
}

}  // namespace

extern "C" void dorun_leaf_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                                    unsigned flags) {
  if (!one_thread(num_threads)) {
    // The runtime's team answers the queries as its own.
    const int bodies = leaf_bodies;
    leaf_bodies = 0;
    GOMP_parallel(fn, data, num_threads, flags);
    leaf_bodies = bodies;
    return;
  }
  ++leaf_bodies;
  fn(data);
  --leaf_bodies;
}

extern "C" int dorun_leaf_thread_num() {
  return leaf_bodies > 0 ? 0 : omp_get_thread_num();
}

extern "C" int dorun_leaf_num_threads() {
  return leaf_bodies > 0 ? 1 : omp_get_num_threads();
}
