// SPDX-License-Identifier: GPL-2.0-or-later
// How the threads of one parallel region lay out their shares of work storage, how a
// thread waits for another's progress, and how the team waits for all of its threads.
#pragma once

#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace dorun {

/// Distance, in entries of 8 bytes, between the starts of two threads' shares of one work
/// array whose share is n entries: at least a whole cache line more than n, so that no
/// line holds entries of two threads whatever the array's alignment. Each thread rewrites
/// its share at every element, and a line two threads write travels between their cores
/// each time (on 8 threads this slowed the condensation and recovery loops twofold).
constexpr std::size_t thread_share_stride(std::size_t n) {
  return (n + 15) / 8 * 8;
}

/// The indices first, first + step, ... before last (last - first a multiple of step), for
/// a range-based for loop.
template <std::integral I>
struct IndexRange {
  struct Iterator {
    I i, step;
    I operator*() const { return i; }
    Iterator& operator++() {
      i += step;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i != o.i; }
  };
  I first, last, step = I(1);
  Iterator begin() const { return {first, step}; }
  Iterator end() const { return {last, step}; }
  I size() const { return (last - first) / step; }
};

/// The indices of [0, n) that thread `thread` of `threads` takes under a static schedule:
/// one contiguous block each, in thread order, the first n % threads threads one index
/// more (the partition of schedule(static)). Empty for n <= 0.
template <std::integral I>
constexpr IndexRange<I> static_block(I n, int thread, int threads) {
  if (n <= I(0) || threads < 1 || thread < 0 || thread >= threads) return {I(0), I(0)};
  const I t = I(thread), nt = I(threads);
  const I chunk = n / nt, extra = n % nt;
  const I begin = t * chunk + (t < extra ? t : extra);
  return {begin, I(begin + chunk + (t < extra ? I(1) : I(0)))};
}

/// The calling thread's block of [0, n) in the innermost region (the whole of it outside
/// one): the loop `for (I i : thread_block(n))` inside `#pragma omp parallel` in place of a
/// worksharing loop with schedule(static) and nowait. LLVM's OpenMP runtime starts such a
/// loop by a call that takes storage on the heap (its debug trace line, in Debian's build)
/// and ends the program when that fails; GCC computes this partition inline. A loop that
/// needs the worksharing loop's closing barrier is followed by a `#pragma omp barrier` (or
/// a TeamBarrier), which takes no storage.
template <std::integral I>
IndexRange<I> thread_block(I n) {
  return static_block(n, omp_get_thread_num(), omp_get_num_threads());
}

/// The indices of [0, n) dealt round-robin to thread `thread` of `threads`
/// (schedule(static, 1)): thread, thread + threads, ...
template <std::integral I>
constexpr IndexRange<I> static_cyclic(I n, int thread, int threads) {
  if (n <= I(0) || threads < 1 || thread < 0 || I(thread) >= n) return {I(0), I(0)};
  const I nt = I(threads), first = I(thread);
  const I count = (n - first + nt - I(1)) / nt;
  return {first, I(first + count * nt), nt};
}

/// The calling thread's round-robin share of [0, n) in the innermost region.
template <std::integral I>
IndexRange<I> thread_cyclic(I n) {
  return static_cyclic(n, omp_get_thread_num(), omp_get_num_threads());
}

/// body(i) for every i of [0, n), each thread of a region of every thread on its static
/// block where `parallel`, as a plain loop where not, or inside a region or with one thread
/// (where the region would have a team of one). LLVM's OpenMP runtime takes storage on the
/// heap for every region of one thread, and ends the program when it cannot be had.
template <std::integral I, class Body>
void for_static_blocks(I n, bool parallel, Body&& body) {
  if (!parallel || omp_in_parallel() || omp_get_max_threads() <= 1) {
    for (I i = 0; i < n; ++i) body(i);
    return;
  }
#pragma omp parallel
  for (I i : thread_block(n)) body(i);
}

/// Runs body() on a region of every thread, or as a plain call where that region would be
/// an outermost one of one thread (thread 0 of 1 then, as in the region): LLVM's OpenMP
/// runtime takes storage on the heap for every region of one thread, and ends the program
/// when it cannot be had. Inside a region it opens one (the runtime's answer to the body's
/// thread queries is the nested team's).
template <class Body>
void run_region(Body&& body) {
  if (!omp_in_parallel() && omp_get_max_threads() <= 1) {
    body();
    return;
  }
#pragma omp parallel
  body();
}

/// Makes a work vector hold at least n values, growing it to n exactly where it is too
/// short (steady-state calls allocate nothing). Grown by doubling, it would keep capacity
/// no call reads and leave the blocks it outgrew free in its thread's heap, where other
/// threads cannot take them (2 MB a thread on the 16 x 16 box at 9 nodes, 16 planes).
template <class T>
void grow_exactly(std::vector<T>& v, std::size_t n) {
  if (v.size() >= n) return;
  v.reserve(n);
  v.resize(n);
}

/// Makes v's capacity at least like's, its length and values as they were: storage that a
/// thread may need as another already did is then had before either needs it again.
template <class T>
void reserve_like(std::vector<T>& v, const std::vector<T>& like) {
  if (v.capacity() < like.capacity()) v.reserve(like.capacity());
}

/// The storage of static_share, kept by a caller that deals tasks at every step (one per
/// thread that deals): once grown, a call allocates nothing.
struct StaticShare {
  std::vector<int> order, mine;
  std::vector<double> load;
};

/// Thread `thread`'s share of tasks of the given estimated costs dealt to `nthreads` threads
/// before any runs (a static schedule for tasks of unequal cost): longest first, each to
/// the thread with the least cost so far, the lowest numbered among equals; returned in
/// ascending task order, in share.mine. Every thread that calls it with the same costs gets
/// its own share, and the shares cover every task once. Against contiguous chunks of the
/// list this keeps the threads that take one task more from also taking the dearest ones.
inline std::span<const int> static_share(std::span<const double> cost, int nthreads, int thread,
                                         StaticShare& share) {
  const int nt = std::max(nthreads, 1);
  std::vector<int>& order = share.order;
  order.resize(cost.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  // Dearest first, the lower numbered among equals: std::sort with the tie broken by the
  // number, where std::stable_sort would take a buffer of its own and, when that cannot
  // be had, go on without it, hiding the failed allocation from a step that must stop.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const double ca = cost[std::size_t(a)], cb = cost[std::size_t(b)];
    return ca > cb || (!(cb > ca) && a < b);
  });
  share.load.assign(std::size_t(nt), 0.0);
  std::vector<int>& mine = share.mine;
  mine.clear();
  mine.reserve(cost.size());
  for (const int i : order) {
    const auto least = std::min_element(share.load.begin(), share.load.end());
    *least += cost[std::size_t(i)];
    if (least - share.load.begin() == thread) mine.push_back(i);
  }
  std::sort(mine.begin(), mine.end());
  return mine;
}

/// The same in a vector of its own, for a caller that deals once.
inline std::vector<int> static_share(std::span<const double> cost, int nthreads, int thread) {
  StaticShare share;
  static_share(cost, nthreads, thread, share);
  return std::move(share.mine);
}

/// Pause instructions a waiting thread spins before it starts to yield (a fraction of a
/// millisecond).
inline constexpr int kWaitPauses = 2000;

/// How long a waiting thread keeps yielding its core before it sleeps. A wake-up from
/// sleep is dear on a virtual machine, where the host must wake the sleeping core, and the waits of
/// a step's triangular solves and mode tasks are mostly shorter than this; yielding rather than
/// spinning lets another program's thread take the core at once when the machine has more threads
/// than cores.
inline constexpr std::chrono::microseconds kWaitYieldFor{1000};

/// Waits until `done(value)` holds for the value of `a` (an std::atomic or std::atomic_ref,
/// read with acquire order): a short spin, then yielding the core for up to kWaitYieldFor,
/// then asleep until the value changes (the writer must notify after its store).
template <class Atomic, class Done>
void wait_for_value(const Atomic& a, Done&& done) {
  for (int i = 0; i < kWaitPauses; ++i) {
    if (done(a.load(std::memory_order_acquire))) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  const auto until = std::chrono::steady_clock::now() + kWaitYieldFor;
  for (int i = 1;; ++i) {
    if (done(a.load(std::memory_order_acquire))) return;
    sched_yield();
    // The clock is read once in a few yields: a yield that finds the core free returns
    // in well under a microsecond.
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  for (auto now = a.load(std::memory_order_acquire); !done(now);
       now = a.load(std::memory_order_acquire))
    a.wait(now, std::memory_order_acquire);
}

/// A barrier for the threads of one parallel region whose waits are wait_for_value's: a
/// thread that arrives early spins, then yields its core, and sleeps only after
/// kWaitYieldFor. The runtime's own barriers sleep after a much shorter spin (the bound
/// that keeps two runs on one machine from taking each other's cores), and on a virtual
/// machine each sleeping thread then costs the last one to arrive a wake-up. The regions
/// of a two-dimensional step are short and many, so their loops end in this
/// barrier, not the runtime's, and so do the regions themselves: the threads then reach
/// the runtime's join together. Every thread of the team must call arrive_and_wait the
/// same number of times; what a thread wrote before its call is visible to every thread
/// after theirs.
class TeamBarrier {
 public:
  void arrive_and_wait() { arrive_and_wait(omp_get_num_threads()); }
  void arrive_and_wait(int nthreads) {
    const unsigned gen = generation_.load(std::memory_order_acquire);
    if (count_.fetch_add(1, std::memory_order_acq_rel) + 1 == nthreads) {
      // The count is reset before the release, so no thread counts into the next
      // barrier before this one has let everybody go.
      count_.store(0, std::memory_order_relaxed);
      generation_.store(gen + 1, std::memory_order_release);
      generation_.notify_all();
      return;
    }
    wait_for_value(generation_, [gen](unsigned g) { return g != gen; });
  }

 private:
  alignas(64) std::atomic<int> count_{0};
  alignas(64) std::atomic<unsigned> generation_{0};
};

/// Runs body(thread, threads) on a region of `team` threads, or, for a team of one, as a
/// plain call on the calling thread (thread 0 of 1). A task of a parallel task loop thus
/// opens no region of its own: the OpenMP runtime would make a new team for one at every
/// call, and it ends the program when that allocation fails. The body shares its work out
/// by its thread and count, without worksharing constructs, and waits at a TeamBarrier with
/// the count.
template <class Body>
void run_on_team(int team, Body&& body) {
  if (team <= 1) {
    body(0, 1);
    return;
  }
#pragma omp parallel num_threads(team)
  body(omp_get_thread_num(), omp_get_num_threads());
}

}  // namespace dorun
