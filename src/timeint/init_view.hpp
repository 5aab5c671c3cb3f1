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

}  // namespace dorun
