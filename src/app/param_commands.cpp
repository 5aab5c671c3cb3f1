// SPDX-License-Identifier: GPL-2.0-or-later
// The parameter commands: `set rkv|re|dt|t value` and the bare words `rkv`, `re`, `dt`, `t`
// (an optional "=" between the name and the value).
//
// Beyond printing old and new values, two guards keep a run consistent: a time step or
// viscosity that is not a positive finite number (and a time that is not finite) is
// refused, since every later division by them would poison the fields; and a changed time
// step or viscosity after `init` clears the initialised state with a note, because the
// factorised Helmholtz operators were built from the old values and must not be mixed
// with the new ones. The fields are kept: saving and the analysis commands still work,
// and only stepping waits for the next `init`.
#include <cmath>
#include <ostream>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "run/interp_new_dt.hpp"
#include "run/run.hpp"

namespace dorun {
namespace {

enum class Param { rkv, dt, t };

std::string shortf(double x) {
  return std::string(trim(neat_real_number(x, 10, true)));
}

// A step or viscosity in force is printed with every digit that tells it from another.
std::string exactf(double x) {
  return neat_or_exact_real_number(x, 10);
}

// The optional "=": the item after the name is skipped when it begins with "=".
void skip_equals_sign(LineReader& in) {
  const std::string item = in.reada(80);
  if (item.empty() || item[0] != '=') in.reread(-1);
}

bool acceptable(Param p, double value, std::ostream& out) {
  if (p == Param::t) {
    if (std::isfinite(value)) return true;
    out << "     Error! The time t must be a finite number: value " << shortf(value)
        << " ignored.\n";
    mark_failed(out);
    return false;
  }
  if (std::isfinite(value) && value > 0.0) return true;
  out << "     Error! " << (p == Param::dt ? "The time step dt" : "RKV")
      << " must be a positive finite number: value " << shortf(value) << " ignored.\n";
  mark_failed(out);
  return false;
}

void stale_operators_note(RunState& st, const char* what, std::ostream& out) {
  const bool built = st.initialised;
  st.operators_stale(what);
  if (!built) return;
  out << "     Note: the solver operators were built with the previous dt and RKV - use "
         "\"INIT\" again before stepping.\n";
  reinit_restart_note(st, out);
}

// Reads and applies the value of one parameter; respace re-spaces the stored levels when
// the time step changes (the `set` form).
void assign(Run& run, Param p, bool obsolete_re, bool respace, std::ostream& out) {
  RunState& st = run.state;
  const double value = run.input.readf();
  if (!acceptable(p, value, out)) return;
  switch (p) {
    case Param::rkv: {
      out << "     Old reciprocal kinematic viscosity RKV = " << exactf(st.rkv) << '\n';
      const bool changed = value != st.rkv;
      st.rkv = value;
      out << "     New reciprocal kinematic viscosity RKV = " << exactf(st.rkv) << '\n';
      if (obsolete_re) {
        out << "\n     ***** NOTE: \"set Re\" is obsolete - use \"set RKV\" instead. *****\n\n";
      }
      if (changed) stale_operators_note(st, "the viscosity (RKV) has changed", out);
      break;
    }
    case Param::dt: {
      const double previous = st.dt;
      out << "     Old time step dt = " << exactf(previous) << '\n';
      st.dt = value;
      out << "     New time step dt = " << exactf(st.dt) << '\n';
      const bool changed = std::fabs(st.dt - previous) > double(1e-11f);
      if (changed && respace) {
        out << "     The time step has changed: Now interpolating flow fields at previous time "
               "intervals to new times.\n"
            << "     Note: Ensure that \"set dt\" is called after all \"load\" calls, and before "
               "\"init\".\n";
        interp_fields_to_new_dt(run, previous, st.dt, out);
      }
      if (st.dt != previous) stale_operators_note(st, "the time step has changed", out);
      break;
    }
    case Param::t:
      out << "     Old time t = " << shortf(st.t) << '\n';
      st.t = value;
      out << "     New time t = " << shortf(st.t) << '\n';
      break;
  }
}

// A line that names no value, or holds an item after it, is refused: taken, it would set
// a value the line does not give (a blank as 0, the first of "1,2").
bool value_item_refused(Interpreter& ip, std::string_view command, const char* missing) {
  LineReader& in = ip.input();
  if (in.item() >= in.num_items() || trim(in.item_text(in.item() + 1)).empty()) {
    ip.out() << missing << '\n';
    mark_failed(ip.out());
    return true;
  }
  return refuse_unread_item(ip, command, in.item() + 1, "set");
}

// name and usage as the messages give them: "dt" and «"dt = 0.001" or "dt 0.001"».
void bare_word(Interpreter& ip, Param p, bool obsolete_re, const char* name, const char* usage) {
  LineReader& in = ip.input();
  // "dt" alone asks for the value in force; "dt =" gives it with the value left out.
  const bool query = in.num_items() == 1;
  if (in.num_items() > 1) skip_equals_sign(in);
  if (in.item() >= in.num_items()) {
    const RunState& st = ip.run().state;
    ip.out() << (p == Param::rkv  ? "     Reciprocal kinematic viscosity RKV = " + exactf(st.rkv)
                 : p == Param::dt ? "     Time step dt = " + exactf(st.dt)
                                  : "     Time t = " + shortf(st.t))
             << " (in force).\n";
    if (query) {
      ip.out() << "       To give another: " << usage << ".\n";
      return;
    }
  }
  const std::string word = locase(in.item_text(1));
  const std::string missing = std::string("     No value supplied for \"") + name +
                              "\" parameter. Correct usage is " + usage + ".";
  if (value_item_refused(ip, word, missing.c_str())) return;
  assign(ip.run(), p, obsolete_re, false, ip.out());
}

}  // namespace

void cmd_set(Interpreter& ip) {
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  const char* again = try_again(ip);
  if (in.num_items() == 1) {
    out << "     No variables and values entered after \"set\" command." << again << "\n"
        << "       - Currently accepted variables are: RKV, dt, and t.\n";
    mark_failed(out);
    return;
  }
  const std::string no_value =
      std::string("     No value supplied.") + again +
      "\n"
      "       - Note that if an equals sign was used between the variable and value,\n"
      "         it must be separated by spaces: e.g. \"set RKV = 100\", not \"set RKV=100\".";
  if (in.num_items() == 2) {
    out << no_value << '\n';
    mark_failed(out);
    return;
  }
  const std::string word(trim(in.readl(80)));
  if (word != "re" && word != "rkv" && word != "dt" && word != "t") {
    out << "     Variable \"" << word << "\" not recognised." << again << "\n";
    mark_failed(out);
    return;
  }
  if (in.num_items() >= 4) skip_equals_sign(in);
  if (value_item_refused(ip, "set", no_value.c_str())) return;
  if (word == "re" || word == "rkv") {
    assign(ip.run(), Param::rkv, word == "re", true, out);
  } else if (word == "dt") {
    assign(ip.run(), Param::dt, false, true, out);
  } else {
    assign(ip.run(), Param::t, false, true, out);
  }
}

constexpr const char* kRkvUsage = "\"RKV = 100\" or \"RKV 100\"";

void cmd_re(Interpreter& ip) {
  bare_word(ip, Param::rkv, true, "RKV", kRkvUsage);
}

void cmd_rkv(Interpreter& ip) {
  bare_word(ip, Param::rkv, false, "RKV", kRkvUsage);
}

void cmd_dt(Interpreter& ip) {
  bare_word(ip, Param::dt, false, "dt", "\"dt = 0.001\" or \"dt 0.001\"");
}

void cmd_t(Interpreter& ip) {
  bare_word(ip, Param::t, false, "t", "\"t = 5.4\" or \"t 5.4\"");
}

}  // namespace dorun
