// SPDX-License-Identifier: GPL-2.0-or-later
// A run prepared for the Tecplot field writer without a whole `init`: a channel of unit
// squares (x in [0, nx], y in [0, ny]; the axis at y = 0 in axisymmetric runs) with the
// element mass weights, inverse assembled masses, derivative operators and radius arrays
// that `init` would build, and flow fields set from functions of the node coordinates.
#pragma once

#include <functional>
#include <sstream>

#include "../operators/solver_test_mesh.hpp"
#include "app/interpreter.hpp"
#include "mesh/make_dxis.hpp"
#include "operators/element.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "run/run.hpp"

namespace tectest {

using Fn = std::function<double(double x, double y)>;

struct FieldRunOptions {
  int nx = 2, ny = 2, n = 5;
  bool axisymmetric = false, wvel = false, scalar = false;
};

inline void prepare_field_run(dorun::Run& run, const FieldRunOptions& o) {
  using namespace dorun;
  run.mesh = sptest::channel(o.nx, o.ny, o.n, {11111, 11111, 11111, 11111}, o.scalar);
  make_dxis(run.mesh);
  RunState& st = run.state;
  st.axisymmetric = o.axisymmetric;
  st.wvel_active = o.wvel;
  st.scalar_active = o.scalar;
  const MeshData& m = run.mesh;
  std::ostringstream quiet;
  make_we(run.ops.we, m, m.geom.jacobians, quiet);
  SolverPrep& sp = run.solver;
  make_inv_mass(sp.inv_mg_x, m.global_number, m.nglobal_x, run.ops.we);
  make_inv_mass(sp.inv_mg_u, m.global_number_u, m.nglobal_u, run.ops.we);
  make_inv_mass(sp.inv_mg_v, m.global_number_v, m.nglobal_v, run.ops.we);
  make_inv_mass(sp.inv_mg_w, m.global_number_w, m.nglobal_w, run.ops.we);
  if (o.scalar) make_inv_mass(sp.inv_mg_s, m.global_number_s, m.nglobal_s, run.ops.we);
  make_spatial_derivs(run.ops.derivs, m, spatial_derivs_input_of(m), quiet);
  make_radial_coordinate_matrices(run.ops.radial, m, o.axisymmetric, o.scalar);
  alloc_flow_vectors(run.flow, run.mesh, run.state);
  st.initialised = st.fields_held = true;
}

/// Sets a field vector from f at the coordinates of each of its unknowns.
inline void set_field(const dorun::MeshData& m, const std::vector<int>& gnum,
                      std::vector<double>& g, const Fn& f) {
  for (std::size_t k = 0; k < gnum.size(); ++k)
    g[gnum[k]] = f(m.geom.local_x[k], m.geom.local_y[k]);
}

/// Sets the newest u, v (w, s) and the pressure; empty functions leave a field alone.
inline void set_flow(dorun::Run& run, const Fn& u, const Fn& v, const Fn& w = {}, const Fn& p = {},
                     const Fn& s = {}) {
  const auto& m = run.mesh;
  auto& f = run.flow;
  if (u) set_field(m, m.global_number_u, f.u.g3(), u);
  if (v) set_field(m, m.global_number_v, f.v.g3(), v);
  if (w) set_field(m, m.global_number_w, f.w.g3(), w);
  if (p) set_field(m, m.global_number_p, *f.p_g, p);
  if (s) set_field(m, m.global_number_s, f.s.g3(), s);
}

/// Runs console commands through the interpreter; returns what was printed.
inline std::string session(dorun::Run& run, const std::string& commands) {
  std::istringstream console(commands);
  std::ostringstream out;
  run.input.set_output(out);
  // As typed at a terminal: a refused command is shown and the next one runs (read from a
  // file, the first failed command would end the run).
  run.state.console_is_terminal = true;
  dorun::Interpreter ip(run, console, out);
  ip.read_commands();
  return out.str();
}

}  // namespace tectest
