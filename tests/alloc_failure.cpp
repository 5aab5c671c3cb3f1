// SPDX-License-Identifier: GPL-2.0-or-later
// The replaced global allocation functions of the test binary (see alloc_failure.hpp):
// operator new, and the C library's malloc family, which the libraries call (the OpenMP
// runtime's teams among them); both take their storage from the C library's allocator
// (its __libc_ entries). Off, each allocation costs one relaxed load more than the standard
// one. Under the address sanitizer, whose own malloc must serve every call, the C library's
// functions are left alone and only operator new is counted.
#include "alloc_failure.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}
#define DORUN_COUNTS_MALLOC 1
#endif

namespace dorun::testing {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> counted{0};
std::atomic<std::int64_t> counted_c{0};  // of them, the C library's functions
std::atomic<bool> counting_c{false};     // the C library's functions counted too
std::atomic<std::int64_t> fail_at{-1};
std::atomic<bool> failed{false};
std::atomic<bool> failing_on{false};  // every allocation from fail_at on fails
// Only the C library's functions called from a shared object whose path holds this, or all.
std::atomic<const char*> only_in{nullptr};

// True when this allocation is one chosen to fail.
bool chosen() {
  if (!counting.load(std::memory_order_relaxed)) return false;
  const std::int64_t n = counted.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t at = fail_at.load(std::memory_order_relaxed);
  if (failing_on.load(std::memory_order_relaxed) ? n < at : n != at) return false;
  failed.store(true);
  if (!failing_on.load(std::memory_order_relaxed)) counting.store(false);
  return true;
}

// Storage from the C library's allocator, without counting.
void* raw(std::size_t size, std::size_t align) {
#if defined(DORUN_COUNTS_MALLOC)
  return align <= alignof(std::max_align_t) ? __libc_malloc(size) : __libc_memalign(align, size);
#else
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
#endif
}

// A refusal of the C library's goes to the new handler, as the standard operator new does
// (the program's makes room from the runtime's reserve under a limit), until it throws.
void* allocate(std::size_t size, std::size_t align) {
  if (only_in.load(std::memory_order_relaxed) == nullptr && chosen()) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p = nullptr;
  while ((p = raw(size, align)) == nullptr) {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  return p;
}

}  // namespace

namespace {

void start_counting(std::int64_t nth, bool from_on, Allocations which,
                    const char* object = nullptr) {
  counting.store(false);
  only_in.store(object);
  counted.store(0);
  counted_c.store(0);
  counting_c.store(which == Allocations::all);
  failed.store(false);
  failing_on.store(from_on);
  fail_at.store(nth);
  counting.store(true);
}

}  // namespace

bool counts_library_allocations() {
#if defined(DORUN_COUNTS_MALLOC)
  return true;
#else
  return false;
#endif
}

void fail_allocation(std::int64_t nth) {
  start_counting(nth, false, Allocations::program);
}

void fail_any_allocation(std::int64_t nth) {
  start_counting(nth, false, Allocations::all);
}

void fail_allocations_from(std::int64_t nth) {
  start_counting(nth < 0 ? std::numeric_limits<std::int64_t>::max() : nth, true,
                 Allocations::program);
}

void fail_library_allocation(const char* object, std::int64_t nth) {
  start_counting(nth, false, Allocations::all, object);
}

void stop_allocation_failures() {
  counting.store(false);
  only_in.store(nullptr);
  failing_on.store(false);
  fail_at.store(-1);
}

std::int64_t allocations_counted() {
  return counted.load();
}

std::int64_t library_allocations_counted() {
  return counted_c.load();
}

bool allocation_failed() {
  return failed.load();
}

}  // namespace dorun::testing

using dorun::testing::allocate;

void* operator new(std::size_t n) {
  return allocate(n, 0);
}
void* operator new[](std::size_t n) {
  return allocate(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, std::size_t(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

#if defined(DORUN_COUNTS_MALLOC)
// The C library's allocation functions, for every library of the process: a failed one
// returns null with ENOMEM, as an exhausted heap makes it.
namespace {

// Whether `caller` lies in the shared object chosen (any, when none is). dladdr allocates
// nothing.
bool called_from_chosen_object(const void* caller) {
  const char* object = dorun::testing::only_in.load(std::memory_order_relaxed);
  if (object == nullptr) return true;
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, object) != nullptr;
}

// True when this call of the C library's functions, from `caller`, is the one chosen to fail.
bool c_chosen(const void* caller) {
  if (!dorun::testing::counting_c.load(std::memory_order_relaxed)) return false;
  if (!called_from_chosen_object(caller)) return false;
  if (dorun::testing::counting.load(std::memory_order_relaxed))
    dorun::testing::counted_c.fetch_add(1, std::memory_order_relaxed);
  return dorun::testing::chosen();
}

void* c_allocation(void* p) {
  if (p == nullptr) errno = ENOMEM;
  return p;
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  return c_chosen(__builtin_return_address(0)) ? c_allocation(nullptr) : __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  return c_chosen(__builtin_return_address(0)) ? c_allocation(nullptr) : __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  return c_chosen(__builtin_return_address(0)) ? c_allocation(nullptr) : __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
  return c_chosen(__builtin_return_address(0)) ? c_allocation(nullptr) : __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
  return memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif
