// Floating-point mode per thread and the banner.
#include "app/program_entry.hpp"

#include <omp.h>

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

void start_runtime() {
  set_fp_mode();
#pragma omp parallel
  { set_fp_mode(); }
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

}  // namespace dorun
