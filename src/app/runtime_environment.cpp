// SPDX-License-Identifier: GPL-2.0-or-later
// The OpenMP runtime's settings (thread_environment.hpp), added to the environment before
// the runtime reads it. The program links the runtime and the BLAS library from their
// archives, so that both read their settings in initialisers of the program itself; the
// function here runs before them (its initialisation priority is the first a program may
// take), after the C library has started, and sets the values the program adds with
// setenv. A build that links the runtime as a shared library (the sanitizer build) has
// the runtime's settings read before: it runs with the runtime's own defaults, as the tests
// do (only the program links this file).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/thread_environment.hpp"

namespace {

// Constant-initialised: ready before any initialisation runs.
dorun::ThreadSettings added;

// The soft limit `which`, or 0 for none.
double soft_limit(int which) {
  rlimit lim{};
  return getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? double(lim.rlim_cur) : 0.0;
}

// The process's mapped bytes: VmSize and VmData of /proc/self/status (what an address-space
// limit counts, and what a data-segment limit counts: private writable mappings).
dorun::MappedBytes mapped_bytes() {
  dorun::MappedBytes m;
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return m;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return m;
  text[n] = '\0';
  const auto field = [&](const char* key) {
    const char* p = std::strstr(text, key);
    if (p == nullptr) return 0.0;
    p += std::strlen(key);
    while (*p == ' ' || *p == '\t') ++p;
    double kb = 0.0;
    for (; *p >= '0' && *p <= '9'; ++p) kb = kb * 10.0 + (*p - '0');
    return kb * 1024.0;
  };
  m.size = field("VmSize:");
  m.data = field("VmData:");
  return m;
}

// What a limit of the address space (data false) or of the data segment (data true) allows,
// before any library has mapped its buffers; limit 0 for none.
dorun::AddressSpace address_space(bool data) {
  dorun::AddressSpace s;
  s.limit = soft_limit(data ? RLIMIT_DATA : RLIMIT_AS);
  s.data = data;
  if (s.limit <= 0.0) return s;
  const dorun::MappedBytes m = mapped_bytes();
  s.in_use = data ? m.data : m.size;
  // A new thread's stack is the stack limit's size (2 MB when the limit is unlimited).
  const double stack = soft_limit(RLIMIT_STACK);
  s.stack = stack > 0.0 ? stack : 2.0 * 1024 * 1024;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) s.cpus = CPU_COUNT(&set);
  return s;
}

// Appends text to a fixed buffer.
struct Text {
  char buf[640] = {};
  std::size_t n = 0;
  Text& operator<<(const char* t) {
    while (*t != '\0' && n + 1 < sizeof buf) buf[n++] = *t++;
    return *this;
  }
  Text& operator<<(double v) {  // a whole number of MB
    long mb = long(v / 1e6 + 0.5);
    char d[24];
    int k = 0;
    do d[k++] = char('0' + mb % 10);
    while ((mb /= 10) > 0);
    while (k > 0 && n + 1 < sizeof buf) buf[n++] = d[--k];
    return *this;
  }
};

void settle() {
  const auto get = [](const char* name) { return std::getenv(name); };
  // Under both limits, the one that leaves room for fewer threads.
  dorun::AddressSpace space = address_space(false);
  added = dorun::thread_settings(get, space);
  if (const dorun::AddressSpace data = address_space(true); data.limit > 0.0) {
    const dorun::ThreadSettings by_data = dorun::thread_settings(get, data);
    if (space.limit <= 0.0 || by_data.fitted < added.fitted) {
      space = data;
      added = by_data;
    }
  }
  if (space.limit > 0.0 && added.fitted < 1) {
    // Stopped here: the BLAS library's start would otherwise retry its mapping for ever.
    Text t;
    t << "\n     ***** ERROR! The " << (space.data ? "data-segment" : "address-space")
      << " limit of " << space.limit << " MB (ulimit " << (space.data ? "-d" : "-v")
      << ") is below the " << added.need_one
      << " MB a run on one thread needs: the BLAS library maps two work buffers of "
      << dorun::kBlasBufferBytes << " MB for each thread. Raise the limit to at least "
      << added.need_one << " MB. *****\n     *****        Dorun terminating. *****\n\n";
    [[maybe_unused]] const ssize_t w = ::write(STDOUT_FILENO, t.buf, t.n);
    ::_exit(1);
  }
  for (const auto& [name, value] : {std::pair{"GOMP_SPINCOUNT", added.spin_count},
                                    std::pair{"OMP_NUM_THREADS", added.num_threads},
                                    std::pair{"OMP_THREAD_LIMIT", added.thread_limit}})
    if (value[0] != '\0') ::setenv(name, value, 1);
  // LLVM's runtime takes storage from the heap for its affinity masks whenever a region's
  // team is larger than the one before, binding threads or not, and ends the program when
  // that fails: unless the run binds its threads, that runtime's affinity support is
  // switched off (no thread is bound without it). GCC's runtime reads no such setting.
  if (get("KMP_AFFINITY") == nullptr && get("OMP_PROC_BIND") == nullptr &&
      get("OMP_PLACES") == nullptr)
    ::setenv("KMP_AFFINITY", "disabled", 1);
}

// Before every other initialiser of the program: the runtime's and the BLAS library's,
// which read the settings, come from their archives without a priority of their own.
[[gnu::constructor(101)]] void settle_first() {
  settle();
}

}  // namespace

const dorun::ThreadSettings& dorun::program_thread_settings() {
  return added;
}

dorun::MappedBytes dorun::mapped_now() {
  return mapped_bytes();
}
