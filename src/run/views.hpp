// SPDX-License-Identifier: GPL-2.0-or-later
// The views of the run's owners that the layers below take, built from the run: each
// builder reads the owners under the names Run gives them, so a renamed member of Run breaks
// here, in the drivers' layer, and the code below knows only the view types. A view is
// built per call and never kept beyond it. The builders are templates so that tests may
// build a view from a small hand-made aggregate of the same owners.
#pragma once

#include "core/owner_views.hpp"

namespace dorun {

// The groups of core/owner_views.hpp.

template <class Owners>
MeshOps mesh_ops_of(const Owners& o) {
  return {o.mesh, o.ops, o.solver, o.normals, o.bc_lists};
}

template <class Owners>
MeshSolve mesh_solve_of(Owners& o) {
  return {o.mesh, o.ops, o.solver, o.normals, o.bc_lists};
}

template <class Owners>
FieldsRead fields_read_of(const Owners& o) {
  return {o.flow, o.pert, o.sef};
}

template <class Owners>
Fields fields_of(Owners& o) {
  return {o.flow, o.pert, o.sef};
}

template <class Owners>
Problem problem_of(const Owners& o) {
  return {o.cfg, o.functions};
}

}  // namespace dorun
