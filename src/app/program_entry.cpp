// SPDX-License-Identifier: GPL-2.0-or-later
// Floating-point mode per thread and the banner.
#include "app/program_entry.hpp"

#include <malloc.h>
#include <omp.h>

#include <cmath>
#include <csignal>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace dorun {

void set_fp_mode() {
#if defined(__x86_64__) || defined(__i386__)
  // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6); masks untouched (all set).
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= 1ul << 24;  // FZ
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

ThreadOverrides keep_every_thread_started() {
  ThreadOverrides o;
  if (omp_get_dynamic()) {
    omp_set_dynamic(0);
    o.dynamic = true;
  }
  const int count = omp_get_max_threads(), limit = omp_get_thread_limit();
  if (limit > 0 && count > limit) {
    omp_set_num_threads(limit);
    o.count = count;
    o.limit = limit;
  }
  if (const int levels = omp_get_max_active_levels(); levels > 1) {
    omp_set_max_active_levels(1);
    o.levels = levels;
  }
  return o;
}

void print_thread_overrides(std::ostream& out, const ThreadOverrides& o) {
  if (o.dynamic)
    out << "     Note: dynamic adjustment of the thread count (OMP_DYNAMIC) is switched off: "
           "threads of the BLAS library and of the solves wait for each other, and would wait "
           "for ever for a thread the runtime did not start.\n\n";
  if (o.count > 0)
    out << "     Note: the thread count of " << o.count << " is lowered to the thread limit of "
        << o.limit
        << " (OMP_THREAD_LIMIT): no parallel region gets more, and threads of the "
           "BLAS library wait for every thread they ask for.\n\n";
  if (o.levels > 1)
    out << "     Note: nested parallel regions (" << o.levels
        << " active levels: OMP_MAX_ACTIVE_LEVELS or OMP_NESTED) are switched off: the program "
           "opens no parallel region inside another, and the libraries' regions inside its own "
           "would start threads at each, which makes `init` and the steps slower and takes "
           "storage from the OpenMP runtime inside the commands.\n\n";
}

void start_runtime() {
  // A write past the file-size limit (ulimit -f) fails with EFBIG, which every writer
  // reports as it reports a full disk (the earlier file kept, the temporary one removed):
  // the signal would end the program with a file cut short beside the case.
  std::signal(SIGXFSZ, SIG_IGN);
  // Storage freed during a preparation is taken again by the next one: kept in the heap
  // (mapped apart only from 32 MiB, returned beyond 64 MiB free at its top) it is not
  // faulted in afresh, a tenth of a small case's start-up and a third of the page faults
  // of an SE/Fourier one, at the same peak.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  set_fp_mode();
#pragma omp parallel
  { set_fp_mode(); }
  // The runtime makes this thread's own copy of its settings at the first call that sets
  // one, and ends the program if that allocation fails: made here, the first step's
  // thread count (set for its regions) asks for nothing.
  omp_set_num_threads(omp_get_max_threads());
}

void print_banner(std::ostream& out) {
  out << "\n"
      << "     ____    ___   ____   _   _  _   _\n"
      << "    |  _ \\  / _ \\ |  _ \\ | | | || \\ | |\n"
      << "    | | | || | | || |_) || | | ||  \\| |\n"
      << "    | |_| || |_| ||  _ < | |_| || |\\  |\n"
      << "    |____/  \\___/ |_| \\_\\ \\___/ |_| \\_|\n"
      << "\n"
      << "    Spectral-element incompressible flow solver, built " << __DATE__ << "\n"
      << "\n";
}

void print_thread_note(std::ostream& out, const ThreadSettings& s) {
  const auto mb = [](double bytes) { return long(std::lround(bytes / 1e6)); };
  out << "     Note: the " << (s.data ? "data-segment" : "address-space") << " limit of "
      << mb(s.limit) << " MB (ulimit " << (s.data ? "-d" : "-v") << ") leaves room for " << s.fitted
      << " of " << s.requested << " threads: each thread takes " << mb(s.per_thread)
      << " MB of address space (two BLAS work buffers of " << mb(kBlasBufferBytes)
      << " MB, a stack and an allocation arena; little of it in memory). The run uses " << s.fitted
      << (s.fitted == 1 ? " thread" : " threads") << "; a limit of "
      << mb(s.need_one + (s.requested - 1) * s.per_thread) << " MB would give it all "
      << s.requested << ".\n\n";
}

void print_flattened_list_note(std::ostream& out, const ThreadSettings& s) {
  if (s.flattened < 1) return;
  out << "     Note: the nested list of thread counts (OMP_NUM_THREADS) is taken as its first "
         "entry, "
      << s.flattened << (s.flattened == 1 ? " thread" : " threads")
      << ": the program opens no parallel region inside another, and the libraries' regions "
         "inside its own would start threads at each, change the results and wait for "
         "threads a limit does not let run.\n\n";
}

bool runtime_places_threads() {
  return omp_get_num_places() > 0;
}

void print_unreserved_note(std::ostream& out, bool placed) {
  if (!placed) return;
  out << "     Note: LLVM's OpenMP runtime, which this build runs on, ends the program when an "
         "allocation of its own fails (\"OMP: Error #101: Out of heap memory.\"), and it makes "
         "such allocations in the commands when it places the threads (OMP_PROC_BIND, "
         "OMP_PLACES or KMP_AFFINITY set): a command that runs out of memory then ends the "
         "session. Leave those settings unset to keep the session, as a build with GCC "
         "does.\n\n";
}

}  // namespace dorun
