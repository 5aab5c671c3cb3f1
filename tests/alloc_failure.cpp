// The replaced global allocation functions of the test binary (see alloc_failure.hpp).
// Off, each allocation costs one relaxed load more than the standard one.
#include "alloc_failure.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace dorun::testing {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> counted{0};
std::atomic<std::int64_t> fail_at{-1};
std::atomic<bool> failed{false};
std::atomic<bool> failing_on{false};  // every allocation from fail_at on fails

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

void* allocate(std::size_t size, std::size_t align) {
  if (chosen()) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, align, size) != 0) {
    p = nullptr;
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace {

void start_counting(std::int64_t nth, bool from_on) {
  counting.store(false);
  counted.store(0);
  failed.store(false);
  failing_on.store(from_on);
  fail_at.store(nth);
  counting.store(true);
}

}  // namespace

void fail_allocation(std::int64_t nth) {
  start_counting(nth, false);
}

void fail_allocations_from(std::int64_t nth) {
  start_counting(nth < 0 ? std::numeric_limits<std::int64_t>::max() : nth, true);
}

void stop_allocation_failures() {
  counting.store(false);
  failing_on.store(false);
  fail_at.store(-1);
}

std::int64_t allocations_counted() {
  return counted.load();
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
