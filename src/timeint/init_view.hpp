// The owners that the base flow's initial fields and its monitor rows read and write,
// named as the run names them, so that a body written against the owners reads the same
// against the view and each member's type says whether it may change that owner.
// References only, so the owners may be declared and not defined here. A view is built
// per call (run/views.hpp) and never kept beyond it.
#pragma once

#include <iosfwd>

namespace dorun {

struct BoundaryNormals;
struct ConfigData;
struct FlowVectors;
struct FunctionStore;
struct MeshData;
struct PertFields;
struct RunState;
struct WomersleyData;

/// What the initial levels of `init` read and write: the base flow's levels, the inflow
/// profile's cache and the counts of the levels that hold a history (in the run state);
/// the console that an unusable initial or boundary value is reported to.
struct InitView {
  RunState& state;
  const MeshData& mesh;
  const ConfigData& cfg;
  const FunctionStore& functions;
  const BoundaryNormals& normals;
  FlowVectors& flow;
  WomersleyData& womersley;
  std::ostream& console;
};

/// What a monitor row reads: the time, the base flow's newest levels and the perturbation
/// fields.
struct MonitorSource {
  const RunState& state;
  const MeshData& mesh;
  const FlowVectors& flow;
  const PertFields& pert;
};

}  // namespace dorun
