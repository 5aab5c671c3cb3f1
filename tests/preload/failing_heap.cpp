// SPDX-License-Identifier: GPL-2.0-or-later
// A heap that fails one chosen allocation of one typed command, for the dorun program run
// at a terminal (preloaded with LD_PRELOAD): the program keeps the standard allocator, so
// its own allocations, its libraries' and the OpenMP runtime's (linked into it) all reach
// the C library's malloc family here.
//
// The settings, from the environment:
//   DORUN_FAIL_LINE   the command's line: counting starts when that many line ends have
//                     been read from standard input (1: the first line typed), and ends at
//                     the next line end read (the command, its report and its prompt);
//   DORUN_FAIL_EVERY  p > 0: the commands on lines LINE, LINE + p, LINE + 2p, ... are
//                     counted each (a single one if unset);
//   DORUN_FAIL_AT     the allocation of the first command counted to fail, 0 its first
//                     (none if unset); of the k-th after it, allocation AT + k STRIDE;
//   DORUN_FAIL_STRIDE STRIDE (1 if unset);
//   DORUN_FAIL_COUNT  a file (in the run's directory) that gets a line for each command
//                     counted, when its counting ends: the number of allocations it made
//                     and whether the chosen one was reached ("<count> <1|0>\n").
//   DORUN_FAIL_ALIGNED 1: only the allocations of a chosen alignment are counted (and
//                     failed): the OpenMP runtime takes a team's storage so, a handful in
//                     a command among thousands of the program's own.
//   DORUN_FAIL_THREADS 1: only the threads created are counted (and failed, with EAGAIN, as
//                     the C library answers when it cannot take a thread's storage).
//   DORUN_FAIL_REST   1: every one counted after the chosen one fails too (as under a
//                     limit reached for good).
//   DORUN_FAIL_LIVE   n >= 0: from the command on line LINE on, a thread is created only while
//                     fewer than n of those created since are alive, and the creation
//                     fails (EAGAIN) otherwise: a process limit that leaves room for n more
//                     threads, where a thread that has ended gives its room back.
//   DORUN_FAIL_TAKEN  m > 0, with DORUN_FAIL_LIVE: the room of the first m of those threads
//                     to end is not given back, as when another process takes the slot a
//                     thread gave up before this one could start its next.
//   DORUN_FAIL_IN     only the allocations called from a shared object whose path holds
//                     this text are counted (and failed): "libmetis", a library's own.
//   DORUN_FAIL_UNTIL  n >= 0: no command is counted from the n-th line end read on (the
//                     last line, `exit`: what follows it is the process's end, the
//                     libraries' own finalisers).
// A failed allocation returns null with ENOMEM, as an exhausted heap makes it. Nothing here
// allocates.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> counted{0};
std::atomic<bool> reached{false};
std::atomic<std::int64_t> target{-1};  // the allocation of this command to fail
std::int64_t fail_at = -1;
long line = -1;  // the first command's line
long every = 0;  // lines from one command counted to the next, 0 for one command
long stride = 1;
std::atomic<long> lines_read{0};  // line ends read from standard input
long commands = 0;                // commands counted
const char* count_file = nullptr;
bool aligned_only = false;
bool threads_only = false;
bool rest = false;
const char* fail_in = nullptr;
long live_limit = -1;
long until = -1;             // line ends read from which nothing is counted (none if < 0)
std::atomic<long> live{0};   // threads created under the limit that have not ended
std::atomic<long> taken{0};  // rooms of threads that end still to be taken by others
pthread_key_t live_key;      // set in each of those threads: its destructor gives the room back
// A created thread's own routine and argument, handed to it through a slot of this pool.
struct Start {
  std::atomic<bool> used{false};
  void* (*routine)(void*) = nullptr;
  void* arg = nullptr;
};
constexpr int kStarts = 1024;
Start starts[kStarts];
using ThreadCreation = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
ThreadCreation next_thread_creation = nullptr;

long number(const char* name, long none) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return none;
  long n = 0;
  for (; *v >= '0' && *v <= '9'; ++v) n = n * 10 + (*v - '0');
  return n;
}

__attribute__((constructor)) void settings() {
  line = number("DORUN_FAIL_LINE", -1);
  fail_at = number("DORUN_FAIL_AT", -1);
  every = number("DORUN_FAIL_EVERY", 0);
  stride = number("DORUN_FAIL_STRIDE", 1);
  count_file = std::getenv("DORUN_FAIL_COUNT");
  aligned_only = number("DORUN_FAIL_ALIGNED", 0) == 1;
  threads_only = number("DORUN_FAIL_THREADS", 0) == 1;
  rest = number("DORUN_FAIL_REST", 0) == 1;
  fail_in = std::getenv("DORUN_FAIL_IN");
  live_limit = number("DORUN_FAIL_LIVE", -1);
  taken.store(number("DORUN_FAIL_TAKEN", 0));
  until = number("DORUN_FAIL_UNTIL", -1);
  if (live_limit >= 0)
    pthread_key_create(&live_key, [](void*) {
      long t = taken.load(std::memory_order_acquire);
      while (t > 0 && !taken.compare_exchange_weak(t, t - 1, std::memory_order_acq_rel)) {
      }
      if (t <= 0) live.fetch_sub(1, std::memory_order_acq_rel);
    });
  if (fail_in != nullptr && *fail_in == '\0') fail_in = nullptr;
  // Looked up once, here: the lookup may allocate, which is not counted yet.
  next_thread_creation = reinterpret_cast<ThreadCreation>(dlsym(RTLD_NEXT, "pthread_create"));
}

// The count written once counting ends.
void report() {
  if (count_file == nullptr) return;
  char text[32];
  int n = 0;
  char digits[24];
  int k = 0;
  std::int64_t c = counted.load();
  do digits[k++] = char('0' + c % 10);
  while ((c /= 10) > 0);
  while (k > 0) text[n++] = digits[--k];
  text[n++] = ' ';
  text[n++] = reached.load() ? '1' : '0';
  text[n++] = '\n';
  const int fd = ::open(count_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t w = ::write(fd, text, std::size_t(n));
  ::close(fd);
}

// What is counted: an allocation (of a chosen alignment or not) or a thread's creation.
enum class Kind { kPlain, kAligned, kThread };

// Whether `caller` lies in the shared object DORUN_FAIL_IN names (always, when it names none).
bool called_from_chosen_object(const void* caller) {
  if (fail_in == nullptr) return true;
  Dl_info info{};
  if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
  for (const char* f = info.dli_fname; *f != '\0'; ++f) {
    std::size_t k = 0;
    while (fail_in[k] != '\0' && f[k] == fail_in[k]) ++k;
    if (fail_in[k] == '\0') return true;
  }
  return false;
}

// True when this one, called from `caller`, is the one chosen to fail.
bool chosen(Kind kind = Kind::kPlain, const void* caller = nullptr) {
  if (!counting.load(std::memory_order_relaxed)) return false;
  if (!called_from_chosen_object(caller)) return false;
  if (threads_only ? kind != Kind::kThread : kind == Kind::kThread) return false;
  if (aligned_only && kind != Kind::kAligned) return false;
  const std::int64_t n = counted.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t t = target.load(std::memory_order_relaxed);
  if (n != t && !(rest && t >= 0 && n > t)) return false;
  reached.store(true);
  return true;
}

void* fail() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, std::size_t n) {
  const ssize_t got = ::syscall(SYS_read, fd, buf, n);
  if (fd != STDIN_FILENO || got <= 0 || line < 0) return got;
  for (ssize_t i = 0; i < got; ++i) {
    const char c = static_cast<const char*>(buf)[i];
    if (c != '\n' && c != '\r') continue;
    ++lines_read;
    if (counting.load()) {
      counting.store(false);
      report();
    }
    const long from = lines_read - line;
    if (until >= 0 && lines_read >= until) continue;
    if (from == 0 || (from > 0 && every > 0 && from % every == 0)) {
      counted.store(0);
      reached.store(false);
      target.store(fail_at < 0 ? -1 : fail_at + commands * stride);
      ++commands;
      counting.store(true);
    }
  }
  return got;
}

void* malloc(std::size_t n) {
  return chosen(Kind::kPlain, __builtin_return_address(0)) ? fail() : __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  return chosen(Kind::kPlain, __builtin_return_address(0)) ? fail() : __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  return chosen(Kind::kPlain, __builtin_return_address(0)) ? fail() : __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
  return chosen(Kind::kAligned, __builtin_return_address(0)) ? fail() : __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
  return chosen(Kind::kAligned, __builtin_return_address(0)) ? fail() : __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  if (chosen(Kind::kAligned, __builtin_return_address(0))) return ENOMEM;
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t n) {
  return chosen(Kind::kAligned, __builtin_return_address(0))
             ? fail()
             : __libc_memalign(std::size_t(sysconf(_SC_PAGESIZE)), n);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  if (live_limit >= 0 && line >= 0 && lines_read >= line) {
    // A thread ended by pthread_exit (as the runtime ends those a smaller team leaves out)
    // runs its keys' destructors too.
    if (live.fetch_add(1, std::memory_order_acq_rel) >= live_limit) {
      live.fetch_sub(1, std::memory_order_acq_rel);
      reached.store(true);
      return EAGAIN;
    }
    int k = 0;
    for (bool no = false; k < kStarts && !starts[k].used.compare_exchange_strong(no, true);
         no = false)
      ++k;
    if (k == kStarts) {
      live.fetch_sub(1, std::memory_order_acq_rel);
      return EAGAIN;
    }
    starts[k].routine = start;
    starts[k].arg = arg;
    const int e = next_thread_creation(
        thread, attr,
        [](void* slot) -> void* {
          Start& s = *static_cast<Start*>(slot);
          void* (*routine)(void*) = s.routine;
          void* a = s.arg;
          s.used.store(false, std::memory_order_release);
          pthread_setspecific(live_key, slot);
          return routine(a);
        },
        &starts[k]);
    if (e != 0) {
      starts[k].used.store(false, std::memory_order_release);
      live.fetch_sub(1, std::memory_order_acq_rel);
    }
    return e;
  }
  if (chosen(Kind::kThread, __builtin_return_address(0))) return EAGAIN;
  return next_thread_creation(thread, attr, start, arg);
}

}  // extern "C"
