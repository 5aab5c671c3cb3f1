// SPDX-License-Identifier: GPL-2.0-or-later
// GNU OpenMP ends the process when one of its own allocations fails (a team's storage, a
// thread's settings: "libgomp: Out of memory allocating ..."), or when a thread it starts
// cannot be created ("libgomp: Thread creation failed": the C library takes a new thread's
// storage from the heap too), where the program gives up a command and keeps the session.
// The program links a copy of the runtime's archive whose calls of malloc, calloc, realloc,
// memalign, strdup and pthread_create are renamed to the functions here (CMakeLists.txt):
// each calls the C library's, and when that fails, frees a block the program holds for the
// purpose and tries once more. The command then goes on; the block is
// taken again after it (the interpreter, at each command's end), so that the next failure
// finds it too. The runtime frees with the C library's free, as before: every pointer
// these return is the C library's. The tests and the sanitizer build link the shared
// runtime, which calls the C library itself: there the reserve is never taken.
// Under an address-space or data-segment limit the reserve's room is taken from the limit:
// the program's own allocation that the limit refuses takes it too (by the new handler and
// the sparse solvers' allocator setting), so that a command completes wherever a program
// without the reserve would, and says so. Until the block is taken again the runtime's
// failure ends the process, as it did without one.
#include "app/runtime_reserve.hpp"

#include <SuiteSparse_config.h>
#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/parked_threads.hpp"

namespace {

// Hundreds of teams' storage (a team of 8 threads takes 3136 bytes).
constexpr std::size_t kReserveBytes = std::size_t(1) << 20;

std::atomic<bool> kept{false};
std::atomic<void*> reserve{nullptr};

// The block is left untouched: what makes an allocation fail (an address-space or data-segment
// limit, the kernel's commit limit) counts its mapping, not its pages in memory.
void* take_block() noexcept {
  return std::malloc(kReserveBytes);
}

// Gives the reserve back to the C library, once whichever threads fail at the same time:
// whether this call gave it.
bool release() noexcept {
  void* p = reserve.exchange(nullptr, std::memory_order_acq_rel);
  std::free(p);
  return p != nullptr;
}

std::atomic<bool> lent{false};

// Whether the process runs under an address-space or data-segment limit.
bool under_a_limit() noexcept {
  for (const int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

// The program's own allocation that the C library refused (operator new calls this, then
// tries again): under a limit it takes the reserve, once; the command loop takes it back
// after the command. Elsewhere (no limit: the failure cannot be the reserve's doing, or the
// reserve already given) the allocation fails, as before. The handler does not know the
// size asked for: a request the reserve's room cannot serve takes it in vain, and fails.
bool lend() noexcept {
  if (!under_a_limit() || !release()) return false;
  lent.store(true, std::memory_order_relaxed);
  return true;
}

void lend_to_the_program() {
  if (!lend()) throw std::bad_alloc();
}

// The same for the sparse solvers' allocations, by SuiteSparse's own allocator setting: the
// factors, the largest allocations of a set-up, are theirs.
void* solver_malloc(std::size_t n) noexcept {
  void* p = std::malloc(n);
  return p != nullptr || n == 0 || !lend() ? p : std::malloc(n);
}

void* solver_calloc(std::size_t n, std::size_t size) noexcept {
  void* p = std::calloc(n, size);
  return p != nullptr || n == 0 || size == 0 || !lend() ? p : std::calloc(n, size);
}

void* solver_realloc(void* old, std::size_t n) noexcept {
  void* p = std::realloc(old, n);
  return p != nullptr || n == 0 || !lend() ? p : std::realloc(old, n);
}

// Whether a thread of these attributes runs as a parked one does: on the processors the
// process may use (the runtime gives a thread of a place the place's own), on a stack of the
// same size (the runtime's stack-size settings read otherwise than the trial read them would
// leave the team's thread on the wrong one).
bool plain_thread(const pthread_attr_t* attr) noexcept {
  if (dorun::stack_bytes_of(attr) != dorun::parked_stack_bytes()) return false;
  if (attr == nullptr) return true;
  cpu_set_t asked, plain;
  pthread_attr_t fresh;
  if (pthread_attr_init(&fresh) != 0) return false;
  const bool read = pthread_attr_getaffinity_np(attr, sizeof asked, &asked) == 0 &&
                    pthread_attr_getaffinity_np(&fresh, sizeof plain, &plain) == 0;
  pthread_attr_destroy(&fresh);
  return read && CPU_EQUAL(&asked, &plain);
}

}  // namespace

namespace dorun {

void keep_runtime_reserve() noexcept {
  kept.store(true, std::memory_order_relaxed);
  std::set_new_handler(lend_to_the_program);
  SuiteSparse_config.malloc_func = solver_malloc;
  SuiteSparse_config.calloc_func = solver_calloc;
  SuiteSparse_config.realloc_func = solver_realloc;
  renew_runtime_reserve();
}

bool take_runtime_reserve_lent() noexcept {
  return lent.exchange(false, std::memory_order_relaxed);
}

bool runtime_reserve_held() noexcept {
  return reserve.load(std::memory_order_acquire) != nullptr;
}

void renew_runtime_reserve() noexcept {
  if (!kept.load(std::memory_order_relaxed) || reserve.load(std::memory_order_acquire)) return;
  void* p = take_block();
  void* none = nullptr;
  // A runtime thread still at work may not have released anything since: keep one block.
  if (p != nullptr && !reserve.compare_exchange_strong(none, p, std::memory_order_acq_rel))
    std::free(p);
}

}  // namespace dorun

// The runtime's allocations (renamed in its archive's copy). A request of no bytes is not
// retried: realloc then frees, and the others may answer null.
extern "C" void* dorun_runtime_malloc(std::size_t n) {
  void* p = std::malloc(n);
  if (p != nullptr || n == 0) return p;
  release();
  return std::malloc(n);
}

extern "C" void* dorun_runtime_calloc(std::size_t n, std::size_t size) {
  void* p = std::calloc(n, size);
  if (p != nullptr || n == 0 || size == 0) return p;
  release();
  return std::calloc(n, size);
}

extern "C" void* dorun_runtime_realloc(void* old, std::size_t n) {
  void* p = std::realloc(old, n);
  if (p != nullptr || n == 0) return p;
  release();  // a failed realloc left `old` as it was
  return std::realloc(old, n);
}

extern "C" void* dorun_runtime_memalign(std::size_t align, std::size_t n) {
  void* p = ::memalign(align, n);
  if (p != nullptr || n == 0) return p;
  release();
  return ::memalign(align, n);
}

extern "C" char* dorun_runtime_strdup(const char* s) {
  char* p = ::strdup(s);
  if (p != nullptr) return p;
  release();
  return ::strdup(s);
}

// A thread the runtime starts, when a team outgrows its pool (after a smaller team, whose
// surplus threads the runtime ends). EAGAIN is the C library's answer when the thread's
// storage could not be taken; the same answer for a thread limit costs one more try.
// A thread the program's trial of the team parked (core/parked_threads.hpp) serves first,
// where the runtime asks for nothing a parked thread lacks (a place's processors, a stack
// of another size).
extern "C" int dorun_runtime_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                            void* (*start)(void*), void* arg) {
  if (plain_thread(attr) && dorun::take_parked_thread(thread, start, arg)) {
    int detached = PTHREAD_CREATE_JOINABLE;
    if (attr != nullptr && pthread_attr_getdetachstate(attr, &detached) == 0 &&
        detached == PTHREAD_CREATE_DETACHED)
      pthread_detach(*thread);
    return 0;
  }
  const int r = ::pthread_create(thread, attr, start, arg);
  if (r != EAGAIN) return r;
  release();
  return ::pthread_create(thread, attr, start, arg);
}
