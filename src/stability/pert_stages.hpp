// SPDX-License-Identifier: GPL-2.0-or-later
// The stages of the perturbation step (ti_step_pert.hpp), each one unit with a forward and a
// transposed application written side by side. The forward step runs pert_stages() in
// order, the transposed step runs the same list in reverse; the projection, the last stage,
// is itself a list (pert_pass_stages()) that the forward step runs once per pass of a start
// and the transposed step runs in reverse, the last pass first.
//
// What each stage reads and writes, per component set, is declared in its record
// (StageSlots): the estimate (levels -> estimate), the scalar substep (scalar levels and
// velocity estimate -> new scalar), the explicit terms (estimate -> adv_*), the body forces
// (added to them), the intermediate field (levels and adv_* -> *_gi) and the projection
// (-> the new level), whose passes have records of their own.
// The adjoints are those of the mass-matrix inner product (the energy's in planar runs); in
// the transposed step the estimate's adjoint is held in est_*, the new level's in the
// cotangent c3, which the stages consume.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "numerics/open_side_influences.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {

/// One call of the stages on field k: the run's owners, the step's order, length and
/// split, the base flow it is taken about; the transposed applications also the element
/// derivatives and the adjoints of the new level (consumed) and of the levels read.
struct PertStepCall {
  const RunState& state;
  StepTimers& timers;
  const MeshSolve& mesh_solve;
  const Problem& problem;
  const Fields& fields;
  PertStepWork& w;
  int k = 1;
  double m = 0.0;  ///< the field's wavenumber
  int nsets = 1;   ///< component sets (2 with swirl)
  int q = 1;       ///< the step's order
  int q_s = 1;     ///< the scalar's
  double dt = 0.0;
  int split = 1;
  int levels_held = 3;            ///< levels of the field's history it starts from
  int half = 0;                   ///< 1, 2: a start's first or second half step (split 2)
  double friction = 0.0;          ///< transposed: the friction coefficient at the step's time
  bool forward_equations = true;  ///< forward: the linearised equations (false: the adjoint ones)
  std::span<const double> u_est{}, v_est{}, w_est{}, s_est{};  ///< the base flow
  const ElementDerivatives* d = nullptr;
  PertCotangents* c3 = nullptr;
  std::array<PertCotangents*, 3> lev{};  ///< newest first
  /// Transposed, a start's first half step: the adjoint of the whole step's new level,
  /// which gains that of the viscous term read from it.
  PertCotangents* whole = nullptr;
  /// The way the open sides take at the run's order (choose_open_side_way): the fixed point
  /// through the influence, two passes, or the fixed point found by passes
  /// (numerics/open_side_passes.hpp) where the influence cannot be had and two passes are
  /// unstable. Never OpenSideWay::build: a build leads to the fixed point.
  OpenSideWay open_way = OpenSideWay::fixed_point;
  /// Transposed, the number of the forward step it answers in that step's integration (1
  /// its first; 0 not known), whose way it takes.
  int step = 0;
};

/// Which of the step's timers a stage's time goes to (the scalar's solves time themselves).
enum class StageTimer { none, adv, press, diff };

namespace pert_slot {
/// Where a stage's inputs and outputs are held, per component set: the forward application
/// reads and writes the field's levels and the work's buffers, the transposed one their
/// adjoints (in brackets).
enum Slot : int {
  kLev0,        ///< the newest level read, _G2 (c.lev[0]); kLev1, kLev2 the older ones
  kLev1,        ///< _G1 (c.lev[1])
  kLev2,        ///< _G0 (c.lev[2])
  kEst,         ///< the extrapolated estimate, _G3 before the projection (est_*)
  kNew,         ///< the new level, _G3 (c.c3)
  kBefore,      ///< the new level of the pass before, _G3 while a pass runs (PassCall::before)
  kAdv,         ///< the explicit terms adv_* (the same buffers)
  kInter,       ///< the intermediate field *_gi (the same buffers)
  kUnweighted,  ///< u of the intermediate field before its radius factor (the same buffer)
  kWhole,       ///< a start's whole step's new level, PertFields::start_whole (c.whole)
  kSLev0,       ///< the scalar's levels, newest first, and its new level
  kSLev1,
  kSLev2,
  kSNew,
};
/// How a stage writes an output slot in the forward application: set (its value before
/// is not read), add (the stage's contribution added to it), or used as work storage in
/// either application (its value after the stage is no output: no later stage reads it).
enum class Write { set, add, work };
struct SlotWrite {
  Slot slot;
  Write how;
};
}  // namespace pert_slot

/// The slots a stage may read and write on any path (order, levels held, half step, pass,
/// side types); a path that does not reach one of them leaves it as it is. The transposed
/// application reads the adjoints of the outputs and writes those of the inputs, and
/// touches no other slot either.
struct StageSlots {
  std::span<const pert_slot::Slot> reads;
  std::span<const pert_slot::SlotWrite> writes;
};

/// A stage: its name (for messages and tests), its timer, when it acts, its forward
/// and transposed applications, and the slots they read and write. A stage that does not
/// act is skipped in both directions.
struct PertStage {
  const char* name;
  StageTimer timer;
  bool (*acts)(const PertStepCall&);
  void (*forward)(PertStepCall&);
  void (*transposed)(PertStepCall&);
  StageSlots slots;
};

/// The velocity the pressure condition's viscous term is taken from: the levels
/// extrapolated by row `order` of kTibeta0/kTibeta1 (no term at row 0), the step's new
/// level as the pass before left it in _G3 (`new_level`), or the new level of the whole
/// step a start's first half step refines (`whole_level`, with row 1).
struct ViscousFrom {
  int order = 0;
  bool new_level = false;
  bool whole_level = false;
};

/// One pass of the projection: its viscous term; transposed, for component set `set`, the
/// adjoint of the pass's new level (`in`, consumed) and that of the new level of the pass
/// before (`before`, which gains the viscous term's adjoint when the term is taken from
/// that level).
struct PassCall {
  ViscousFrom term;
  int set = 0;
  PertCotangent* in = nullptr;
  PertCotangent* before = nullptr;
  /// The open sides' terms from the new level of the pass before (else from the levels
  /// extrapolated at the step's order); transposed, their adjoint goes to `before`.
  bool open_from_before = false;
  /// Forward: each set's open-side terms s given (a step of one pass with the sides' fixed
  /// point, the passes that make its influence), where not empty.
  std::array<std::span<const double>, 2> open_given{};
  /// Transposed: where set, the adjoint of the set's given s is added to it (sized to the
  /// side's unknowns), not taken back to the levels it would have been read from.
  std::vector<double>* open_adjoint = nullptr;
};

/// A stage of the projection. The forward application acts on every component set at once
/// (the sets' solves share their operators), the transposed one on one set, since the
/// sets do not couple there.
struct PertPassStage {
  const char* name;
  StageTimer timer;
  void (*forward)(PertStepCall&, const PassCall&);
  void (*transposed)(PertStepCall&, const PassCall&);
  StageSlots slots;
};

/// The stages of the step in the forward order (the projection last).
std::span<const PertStage> pert_stages();
/// The stages of one pass of the projection in the forward order.
std::span<const PertPassStage> pert_pass_stages();

/// A step whose pressure condition would take its viscous term from the level the field
/// started from takes it from a level after it instead: the start level is the field as
/// given, which may vary at the element scale, where -nu curl curl u is of order nu N^4 /
/// h^2 and would drive the pressure far beyond the flow's own. The first step, which has no
/// such level, is taken in kStartPasses passes from the same intermediate field, the first
/// pass without the term, each later one with the term of the new level of the pass before,
/// smoothed by its viscous solve; after three the term's error is of order DT^2. The half
/// steps of a third-order start take one pass each, the term from the whole step's new
/// level (the first) and from the first half step's (the second), an error of order DT that
/// the Richardson combination leaves at order DT^3; the second step takes
/// kLaterStartPasses, the first from the first step's level. The start of a third-order run
/// so costs seven pressure and viscous solve pairs where its steps would take four, and
/// seven with open sides too, where its steps take four as well (one pass each and the
/// sides' fixed point, pert_stage_open.cpp). Fewer
/// cannot keep both the order and the start level out of the term: the whole step's first
/// pass has no term and each later one gains one order in DT, and the Richardson
/// combination needs the whole step to DT^3 since it weighs it by -1.
constexpr int kStartPasses = 3;
/// Two passes in the second step keep the start level out of its term at the cost of one
/// solve pair: one pass with the first step's level leaves larger start errors in the
/// pressure modes (stability_driver_test.cpp), and one with the term extrapolated from the
/// start's new level and its first half step's brings the start level back in, smoothed by
/// one viscous solve of half a step only, so that a fluid at rest's G departs further from
/// |mu|^2.
constexpr int kLaterStartPasses = 2;
/// The row of the term of a step's first pass, or -1 where the step takes the term as a
/// later step does. held: the levels of the field's history at the step, the start level
/// the oldest of them below 3.
int first_pass_order(const RunState& st, int q, int held);
/// The passes of a step of order q and split `split` (2: a half step) with `held` levels.
int start_passes(const RunState& st, int q, int held, int split);
/// The passes of the step of call c.
int start_passes(const PertStepCall& c);
/// The term of pass `pass` (from 0) of the step of call c.
ViscousFrom viscous_from(const PertStepCall& c, int pass);
/// True when field k of call c has open sides whose terms the step takes: the pressure
/// held, the in-plane velocity free, with both the pressure and the viscous substeps
/// (pert_stage_open.cpp).
bool open_sides_act(const PertStepCall& c);
/// True when the step of call c takes its projection in one pass and the open sides'
/// fixed point (pert_stage_open.cpp): a step of one pass at the run's order with open sides.
bool open_side_fixed_point(const PertStepCall& c);
/// The way of the step's open sides where it could take the fixed point
/// (numerics/open_side_influences.hpp), into c.open_way; a forward step is counted at
/// its key, and a transposed one takes the way the forward step c.step of the field's
/// integration took (PertFields::open_ways), or where that is not known the way a forward
/// step would take now. A forward step notes the field's way for the run's report.
void choose_open_side_way(PertStepCall& c, bool forward);
/// The projection's passes of call c: those of its start, and with open sides one more
/// where the start takes one below the run's order, whose open-side terms are taken from
/// the new level of the pass before (a start's step in passes already takes them so in its
/// later passes).
int projection_passes(const PertStepCall& c);
/// The call of pass `pass` of the projection of call c (its viscous term and where its
/// open-side terms are taken from).
PassCall pass_call(const PertStepCall& c, int pass);

// ---------------------------------------------------------------------------------------
// What the stage files share.

namespace pert_stage {

using CSpan = std::span<const double>;
using Span = std::span<double>;

constexpr double kEps = double(1e-11f);

inline void add_atomic(double& acc, double x) {
#pragma omp atomic
  acc += x;
}

/// Element scratch: n (at most kScratchArrays) arrays of np values, views of `store`,
/// which keeps its storage from step to step.
constexpr int kScratchArrays = 8;
std::array<Span, kScratchArrays> scratch(std::vector<double>& store, int n, int np);

void zero_rows(Span c, int from, int to);
void fill0(std::vector<double>& v, std::size_t n);
/// (u, v, w) += c (x, y, z).
void add_scaled(std::vector<double>& u, std::vector<double>& v, std::vector<double>& w, double c,
                CSpan x, CSpan y, CSpan z);

/// One real component set of a field: the levels of its u, v and w parts, its pressure
/// column and the sign its w part carries in the real form of the set (+1 for the first
/// set, whose w part is Im w; -1 for the second, whose w part Re w is -Im(-i w)).
struct SetView {
  PertLevels* u;
  PertLevels* v;
  PertLevels* w;
  PertArray* p;
  double wsign;
  PertSetWork* work;
  int index;  ///< the set, 0 or 1
};
SetView set_view(PertFields& pert, int set, PertStepWork& w);

/// Field c.k's column of component `comp` (0 u, 1 v, 2 w) of `set` in the new level of a
/// start's whole step (PertFields::start_whole), which its half steps read; l is the set's
/// levels of that component.
CSpan start_whole_column(const PertStepCall& c, const SetView& set, const PertLevels& l, int comp);

/// Columns that share one operator (the components and the two sets of a field whose
/// numberings coincide) are solved together: each element block and the boundary factor
/// are then read once for all of them, which is most of a solve's memory traffic.
struct HelmholtzColumn {
  CSpan f;       ///< intermediate field (not mass-weighted)
  Span soln;     ///< new level; its Dirichlet rows hold zero
  CSpan inv_mg;  ///< inverse assembled mass of the column's numbering
  CSpan radius;  ///< node radius (axisymmetric runs), else empty
};

/// The Helmholtz solve of a step of order q (of `full`, the run's, split in `split`) with
/// the field's operator: soln = H_q^-1 (coef M f) for every column.
void order_q_solve(const CondensedSystem& sys, std::span<const HelmholtzColumn> cols, double coef,
                   int q, int full, int split, double& solve_time, PertStepWork& w);

/// Columns grouped by the operator they share (first appearance order), each group solved
/// at once.
struct ColumnGroups {
  std::array<CondensedSystem, 6> sys;
  std::array<std::array<HelmholtzColumn, 6>, 6> cols;
  std::array<std::size_t, 6> count{};
  std::size_t n = 0;
  void add(const CondensedSystem& s, const HelmholtzColumn& c);
  void solve(double coef, int q, int full, int split, double& solve_time, PertStepWork& w) const;
};

/// Axisymmetric viscous substep: v and w are coupled through their 1/r^2 terms, v - w and
/// v + w (of the set's real form) are not; the field's v and w operators are those of the
/// two combinations. At azimuthal number 0 the coupling vanishes and v and w are solved by
/// themselves: a symmetry side then holds v alone at zero, which no combination could.
bool solved_combined(const RunState& st, double m);

/// The symmetry correction of a perturbation field: where the viscous solves hold the
/// normal component, the side's tangential condition is their natural one, so that the step
/// of a fluid at rest stays symmetric in the energy and G over an interval is |mu|^2. An
/// axisymmetric v is held on sides r = const at every azimuthal number: solved by itself at
/// 0, through the held solve of v and w at the others (stability/held_wall.hpp).
SymmetryData perturbation_symmetry(const RunState& state, const MeshOps& mesh_ops);

/// The extrapolated estimate of one component of field k into _G3 (order q).
void estimate(PertLevels& l, int k, int q);
/// The intermediate field of one component (order q): the levels combined and dt adv.
void intermediate(const PertLevels& l, int k, int q, double dt, CSpan adv, Span gi);

/// The radius factor of an axisymmetric run's intermediate w.
void radius_weight_w(const Operators& ops, Span wi);

/// The open sides (pert_stage_open.cpp). s = n.(grad u).n - div u at each entry of the
/// field's open sides, u the velocity of set `set` the pass reads: the new level
/// of the pass before (from_before) or the levels extrapolated at the step's order.
void open_side_values(const PertStepCall& c, const SetView& set, bool from_before,
                      std::vector<double>& s);
/// Its transpose: the adjoint a of s (plain inner product) into the adjoint of that
/// velocity: `before`, or the levels' adjoints c.lev (times the extrapolation's weights).
void open_side_values_transposed(const PertStepCall& c, int set, bool from_before, CSpan a,
                                 PertCotangent* before);
/// The adjoint a of the s a transposed pass's substep took: into the pass's open_adjoint
/// where s was given, else back to the velocity it was read from (as above).
void take_open_side_adjoint(const PertStepCall& c, const PassCall& pass, CSpan a);
/// s of the velocity of set `set` in the step's new level alone, which the open sides'
/// fixed point reads.
void open_side_values_of_new_level(const PertStepCall& c, const SetView& set,
                                   std::vector<double>& s);
/// Its transpose: the adjoint a of s (plain inner product) into that of the new level, `to`.
void open_side_values_of_new_level_transposed(const PertStepCall& c, int set, CSpan a,
                                              PertCotangent& to);
/// The s a pass's substeps take for set `set`: the pass's given one, else that of the
/// velocity the pass reads (into c.w.open_s).
CSpan open_side_terms(const PertStepCall& c, const PassCall& pass, const SetView& set);
/// After a forward step of two passes at the run's order: what they showed of W, for the
/// choice of the next steps' way (numerics/open_side_influences.hpp).
void watch_open_side_passes(PertStepCall& c);
/// The new level's u, v, w and pressure of set `set`.
std::array<Span, 4> open_side_level(const PertStepCall& c, const SetView& set);
/// How one pass answers s, per set of field c.k at the step's order and dt (the sets do not
/// couple in a pass), made by `pass` (one forward pass, the s given) where the field holds
/// none for its key, from the same inputs restored after.
std::array<const OpenSideInfluence*, 2> open_side_influences(
    PertStepCall& c, const std::function<void(const PassCall&)>& pass);
/// p += nu s on the held open-side rows of p (which hold 0): the mean of the entries
/// through each.
void hold_open_pressure(const PertStepCall& c, CSpan s, Span p);
/// The adjoint of s through those rows, given the adjoint r of the solved pressure (every
/// row) and the transposed Poisson solution z; into a.
void hold_open_pressure_transposed(const PertStepCall& c, CSpan r, CSpan z, std::vector<double>& a);
/// The viscous substep's open-side flux W s n (r W s n axisymmetric) added to the right-hand
/// sides of the u and v solves, through their intermediate fields u, v (coef M f).
void add_open_flux(const PertStepCall& c, CSpan s, double coef, Span u, Span v);
/// Its transpose: from the adjoints au, av of those fields, that of s into a.
void add_open_flux_transposed(const PertStepCall& c, CSpan au, CSpan av, double coef,
                              std::vector<double>& a);

}  // namespace pert_stage

// The stages' applications (pert_stage_*.cpp).
bool estimate_acts(const PertStepCall& c);
void estimate_forward(PertStepCall& c);
void estimate_transposed(PertStepCall& c);
bool scalar_acts(const PertStepCall& c);
void scalar_forward(PertStepCall& c);
void scalar_transposed(PertStepCall& c);
void explicit_forward(PertStepCall& c);
void explicit_transposed(PertStepCall& c);
void body_forces_forward(PertStepCall& c);
void body_forces_transposed(PertStepCall& c);
void intermediate_forward(PertStepCall& c);
void intermediate_transposed(PertStepCall& c);
void projection_forward(PertStepCall& c);
void projection_transposed(PertStepCall& c);

void radius_forward(PertStepCall& c, const PassCall& p);
void radius_transposed(PertStepCall& c, const PassCall& p);
void pressure_forward(PertStepCall& c, const PassCall& p);
void pressure_transposed(PertStepCall& c, const PassCall& p);
void viscous_forward(PertStepCall& c, const PassCall& p);
void viscous_transposed(PertStepCall& c, const PassCall& p);
void symmetry_forward(PertStepCall& c, const PassCall& p);
void symmetry_transposed(PertStepCall& c, const PassCall& p);

}  // namespace dorun
