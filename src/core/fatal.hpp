// The one way library code ends the run: the message has been printed, then Fatal is
// thrown; main catches it and exits with status 1 so a failure never looks like success.
#pragma once
#include <stdexcept>
#include <string>

namespace dorun {

struct Fatal : std::runtime_error {
  explicit Fatal(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace dorun
