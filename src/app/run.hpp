// One run of the program: every owner's state, held by the interpreter and passed by
// reference. Two Runs in one process never share anything.
#pragma once

#include "app/run_state.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

struct Run {
  RunState state;
  MeshData mesh;
};

}  // namespace dorun
