// The OpenMP runtime's settings (thread_environment.hpp), handed to it without changing
// the environment. The runtime reads its settings with getenv while it loads, before
// main and before this program's own initialisation; this program's getenv, which the
// dynamic loader binds every library's calls to, answers for the two settings the program
// adds and reads the environment for every other name. The additions are worked out
// from the environment the process started with, by a pre-initialiser: the loader runs
// it before any library's initialisation. Only the program links this file (the tests
// run with the runtime's own defaults).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/thread_environment.hpp"

extern "C" char** environ;

namespace {

// Constant-initialised: ready before any initialisation runs.
dorun::ThreadSettings added;

// The value of variable `name` in the array env, read as glibc's getenv reads it.
char* find(char** env, const char* name) {
  if (env == nullptr || name == nullptr || *name == '\0') return nullptr;
  const std::size_t n = std::strlen(name);
  for (char** e = env; *e != nullptr; ++e)
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

// The soft limit `which`, or 0 for none.
double soft_limit(int which) {
  rlimit lim{};
  return getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? double(lim.rlim_cur) : 0.0;
}

// The process's mapped bytes (VmSize of /proc/self/status), read with system calls only.
double mapped_bytes() {
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0.0;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0.0;
  text[n] = '\0';
  const char* p = std::strstr(text, "VmSize:");
  if (p == nullptr) return 0.0;
  p += 7;
  while (*p == ' ' || *p == '\t') ++p;
  double kb = 0.0;
  for (; *p >= '0' && *p <= '9'; ++p) kb = kb * 10.0 + (*p - '0');
  return kb * 1024.0;
}

// What the address space of the process allows, before any library has mapped its buffers.
dorun::AddressSpace address_space() {
  dorun::AddressSpace s;
  const double as = soft_limit(RLIMIT_AS), data = soft_limit(RLIMIT_DATA);
  s.limit = as;
  if (data > 0.0 && (as <= 0.0 || data < as)) {
    s.limit = data;
    s.data = true;
  }
  if (s.limit <= 0.0) return s;
  s.in_use = mapped_bytes();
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

void settle(int, char**, char** envp) {
  const dorun::AddressSpace space = address_space();
  added = dorun::thread_settings([envp](const char* name) { return find(envp, name); }, space);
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
}

// Pre-initialisers run before every shared library's initialisation (the OpenMP
// runtime's reading of its settings among them), with the process's environment.
[[gnu::section(".preinit_array"), gnu::used]] void (*const settle_first)(int, char**,
                                                                         char**) = settle;

}  // namespace

const dorun::ThreadSettings& dorun::program_thread_settings() {
  return added;
}

double dorun::mapped_address_space() {
  return mapped_bytes();
}

extern "C" char* getenv(const char* name) noexcept {
  if (added.num_threads[0] != '\0' && std::strcmp(name, "OMP_NUM_THREADS") == 0)
    return added.num_threads;
  if (added.spin_count[0] != '\0' && std::strcmp(name, "GOMP_SPINCOUNT") == 0)
    return added.spin_count;
  if (added.thread_limit[0] != '\0' && std::strcmp(name, "OMP_THREAD_LIMIT") == 0)
    return added.thread_limit;
  return find(environ, name);
}
