// SPDX-License-Identifier: GPL-2.0-or-later
// The `gvar_` statements of the configuration file: run parameters, curved boundaries and
// kinks, initial-field, body-force and moving-frame functions, and user variables.
#include <array>
#include <cmath>
#include <string>

#include "config/cfg_messages.hpp"
#include "config/cfg_reader.hpp"
#include "numerics/gll.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {
namespace {

std::string neat(double x, int n) {
  return std::string(trim(neat_real_number(x, n, true)));
}

// A value evaluated once: compiled, echoed, evaluated with the given rkv, released.
double cfg_value(CfgReader& r, const char* purpose, double rkv, const char* what) {
  const int handle = cfg_function(r, 2, purpose);
  return cfg_evaluate_once(r, handle, rkv, what);
}

void require(CfgReader& r, bool ok, const std::string& detail) {
  if (!ok) input_error(r.where(), detail);
}

void say_time_step(const std::string& value) {
  say("     Time step dt = " + value);
}

void say_rkv(const std::string& value) {
  say("     Reciprocal kinematic viscosity RKV = " + value);
}

// N counts nodes, not the degree: say both, so that «gvar_n 8» is not taken for degree 8.
void say_nodes(int n, const std::string& note) {
  say("     Nodes per element side N = " + std::to_string(n) +
      (n >= 1 ? " (polynomial degree " + std::to_string(n - 1) + ")" : "") + note);
}

}  // namespace

void gvar_dt(CfgReader& r) {
  auto& st = r.state;
  const double dt = cfg_value(r, " for time step.", st.rkv, "the time step");
  require(r, std::isfinite(dt) && dt > 0.0,
          "the time step must be positive and finite, not " + neat(dt, 5));
  st.dt = dt;
  r.dt_given = true;
  say_time_step(neat_or_exact_real_number(st.dt, 5));
}

void gvar_rkv(CfgReader& r) {
  auto& st = r.state;
  const double rkv =
      cfg_value(r, " for reciprocal kinematic viscosity.", 0.0, "the reciprocal viscosity");
  require(r, std::isfinite(rkv) && rkv > 0.0,
          "the reciprocal kinematic viscosity must be positive and finite, not " + neat(rkv, 5));
  st.rkv = rkv;
  r.rkv_given = true;
  say_rkv(neat_or_exact_real_number(st.rkv, 5));
}

void gvar_n(CfgReader& r) {
  const int n = r.input.readi();
  say_nodes(n, "");
  require(r, n >= kMinGllPoints && n <= kMaxGllPoints,
          "the number of nodes per element side must lie between " + std::to_string(kMinGllPoints) +
              " and " + std::to_string(kMaxGllPoints) + ", not " + std::to_string(n));
  r.mesh.nqdpts = n;
  r.n_given = true;
}

void note_defaults(const CfgReader& r) {
  // The built-in step is 0.01 in single precision, so the time reads 0.0099999998 after
  // one step: the line shows the value the run uses.
  if (!r.dt_given)
    say_time_step(neat(r.state.dt, 10) + " (default without gvar_dt: 0.01 in single precision)");
  if (!r.rkv_given) say_rkv(neat(r.state.rkv, 5) + " (default without gvar_rkv)");
  if (!r.n_given) say_nodes(r.mesh.nqdpts, " (default without gvar_n)");
}

void gvar_scalar_diff(CfgReader& r) {
  if (r.input.num_items() < 2) {
    say("     Insufficient parameters for the scalar diffusion coefficient - - "
        "see \"HELP GVAR_SCALAR_DIFF\".");
    return;
  }
  r.state.scalar_active = true;
  r.cfg.scalar_loaded = false;
  const double d = cfg_value(r, " for scalar diffusion coefficient.", r.state.rkv,
                             "the scalar diffusion coefficient");
  // The scalar's Helmholtz operator divides by it.
  require(r, std::isfinite(d) && d > 0.0,
          "the scalar diffusion coefficient must be positive and finite, not " + neat(d, 8));
  r.cfg.scalar_diff = d;
  say("     Scalar diffusion coefficient = " + neat(d, 8));
}

void gvar_curve(CfgReader& r) {
  if (r.input.num_items() < 2) {
    say("");
    say("    ***** WARNING: \"gvar_curve\" requires a boundary ID number. No action taken. *****");
    say("");
    return;
  }
  const int b = r.input.readi();
  const int nbndry = r.mesh.nbndry;
  require(r, b >= 1 && b <= nbndry,
          "boundary " + std::to_string(b) + " to be curved is not a boundary of the mesh (1 to " +
              std::to_string(nbndry) + ")");
  r.cfg.curve.boundary_for_curvature.push_back(b);
  say("     Applying automatic curvature to boundaries with ID " + std::to_string(b));
}

void gvar_kink(CfgReader& r) {
  if (r.input.num_items() < 3) {
    say("");
    say("    WARNING: \"gvar_kink\" requires an element and vertex number. No action taken. "
        "*****");
    say("");
    return;
  }
  const int elem = r.input.readi();
  const int vertex = r.input.readi();
  const int nelem = r.mesh.nelem;
  const int nvert = r.mesh.ndimension == 2 ? 4 : 8;
  require(r, elem >= 1 && elem <= nelem,
          "kink element " + std::to_string(elem) + " is outside 1 to " + std::to_string(nelem));
  require(r, vertex >= 1 && vertex <= nvert,
          "kink vertex " + std::to_string(vertex) + " is outside 1 to " + std::to_string(nvert));
  auto& kinks = r.cfg.curve.kinks;
  kinks.push_back({elem - 1, vertex - 1});
  say("     Kink " + std::to_string(kinks.size()) + " at element " + std::to_string(elem) +
      ", vertex " + std::to_string(vertex) + ".");
}

void gvar_init_field(CfgReader& r) {
  if (r.input.num_items() < 2) {
    say("");
    say("     ***** WARNING: Insufficient parameters for initial velocity field functions. *****");
    say("                    As a minimum, a function for the u-velocity field is required.");
    say("                    Functions for v, w and p may also be given.");
    say("");
    return;
  }
  auto& cfg = r.cfg;
  cfg.init_field_given = true;
  cfg.init_fn_u = cfg_function(r, 2, " for initial u-velocity field.");
  cfg.init_fn_v = cfg_function(r, 3, " for initial v-velocity field.");
  cfg.init_fn_w = cfg_function(r, 4, " for initial w-velocity field.");
  cfg.init_fn_p = cfg_function(r, 5, " for initial p-velocity field.");
}

void gvar_init_scalar_field(CfgReader& r) {
  if (r.input.num_items() < 2) {
    say("");
    say("     ***** WARNING: Insufficient parameters for initial scalar field function. *****");
    say("");
    return;
  }
  r.cfg.init_scalar_field_given = true;
  r.cfg.init_fn_s = cfg_function(r, 2, " for initial scalar field.");
}

namespace {

// A force that reads no variable has one value for the whole run. Steps of some runs
// (three-dimensional, SE/Fourier) never evaluate the Lorenz force, so one that cannot be
// evaluated is refused here rather than passing unremarked there.
void require_usable_constant(CfgReader& r, int handle, const char* what) {
  const CachedFunc* fn = r.functions.find(handle);
  if (fn == nullptr || !s_isconstant(*fn)) return;
  EvalError err = EvalError::ok;
  const double value = s_evaluate_real(*fn, std::array<double, 7>{}, err);
  const std::string named = std::string(what) + " \"" + fn->text + "\"";
  require(r, err == EvalError::ok, named + " cannot be evaluated: " + eval_error_text(err));
  require(r, std::isfinite(value), named + " is " + neat(value, 5) + ", not a finite number");
}

}  // namespace

void gvar_lorenz(CfgReader& r) {
  if (r.input.num_items() < 2) {
    say("");
    say("     ***** WARNING: Insufficient parameters for Lorenz force field. *****");
    say("                    As a minimum, a function for the x-direction");
    say("                    component is required. A function for the");
    say("                    y-component may also be given.");
    say("");
    return;
  }
  r.state.lorenz_active = true;
  r.cfg.lorenz_fn_x = cfg_function(r, 2, " for x-component of Lorenz force.");
  require_usable_constant(r, r.cfg.lorenz_fn_x, "the x-component of the Lorenz force");
  r.cfg.lorenz_fn_y = cfg_function(r, 3, " for y-component of Lorenz force.");
  require_usable_constant(r, r.cfg.lorenz_fn_y, "the y-component of the Lorenz force");
}

void gvar_movref(CfgReader& r) {
  if (r.input.num_items() < 2) {
    say("     Insufficient parameters for moving reference frame functions (functions for at "
        "least u-velocity are required).");
    return;
  }
  r.state.movref_active = true;
  // All three texts are prepared before the first is compiled.
  std::string fn[3];
  for (int k = 0; k < 3; ++k) fn[k] = cfg_fn_item(r, k + 2);
  for (auto& f : fn) f = cfg_expand(r, f);
  for (auto& f : fn) f = cfg_simplify(r, f);
  static constexpr const char* kPurpose[3] = {" for moving reference frame u-velocity.",
                                              " for moving reference frame v-velocity.",
                                              " for moving reference frame w-velocity."};
  int* handle[3] = {&r.cfg.movref_fn_u, &r.cfg.movref_fn_v, &r.cfg.movref_fn_w};
  for (int k = 0; k < 3; ++k) {
    *handle[k] = cfg_compile(r, fn[k]);
    cfg_echo(fn[k], kPurpose[k]);
  }
}

void gvar_usrvar(CfgReader& r) {
  if (r.input.num_items() < 3) {
    say("     Insufficient parameters for creation of a user-defined variable - see "
        "\"HELP GVAR_USRVAR\".");
    return;
  }
  const std::string name(trim(r.input.readl()));
  // An empty name would match everywhere without advancing the substitution scan.
  require(r, !name.empty(), "a user variable needs a name that is not empty");
  require(r, !is_reserved_variable_name(name),
          "\"" + name +
              "\" names a flow variable or a built-in function and cannot be a user variable");
  const std::string def(trim(r.input.readl()));
  add_user_variable(r, name, def);
}

}  // namespace dorun
