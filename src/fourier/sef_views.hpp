// The owners an SE/Fourier step and the SE/Fourier start read and write, named as the run
// names them: the run parameters (with the step timers beside them, which a read-only step
// still writes), the mesh, the configuration, the compiled functions, the operators, the
// solver set-up, the boundary lists, the mode storage, the Womersley inflow and the
// console that unusable values are reported to. References only, so the owners may be
// declared and not defined here.
#pragma once

#include <iosfwd>

namespace dorun {

struct BcLists;
struct ConfigData;
struct FunctionStore;
struct MeshData;
struct Operators;
struct RunState;
struct SeFourier;
struct SolverPrep;
struct StepTimers;
struct WomersleyData;

/// What the nonlinear term and the mode loop of one step read and write; built per call,
/// never kept beyond it.
struct SefStepView {
  const RunState& state;
  StepTimers& timers;
  const MeshData& mesh;
  const ConfigData& cfg;
  const Operators& ops;
  const SolverPrep& solver;
  const BcLists& bc_lists;
  SeFourier& sef;
};

/// What the starting modes of `init` read and write.
struct SefInitView {
  const RunState& state;
  const MeshData& mesh;
  const ConfigData& cfg;
  const FunctionStore& functions;
  SeFourier& sef;
  WomersleyData& womersley;
  std::ostream& console;
};

}  // namespace dorun
