// SPDX-License-Identifier: GPL-2.0-or-later
// An initialised run on an nx x ny channel of unit squares (walls all round) whose base
// flow a test then sets directly, for the extremum, mask and sampling tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "../operators/solver_test_mesh.hpp"
#include "app/interpreter.hpp"
#include "mesh/make_dxis.hpp"
#include "run/run.hpp"

namespace probetest {

using Field = std::function<double(double x, double y)>;

/// Runs console commands through the interpreter; returns what it printed.
inline std::string session(dorun::Run& run, const std::string& commands) {
  std::istringstream console(commands);
  std::ostringstream out;
  run.input.set_output(out);
  run.input.input_options({.skip_blank_lines = true});
  // As typed at a terminal: a refused command is shown and the next one runs (read from a
  // file, the first failed command would end the run).
  run.state.console_is_terminal = true;
  dorun::Interpreter ip(run, console, out);
  ip.read_commands();
  return out.str();
}

/// Sets up and initialises the run (n nodes per element side); with scalar the mesh also
/// numbers a scalar field (which init leaves inactive).
inline void make_initialised_run(dorun::Run& run, int nx, int ny, int n, bool scalar = false) {
  run.mesh = sptest::channel(nx, ny, n, {11112, 11112, 11112, 11112}, scalar);
  dorun::make_dxis(run.mesh);
  const int zero = dorun::s_createfn(run.functions, "0.0", dorun::standard_variable_list);
  for (int b = 1; b <= 4; ++b) run.cfg.bndry_fns[b].num = {zero, zero, zero, zero, zero};
  run.cfg.init_field_given = true;
  run.cfg.init_fn_u = run.cfg.init_fn_v = run.cfg.init_fn_w = run.cfg.init_fn_p = zero;
  dorun::alloc_flow_vectors(run.flow, run.mesh, run.state);
  session(run, "init\n");
}

/// One initialised run per mesh shape for a whole test program (init dominates the cost
/// of these tests); tests set the flow they need.
inline dorun::Run& initialised_run(int nx, int ny, int n) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<dorun::Run>> runs;
  auto& r = runs[{nx, ny, n}];
  if (!r) {
    r = std::make_unique<dorun::Run>();
    make_initialised_run(*r, nx, ny, n);
  }
  return *r;
}

/// A planar flow with a known principal strain rate.
struct StrainFlow {
  const char* name;
  Field u, v;
  double rate;
};

/// Fills a field (one value per global unknown of its numbering) from f at the nodes.
inline void set_field(const dorun::Run& run, std::vector<double>& field,
                      const std::vector<int>& global_number, const Field& f) {
  const auto& g = run.mesh.geom;
  for (std::size_t i = 0; i < global_number.size(); ++i)
    field[global_number[i]] = f(g.local_x[i], g.local_y[i]);
}

/// Sets the newest base-flow level of u, v and the pressure.
inline void set_flow(dorun::Run& run, const Field& u, const Field& v, const Field& p) {
  set_field(run, run.flow.u.g3(), run.mesh.global_number_u, u);
  set_field(run, run.flow.v.g3(), run.mesh.global_number_v, v);
  set_field(run, *run.flow.p_g, run.mesh.global_number_p, p);
}

}  // namespace probetest
