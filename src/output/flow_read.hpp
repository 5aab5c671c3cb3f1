// What the writers, samplers and analysis commands may read and change of the run's
// owners, as small views of references: each member is named as the owner's member of the
// run, so a body written against the owners reads the same against the view, and each
// member's type says whether the function may change that owner. A view is built per call
// in the drivers' layer (run/views.hpp), and never kept beyond the call.
#pragma once

namespace dorun {

struct BoundaryNormals;
struct ConfigData;
struct FlowVectors;
struct FunctionStore;
struct InputFiles;
struct MeshData;
struct Operators;
struct PertFields;
struct RunState;
struct SeFourier;
struct SolverPrep;
struct TecOutState;
struct UserVars;

/// The fields of the run and what their derivatives and quadratures are taken with, read
/// only: the base flow, the perturbation fields and the SE/Fourier modes.
struct FlowRead {
  const RunState& state;
  const MeshData& mesh;
  const BoundaryNormals& normals;
  const Operators& ops;
  const SolverPrep& solver;
  const FlowVectors& flow;
  const PertFields& pert;
  const SeFourier& sef;
};

/// The user variables an expression is written with and the store it is compiled into.
struct ExprContext {
  FunctionStore& functions;
  const UserVars& usrvars;
};

/// What a Tecplot writer changes besides reading the fields: the running numbers of
/// numbered files, and the store its expressions are compiled into; it reads the user
/// variables and the files the run reads, which it may not replace.
struct TecWrite {
  TecOutState& tec;
  FunctionStore& functions;
  const UserVars& usrvars;
  const InputFiles& input_files;
};

/// The expression context of a Tecplot writer.
inline ExprContext expr_context(const TecWrite& o) {
  return {o.functions, o.usrvars};
}

}  // namespace dorun
