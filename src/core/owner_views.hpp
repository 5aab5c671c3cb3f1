// SPDX-License-Identifier: GPL-2.0-or-later
// The run's owners in the few groups the layers take them by: the geometry and operators
// a field is differentiated, integrated and solved with, the fields themselves, and the
// problem's definition (the configuration and the functions compiled from it). The run
// scalars (RunState) are passed as the one owner they are, and so are the time
// integration's own owners (its state, the step timers, the Womersley inflow). A group
// comes read only and, where a caller changes it, writable, the writable one converting to
// the read-only one; the geometry's writable twin, MeshSolve, is what a solve takes, since a
// solve on the solver set-up's factorisations writes their work storage. A function that
// reads a single owner of a group takes that owner instead. Built per call in the drivers'
// layer (run/views.hpp), never kept beyond it; a step's call state (BaseStepCall,
// SefStepCall) holds the groups its stages reach for the call. References only, so the
// owners are declared and not defined here.
#pragma once

namespace dorun {

struct BcLists;
struct BoundaryNormals;
struct ConfigData;
struct FlowVectors;
struct FunctionStore;
struct MeshData;
struct Operators;
struct PertFields;
struct SeFourier;
struct SolverPrep;

/// The geometry and operators, read only: the mesh, the element operators, the solver
/// set-up (inverse masses, condensation products, factorised boundary systems), the
/// boundary normals and surface weights, and the boundary node lists.
struct MeshOps {
  const MeshData& mesh;
  const Operators& ops;
  const SolverPrep& solver;
  const BoundaryNormals& normals;
  const BcLists& bc_lists;
};

/// The geometry and operators as a solve takes them: the solver set-up writable, since a
/// solve on its factorisations writes their work storage; the rest read only.
struct MeshSolve {
  const MeshData& mesh;
  const Operators& ops;
  SolverPrep& solver;
  const BoundaryNormals& normals;
  const BcLists& bc_lists;

  operator MeshOps() const { return {mesh, ops, solver, normals, bc_lists}; }
};

/// The fields, read only: the base flow's levels (with its pressure and element
/// derivatives), the perturbation fields and the SE/Fourier modes.
struct FieldsRead {
  const FlowVectors& flow;
  const PertFields& pert;
  const SeFourier& sef;
};

/// The fields, writable.
struct Fields {
  FlowVectors& flow;
  PertFields& pert;
  SeFourier& sef;

  operator FieldsRead() const { return {flow, pert, sef}; }
};

/// The problem's definition, read only: the configuration (boundary conditions, physics
/// switches, curved sides) and the functions compiled from it.
struct Problem {
  const ConfigData& cfg;
  const FunctionStore& functions;
};

}  // namespace dorun
