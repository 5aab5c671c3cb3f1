// Parallel regions of one thread, outside any other region, run as plain calls.
//
// GNU OpenMP enters every `#pragma omp parallel` through GOMP_parallel, a team of one
// thread included: it allocates a team, and its closing barrier makes a futex system
// call even when no thread waits. The sparse factorisation opens two such regions for
// every supernode (their `if` clauses make them one thread on small supernodes), so a
// serial start of the 20 x 20 SE/Fourier box made 28,300 system calls and spent an eighth
// of its time in them and in the teams.
// A region the runtime would give one thread runs here as a call of its body, which then
// sees what a team of one shows it: thread 0 of 1, no enclosing active region, orphaned
// barriers, single and critical constructs that the runtime handles without a team. Any
// other region, and every region inside a team, goes to the runtime as before.
//
// What differs from the runtime's team of one: omp_get_level() reads 0 in the body, not
// 1 (nothing here asks for it), and the body's changes of the thread count or of
// dynamic adjustment would outlive it, so they are put back.
#include <dlfcn.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>

namespace {

using RegionEntry = void (*)(void (*)(void*), void*, unsigned, unsigned);

RegionEntry runtime_entry() {
  static const RegionEntry entry = [] {
    auto e = reinterpret_cast<RegionEntry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    if (e == nullptr) {
      std::fputs("\n     ***** ERROR! The OpenMP runtime's GOMP_parallel was not found. *****\n",
                 stderr);
      std::abort();
    }
    return e;
  }();
  return entry;
}

// True when the runtime would give the region one thread: GNU OpenMP's own rule for the
// outermost level (a count of 1 asked for, no level allowed to be active, or no count
// asked for and one thread the default).
bool one_thread(unsigned num_threads) {
  if (omp_get_level() != 0) return false;
  if (num_threads == 1 || omp_get_max_active_levels() == 0) return true;
  return num_threads == 0 && omp_get_max_threads() == 1;
}

}  // namespace

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads,
                              unsigned flags) {
  if (!one_thread(num_threads)) {
    runtime_entry()(fn, data, num_threads, flags);
    return;
  }
  const int threads = omp_get_max_threads();
  const int dynamic = omp_get_dynamic();
  fn(data);
  if (omp_get_max_threads() != threads) omp_set_num_threads(threads);
  if (omp_get_dynamic() != dynamic) omp_set_dynamic(dynamic);
}
