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

}  // namespace dorun
