// SPDX-License-Identifier: GPL-2.0-or-later
// What the configuration file sets beyond the run parameters: the mesh file name, the
// boundary-condition functions, the initial-field, body-force and moving-frame functions,
// the boundaries to curve and the kinks, the scalar diffusion coefficient and the thread
// count. Filled once at start-up by get_cfg_info and read-only afterwards.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "mesh/bndry_id.hpp"
#include "mesh/curved_bndry.hpp"

namespace dorun {

/// Function texts and compiled handles of one boundary, per field (index BcField:
/// p, u, v, w, s). A text is empty and its handle 0 (no function) until a `btag` line
/// with a Dirichlet or Neumann condition for that field sets it.
struct BndryFns {
  std::array<std::string, 5> fn;
  std::array<int, 5> num{};
};

struct ConfigData {
  std::string cfg_filename = "dorun.cfg";
  std::string mesh_filename;

  // Boundary functions by boundary number (1-based, as in the mesh file). Held sparsely
  // so storage follows the boundaries configured, not the largest boundary number.
  std::map<int, BndryFns> bndry_fns;

  // Initial fields, body force and moving frame (handles; 0 = none compiled).
  bool init_field_given = false;
  int init_fn_u = 0, init_fn_v = 0, init_fn_w = 0, init_fn_p = 0;
  bool init_scalar_field_given = false;
  int init_fn_s = 0;
  int lorenz_fn_x = 0, lorenz_fn_y = 0;                   // active flag: RunState::lorenz_active
  int movref_fn_u = 0, movref_fn_v = 0, movref_fn_w = 0;  // flag: RunState::movref_active

  double scalar_diff = 1.0;
  bool scalar_loaded = false;  // scalar levels came from a restart file

  // Boundaries to curve (gvar_curve, file order, duplicates kept) and kink vertices
  // (gvar_kink, 0-based element and vertex), handed to the node geometry.
  CurveConfig curve;

  int nthreads = 1;

  /// Text of field f on boundary b; empty when none was given.
  const std::string& usr_def_fn(BcField f, int bndry_num) const;
  /// Handle of field f on boundary b; 0 (no function, evaluates to 0) when none was given.
  int usr_def_num(BcField f, int bndry_num) const;
};

}  // namespace dorun
