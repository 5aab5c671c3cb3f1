// The owners the base flow's share of a time step reads and writes, named as the run names
// them: the run parameters (with the step timers beside them, which a read-only step still
// writes), the mesh, the configuration, the compiled functions, the operators, the solver
// set-up (a solve writes its work storage), the boundary normals and lists, the base flow,
// the time integration's own state (right-hand sides, faults, step work), the Womersley
// inflow and the console that unusable values are reported to. References only, so the
// owners may be declared and not defined here.
#pragma once

#include <iosfwd>

#include "core/owner_views.hpp"
#include "timeint/substep_views.hpp"

namespace dorun {

struct BcLists;
struct BoundaryNormals;
struct ConfigData;
struct FlowVectors;
struct FunctionStore;
struct MeshData;
struct Operators;
struct RunState;
struct SolverPrep;
struct StepTimers;
struct TimeInt;
struct WomersleyData;

/// What the base-flow task, its substeps, the base flow's level update and the scalar step
/// read and write; built per call of the step driver, never kept beyond it.
struct BaseFlowView {
  const RunState& state;
  StepTimers& timers;
  const MeshData& mesh;
  const ConfigData& cfg;
  const FunctionStore& functions;
  const Operators& ops;
  SolverPrep& solver;
  const BoundaryNormals& normals;
  const BcLists& bc_lists;
  FlowVectors& flow;
  TimeInt& ti;
  WomersleyData& womersley;
  std::ostream& console;
};

/// The geometry and operators of the base flow's elliptic substeps.
inline MeshSolve mesh_solve_of(const BaseFlowView& o) {
  return {o.mesh, o.ops, o.solver, o.normals, o.bc_lists};
}

/// The problem the base flow's elliptic substeps read.
inline Problem problem_of(const BaseFlowView& o) {
  return {o.cfg, o.functions};
}

}  // namespace dorun
