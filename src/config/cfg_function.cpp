// SPDX-License-Identifier: GPL-2.0-or-later
// The steps every function text of the configuration file goes through: read lower-cased,
// expand the user variables defined on the lines above, simplify, compile over
// "t x y z p rkv sr", echo, and keep the handle or evaluate once.
//
// Texts are never cut: an expansion or simplification longer than the function-text
// limit, a text that does not compile and a value that cannot be evaluated all stop the
// run with a message naming the configuration line, since any of them would otherwise
// give a function that silently differs from what was written.
#include <array>
#include <string>

#include "config/cfg_messages.hpp"
#include "config/cfg_reader.hpp"
#include "parser/math_parser.hpp"
#include "parser/simplify_function.hpp"
#include "parser/user_vars.hpp"

namespace dorun {
namespace {

void check_length(CfgReader& r, const std::string& text, const char* step) {
  if (text.size() > kFnTextMax)
    input_error(r.where(), "a function text grows longer than the " + std::to_string(kFnTextMax) +
                               " characters allowed " + step);
}

}  // namespace

std::string CfgReader::where() const {
  return file_line("configuration", cfg.cfg_filename, src.line_count());
}

void note_unread_items(const CfgReader& r, int used) {
  if (r.input.num_items() <= used) return;
  say("");
  say("     ***** WARNING: \"" + r.input.item_text(used + 1) + "\" ignored - \"" + r.keywd +
      "\" reads " +
      (used == 2 ? std::string("one item") : "at most " + std::to_string(used - 1) + " items") +
      " after its name here. *****");
  say("");
}

std::string cfg_fn_item(CfgReader& r, int item_no, const char* dflt) {
  if (r.input.num_items() < item_no) return dflt;
  return r.input.readl();
}

std::string cfg_expand(CfgReader& r, const std::string& text) {
  std::string out(trim(expand_user_variables(r.usrvars, trim(text), kFnTextMax)));
  check_length(r, out, "after user variables are substituted");
  return out;
}

std::string cfg_simplify(CfgReader& r, const std::string& text) {
  std::string out(trim(simplify_function(text)));
  check_length(r, out, "when simplified");
  return out;
}

int cfg_compile(CfgReader& r, const std::string& text) {
  std::string status;
  const int handle = s_createfn(r.functions, trim(text), standard_variable_list, &status);
  if (status != "OK" || handle < 1)
    input_error(r.where(), "the function \"" + std::string(trim(text)) +
                               "\" cannot be compiled: " + std::string(trim(status)));
  return handle;
}

void cfg_echo(const std::string& text, const char* purpose) {
  say("     Parsed function \"" + std::string(trim(text)) + "\"" + purpose);
}

int cfg_function(CfgReader& r, int item_no, const char* purpose) {
  const std::string text = cfg_simplify(r, cfg_expand(r, cfg_fn_item(r, item_no)));
  const int handle = cfg_compile(r, text);
  cfg_echo(text, purpose);
  return handle;
}

double cfg_evaluate_once(CfgReader& r, int handle, double rkv, const char* what) {
  const std::array<double, 7> vals = {r.state.t, 0.0, 0.0, 0.0, 0.0, rkv, 0.0};
  EvalError err = EvalError::ok;
  const double value = s_evaluatefn_real(r.functions, handle, vals, err);
  s_destroyfn(r.functions, handle);
  if (err != EvalError::ok)
    input_error(r.where(), std::string(what) + " cannot be evaluated: " + eval_error_text(err));
  return value;
}

void add_user_variable(CfgReader& r, const std::string& name, const std::string& definition) {
  // The definition is expanded with the variables defined before it only; an overlong
  // expansion is refused here, before the table takes it.
  cfg_simplify(r, cfg_expand(r, definition));
  // A definition that does not compile over the standard list alone is kept all the same
  // (the parser prints its framed message): a later text with a wider variable list may
  // use it.
  define_user_variable(r.usrvars, r.functions, name, definition);
  say("     User-specified variable \"" + name + " = " + r.usrvars.usrvar_fn.back() +
      "\" created.");
}

}  // namespace dorun
