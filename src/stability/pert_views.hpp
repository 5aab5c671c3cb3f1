// The owners that the perturbation fields' own functions touch, named as the run names
// them: the fields they write, and the run scalars, the mesh and the element operators
// (the quadrature weights) they read.
#pragma once

#include "config/pert_vect.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"

namespace dorun {

/// References to the perturbation fields and what their norms and starts read; built per
/// call (pert_owners), never kept beyond it.
struct PertOwners {
  PertFields& pert;
  const MeshData& mesh;
  const Operators& ops;
  const RunState& state;
};

/// The view of anything that holds these owners under these names.
template <class Owners>
PertOwners pert_owners(Owners& o) {
  return {o.pert, o.mesh, o.ops, o.state};
}

}  // namespace dorun
