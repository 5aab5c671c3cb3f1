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
#include "fourier/sef_step_internal.hpp"
#include "numerics/thread_sharing.hpp"

namespace dorun {

namespace {

// The estimated end of the tasks of one step when the threads take them in list order as
// they come free (as mode_loop deals them): the first parts of all modes, then the slots
// of each mode, a slot starting no earlier than its mode's first part ends.
double list_end(double first, std::span<const SefDeferredViscous> plans, int nthreads) {
  std::vector<double> free_at(std::size_t(std::max(nthreads, 1)), 0.0);
  std::vector<double> first_end(plans.size());
  const auto take = [&](double ready, double cost) {
    const auto t = std::min_element(free_at.begin(), free_at.end());
    *t = std::max(*t, ready) + cost;
    return *t;
  };
  for (std::size_t k = 0; k < plans.size(); ++k) first_end[k] = take(0.0, first);
  double end = 0.0;
  for (std::size_t k = 0; k < plans.size(); ++k)
    for (int slot = 0; slot < plans[k].nslots; ++slot)
      end = std::max(end, take(first_end[k], plans[k].slot_cost[std::size_t(slot)]));
  for (const double t : free_at) end = std::max(end, t);
  return end;
}

// How many of the last modes solve u, v and w on one operator apart: the count whose
// estimated schedule ends first (the fewest among equals). Apart, a mode's viscous
// substep is three shorter tasks that fill the threads' last gaps, but each reads the
// factors again, which on many threads contend for the memory bandwidth: 17 modes on 8
// threads ended soonest with 2 to 4 apart, not the 8 that one per thread gave.
int modes_apart(const SefStepCall& c, int nm, int nthreads) {
  const auto n_modes = static_cast<std::size_t>(nm);
  std::vector<SefDeferredViscous> whole(n_modes), apart(n_modes);
  for (int k = 0; k < nm; ++k) {
    plan_viscous_slots(c, k, false, whole[std::size_t(k)]);
    plan_viscous_slots(c, k, true, apart[std::size_t(k)]);
  }
  const double first = sef_first_part_cost(c.state.pressure_on);
  std::vector<SefDeferredViscous> plans = whole;
  int best = 0;
  double best_end = list_end(first, plans, nthreads);
  for (int n = 1; n <= nm; ++n) {
    plans[std::size_t(nm - n)] = apart[std::size_t(nm - n)];
    const double end = list_end(first, plans, nthreads);
    if (end < best_end - 1e-9) {
      best = n;
      best_end = end;
    }
  }
  return best;
}

}  // namespace

// On several threads every mode is a first task, its explicit and pressure substeps, and
// up to SefDeferredViscous::kSlots later ones, the solves of its viscous substep (about
// half of the mode's time; u, v and w apart where each has its own operator, and in the
// last modes that modes_apart counts, also where they share one), with all first parts listed
// before all later ones. The threads take the tasks one at a time in list order as they
// come free; a later task waits for its mode's first part, which an earlier take has
// started, so there is always a task that can run. The threads done
// with the first parts thereby take up viscous solves while other first parts still run,
// instead of waiting at the join behind a thread with one mode more (17 modes on 8 threads:
// three whole modes on the busiest thread before), and a thread that starts late (its core
// busy with other work) takes fewer tasks instead of holding back a fixed share. Which
// thread runs a task changes nothing in its values (each writes only its mode's columns
// of its own fields), so the bits are those of the serial loop.
void mode_loop(SefStepCall& c, std::vector<SefModeWork>& works, int nm) {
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
  if (c.deferred.size() < std::size_t(nm)) c.deferred.resize(std::size_t(nm));
  // The task list: the first parts of all modes, then the viscous slots of each mode.
  std::vector<std::pair<int, int>> later;  // (mode, slot)
  // The last modes' viscous solves come last in the list: as finer tasks they leave the
  // threads less uneven work at the end.
  const int first_apart =
      c.state.diffusion_on ? nm - modes_apart(c, nm, omp_get_max_threads()) : nm;
  for (int k = 0; k < nm; ++k) {
    SefDeferredViscous& d = c.deferred[std::size_t(k)];
    d.nslots = 0;
    if (c.state.diffusion_on) plan_viscous_slots(c, k, k >= first_apart, d);
    for (int slot = 0; slot < d.nslots; ++slot) later.emplace_back(k, slot);
  }
  // first_done[k]: mode k's first part has ended (in failure too, so that no later task
  // waits for ever; a failed first part leaves nothing pending).
  std::vector<std::atomic<int>> first_done(static_cast<std::size_t>(nm));
  const int ntasks = nm + int(later.size());
  std::atomic<int> next{0};
#pragma omp parallel
  {
    SefModeWork& w = works[std::size_t(omp_get_thread_num())];
    for (int task = next.fetch_add(1); task < ntasks; task = next.fetch_add(1)) {
      if (task < nm) {
        guarded([&] { advance_mode_begin(c, task, w, &c.deferred[std::size_t(task)]); });
        first_done[std::size_t(task)].store(1, std::memory_order_release);
        first_done[std::size_t(task)].notify_all();
      } else {
        const auto [k, slot] = later[std::size_t(task - nm)];
        wait_for_value(first_done[std::size_t(k)], [](int v) { return v != 0; });
        guarded([&] { advance_mode_finish(c, k, w, c.deferred[std::size_t(k)], slot); });
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dorun
