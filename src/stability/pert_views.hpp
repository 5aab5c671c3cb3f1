// The owners that a perturbation field's step touches, as a view of references named as the
// run names them (PertStepView). Each member's type says whether the function may change
// that owner.
#pragma once

#include "config/pert_vect.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "timeint/substep_views.hpp"

namespace dorun {

struct PertFields;
struct Operators;
struct MeshData;
struct RunState;
struct BcLists;
struct BoundaryNormals;
struct ConfigData;
struct FunctionStore;
struct FlowVectors;
struct SeFourier;
struct SolverPrep;

/// What one step of a perturbation field reads and writes: what the elliptic substeps read
/// (the solver set-up held writable, as a solve writes its work storage), the fields it
/// advances, and the step timers it adds to (kept in the run scalars, which it only reads).
struct PertStepView {
  const RunState& state;
  const MeshData& mesh;
  const ConfigData& cfg;
  const FunctionStore& functions;
  const Operators& ops;
  SolverPrep& solver;
  const BoundaryNormals& normals;
  const BcLists& bc_lists;
  const FlowVectors& flow;
  StepTimers& timers;
  PertFields& pert;
};

/// The geometry and operators of a perturbation field's elliptic substeps.
inline MeshSolve mesh_solve_of(const PertStepView& o) {
  return {o.mesh, o.ops, o.solver, o.normals, o.bc_lists};
}

/// The geometry and operators a perturbation field's advection reads.
inline MeshOps mesh_ops_of(const PertStepView& o) {
  return {o.mesh, o.ops, o.solver, o.normals, o.bc_lists};
}

/// The problem a perturbation field's elliptic substeps read.
inline Problem problem_of(const PertStepView& o) {
  return {o.cfg, o.functions};
}

}  // namespace dorun
