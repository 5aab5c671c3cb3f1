// SPDX-License-Identifier: GPL-2.0-or-later
// The mode loop of one SE/Fourier step: the tasks of every mode dealt to the threads.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/run_state.hpp"
#include "core/thread_sharing.hpp"
#include "fourier/sef_step_internal.hpp"

namespace dorun {

namespace {

// The estimated end of the tasks of one step when the threads take them as mode_loop deals
// them: the first parts of all modes in list order, then of the slots, as each thread comes
// free, the first in list order whose mode's first part has ended (or, where none has,
// the first of those whose first part ends soonest, waited for).
double list_end(double first, std::span<const SefDeferredViscous> plans, int nthreads,
                SefModeLoopWork& w) {
  std::vector<double>& free_at = w.free_at;
  std::vector<double>& first_end = w.first_end;
  free_at.assign(std::size_t(std::max(nthreads, 1)), 0.0);
  first_end.resize(plans.size());
  for (std::size_t k = 0; k < plans.size(); ++k) {
    const auto t = std::min_element(free_at.begin(), free_at.end());
    first_end[k] = *t += first;
  }
  std::vector<std::pair<std::size_t, int>>& slots = w.slots;
  slots.clear();
  for (std::size_t k = 0; k < plans.size(); ++k)
    for (int slot = 0; slot < plans[k].nslots; ++slot) slots.emplace_back(k, slot);
  while (!slots.empty()) {
    const auto t = std::min_element(free_at.begin(), free_at.end());
    auto pick = slots.begin();
    for (auto s = slots.begin(); s != slots.end(); ++s) {
      if (first_end[s->first] <= *t) {
        pick = s;
        break;
      }
      if (first_end[s->first] < first_end[pick->first]) pick = s;
    }
    *t = std::max(*t, first_end[pick->first]) +
         plans[pick->first].slot_cost[std::size_t(pick->second)];
    slots.erase(pick);
  }
  return *std::max_element(free_at.begin(), free_at.end());
}

// How many of the last modes solve u, v and w on one operator apart: the count whose
// estimated schedule ends first (the fewest among equals). Apart, a mode's viscous
// substep is three shorter tasks that fill the threads' last gaps, but each reads the
// factors again, which on many threads contend for the memory bandwidth: 17 modes on 8
// threads ended soonest with 2 to 4 apart, not the 8 that one per thread gave.
int modes_apart(const SefStepCall& c, int nm, int nthreads, SefModeLoopWork& w) {
  const auto n_modes = static_cast<std::size_t>(nm);
  std::vector<SefDeferredViscous>&whole = w.whole, &apart = w.apart, &plans = w.plans;
  whole.resize(n_modes);
  apart.resize(n_modes);
  for (int k = 0; k < nm; ++k) {
    plan_viscous_slots(c, k, false, whole[std::size_t(k)]);
    plan_viscous_slots(c, k, true, apart[std::size_t(k)]);
  }
  const double first = sef_first_part_cost(c.state.pressure_on);
  plans.resize(n_modes);
  std::copy(whole.begin(), whole.end(), plans.begin());
  int best = 0;
  double best_end = list_end(first, plans, nthreads, w);
  for (int n = 1; n <= nm; ++n) {
    plans[std::size_t(nm - n)] = apart[std::size_t(nm - n)];
    const double end = list_end(first, plans, nthreads, w);
    if (end < best_end - 1e-9) {
      best = n;
      best_end = end;
    }
  }
  return best;
}

// Flags 0 .. n - 1 cleared, the vector grown where it is too short.
void clear_flags(std::vector<std::atomic<int>>& flags, std::size_t n) {
  if (flags.size() < n) flags = std::vector<std::atomic<int>>(n);
  for (std::size_t i = 0; i < n; ++i) flags[i].store(0, std::memory_order_relaxed);
}

// On several threads every mode is a first task, its explicit and pressure substeps, and
// up to SefDeferredViscous::kSlots later ones, the solves of its viscous substep (about
// half of the mode's time; u, v and w apart where each has its own operator, and in the
// last modes that modes_apart counts, also where they share one). The threads take the
// first parts one at a time in list order as they come free, then of the later tasks the
// first in list order whose mode's first part has ended, waiting only where none has.
// The threads done with the first parts thereby take up viscous solves while other first
// parts still run, instead of waiting at the join behind a thread with one mode more, nor
// behind a first part that runs late while others have ended, and a thread that starts late (its
// core busy with other work) takes fewer tasks instead of holding back a fixed share. Which thread
// runs a task changes nothing in its values (each writes only its mode's columns of its own
// fields), so the bits are those of the serial loop.
void modes_stepped(SefStepCall& c, std::vector<SefModeWork>& works, int nm) {
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto guarded = [&](auto&& body) {
    try {
      body();
    } catch (...) {
      const std::lock_guard<std::mutex> g(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  if (omp_get_max_threads() < 2 || nm < 2) {
    for (int k = 0; k < nm; ++k) guarded([&] { advance_mode(c, k, works[0]); });
    if (failure) std::rethrow_exception(failure);
    return;
  }
  if (open_sides_on(c) && !sef_open_sides_one_pass_ready(c, nm)) {
    // Whole modes (two passes, or the influences' passes), taken as the threads come free.
    std::atomic<int> next{0};
    int team = 1;
#pragma omp parallel
    {
      if (omp_get_thread_num() == 0) team = omp_get_num_threads();
      SefModeWork& w = works[std::size_t(omp_get_thread_num())];
      for (int k = next.fetch_add(1); k < nm; k = next.fetch_add(1))
        guarded([&] { advance_mode(c, k, w); });
    }
    if (failure) std::rethrow_exception(failure);
    even_out_mode_work(std::span(works).first(std::size_t(team)), false);
    return;
  }
  if (c.deferred.size() < std::size_t(nm)) c.deferred.resize(std::size_t(nm));
  // The later tasks: the viscous slots of each mode.
  std::vector<std::pair<int, int>>& later = c.loop.later;
  later.clear();
  // The last modes' viscous solves come last in the list: as finer tasks they leave the
  // threads less uneven work at the end.
  const int first_apart =
      c.state.diffusion_on ? nm - modes_apart(c, nm, omp_get_max_threads(), c.loop) : nm;
  for (int k = 0; k < nm; ++k) {
    SefDeferredViscous& d = c.deferred[std::size_t(k)];
    d.nslots = 0;
    if (c.state.diffusion_on) {
      plan_viscous_slots(c, k, k >= first_apart, d);
      reserve_deferred(c, k, d);
    }
    for (int slot = 0; slot < d.nslots; ++slot) later.emplace_back(k, slot);
  }
  // first_done[k]: mode k's first part has ended (in failure too, so that no later task
  // waits for ever; a failed first part leaves nothing pending); firsts_ended counts them,
  // which a thread that finds no later task ready waits to change.
  std::vector<std::atomic<int>>& first_done = c.loop.first_done;
  clear_flags(first_done, static_cast<std::size_t>(nm));
  std::atomic<int> firsts_ended{0};
  std::vector<std::atomic<int>>& taken = c.loop.taken;
  clear_flags(taken, later.size());
  std::vector<std::atomic<int>>& slots_left = c.loop.slots_left;
  clear_flags(slots_left, static_cast<std::size_t>(nm));
  for (int k = 0; k < nm; ++k)
    slots_left[std::size_t(k)].store(c.deferred[std::size_t(k)].nslots, std::memory_order_relaxed);
  std::atomic<int> next{0};
  int team = 1;
#pragma omp parallel
  {
    if (omp_get_thread_num() == 0) team = omp_get_num_threads();
    SefModeWork& w = works[std::size_t(omp_get_thread_num())];
    for (int k = next.fetch_add(1); k < nm; k = next.fetch_add(1)) {
      guarded([&] { advance_mode_begin(c, k, w, &c.deferred[std::size_t(k)]); });
      first_done[std::size_t(k)].store(1, std::memory_order_release);
      firsts_ended.fetch_add(1, std::memory_order_release);
      firsts_ended.notify_all();
    }
    for (;;) {
      // Read before the first parts' flags: a first part that ends after them changes it.
      const int seen = firsts_ended.load(std::memory_order_acquire);
      int pick = -1;
      bool unready = false;
      for (std::size_t i = 0; i < later.size() && pick < 0; ++i) {
        if (taken[i].load(std::memory_order_relaxed) != 0) continue;
        if (first_done[std::size_t(later[i].first)].load(std::memory_order_acquire) == 0)
          unready = true;
        else if (taken[i].exchange(1, std::memory_order_acq_rel) == 0)
          pick = int(i);
      }
      if (pick < 0) {
        if (!unready) break;
        wait_for_value(firsts_ended, [seen](int v) { return v != seen; });
        continue;
      }
      // Named copies, not a structured binding: C++20 lets a lambda capture a binding, but
      // not every compiler does yet (clang 14).
      const int k = later[std::size_t(pick)].first, slot = later[std::size_t(pick)].second;
      guarded([&] {
        advance_mode_finish(c, k, w, c.deferred[std::size_t(k)], slot, slots_left[std::size_t(k)]);
      });
    }
  }
  if (failure) std::rethrow_exception(failure);
  even_out_mode_work(std::span(works).first(std::size_t(team)), c.state.diffusion_on);
}

}  // namespace

void mode_loop(SefStepCall& c, std::vector<SefModeWork>& works, int nm) {
  sef_choose_open_side_way(c, nm);
  modes_stepped(c, works, nm);
  sef_watch_open_sides(c);
}

}  // namespace dorun
