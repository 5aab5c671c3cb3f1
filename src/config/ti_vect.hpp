// SPDX-License-Identifier: GPL-2.0-or-later
// Storage of the base-flow fields: four time levels of each velocity component and of the
// scalar, the pressure, and the element-local x/y derivatives of the newest 2D velocity.
//
// A vector is either absent or present (possibly of length 0); alloc_flow_vectors creates
// the missing ones the run needs and never touches one that exists, so it can be called at
// start-up and again at `init` without losing values. Time levels age by rotating the four
// storage blocks (rotate_levels), never by copying values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace dorun {

struct MeshData;
struct RunState;

/// The four time levels of one field; g[3] is _G3 (newest), g[0] is _G0 (oldest).
struct TimeLevels {
  std::array<std::optional<std::vector<double>>, 4> g;

  bool exists() const { return g[3].has_value(); }
  std::vector<double>& g3() { return *g[3]; }
  std::vector<double>& g2() { return *g[2]; }
  std::vector<double>& g1() { return *g[1]; }
  std::vector<double>& g0() { return *g[0]; }
};

/// Ages the levels by one step: the newest block becomes the next older level and the
/// oldest block is reused (values unchanged) as the new _G3. No values are copied.
void rotate_levels(TimeLevels& levels);

struct FlowVectors {
  TimeLevels u, v, w, s;
  std::optional<std::vector<double>> p_g;  // the single pressure level
  // Element-local derivatives of the newest 2D velocity (nelemental values each).
  std::optional<std::vector<double>> dudx_el3, dudy_el3, dvdx_el3, dvdy_el3, dwdx_el3, dwdy_el3;
};

/// What decides which vectors exist and their lengths.
struct FlowVectorNeeds {
  std::int64_t nglobal_u = 0, nglobal_v = 0, nglobal_w = 0, nglobal_p = 0, nglobal_s = 0;
  std::int64_t nelemental = 0;
  int ndimension = 2;
  bool wvel_active = false;
  bool floq_active = false;
  bool scalar_active = false;
  bool isfourier3d = false;
};

/// Creates, zero-filled, every vector the run needs that does not exist yet (a length
/// below 0 counts as 0); existing vectors keep their storage, length and values.
void alloc_flow_vectors(FlowVectors& fv, const FlowVectorNeeds& needs);

/// The same for a run: lengths from the per-field numbering of run.mesh, conditions from
/// the mode flags of run.state as they stand (start-up, and again at `init`).
void alloc_flow_vectors(FlowVectors& flow, const MeshData& mesh, const RunState& state);

/// Creates vec with len zeros (len < 0 counts as 0) unless it exists already.
void check_assoc_and_zero_ptr(std::optional<std::vector<double>>& vec, std::int64_t len);

}  // namespace dorun
