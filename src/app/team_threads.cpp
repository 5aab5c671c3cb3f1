// SPDX-License-Identifier: GPL-2.0-or-later
// GNU OpenMP keeps the threads of the last outermost team for the next one, and ends those a
// smaller team leaves out: a later, larger team starts threads again, and when the C library
// cannot create one (a process limit reached, no room for its stack) the runtime ends the
// process ("libgomp: Thread creation failed"). The steps run on a team sized to their work,
// smaller than the run's thread count, so that the command after them (`init`, a stability
// driver's vector kernels) starts threads.
//
// So an outermost region that asks for more threads than the runtime keeps first starts the
// missing ones itself, with the stack size the runtime gives its own, all alive at once.
// Where the program links the runtime's archive, the runtime then takes them as the threads
// it starts; elsewhere they end once all have started, and the runtime starts its own in
// the room they leave (the C library keeps their stacks for the next threads). Where some cannot be
// started, the region asks for the threads that could be: the program's regions and the
// libraries' share their work by the team they get, and give the same results on any
// number of threads. The shortfall is recorded (core/thread_shortfall.hpp) for the command
// loop to say, and until it has been said no region tries again. Starting threads twice
// costs a few tens of microseconds a thread, only where the team grows.
//
// Nested active regions (more than one active level, which the program never allows) start
// threads of their own at each region and are not covered.
#include "app/team_threads.hpp"

#include <errno.h>
#include <fcntl.h>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "app/thread_environment.hpp"
#include "core/parked_threads.hpp"
#include "core/thread_shortfall.hpp"

namespace {

// The threads of this thread's last outermost team, itself included: what the runtime keeps;
// 0 before the first. The first starts with the program (its start opens a region on every
// thread): a thread that cannot be created then ends the start, as any failure before the
// first command does, and trying them first would cost every start its threads twice.
thread_local int kept_team = 0;

std::mutex trying;

// The stack size the runtime gives its threads, set in `attr` as the runtime sets it: a size
// the C library refuses (below its minimum) leaves the default, as it does the runtime's.
void runtime_stack(pthread_attr_t& attr) {
  if (const auto bytes =
          dorun::runtime_stack_size([](const char* name) { return std::getenv(name); }))
    pthread_attr_setstacksize(&attr, *bytes);
}

#if defined(DORUN_RUNTIME_RESERVE)
// The runtime's thread creations come to the program (app/runtime_reserve.cpp): the trial's
// threads stay, parked (core/parked_threads.hpp), and the runtime takes them as the threads
// it starts, so that no slot of a process limit is given back in between for another
// process to take. Those it does not take end once the region has.

// Starts up to `more` parked threads: how many started (`more` when all of them did), and
// the C library's answer for the first that did not.
int startable_threads(int more, int& error) {
  const std::lock_guard<std::mutex> hold(trying);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  runtime_stack(attr);
  const int tries = more < dorun::kMostParked ? more : dorun::kMostParked;
  const int started = dorun::start_parked_threads(tries, attr, error);
  pthread_attr_destroy(&attr);
  return started == tries ? more : started;
}

// Ends the parked threads the runtime did not take.
void end_trial_threads() {
  const std::lock_guard<std::mutex> hold(trying);
  dorun::end_parked_threads();
}
#else
// The runtime starts its threads itself.
void end_trial_threads() {}

// The most threads tried at once; a team larger than that is asked for as it is.
constexpr int kMaxTried = 1024;

pthread_t tried[kMaxTried];
std::atomic<int> release{0};

void* wait_for_release(void*) {
  while (release.load(std::memory_order_acquire) == 0) release.wait(0, std::memory_order_acquire);
  return nullptr;
}

// The process's threads (Threads: of /proc/self/status), or -1.
int process_threads() {
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* p = std::strstr(text, "Threads:");
  if (p == nullptr) return -1;
  return std::atoi(p + 8);
}

// Starts `more` threads that wait until all have started, then ends them: how many started,
// and the C library's answer for the first that did not.
int startable_threads(int more, int& error) {
  const std::lock_guard<std::mutex> hold(trying);
  const int tries = more < kMaxTried ? more : kMaxTried;
  const int before = process_threads();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  runtime_stack(attr);
  release.store(0, std::memory_order_relaxed);
  int started = 0;
  for (; started < tries; ++started)
    if ((error = pthread_create(&tried[started], &attr, wait_for_release, nullptr)) != 0) break;
  pthread_attr_destroy(&attr);
  release.store(1, std::memory_order_release);
  release.notify_all();
  for (int k = 0; k < started; ++k) pthread_join(tried[k], nullptr);
  // A thread joined has not yet left the process's count, which a process limit reads: the
  // runtime's threads are started once it has (a few microseconds).
  if (before > 0)
    for (int k = 0; k < 2000 && process_threads() > before; ++k) {
      const timespec pause{0, 20000};
      nanosleep(&pause, nullptr);
    }
  return started == tries ? more : started;
}

#endif

}  // namespace

namespace dorun {

void open_outermost_team(RegionEntry entry, void (*fn)(void*), void* data, unsigned num_threads,
                         unsigned flags) {
  int wanted = num_threads > 0 ? int(num_threads) : omp_get_max_threads();
  if (const int limit = omp_get_thread_limit(); limit > 0 && wanted > limit) wanted = limit;
  int ask = wanted;
  if (kept_team > 0 && wanted > kept_team) {
    int error = 0;
    const int more = threads_short() ? 0 : startable_threads(wanted - kept_team, error);
    if (kept_team + more < wanted) {
      ask = kept_team + more;
      record_thread_shortfall(wanted, ask, error);
    }
  }
  // The team's size, as the runtime made it, is what it keeps.
  struct Body {
    void (*fn)(void*);
    void* data;
    int team;
  } body{fn, data, ask};
  entry(
      [](void* p) {
        Body& b = *static_cast<Body*>(p);
        if (omp_get_thread_num() == 0) b.team = omp_get_num_threads();
        b.fn(b.data);
      },
      &body, unsigned(ask), flags);
  end_trial_threads();
  kept_team = body.team;
}

}  // namespace dorun
