// The owners that the perturbation fields' own functions touch, named as the run names
// them: the fields they write, and the run scalars, the mesh and the element operators
// (the quadrature weights) they read; the base flow, the boundary normals and the solver
// set-up that their advection and their energy bound read; the base flow and its modes that
// a snapshot for the base flow's reconstruction is taken from.
#pragma once

#include "config/pert_vect.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"

namespace dorun {

struct BoundaryNormals;
struct ConfigData;
struct FlowVectors;
struct SeFourier;
struct SolverPrep;

/// References to the perturbation fields and what their norms and starts read; built per
/// call (pert_owners), never kept beyond it.
struct PertOwners {
  PertFields& pert;
  const MeshData& mesh;
  const Operators& ops;
  const RunState& state;
};

/// What the linearised advection of a perturbation field reads: the run scalars (the
/// advection form, axisymmetry), the mesh, the element operators, the inverse assembled
/// masses and the base flow's element derivatives.
struct PertAdvectView {
  const RunState& state;
  const MeshData& mesh;
  const Operators& ops;
  const SolverPrep& solver;
  const FlowVectors& flow;
};

/// What the energy bound of the perturbations' growth reads: the run scalars, the mesh,
/// the scalar's diffusivity (cfg), the element operators, the boundary normals, the base
/// flow's element derivatives and the fields' rotating frame.
struct EnergyBoundView {
  const RunState& state;
  const MeshData& mesh;
  const ConfigData& cfg;
  const Operators& ops;
  const BoundaryNormals& normals;
  const FlowVectors& flow;
  const PertFields& pert;
};

/// What a snapshot of the base flow for its reconstruction reads: the run scalars, the
/// numberings, the base-flow levels and, in SE/Fourier runs, the mode levels.
struct ReconSource {
  const RunState& state;
  const MeshData& mesh;
  const FlowVectors& flow;
  const SeFourier& sef;
};

/// The views of anything that holds these owners under these names.
template <class Owners>
PertOwners pert_owners(Owners& o) {
  return {o.pert, o.mesh, o.ops, o.state};
}

template <class Owners>
PertAdvectView pert_advect_view(const Owners& o) {
  return {o.state, o.mesh, o.ops, o.solver, o.flow};
}

template <class Owners>
EnergyBoundView energy_bound_view(const Owners& o) {
  return {o.state, o.mesh, o.cfg, o.ops, o.normals, o.flow, o.pert};
}

template <class Owners>
ReconSource recon_source(const Owners& o) {
  return {o.state, o.mesh, o.flow, o.sef};
}

}  // namespace dorun
