// The framed report of a fatal stop.
#include "core/fatal.hpp"

#include <ios>
#include <iostream>
#include <new>
#include <ostream>
#include <stdexcept>

namespace dorun {

void fatal_report(std::ostream& out, std::string_view message) {
  out << "\n     ***** ERROR! " << message << " *****\n"
      << "     *****        Dorun terminating. *****\n\n";
  out.flush();
  std::cout.flush();
  throw Fatal(std::string(message));
}

std::string resource_failure_text(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
      dynamic_cast<const std::length_error*>(&e) != nullptr)
    return "there is not enough memory";
  if (dynamic_cast<const std::ios_base::failure*>(&e) != nullptr)
    return std::string("an input/output error occurred (") + e.what() + ")";
  return {};
}

}  // namespace dorun
