// SPDX-License-Identifier: GPL-2.0-or-later
// Reader state of the second pass over the configuration file, shared by the statement
// handlers, and the steps every configuration function text goes through: read, expand
// the user variables, simplify, compile over "t x y z p rkv sr", echo, keep or evaluate.
#pragma once

#include <string>
#include <vector>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/line_reader.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {

/// Longest function text; a longer expansion is refused rather than cut.
inline constexpr std::size_t kFnTextLen = 10023;
/// Characters a function text may hold: one fewer, so a text is never cut to fit.
inline constexpr std::size_t kFnTextMax = kMaxExpandedText;

/// The variable list of every configuration function text.
inline constexpr const char* kCfgVarList = "t x y z p rkv sr";

struct CfgReader {
  RunState& state;
  ConfigData& cfg;
  MeshData& mesh;
  FlowVectors& flow;
  FunctionStore& functions;
  UserVars& usrvars;
  LineReader& input;
  InputSource& src;
  std::string keywd;                 // first item of the current line, lower-cased
  std::vector<char> isbndrydefined;  // by boundary number 0..nbndry (entry 0 unused)
  // Which run parameters the file set; the others keep their built-in defaults.
  bool dt_given = false, rkv_given = false, n_given = false;

  /// "Line <n> of configuration file "<name>"" for the current line.
  std::string where() const;
};

// Statement handlers; each reads the further items of the current line only.
void gvar_dt(CfgReader& r);
void gvar_rkv(CfgReader& r);
void gvar_n(CfgReader& r);
void gvar_scalar_diff(CfgReader& r);
void gvar_curve(CfgReader& r);
void gvar_kink(CfgReader& r);
void gvar_init_field(CfgReader& r);
void gvar_init_scalar_field(CfgReader& r);
void gvar_lorenz(CfgReader& r);
void gvar_movref(CfgReader& r);
void gvar_usrvar(CfgReader& r);
void btag(CfgReader& r);
/// An item after the first `used` items of the current line, which its statement does not
/// read, would pass in silence (the second of «gvar_n 7 9»): it is ignored with a warning
/// that names it.
void note_unread_items(const CfgReader& r, int used);
/// Names each run parameter the file left at its built-in default, with that value.
void note_defaults(const CfgReader& r);

// Function-text steps.
/// The next item lower-cased, or dflt when the line has fewer than item_no items.
std::string cfg_fn_item(CfgReader& r, int item_no, const char* dflt = "0.0");
/// Substitutes the user variables defined so far (newest first); refuses overlong results.
std::string cfg_expand(CfgReader& r, const std::string& text);
/// Simplifies the text; refuses overlong results.
std::string cfg_simplify(CfgReader& r, const std::string& text);
/// Compiles over kCfgVarList; a text that does not compile stops the run after the
/// parser's framed message, naming the configuration line.
int cfg_compile(CfgReader& r, const std::string& text);
/// "     Parsed function "<text>"<purpose>".
void cfg_echo(const std::string& text, const char* purpose);
/// Reads, expands, simplifies, compiles and echoes one item; returns the handle.
int cfg_function(CfgReader& r, int item_no, const char* purpose);
/// Evaluates a compiled text once (t = T, rkv given, all else 0) and releases it; an
/// evaluation error stops the run naming the configuration line.
double cfg_evaluate_once(CfgReader& r, int handle, double rkv, const char* what);
/// gvar_usrvar: expands the definition with the earlier variables, simplifies and compiles
/// it (a definition that does not compile is kept), adds it to the table and reports it.
void add_user_variable(CfgReader& r, const std::string& name, const std::string& definition);

}  // namespace dorun
