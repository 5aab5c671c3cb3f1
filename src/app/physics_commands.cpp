// SPDX-License-Identifier: GPL-2.0-or-later
// Problem-type and physics commands: axisymmetric coordinates, the swirl velocity, a frame
// rotating about the axis, quasi-two-dimensional friction, Boussinesq buoyancy, a rotating
// frame for perturbation fields, a uniform pressure gradient and the scalar diffusivity.
// Each sets run state that the step drivers read; the commands that change what `init`
// builds clear the initialised state.
#include <array>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/io_helpers.hpp"
#include "run/run.hpp"
#include "stability/floquet.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {
namespace {

// The single-precision threshold of the angular-velocity and radial-gradient tests.
constexpr double kSmall = double(1e-11f);

std::string shortf(double x, int digits) {
  return std::string(trim(neat_real_number(x, digits, true)));
}

}  // namespace

void cmd_axi(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (refuse_unread_item(ip, "axi", 1)) return;
  if (run.mesh.ndimension != 2) {
    out << "     Warning: Axisymmetry cannot be invoked for three-dimensional computations.\n";
    return;
  }
  run.state.axisymmetric = !run.state.axisymmetric;
  if (run.state.axisymmetric) {
    out << "     Axisymmetry ON:\n"
        << "       Computations and postprocessing commands use cylindrical (z,r) coordinate "
           "system.\n";
  } else {
    out << "     Axisymmetry OFF:\n"
        << "       Computations and postprocessing commands use Cartesian (x,y) coordinate "
           "system.\n";
  }
  run.state.set_up_changed(run.state.axisymmetric ? "axisymmetry has been switched on"
                                                  : "axisymmetry has been switched off");
}

void cmd_wvel(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (refuse_unread_item(ip, "wvel", 1)) return;
  if (run.state.axirotate_active) {
    out << "     Warning: AXIROTATE is active - WVEL is required and will remain active.\n";
    run.state.wvel_active = true;
    return;
  }
  if (run.mesh.ndimension != 2) {
    out << "     Warning: WVEL can only be invoked for 2D computations.\n";
    return;
  }
  run.state.wvel_active = !run.state.wvel_active;
  out << (run.state.wvel_active ? "     \"w\"-velocity field activated.\n"
                                : "     \"w\"-velocity field de-activated.\n");
  run.state.set_up_changed(run.state.wvel_active ? "the w velocity has been switched on"
                                                 : "the w velocity has been switched off");
}

void cmd_axirotate(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (run.mesh.ndimension != 2) {
    out << "     Error: \"AXIROTATE\" only works for two-dimensional computations. No action "
           "taken.\n";
    mark_failed(out);
    return;
  }
  // An empty item gives no angular velocity: read as 0, it would set up a frame at rest.
  if (ip.input().num_items() <= 1 || trim(ip.input().item_text(2)).empty()) {
    out << "     Error: Insufficient parameters for \"AXIROTATE\" - type \"HELP AXIROTATE\" for "
           "correct usage.\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "axirotate", 2)) return;
  const double omega = ip.input().readf();
  run.state.axirotate_active = true;
  run.state.axirotate_omega = omega;
  out << "     Computations in cylindrical coordinates will now be computed in a rotating "
         "reference frame.\n"
      << "       Angular velocity of rotating frame = " << shortf(run.state.axirotate_omega, 5)
      << '\n';
  if (!run.state.wvel_active) {
    run.state.wvel_active = true;
    run.state.set_up_changed("a frame rotating about the axis has been set up");
    out << "     \"w\"-velocity field activated (no need to now call \"WVEL\").\n";
  }
}

void cmd_quasi2d(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (ip.input().num_items() <= 1) {
    out << "     Warning: No function supplied to QUASI2D command - no friction coefficient "
           "applied.\n";
    return;
  }
  if (refuse_unread_item(ip, "quasi2d", 2)) return;
  if (run.mesh.ndimension == 3 || run.state.isfourier3d || run.state.axisymmetric) {
    out << "     Error: QUASI2D can only be used in a 2D Cartesian computation (it is "
           "meaningless otherwise).\n";
    mark_failed(out);
    return;
  }
  std::string text = ip.input().readl();
  const int handle = prepare_function(run, text, "\" for the quasi-2D friction coefficient.", out);
  if (handle == 0) return;
  // Evaluated at every step from now on: one that cannot be evaluated now is refused
  // (a later time at which it fails stops the run at that step).
  const std::array<double, 7> vals = {run.state.t, 0.0, 0.0, 0.0, 0.0, run.state.rkv, 0.0};
  if (!command_fn_value(run.functions, handle, vals, kQuasi2dFrictionRole, "No change made.",
                        out)) {
    s_destroyfn(run.functions, handle);
    return;
  }
  run.state.quasi2d_fn_str = text;
  run.state.quasi2d_active = true;
  run.state.quasi2d_fn = handle;
  out << "       Note that this function will be evaluated at each time step.\n";
}

void cmd_bouss(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  // A refused call switches buoyancy off; a call whose sign or function cannot be read or
  // evaluated changes nothing.
  if (ip.input().num_items() < 3) {
    run.state.bouss_active = false;
    out << "     Insufficient parameters for \"BOUSS\" command - type \"HELP BOUSS\" for correct "
           "usage.\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "bouss", 3)) return;
  if (!run.state.fields_held || !run.state.scalar_active) {
    run.state.bouss_active = false;
    out << "     Computation not initialized or scalar field not active. Boussinesq "
           "approximation not active.\n";
    return;
  }
  const double sign = ip.input().readf() < 0.0 ? -1.0 : 1.0;
  std::string text = ip.input().readl();
  const int handle =
      prepare_function(run, text, "\" for the Boussinesq buoyancy coefficient.", out);
  if (handle == 0) {
    run.state.bouss_active = false;
    return;
  }
  const std::array<double, 7> vals = {run.state.t, 0.0, 0.0, 0.0, 0.0, run.state.rkv, 0.0};
  const std::optional<double> coeff =
      command_fn_value(run.functions, handle, vals, {"Boussinesq buoyancy coefficient", 0, false},
                       "No change made.", out);
  s_destroyfn(run.functions, handle);
  if (!coeff) return;  // the buoyancy term stays as it was
  run.state.bouss_active = true;
  run.state.bouss_sign = sign;
  run.state.bouss_coeff = *coeff;
  out << "     Boussinesq approximation implemented for density-driven convection:\n"
      << "       Buoyancy coefficient magnitude = " << shortf(run.state.bouss_coeff, 5) << '\n'
      << "       Buoyancy (-ve for hot fluid rising leftward) = " << shortf(run.state.bouss_sign, 5)
      << '\n'
      << "       Scalar diffusion (e.g. thermal diffusivity) coefficient = "
      << shortf(run.cfg.scalar_diff, 5) << '\n';
}

void cmd_rotate(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (ip.input().num_items() < 4) {
    out << "     Error: Insufficient parameters input for ROTATE routine. See HELP ROTATE.\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "rotate", 4)) return;
  // A refused frame leaves the active one (and the frame vectors built for it) as it was.
  const double x0 = ip.input().readf(), y0 = ip.input().readf(), omega = ip.input().readf();
  if (!(std::fabs(omega) > kSmall)) {
    out << "     Error: Angular velocity too small. Rotating reference frame not established.\n";
    mark_failed(out);
    return;
  }
  run.state.rotate_x0 = x0;
  run.state.rotate_y0 = y0;
  run.state.rotate_omega = omega;
  run.state.rotate_active = true;
  out << "     Coordinates of rotating reference frame      = (" << shortf(run.state.rotate_x0, 7)
      << ", " << shortf(run.state.rotate_y0, 7) << ").\n"
      << "     Angular velocity of rotating reference frame = " << shortf(run.state.rotate_omega, 7)
      << " radian per unit time (+ve ACW).\n"
      << "     Note: Rotating reference frame will only affect a 2D Cartesian perturbation "
         "field\n"
      << "           for stability analysis when FREEZE is active.\n";
  // Before `init` the frame takes effect when `init` builds the vectors.
  if (run.state.initialised) calc_rotation_vectors(run.pert, run.mesh, run.state, out);
}

void cmd_pgrad(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (ip.input().num_items() < run.mesh.ndimension + 1) {
    out << "     Error: Insufficient parameters input for PGRAD routine. See \"HELP PGRAD\" for "
           "assistance.\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "pgrad", run.mesh.ndimension + 1)) return;
  const double gx = ip.input().readf(), gy = ip.input().readf();
  const double gz = run.mesh.ndimension == 3 ? ip.input().readf() : run.state.pgrad_z;
  run.state.pgrad_x = gx;
  run.state.pgrad_y = gy;
  run.state.pgrad_z = gz;
  if (run.state.axisymmetric && std::fabs(run.state.pgrad_y) > kSmall) {
    out << "     Warning: Radial pressure gradient component set to zero.\n";
    run.state.pgrad_y = 0.0;
  }
  // Free form: every value with the 17 significant digits that identify a double.
  auto free_form = [](double x) { return std::string(trim(format_g(x, 26, 17))); };
  out << "     Uniform pressure gradient components = " << free_form(run.state.pgrad_x) << ' '
      << free_form(run.state.pgrad_y);
  if (run.mesh.ndimension == 3) out << ' ' << free_form(run.state.pgrad_z);
  out << '\n';
}

void cmd_scalar(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (ip.input().num_items() < 3) {
    out << "     Insufficient parameters for \"SCALAR\" command - type \"HELP SCALAR\" for "
           "correct usage.\n";
    mark_failed(out);
    return;
  }
  if (refuse_unread_item(ip, "scalar", 3)) return;
  const std::string word(trim(ip.input().readl(80)));
  if (word == "diff") {
    const double d = ip.input().readf();
    if (!(std::isfinite(d) && d > 0.0)) {
      // The scalar's Helmholtz operator divides by it: refused here, not at the next init.
      out << "     Error: The scalar diffusion coefficient must be positive and finite, not "
          << shortf(d, 5) << ". No change made.\n";
      mark_failed(out);
      return;
    }
    run.state.operators_stale("the scalar diffusion coefficient has changed");
    out << "     Old scalar diffusion coefficient = " << shortf(run.cfg.scalar_diff, 5) << '\n';
    run.cfg.scalar_diff = d;
    out << "     New scalar diffusion coefficient = " << shortf(run.cfg.scalar_diff, 5) << '\n';
  } else {
    out << "     Option not recognised - for correct usage type \"HELP SCALAR\".\n";
  }
  if (!run.state.scalar_active && (word == "diff" || word == "steps")) {
    out << "     Warning: Scalar field not active - this parameter change will have no "
           "effect.\n"
        << "              To activate a scalar field, define scalar boundaries in "
           "\"DORUN.CFG\".\n";
  }
}

}  // namespace dorun
