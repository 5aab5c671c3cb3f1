// The framed report of a fatal stop.
#include "core/fatal.hpp"

#include <iostream>
#include <ostream>

namespace dorun {

void fatal_report(std::ostream& out, std::string_view message) {
  out << "\n     ***** ERROR! " << message << " *****\n"
      << "     *****        Dorun terminating. *****\n\n";
  out.flush();
  std::cout.flush();
  throw Fatal(std::string(message));
}

}  // namespace dorun
