// SPDX-License-Identifier: GPL-2.0-or-later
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

/// The stop after a command that failed (see mark_failed), its message printed: fatal in a
/// batch run like an input error, and a command typed at a terminal may be typed again.
struct CommandFailed : InputError {
  explicit CommandFailed(const std::string& word) : InputError("command \"" + word + "\" failed") {}
};

/// The end of a run read from a pipe or a file whose command was interrupted (Ctrl-C,
/// SIGINT): what the command kept has been said; the program ends with status 130, as a
/// program that the signal ends does.
struct Interrupted : Fatal {
  Interrupted() : Fatal("interrupted") {}
};

/// A value the run cannot go on with (a user function that cannot be evaluated where init
/// or a step needs it), thrown with its message not yet printed: the command that met it
/// decides. A `step` command drops the step that met it (the step driver has put the run
/// back as it was before that step) and fails; any other command ends the run with the
/// framed report of fatal_report, as does the program should one reach it.
struct UnusableValue : Fatal {
  explicit UnusableValue(const std::string& what) : Fatal(what) {}
};

/// A step whose new values are not all finite numbers: the flow diverged. The time-step
/// driver has put back the flow of the step before (the last whose values are finite) and
/// printed the divergence report; the command that stepped fails, so that at a terminal the
/// prompt comes back and a smaller time step can go on from there. t: the time of the step
/// that diverged.
struct Diverged : Fatal {
  explicit Diverged(double t_reached) : Fatal("Divergence detected"), t(t_reached) {}
  double t;
};

/// The report of every fatal stop that has no input line to point at (the line reader's
/// report shows the line instead): an empty line, "     ***** ERROR! <message> *****",
/// "     *****        Dorun terminating. *****" and an empty line on out; then throws
/// Fatal(message). The message is one sentence without a final full stop.
[[noreturn]] void fatal_report(std::ostream& out, std::string_view message);

/// Marks the command now running as failed: it has printed why on out and changed nothing
/// (a refusal) or stopped part way (a terminated routine). The command loop reads the mark
/// once the command returns: a failed command ends a batch run, as an input error does.
/// Code that only has the output stream marks it there; a note that lets the command go on
/// is not a failure and sets no mark.
void mark_failed(std::ostream& out);

/// Whether a command writing to out has been marked failed since the last call; clears the
/// mark.
bool take_failed(std::ostream& out);

/// What went wrong when e is an allocation or input/output failure that escaped the code
/// meant to prevent it ("there is not enough memory", "an input/output error occurred
/// (...)"); empty for any other exception, which is a fault of the program.
std::string resource_failure_text(const std::exception& e);

/// Whether e is such an allocation or input/output failure.
bool is_resource_failure(const std::exception& e);

/// Writes resource_failure_text(e) to out without allocating (memory may be what ran
/// out); false, writing nothing, for an exception that is no such failure.
bool write_resource_failure(std::ostream& out, const std::exception& e);

}  // namespace dorun
