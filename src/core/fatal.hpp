// The one way library code ends the run: the message has been printed, then Fatal is
// thrown; main catches it and exits with status 1 so a failure never looks like success.
#pragma once
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorun {

struct Fatal : std::runtime_error {
  explicit Fatal(const std::string& what) : std::runtime_error(what) {}
};

/// The stop after an input error (a bad number, a missing quote, a limit exceeded, an
/// unknown command word, or a file or function a command names that cannot be used),
/// reported before it is thrown: fatal like any other, except that a command typed at a
/// terminal may be typed again.
struct InputError : Fatal {
  explicit InputError(const std::string& what) : Fatal(what) {}
};

/// The report of every fatal stop that has no input line to point at (the line reader's
/// report shows the line instead): an empty line, "     ***** ERROR! <message> *****",
/// "     *****        Dorun terminating. *****" and an empty line on out; then throws
/// Fatal(message). The message is one sentence without a final full stop.
[[noreturn]] void fatal_report(std::ostream& out, std::string_view message);

/// What went wrong when e is an allocation or input/output failure that escaped the code
/// meant to prevent it ("there is not enough memory", "an input/output error occurred
/// (...)"); empty for any other exception, which is a fault of the program.
std::string resource_failure_text(const std::exception& e);

}  // namespace dorun
