// The owners that start-up reads and fills, named as the run names them: the run
// parameters, the configuration, the mesh, the flow-field vectors, the compiled functions,
// the user variables and the text reader of the configuration and mesh files.
#pragma once

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/line_reader.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {}  // namespace dorun
