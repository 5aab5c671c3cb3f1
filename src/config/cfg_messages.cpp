// SPDX-License-Identifier: GPL-2.0-or-later
// Console lines and fatal input errors of the configuration and mesh file reader.
#include "config/cfg_messages.hpp"

#include <iostream>

#include "core/fatal.hpp"

namespace dorun {

void say(const std::string& line) {
  std::cout << line << '\n';
}

void input_error(const std::string& where, const std::string& detail) {
  fatal_report(std::cout, where + ": " + detail);
}

std::string file_line(const std::string& kind, const std::string& name, int line) {
  return "Line " + std::to_string(line) + " of " + kind + " file \"" + std::string(trim(name)) +
         "\"";
}

}  // namespace dorun
