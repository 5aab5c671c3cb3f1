// SPDX-License-Identifier: GPL-2.0-or-later
// The element-level operators of a run, rebuilt at every init: mass weights, derivative
// operators, radius arrays and the element Laplacian and Helmholtz blocks per field.
#pragma once

#include <vector>

#include "operators/element.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {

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

}  // namespace dorun
