// SPDX-License-Identifier: GPL-2.0-or-later
// Flow-field vector storage: creation of missing vectors and rotation of time levels.
#include "config/ti_vect.hpp"

#include <algorithm>
#include <utility>

#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

void rotate_levels(TimeLevels& levels) {
  // [G0 G1 G2 G3] -> [G1 G2 G3 G0]: each optional<vector> swap moves only pointers.
  std::rotate(levels.g.begin(), levels.g.begin() + 1, levels.g.end());
}

void check_assoc_and_zero_ptr(std::optional<std::vector<double>>& vec, std::int64_t len) {
  if (vec) return;
  vec.emplace(static_cast<std::size_t>(std::max<std::int64_t>(len, 0)), 0.0);
}

namespace {

void alloc_levels(TimeLevels& levels, std::int64_t len) {
  for (int k = 3; k >= 0; --k) check_assoc_and_zero_ptr(levels.g[k], len);
}

}  // namespace

void alloc_flow_vectors(FlowVectors& fv, const FlowVectorNeeds& n) {
  alloc_levels(fv.u, n.nglobal_u);
  alloc_levels(fv.v, n.nglobal_v);
  check_assoc_and_zero_ptr(fv.p_g, n.nglobal_p);
  if (n.ndimension == 3 || n.wvel_active || n.floq_active) alloc_levels(fv.w, n.nglobal_w);
  if (n.scalar_active) alloc_levels(fv.s, n.nglobal_s);
  if (n.ndimension == 2 && !n.isfourier3d) {
    check_assoc_and_zero_ptr(fv.dudx_el3, n.nelemental);
    check_assoc_and_zero_ptr(fv.dudy_el3, n.nelemental);
    check_assoc_and_zero_ptr(fv.dvdx_el3, n.nelemental);
    check_assoc_and_zero_ptr(fv.dvdy_el3, n.nelemental);
    if (n.wvel_active) {
      check_assoc_and_zero_ptr(fv.dwdx_el3, n.nelemental);
      check_assoc_and_zero_ptr(fv.dwdy_el3, n.nelemental);
    }
  }
}

void alloc_flow_vectors(FlowVectors& flow, const MeshData& m, const RunState& st) {
  FlowVectorNeeds n;
  n.nglobal_u = m.nglobal_u;
  n.nglobal_v = m.nglobal_v;
  n.nglobal_w = m.nglobal_w;
  n.nglobal_p = m.nglobal_p;
  n.nglobal_s = m.nglobal_s;
  n.nelemental = m.nelemental;
  n.ndimension = m.ndimension;
  n.wvel_active = st.wvel_active;
  n.floq_active = st.floq_active;
  n.scalar_active = st.scalar_active;
  n.isfourier3d = st.isfourier3d;
  alloc_flow_vectors(flow, n);
}

}  // namespace dorun
