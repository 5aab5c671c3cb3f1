// SPDX-License-Identifier: GPL-2.0-or-later
// The element-level operators of a run, rebuilt at every init: mass weights, derivative
// operators, radius arrays and the element Laplacian and Helmholtz blocks per field (with
// the perturbation fields' start-up step operators).
#pragma once

#include <memory>
#include <vector>

#include "operators/element.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {

struct StartOperators;
struct StartStepsPlan;

/// The start-up steps' operators as a bet: their build costs `build` and each start they
/// serve saves `per_start`, the extra the shifted iteration on the run's operators costs
/// there. Both counted in multiply-adds of the run's own systems (the start's have their
/// patterns, so their factors the same work), from the mesh and the factors alone: no
/// clock, so that the choice, and a run's figures, are the same on any machine and thread
/// count.
struct StartStepsCosts {
  double build = 0.0;
  double per_start = 0.0;
  StartStepsCosts& operator+=(const StartStepsCosts& o) {
    build += o.build;
    per_start += o.per_start;
    return *this;
  }
};

struct Operators {
  /// Element mass weights: quadrature weight times Jacobian at every element-local node
  /// (nelemental values, no radius factor); built by make_we.
  std::vector<double> we;
  /// Element derivative matrices and the chosen evaluation method (make_spatial_derivs).
  SpatialDerivs derivs;
  /// Radius arrays of every numbering (make_radial_coordinate_matrices).
  RadialArrays radial;
  /// Element Laplacian and Helmholtz blocks per field and mode (make_le), and the inverted
  /// interior blocks the solver preparation keeps in them.
  ElementOps elem;
  /// The velocity operators of the perturbation fields' start-up steps below the run's
  /// order (the first step at order 1, its half steps, the order-2 step), factorised so
  /// that those steps solve them directly rather than by the shifted iteration on the
  /// run's: empty until they are built (build_start_steps), or where none was built (or
  /// there was no room for them).
  std::vector<std::shared_ptr<StartOperators>> start_steps;
  /// What init leaves for start_steps to be built from, by a call of steps at a start
  /// where they pay (start_steps_due): a session that never steps its fields does not pay
  /// for them, nor one whose starts' iterations cost less than their build. Null where none
  /// are wanted, and once they are built.
  std::shared_ptr<const StartStepsPlan> start_steps_plan;
  /// start_steps hold the perturbation fields' operators alone (built while the base flow
  /// stood): the plan is kept for a set with the base flow's, should the base flow step.
  bool start_steps_perturbations_only = false;
  /// The starts of the perturbation fields from one level since init (those before the
  /// build solved by the shifted iteration), the starts a command that integrates
  /// the fields again and again has said it will make (an Arnoldi iteration, a
  /// transient-growth pair; 0 where none has), and what building the operators costs and
  /// saves, counted at init: start_steps_due reads them.
  int start_steps_starts = 0;
  int start_steps_ahead = 0;
  StartStepsCosts start_steps_fields, start_steps_base;
};

/// Init's settings of the start-up steps' operators and the analyses of its systems'
/// patterns, kept until the operators are built from them: built later they are those
/// init would have built, bit for bit.
struct StartStepsPlan {
  LeInput le;
  std::shared_ptr<SharedAnalyses> analyses;
};

/// The operators of a start's first step at order 1, for a run of higher order: the
/// Helmholtz operators of the velocity (and the scalar) built for that step, so that the
/// step solves them directly rather than by the shifted iteration on the run's operators
/// (numerics/shifted_solve.hpp). The pressure is the run's. Held only until the run
/// reaches its own order.
struct StartOperators {
  ElementOps elem;
  SolverPrep solver;
  bool velocity = false, scalar = false;
  void release();
};

/// Builds start's operators (the velocity's, the scalar's where asked) from the element
/// operators and preparation init has just made: element blocks at order 1, condensation,
/// global systems factorised on the team as init's are. False, with start empty, when
/// none is asked or a factorisation fails (the start then takes the shifted solves). With
/// `analyses` (those init's preparation left), systems of the patterns of init's are not
/// analysed again: the start's operators differ from init's only in their coefficients.
bool make_start_matrices(StartOperators& start, const Operators& ops, const SolverPrep& sp,
                         const MeshData& mesh, const LeInput& le, bool velocity, bool scalar,
                         SharedAnalyses* analyses = nullptr);

/// The velocity operators of every start-up step of the perturbation fields below le's
/// order (le.ti_order 3: order 1 of le.dt and of le.dt / 2, order 2 of le.dt; 2: order 1),
/// into ops.start_steps, each as make_start_matrices builds the start's; those the solver
/// refuses are left out (their steps take the shifted solves). A failed allocation is
/// thrown, ops.start_steps left as they were.
void make_start_step_matrices(Operators& ops, const SolverPrep& sp, const MeshData& mesh,
                              const LeInput& le, SharedAnalyses* analyses = nullptr);

/// Builds ops.start_steps from ops.start_steps_plan (make_start_step_matrices, without
/// the solver's lines): with the base flow's operators and dropping the plan where
/// `base_steps` (the base flow is stepped beside the fields), else the perturbation
/// fields' alone (a frozen base flow never reads its own), once. Nothing where there is
/// no plan. A failed allocation is thrown with the operators and the plan as they were,
/// so that the next call builds them.
void build_start_steps(Operators& ops, const SolverPrep& sp, const MeshData& mesh, bool base_steps);

/// The rule alone (the ski-rental rule of online algorithms: A. R. Karlin, M. S. Manasse,
/// L. Rudolph, D. D. Sleator, Algorithmica 3, 1988): a start with `starts` iterated starts
/// before it and `ahead` starts of its command to come, itself among them (1 for a plain
/// call of steps), builds where those starts' iterations would have paid for the build.
/// So no run of any number of starts pays more than about twice the extra of the better
/// way, and a command that knows it makes many starts builds at its first where they pay.
bool start_steps_pay(const StartStepsCosts& costs, int starts, int ahead);

/// Whether a start of the perturbation fields from one level builds start_steps from the
/// plan (start_steps_pay on the counts ops holds; the base flow's share where
/// `base_steps`).
bool start_steps_due(const Operators& ops, bool base_steps);

/// The build's work beside its factorisations' multiply-adds, in multiply-adds of a solve
/// (which run at about the same rate, 3e9 to 6e9 a second on one thread): per entry of an
/// element operator formed (n1 of it, n1 the nodes of a side: the geometric factors and
/// the sum-factorised products), per entry of an element's operator copied, and per entry
/// of a Schur complement scattered into the global system (its rows sorted and summed).
/// Set from the build's phases timed on the 576-element channel at 13 nodes and the
/// 80-element cylinder at 6 and 7 nodes on one thread (per element 13 to 26 us to form and
/// copy the operators, 30 to 40 ns an entry assembled), which the counts then give to within
/// 1.1x: the build against a start's iteration 4.0e9 against 1.19e10 on the channel (timed
/// 0.69 s against 1.85), 3.0e7 against 3.7e7 and 5.6e7 against 6.8e7 on the cylinder
/// (0.010 s against 0.012, 0.015 against 0.018).
inline constexpr double kStartOperatorWork = 16.0;
inline constexpr double kStartCopyWork = 4.0;
inline constexpr double kStartAssemblyWork = 128.0;

/// The counts of the start-up steps' operators from the run's own (sp, built by init): for
/// the perturbation fields' slots, with `sets` component sets each, and for the base flow's
/// slot (fields_startindex 0, one set, its w with swirl only: sets 2), where a start iterates
/// `passes` shifted passes (each a solve of every column) and the operators are built for `kinds`
/// kinds of step. A solve's multiply-adds are its factor's two substitutions and its elements'
/// condensation and recovery; a build's, per kind of step, each own system's factorisation
/// (DirectSolver::factor_work) and its element operators, condensation, Schur complements
/// and assembly (the weights above).
void count_start_steps(StartStepsCosts& fields, StartStepsCosts& base, const SolverPrep& sp,
                       const MeshData& mesh, double passes, int kinds, int sets);

/// The start-up step operators whose velocity Helmholtz constant is lambda (that of the
/// step's order and length, kTigamma0[q] rkv / dt), or null.
StartOperators* start_step_operators(const Operators& ops, double lambda);

}  // namespace dorun
