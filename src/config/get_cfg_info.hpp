// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up: the configuration file "dorun.cfg", the mesh file it names, and the build of
// all mesh data in its fixed order.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/line_reader.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {

/// Reads the configuration and the mesh, builds the mesh data and the flow-field vectors
/// (callers holding the run pass its owners).
/// Names of a missing configuration or mesh file are asked for on console when it is a
/// terminal (run.state.console_is_terminal); otherwise, or at the end of console input
/// while a name is needed, the run stops. Returns false, with nothing read, when `exit` or
/// `quit` is typed for the configuration file's name. Throws Fatal after the message of any
/// input error.
bool get_cfg_info(RunState& state, MeshData& mesh, ConfigData& cfg, FunctionStore& functions,
                  UserVars& usrvars, LineReader& input, FlowVectors& flow, std::istream& console);

/// The statement words of the configuration file that the reader takes (lower case): the
/// mesh file statement, the boundary statement and every `gvar_` keyword.
std::vector<std::string_view> cfg_keywords();

/// Stores the runtime's maximum thread count in cfg.nthreads and prints it.
void set_parallelisation_constants(ConfigData& cfg);

/// One configuration-file name as typed at the console prompt: blank lines are passed
/// over; a quoted name runs to its closing quote (a doubled quote stands for one), any
/// other ends at the first blank, comma or slash; a line opening with a slash or a comma
/// keeps `previous`; at most 80 characters. False at the end of console input. With `cut`,
/// the word typed (up to a blank or a comma) when a slash cut it short, else empty.
bool read_cfg_filename(std::istream& console, std::string& name, std::string* cut = nullptr);

}  // namespace dorun
