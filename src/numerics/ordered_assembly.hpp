// SPDX-License-Identifier: GPL-2.0-or-later
// Assembly of element-local values into global unknowns that gives the same bits on any
// number of threads, and the team size of element loops.
//
// A serial element loop adds, for every unknown g, the contributions of the element
// nodes numbered g in ascending element-local position. Merging per-thread partial sums
// instead (in whatever order the threads arrive) changes the round-off with the thread
// count and from run to run. Here the element loop writes each node's contribution to
// its own element-local slot, and a second loop over the unknowns sums each unknown's
// slots in ascending position: the serial order, whatever the threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"

namespace dorun {

/// Element nodes (or element-local entries) per thread from which an element loop is
/// worth a thread of its own: below this, waking and joining threads costs more than the
/// loop's share of work. A step takes no more threads than its mesh fills at this rate:
/// fewer nodes a thread run no faster alone, and much slower beside another run.
inline constexpr std::int64_t kMinNodesPerThread = 8192;

/// Entries per thread from which a pass over whole vectors (a copy, a weighted sum: about
/// 1 ns an entry, bound by the memory) is worth a thread of its own.
inline constexpr std::int64_t kMinEntriesPerThread = 16384;

/// Element nodes of all velocity components below which a time step runs on one thread:
/// the threads did not pay on the cavity 12 x 12 (18432 nodes at 8 a side) nor on the
/// cylinder wake of 212 elements, and halved the step of the cavity 16 x 16 (32768).
inline constexpr std::int64_t kMinStepNodes = 24576;

/// Threads for an element loop over `nodes` element-local entries in all: one while they
/// fill less than two threads' share (kMinNodesPerThread each), else the current thread
/// count (omp_get_max_threads(): a time step sets it once with step_team). Nothing in
/// between: the OpenMP runtime ends the threads a smaller team leaves out and starts them
/// anew for the next larger one, a thread start per left-out thread and loop, which costs
/// more than the extra threads' short shares.
int element_team(std::int64_t nodes);

/// The one team a time step opens all its parallel regions with, for a mesh whose widest
/// element loops cover `nodes` entries: one thread below kMinStepNodes, else one per
/// kMinNodesPerThread, at most the run's thread count.
int step_team(std::int64_t nodes);

/// The number of blocks for_entry_blocks splits n entries into: one while they fill less
/// than two threads' share (kMinEntriesPerThread each), else the current thread count, as
/// the element loops around such a pass take; and 1 when !parallel or inside a parallel
/// region (a task of a parallel task loop).
int entry_blocks(std::size_t n, bool parallel);

/// for_entry_blocks for entries that each cost as much as `work / n` passes over whole
/// vectors: the blocks (and so the threads) are those of a pass over `work` entries.
template <class Body>
void for_weighted_entry_blocks(std::size_t n, std::size_t work, bool parallel, Body&& body) {
  const int team = n == 0 ? 1 : entry_blocks(work, parallel);
  auto run = [&](int b) {
    const std::size_t lo = n * std::size_t(b) / std::size_t(team);
    const std::size_t hi = n * std::size_t(b + 1) / std::size_t(team);
    if constexpr (std::is_invocable_v<Body&, std::size_t, std::size_t, int>) {
      body(lo, hi, b);
    } else {
      body(lo, hi);
    }
  };
  if (team == 1) {
    if (n > 0) run(0);
    return;
  }
  // A body that throws (a failed allocation) stops the pass, not the program.
  TeamBarrier barrier;
  ThreadFailure failure;
#pragma omp parallel num_threads(team)
  {
    for (int b : thread_block(team)) failure.run([&] { run(b); });
    barrier.arrive_and_wait();
  }
  failure.rethrow();
}

/// Runs body(begin, end) (or body(begin, end, block)) on the entry_blocks(n, parallel)
/// consecutive blocks that cover [0, n), one per thread with a static schedule. For loops
/// whose entries are independent of each other, so the blocks never change a value.
template <class Body>
void for_entry_blocks(std::size_t n, bool parallel, Body&& body) {
  for_weighted_entry_blocks(n, n, parallel, std::forward<Body>(body));
}

/// for_entry_blocks over several independent passes at once, pass k over n[k] entries:
/// one region (with the team of the longest pass) whose block b runs body(k, begin, end)
/// on the b-th of its blocks of every pass. One wake-up of the team instead of one per pass.
template <class Body>
void for_entry_blocks_each(std::span<const std::size_t> n, bool parallel, Body&& body) {
  std::size_t longest = 0;
  for (std::size_t m : n) longest = std::max(longest, m);
  for_entry_blocks(longest, parallel, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = 0; k < n.size(); ++k) {
      // Block b of the longest pass is [longest * b / team, ...): the same fraction of n[k].
      const std::size_t a = longest == 0 ? 0 : n[k] * lo / longest;
      const std::size_t z = longest == 0 ? 0 : n[k] * hi / longest;
      if (z > a) body(k, a, z);
    }
  });
}

/// The positions of a map (position -> unknown) grouped by unknown, ascending within each:
/// unknown g owns pos[start[g] .. start[g + 1]). Negative map entries are left out.
///
/// An unknown of one position only (an element-interior node) needs no ordered sum: its
/// one contribution may go straight to it from the element loop, `alone` marks such
/// positions, and `gathered` lists the other unknowns, the only ones a pass over the
/// unknowns then has to visit.
struct ScatterInverse {
  std::vector<std::int64_t> start;
  std::vector<std::int64_t> pos;
  std::vector<unsigned char> alone;  ///< per map position: the only one of its unknown
  std::vector<int> gathered;         ///< the unknowns with other than one position, ascending
  const int* source = nullptr;       ///< the map it was built from
  std::size_t source_size = 0;
  int nunknowns = 0;
  std::uint64_t generation = 0;  ///< the generation of the numberings it was built in
  bool built = false;

  /// Builds the inverse of map over unknowns 0 .. nunknowns - 1 unless it already holds it:
  /// the same map storage and sizes in the same generation of the numberings (raised by
  /// whatever rebuilds them, so that a new map in the old one's storage is never taken for
  /// it). Entries at or above nunknowns are left out too.
  void build_for(std::span<const int> map, int nunknowns_, std::uint64_t generation_);

  /// init plus the slots of unknown g, added in ascending position.
  double sum(std::span<const double> slots, int g, double init = 0.0) const {
    double s = init;
    for (std::int64_t j = start[g]; j < start[g + 1]; ++j) s += slots[std::size_t(pos[j])];
    return s;
  }

  /// out[g] = scale[g] * (out[g] + the slots of g in ascending position) for g in
  /// [g0, g1); scale may be empty (no scaling).
  void gather_add(std::span<const double> slots, std::span<double> out,
                  std::span<const double> scale, int g0, int g1) const;
};

}  // namespace dorun
