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
  /// for them, nor one that starts them once. Null where none are
  /// wanted, and once they are built.
  std::shared_ptr<const StartStepsPlan> start_steps_plan;
  /// start_steps hold the perturbation fields' operators alone (built while the base flow
  /// stood): the plan is kept for a set with the base flow's, should the base flow step.
  bool start_steps_perturbations_only = false;
  /// The starts of the perturbation fields from one level since init, and whether a
  /// command that integrates them again and again (an Arnoldi iteration) has said so:
  /// start_steps_due reads them.
  int start_steps_starts = 0;
  bool start_steps_repeated = false;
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

/// Whether a start of the perturbation fields from one level builds start_steps from the
/// plan. A plain run's first start solves on the run's operators: the shifted iteration
/// costs tens of solves of each velocity system more than the start's own operators would,
/// but their build (element blocks, condensation and factors of three sets) costs more
/// than that on large elements (0.6 s against 0.05 on 576 elements of 13 nodes). The
/// build comes with a second start since init, or with the first after an Arnoldi call
/// (each vector it hands out is integrated from one level). Counts, not clocks: a run's
/// figures are the same on any machine and thread count.
bool start_steps_due(const Operators& ops);

/// The start-up step operators whose velocity Helmholtz constant is lambda (that of the
/// step's order and length, kTigamma0[q] rkv / dt), or null.
StartOperators* start_step_operators(const Operators& ops, double lambda);

}  // namespace dorun
