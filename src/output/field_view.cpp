// SPDX-License-Identifier: GPL-2.0-or-later
// Selection of the base flow or one perturbation field for the analysis commands.
#include "output/field_view.hpp"

#include <vector>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {
namespace {

// Column k of one level, or an empty span when the array does not have the rows of the
// numbering (a second set made without swirl, a scalar switched on after `pert`).
std::span<const double> column(const PertArray& a, int k, int rows) {
  if (rows <= 0 || a.rows != rows || k > a.ncols) return {};
  return a.col(k);
}

std::span<const double> level(const std::optional<std::vector<double>>& v, int rows) {
  if (!v || rows <= 0 || v->size() != std::size_t(rows)) return {};
  return *v;
}

}  // namespace

int selected_field(const RunState& st, const MeshData& m, const PertFields& pert, int k) {
  const bool held = pert.allocated && m.ndimension == 2 && !st.isfourier3d && k <= pert.nfields();
  return held && k >= 1 && k <= st.nfloq_modes ? k : 0;
}

FieldLevelView newest_field_level(const RunState& state, const MeshData& mesh,
                                  const FieldsRead& fields, int k) {
  const PertFields& pert = fields.pert;
  const MeshData& m = mesh;
  const RunState& st = state;
  FieldLevelView f;
  f.field = selected_field(st, m, pert, k);
  const bool scalar = st.scalar_active && !m.global_number_s.empty();
  if (f.field == 0) {
    const FlowVectors& fv = fields.flow;
    f.u = level(fv.u.g[3], m.nglobal_u);
    f.v = level(fv.v.g[3], m.nglobal_v);
    // w is solved on hexahedral meshes and with swirl; a planar base flow has none.
    if (m.ndimension == 3 || st.wvel_active) f.w = level(fv.w.g[3], m.nglobal_w);
    f.p = level(fv.p_g, m.nglobal_p);
    if (scalar) f.s = level(fv.s.g[3], m.nglobal_s);
    return f;
  }
  const PertFields& pf = pert;
  const int j = f.field;
  f.u = column(pf.up.g[3], j, m.nglobal_u);
  f.v = column(pf.vp.g[3], j, m.nglobal_v);
  f.w = column(pf.wp_imag.g[3], j, m.nglobal_w);
  f.p = column(pf.pp_g, j, m.nglobal_p);
  if (scalar) f.s = column(pf.sp.g[3], j, m.nglobal_s);
  if (st.wvel_active) {
    f.u2 = column(pf.up_imag.g[3], j, m.nglobal_u);
    f.v2 = column(pf.vp_imag.g[3], j, m.nglobal_v);
    f.w2 = column(pf.wp.g[3], j, m.nglobal_w);
  }
  return f;
}

}  // namespace dorun
