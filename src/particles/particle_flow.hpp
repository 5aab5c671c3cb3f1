// What particle tracking reads of the flow: the run scalars, the mesh, the element operators
// (the SE/Fourier wavenumbers), the base-flow time levels and the SE/Fourier modes. The
// particles themselves are passed beside it, as the one thing a tracking step writes.
#pragma once

#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"

namespace dorun {

/// Read-only references to the flow's owners, named as the run names them. Built per call
/// (particle_flow), never kept.
struct ParticleFlow {
  const RunState& state;
  const MeshData& mesh;
  const Operators& ops;
  const FlowVectors& flow;
  const SeFourier& sef;
};

}  // namespace dorun
