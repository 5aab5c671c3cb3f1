// SPDX-License-Identifier: GPL-2.0-or-later
// Time-integration switch commands (advection form and on/off, diffusion, pressure,
// high-order pressure condition, orders, iterations within a step, frozen base flow,
// scalar advection filter, debug output) and the function preparation that commands share.
#include <array>
#include <ostream>
#include <sstream>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "parser/simplify_function.hpp"
#include "parser/user_vars.hpp"
#include "run/run.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {
namespace {

std::string shortf(double x, int digits) {
  return std::string(trim(neat_real_number(x, digits, true)));
}

void toggle(bool& flag, const char* on_line, const char* off_line, std::ostream& out) {
  flag = !flag;
  out << (flag ? on_line : off_line) << '\n';
}

// The advection term of an SE/Fourier run is formed on the planes in one form only.
void note_sef_advection_form(std::ostream& out) {
  out << "     Note: SE/Fourier runs always use the convective form of the acceleration terms: "
         "the form\n       selected here does not apply to this run.\n";
}

int clamp_order(int k) {
  return k < 1 ? 1 : (k > 3 ? 3 : k);
}

}  // namespace

int prepare_function(Run& run, std::string& text, const std::string& closing, std::ostream& out) {
  std::string expanded(trim(expand_user_variables(run.usrvars, trim(text), kMaxExpandedText)));
  if (expanded.size() <= kMaxExpandedText)
    expanded = std::string(trim(simplify_function(expanded)));
  if (expanded.size() > kMaxExpandedText) {
    out << "     Error: The function text grows longer than the " << kMaxExpandedText
        << " characters allowed once user variables are substituted. No change made.\n";
    mark_failed(out);
    return 0;
  }
  text = expanded;
  std::string status;
  const int handle = s_createfn(run.functions, text, standard_variable_list, &status);
  if (trim(status) != "OK") {
    // Refused here: accepted, it would stop the run at its first evaluation.
    if (handle > 0) s_destroyfn(run.functions, handle);
    out << "     Error: The function \"" << text << "\" cannot be compiled (" << trim(status)
        << "). No change made.\n"
        << std::flush;
    throw InputError("Function \"" + text + "\" cannot be compiled");
  }
  out << "     Parsed function \"" << text << closing << '\n';
  return handle;
}

void cmd_advect(Interpreter& ip) {
  RunState& st = ip.run().state;
  std::ostream& out = ip.out();
  if (refuse_unread_item(ip, "advect", 2)) return;
  if (ip.input().num_items() <= 1) {
    st.advection_form = 3;
    if (st.isfourier3d) note_sef_advection_form(out);
    return;
  }
  const std::string word(trim(ip.input().readl(255)));
  const std::string two = word.substr(0, 2);
  // A word that names no form is refused rather than taken for the default form.
  if (two != "co" && two != "ro" && two != "on" && two != "of" && two != "sk") {
    out << "     Error! \"" << ip.input().item_text(2)
        << "\" is no form of \"ADVECT\" (convective, rotational, skew, on or off): nothing "
           "changed.\n";
    mark_failed(out);
    return;
  }
  if (two == "co") {
    st.advection_form = 1;
    out << "     Using the CONVECTIVE form of the acceleration terms (non-conservative).\n";
  } else if (two == "ro") {
    st.advection_form = 2;
    out << "     Using the ROTATIONAL form of the acceleration terms (conservative).\n";
  } else if (two == "on") {
    if (st.advection_on) {
      out << "     Advection term alread switched on. No change made...\n";
    } else {
      out << "     Switching advection term back on...\n";
      st.advection_on = true;
    }
  } else if (two == "of") {
    if (st.advection_on) {
      out << "     Switching advection term off...\n";
      st.advection_on = false;
    } else {
      out << "     Advection term alread switched off. No change made...\n";
    }
  } else {
    st.advection_form = 3;
    out << "     Defaulting to the SKEW-SYMMETRIC form of the acceleration terms "
           "(conservative).\n";
  }
  if (st.isfourier3d && two != "on" && two != "of") note_sef_advection_form(out);
}

void cmd_diff(Interpreter& ip) {
  if (refuse_unread_item(ip, "diff", 1)) return;
  toggle(ip.run().state.diffusion_on, "     Diffusion substep switched ON.",
         "     Diffusion substep switched OFF.", ip.out());
}

void cmd_pres(Interpreter& ip) {
  if (refuse_unread_item(ip, "pres", 1)) return;
  toggle(ip.run().state.pressure_on, "     Pressure substep switched ON.",
         "     Pressure substep switched OFF.", ip.out());
}

void cmd_debug(Interpreter& ip) {
  if (refuse_unread_item(ip, "debug", 1)) return;
  toggle(ip.run().state.debug_on,
         "     Debugging mode ON: Additional output may be produced during execution.",
         "     Debugging mode OFF: Standard output only will be generated during execution.",
         ip.out());
}

void cmd_freeze(Interpreter& ip) {
  if (refuse_unread_item(ip, "freeze", 1)) return;
  toggle(ip.run().state.freeze_active,
         "     Base flow now frozen - only perturbation fields / simulated particles will "
         "evolve.",
         "     Base flow unfrozen - time integration on base flow will resume.", ip.out());
}

void cmd_pbc(Interpreter& ip) {
  if (refuse_unread_item(ip, "pbc", 1)) return;
  RunState& st = ip.run().state;
  st.high_order_pbc = !st.high_order_pbc;
  if (st.high_order_pbc) {
    ip.out() << "     High-order pressure boundary condition ON:\n"
             << "       Computations should be 3rd-order accurate in time.\n";
  } else {
    ip.out() << "     High-order pressure boundary condition OFF.\n\n"
             << "       ***** Warning: Computations may reduce to 1st-order accuracy in time. "
                "*****\n\n";
  }
}

void cmd_order(Interpreter& ip) {
  RunState& st = ip.run().state;
  std::ostream& out = ip.out();
  if (st.initialised) {
    out << "     Error! Order cannot be changed after initialization: \"ORDER\" command "
           "ignored.\n";
    mark_failed(out);
    return;
  }
  // The whole line is read before the orders change (and what is said of them is said).
  int order = 3, order_s = 3;
  std::ostringstream said;
  read_options(ip, "order", [&](char c) {
    if (c == 'v') {
      order = clamp_order(ip.input().readi());
      said << "     The velocity field will be computed to order " << order << ".\n";
      return true;
    }
    if (c == 's') {
      order_s = clamp_order(ip.input().readi());
      said << "     The scalar field will be computed to order " << order_s << ".\n";
      return true;
    }
    return false;
  });
  st.ti_order = order;
  st.ti_order_m1 = order - 1;
  st.ti_order_s = order_s;
  out << said.str();
}

void cmd_iterate(Interpreter& ip) {
  RunState& st = ip.run().state;
  std::ostream& out = ip.out();
  // The whole line is read before the settings change (and what is said of them is said).
  double tol = st.iterate_tol;
  int most = st.iterate_max;
  std::ostringstream said;
  read_options(ip, "iterate", [&](char c) {
    if (c == 't') {
      tol = ip.input().readf();
      if (tol < 0.0) {
        said << "     A negative convergence threshold has been entered. Specify a positive or "
                "zero value to avoid permanent iteration to <max_its>.\n";
      }
      said << "     The convergence threshold has been changed to " << shortf(tol, 5) << '\n';
      return true;
    }
    if (c == 'n') {
      const int n = ip.input().readi();
      if (n < 1) {
        said << "     An invalid (i.e. < 1) number of iterations specified - there must be at "
                "least 1 cycle throught the time integration\n"
             << "     per time step: The maximum number of iterations is therefore being "
                "adjusted to 1.\n";
        most = 1;
      } else {
        most = n;
        said << "     The maximum number of iterations is being changed to " << n << '\n';
      }
      return true;
    }
    return false;
  });
  st.iterate_tol = tol;
  st.iterate_max = most;
  out << said.str();
  out << "     Iteration of time step calculations activated:\n"
      << "       The maximum number of iterations per time step = " << st.iterate_max << '\n'
      << "       The convergence threshold = " << shortf(st.iterate_tol, 5) << '\n';
}

void cmd_filt_s_adv(Interpreter& ip) {
  Run& run = ip.run();
  // The three-dimensional step has no scalar advection filter: taken, it would be ignored.
  if (run.mesh.ndimension == 3) {
    ip.out() << "     Error! The scalar advection filter acts in two-dimensional runs only: "
                "nothing changed.\n";
    mark_failed(ip.out());
    return;
  }
  std::string text = "1.0";
  read_options(ip, "filt_s_adv", [&](char c) {
    if (c != 'u') return false;
    text = ip.input().reada();
    return true;
  });
  const int handle =
      prepare_function(run, text, "\" for the scalar advection filter kernel.", ip.out());
  if (handle == 0) return;
  // Evaluated at every node of a planar run at every step: a kernel that cannot be
  // evaluated there now is refused here (one that fails at a later time stops that step).
  if (run.mesh.ndimension == 2) {
    const Geometry& g = run.mesh.geom;
    for (std::size_t j = 0; j < g.global_x.size(); ++j) {
      const std::array<double, 7> vals = {
          run.state.t, g.global_x[j], g.global_y[j], 0.0, 0.0, run.state.rkv, 0.0};
      if (!command_fn_value(run.functions, handle, vals, {"scalar filter"}, "No change made.",
                            ip.out())) {
        s_destroyfn(run.functions, handle);
        return;
      }
    }
  }
  run.state.scalar_adv_filter = true;
  run.state.scalar_filter_fn = handle;
  ip.out() << "       Note that this function will be evaluated at each time step.\n";
}

}  // namespace dorun
