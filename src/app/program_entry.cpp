// Threads' environment, floating-point mode per thread and the banner.
#include "app/program_entry.hpp"

#include <omp.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace dorun {

std::vector<std::pair<std::string, std::string>> thread_environment_additions(
    const std::function<const char*(const char*)>& get) {
  std::vector<std::pair<std::string, std::string>> add;
  if (get("OMP_WAIT_POLICY") == nullptr && get("GOMP_SPINCOUNT") == nullptr)
    add.emplace_back("GOMP_SPINCOUNT", std::to_string(kWaitSpins));
  const char* n = get("OMP_NUM_THREADS");
  if (get("OMP_THREAD_LIMIT") == nullptr && n != nullptr) {
    // The first entry of a possibly nested list ("4,2"), if it is a positive count.
    std::string first(n);
    first = first.substr(0, first.find(','));
    const auto b = first.find_first_not_of(' '), e = first.find_last_not_of(' ');
    first = b == std::string::npos ? "" : first.substr(b, e - b + 1);
    const bool digits = !first.empty() && first.size() < 7 &&
                        first.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoi(first) > 0) add.emplace_back("OMP_THREAD_LIMIT", first);
  }
  return add;
}

void settle_thread_environment(char** argv) {
  const auto add = thread_environment_additions([](const char* name) { return std::getenv(name); });
  if (add.empty() || argv == nullptr || argv[0] == nullptr) return;
  for (const auto& [name, value] : add)
    if (setenv(name.c_str(), value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
}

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
