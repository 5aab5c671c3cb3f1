// SPDX-License-Identifier: GPL-2.0-or-later
// Work of one call of the SE/Fourier step driver, shared by the driver (run/sef_driver.cpp)
// and the substeps of each mode with their loop (sef_modes.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "fourier/se_fourier.hpp"
#include "numerics/static_condensation.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_coeffs.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {

/// The intermediate fields of one mode whose viscous substep is left to later tasks of the
/// mode loop, kept by mode so that any thread may take them up (the vectors change places
/// with a thread's SefModeWork ones for the mode's first part, which writes them, nothing
/// is copied; the mode's storage is kept from step to step). The substep's solves are dealt
/// into at most kSlots slots, each a task of its own: solves that share a factorisation
/// share a slot unless the factorisation serves several threads at once.
struct SefDeferredViscous {
  static constexpr int kSlots = 4;
  std::vector<Complex> ugi, vgi, wgi, sgi;
  std::vector<Complex> adv_u, adv_v, adv_w;  ///< a copied right-hand side, first part only
  std::vector<Complex> open_qd;              ///< open sides: q - d of the estimate
  bool pending = false;  ///< the mode's first part left its viscous substep here
  bool apart = false;    ///< u, v and w on one operator are solved apart
  int nslots = 0;
  std::array<unsigned, kSlots> slot_pieces{};  ///< the solves of each slot, one bit each
  /// The estimated time of each slot, in solves of one complex column (kSefSolveCost).
  std::array<double, kSlots> slot_cost{};
};

/// The estimated time of the solves of one operator on `columns` complex columns at once,
/// in solves of one column: the factors and element blocks are read once for all of them.
inline double sef_solve_cost(int columns) {
  return 0.4 + 0.6 * double(columns);
}

/// The estimated time of a mode's first part (explicit and pressure substeps) in the same
/// unit: the explicit terms, the pressure's right-hand side and gradient, and its solve.
inline double sef_first_part_cost(bool pressure) {
  return 1.25 + (pressure ? sef_solve_cost(1) : 0.0);
}

/// The mode loop's work storage of one call of the driver, grown at its first step and
/// reused by the next: the modes' viscous slots as the schedule's estimate plans them
/// (whole, apart, and the list tried), the estimate's own, the later tasks and the flags
/// the threads take the tasks by.
struct SefModeLoopWork {
  std::vector<SefDeferredViscous> whole, apart, plans;
  std::vector<double> free_at, first_end;
  std::vector<std::pair<std::size_t, int>> slots;  ///< (mode, slot), not yet taken
  std::vector<std::pair<int, int>> later;          ///< (mode, slot)
  std::vector<std::atomic<int>> first_done, taken;
  std::vector<std::atomic<int>> slots_left;  ///< by mode: its slots not yet ended
};

/// The prescribed normal gradient of one velocity component at the new time, as the
/// viscous substep of every mode takes it: the Neumann side nodes (found once per call of
/// the driver), the free unknowns they reach (by slot) and, slot by slot, the boundary
/// integral r wi n_mag g of each mode, g sampled on the planes and transformed.
struct SefNeumannModes {
  std::vector<NeumannNode> nodes;
  std::vector<int> slot;       ///< by node: the slot of its unknown
  std::vector<int> unknown;    ///< by slot
  std::vector<Complex> value;  ///< value[slot * modes + k]
  int modes = 0;
  Complex at(std::size_t s, int k) const { return value[s * std::size_t(modes) + std::size_t(k)]; }
};

/// The open sides of an SE/Fourier run (the pressure held, u, v and w free): their
/// nodes (the boundary lists' open_modes, made at init) and the values of the step's new
/// time that the modes' substeps take there, sampled on the planes and transformed at every
/// step. Each mode holds the traction -p + nu du_n/dn = -P + nu g_n of the side split
/// between its substeps so that it holds at the new level (sef_open_sides.cpp); the element
/// sides at a corner of two open sides keep the plain conditions.
struct SefOpenSides {
  const OpenSides* sides = nullptr;
  int modes = 0;
  std::vector<Complex> gn;  ///< by mode and entry: n.g, the given gradient's normal part
  std::vector<Complex> p;   ///< by mode and held unknown: the side's pressure P (0 at outlets)
  bool two_passes = false;  ///< the step's modes take the two passes (sef_choose_open_side_way)
};

/// Shared, read-only data of the mode loop of one step.
struct SefStepCall {
  SefStepCall(const RunState& st, StepTimers& tm, const MeshOps& mo, const ConfigData& cf,
              SeFourier& sf)
      : state(st), timers(tm), mesh_ops(mo), cfg(cf), sef(sf) {}
  const RunState& state;
  StepTimers& timers;  ///< written by a step that reads the run scalars only
  const MeshOps mesh_ops;
  const ConfigData& cfg;
  SeFourier& sef;
  ModeArray fu, fv, fw, fs;  ///< FUF_G3 .. FSF_G3: nonlinear terms of the step
  double movref_dudt[3] = {0.0, 0.0, 0.0};
  /// The step's orders of the velocity and the scalar (below the run's while the levels
  /// hold less history) and the Helmholtz solves they need on the mode operators.
  int order = 3, order_s = 3;
  HelmholtzShift shift, shift_s;
  /// Condensed systems by operator (p, u, v, w, s) and mode.
  std::array<std::vector<CondensedSystem>, 5> sys;
  /// The same of the start's order-1 operators (empty where none are held), which a
  /// step of order 1 solves with in place of sys's.
  std::array<std::vector<CondensedSystem>, 5> sys_start;
  SymmetryData sym;
  /// By mode: the viscous substeps a threaded mode loop leaves to second tasks.
  std::vector<SefDeferredViscous> deferred;
  SefModeLoopWork loop;
  /// The time-dependent Dirichlet values of a step: a boundary function's values on the
  /// planes, their transform and the modes.
  std::vector<double> bc_planes;
  std::vector<Complex> bc_coefs, bc_modes;
  /// The prescribed normal gradients of u, v and w at the new time.
  std::array<SefNeumannModes, 3> neumann;
  SefOpenSides open;
  /// In the passes of a start's first steps: the level (u, v, w) the pressure condition's
  /// viscous term is taken from, the last pass's (the estimate in the first); else null.
  const std::array<ModeArray, 3>* viscous_level = nullptr;
};

/// One iteration of the mode loop: explicit, pressure and viscous substeps of mode k, its
/// time accounting (scaled by 1/nthreads inside a parallel region) and its symmetry
/// correction; writes column k of the newest levels and of the pressure only.
void advance_mode(SefStepCall& c, int k, SefModeWork& w);

/// Whether the step holds the open sides' traction: open sides, the pressure and the
/// viscous substeps on. Each mode then takes its substeps whole, in one task: at the run's
/// order one pass and its fixed point (timeint/open_side_fixed_point.hpp), below it a
/// second pass after the first pass's viscous solves.
bool open_sides_on(const SefStepCall& c);

/// Points c.open at the boundary lists' open sides of the modes and sizes its values for nm
/// modes.
void prepare_sef_open_sides(SefStepCall& c, int nm);

/// The open sides' values of the new time c.state.t: n.g and P of every mode.
void sef_open_side_values(SefStepCall& c, const FunctionStore& functions);

/// Mode k's open-side terms from the velocity columns k of the newest levels (the estimate,
/// or a pass's new level): at every entry q - d, q = n.(grad u).n - n.g and d = div u (with
/// i kappa w), into w.open_qd.
void sef_open_side_qd(SefStepCall& c, int k, SefModeWork& w);

/// The held pressure P + nu (q - d) of w.open_qd (the mean of the entries through the
/// unknown) into column k of the pressure.
void sef_open_side_hold(SefStepCall& c, int k, SefModeWork& w);

/// The same iteration in parts, so that threads may take the viscous solves of one mode
/// while another mode's first part runs. With `defer` given and the viscous substep on,
/// the first part stops after the pressure substep, leaves the intermediate fields in
/// *defer (whose slots plan_viscous_slots has dealt) and sets defer->pending; otherwise it
/// does the whole iteration. advance_mode_finish does one slot of a pending mode with any
/// thread's work set (slots of one mode may run at the same time), its time accounting,
/// and the symmetry correction (then there is one slot); with open sides, the slot that
/// ends last (slots_left, set to the mode's slots before the loop, counts them down) then
/// takes the fixed point of the mode's new level, which reads u, v and w. The values are
/// those of advance_mode.
void advance_mode_begin(SefStepCall& c, int k, SefModeWork& w, SefDeferredViscous* defer);

/// Deals the solves of mode k's viscous substep into d's slots (d.nslots of them, with
/// their estimated times), before the mode loop deals out its tasks: which solves there
/// are depends on the run and on `apart`, which asks for u, v and w on one operator as
/// three solves of one column (dearer than one of three, but three tasks; the bits are
/// the same).
void plan_viscous_slots(const SefStepCall& c, int k, bool apart, SefDeferredViscous& d);
/// Reserves d's storage of mode k's first part (its intermediate fields, and the copy of
/// its right-hand sides where it makes one) on the calling thread, before the mode loop
/// deals out its tasks; the thread that takes the mode fills it, in place. Taken by that
/// thread, it went back to that thread's heap at the end of the step command, where the
/// next command, whose threads take other modes, could not reuse it (2 to 4 MB more after
/// three commands on 8 threads of the 16 x 16 box at 9 nodes, 16 planes).
void reserve_deferred(const SefStepCall& c, int k, SefDeferredViscous& d);
void advance_mode_finish(SefStepCall& c, int k, SefModeWork& w, SefDeferredViscous& defer, int slot,
                         std::atomic<int>& slots_left);

/// Whether every mode of a step with open sides takes one pass from an influence it holds
/// (a step at the run's order, each mode's influence made): the mode loop may then leave
/// each mode's viscous substep, with its fixed point, to one later task.
bool sef_open_sides_one_pass_ready(const SefStepCall& c, int nm);
/// The way of the step's open sides at the run's order, one for all modes
/// (numerics/open_side_influences.hpp), counted at its key; prints the run's note.
void sef_choose_open_side_way(SefStepCall& c, int nm);
/// After the modes' step: what their two passes showed of W, where they took them at the
/// run's order, for the choice of the next steps' way.
void sef_watch_open_sides(SefStepCall& c);

/// Grows the storage of every work set of `works` to the largest any of them holds, but for
/// the intermediate fields and copied right-hand sides where the first parts take the
/// modes' own (`deferred`). The threads take the tasks as they come free, so a thread may
/// come to a task that only others took before at any later step: evened out after each
/// loop, the threads' storage is grown once every task has run once, whichever thread ran it.
void even_out_mode_work(std::span<SefModeWork> works, bool deferred);

/// The parallel mode loop of one step: modes 0 .. nm-1, each in two tasks (first parts of
/// all modes, then their viscous parts) that the threads take as they come free (the first
/// parts in list order, then the first viscous part whose mode is ready), thread t working
/// in works[t]; on one thread the modes in order, whole. The first
/// failure of any mode is rethrown after the join.
void mode_loop(SefStepCall& c, std::vector<SefModeWork>& works, int nm);

}  // namespace dorun
