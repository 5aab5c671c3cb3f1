// SPDX-License-Identifier: GPL-2.0-or-later
// Console lines of the configuration and mesh file reader, and the one form of its own
// fatal input errors: a framed line naming the file and the line, then a stop.
#pragma once

#include <string>

#include "core/io_helpers.hpp"

namespace dorun {

/// Prints one console line.
void say(const std::string& line);

/// Prints an empty line, "     ***** ERROR! <where>: <detail> *****" (where is for
/// example: Line 12 of mesh file "grid.msh"), the terminating line and an empty line,
/// then throws Fatal.
[[noreturn]] void input_error(const std::string& where, const std::string& detail);

/// "Line <n> of <kind> file "<name>"", the location part of input_error messages.
std::string file_line(const std::string& kind, const std::string& name, int line);

}  // namespace dorun
