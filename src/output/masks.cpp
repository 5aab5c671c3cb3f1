// SPDX-License-Identifier: GPL-2.0-or-later
// Velocity masks: one mask vector per velocity numbering, evaluated once and applied to
// all four time levels in place.
#include "output/masks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "output/user_expression.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {

namespace {

constexpr int n_std_vars = 7;  // t x y z p rkv sr
constexpr std::size_t z_var = 3, p_var = 4, sr_var = 6;

// The mask at every node of one numbering, through its map to the geometry nodes. False
// with a reason when any node fails to evaluate or gives a non-finite value.
bool mask_vector(RunState& state, const MeshData& mesh, const CachedFunc& func,
                 const std::vector<int>& to_x, const std::vector<double>& z,
                 std::vector<double>& mask, std::string& why) {
  const Geometry& g = mesh.geom;
  std::vector<double> vals(to_x.size() * n_std_vars);
  for (std::size_t n = 0; n < to_x.size(); ++n) {
    const int x = to_x[n];
    double* v = &vals[n * n_std_vars];
    v[0] = state.t;
    v[1] = g.global_x[x];
    v[2] = g.global_y[x];
    v[3] = z[x];
    v[4] = 0.0;
    v[5] = state.rkv;
    v[6] = 0.0;
  }
  mask.assign(to_x.size(), 0.0);
  EvalError err = EvalError::ok;
  s_evaluate_array(func, PointValues{vals.data(), 1, n_std_vars}, mask, err);
  if (err != EvalError::ok) {
    why = std::string("evaluation failed (\"") + eval_error_text(err) + "\")";
    return false;
  }
  for (double m : mask)
    if (!std::isfinite(m)) {
      why = "the mask is not finite at some nodes";
      return false;
    }
  return true;
}

void multiply_levels(TimeLevels& levels, const std::vector<double>& mask) {
  for (auto& level : levels.g) {
    if (!level) continue;
    const std::size_t n = std::min(level->size(), mask.size());
    for (std::size_t i = 0; i < n; ++i) (*level)[i] *= mask[i];
  }
}

// Every stored mode of every level: scaling all modes of a node by one real factor scales
// the field on every plane at that node.
void multiply_mode_levels(ModeLevels& levels, const std::vector<double>& mask) {
  for (ModeArray& level : levels.g) {
    if (!level.present) continue;
    const std::size_t n = std::min(std::size_t(level.n), mask.size());
    for (int k = 0; k < level.m; ++k) {
      Complex* c = level.col(k);
      for (std::size_t i = 0; i < n; ++i) c[i] *= mask[i];
    }
  }
}

// Column k (field k) of every level of one perturbation component; a second-set family
// sized without swirl has no rows and is left alone.
void multiply_pert_levels(PertLevels& levels, int k, const std::vector<double>& mask) {
  for (PertArray& level : levels.g) {
    if (level.rows == 0 || k > level.ncols) continue;
    const std::span<double> c = level.col(k);
    const std::size_t n = std::min(c.size(), mask.size());
    for (std::size_t i = 0; i < n; ++i) c[i] *= mask[i];
  }
}

}  // namespace

bool apply_mask(RunState& state, const MeshData& mesh, const Fields& fields,
                FunctionStore& functions, const UserVars& usrvars, const std::string& function,
                std::ostream& out, int field) {
  FlowVectors& flow = fields.flow;
  SeFourier& sef = fields.sef;
  const MeshData& m = mesh;
  ExpressionStatus status;
  const int handle =
      compile_user_expression(functions, usrvars, function, standard_variable_list, status);
  if (status == ExpressionStatus::too_long) {
    out << "     Error! The mask function grows longer than " << kMaxExpandedText
        << " characters once user variables are substituted: \"MASK\" command ignored.\n";
    mark_failed(out);
    return false;
  }
  out << "     Parsed function \"" << trim(function) << "\" for mask evaluation...\n";
  if (status != ExpressionStatus::ok) {
    out << "     Error! The mask function could not be compiled: \"MASK\" command ignored.\n";
    mark_failed(out);
    return false;
  }
  const CachedFunc* func = functions.find(handle);
  // A mask is a window in space and time: it knows no flow. In an SE/Fourier run it
  // scales all the modes of a node by one factor, so it cannot vary along z either.
  const char* refused = s_uses_variable(*func, p_var)    ? "p"
                        : s_uses_variable(*func, sr_var) ? "sr"
                                                         : nullptr;
  if (refused) {
    out << "     Error! A mask function of the flow variable \"" << refused
        << "\" is not available (a mask depends on t, x, y, z and rkv): \"MASK\" command "
           "ignored.\n";
    s_destroyfn(functions, handle);
    return false;
  }
  if (state.isfourier3d && s_uses_variable(*func, z_var)) {
    out << "     Error! An SE/Fourier mask scales every Fourier mode of a node alike, so it "
           "cannot depend on \"z\": \"MASK\" command ignored.\n";
    s_destroyfn(functions, handle);
    return false;
  }
  std::vector<double> z(m.nglobal_x, 0.0);
  if (m.ndimension == 3 && m.geom.global_z.size() == z.size()) z = m.geom.global_z;

  out << "     Evaluating mask vector..." << std::flush;
  const VarBmaps& vb = m.var_bmaps;
  std::array<std::vector<double>, 3> mask;
  std::string why;
  const bool ok = mask_vector(state, mesh, *func, vb.indx.indx_u_to_x, z, mask[0], why) &&
                  mask_vector(state, mesh, *func, vb.indx.indx_v_to_x, z, mask[1], why) &&
                  mask_vector(state, mesh, *func, vb.indx.indx_w_to_x, z, mask[2], why);
  s_destroyfn(functions, handle);
  if (!ok) {
    out << "failed!\n     Error! Mask " << why << ": \"MASK\" command ignored.\n";
    return false;
  }
  if (field > 0) {
    PertFields& pf = fields.pert;
    multiply_pert_levels(pf.up, field, mask[0]);
    multiply_pert_levels(pf.vp, field, mask[1]);
    multiply_pert_levels(pf.wp_imag, field, mask[2]);
    if (state.wvel_active) {
      multiply_pert_levels(pf.up_imag, field, mask[0]);
      multiply_pert_levels(pf.vp_imag, field, mask[1]);
      multiply_pert_levels(pf.wp, field, mask[2]);
    }
  } else if (state.isfourier3d) {
    multiply_mode_levels(sef.u, mask[0]);
    multiply_mode_levels(sef.v, mask[1]);
    multiply_mode_levels(sef.w, mask[2]);
  } else {
    multiply_levels(flow.u, mask[0]);
    multiply_levels(flow.v, mask[1]);
    if (m.ndimension == 3 || state.wvel_active) multiply_levels(flow.w, mask[2]);
  }
  out << "done!\n";
  return true;
}

}  // namespace dorun
