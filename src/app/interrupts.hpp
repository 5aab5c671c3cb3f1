// SPDX-License-Identifier: GPL-2.0-or-later
// Ctrl-C (SIGINT). A command run from a pipe or a file is asked to end early while it runs
// (InterruptScope): the `step` command at its next step boundary, a stability analysis
// before its next integration, any other command at its end; the run then ends. At a
// terminal the handler stays for the whole session (SessionInterrupts): at any moment an
// interrupt asks the command under way to end as above, and the command loop leaves the
// macro files and loops under way at the next command boundary; at the prompt it drops
// the line typed so far. A second interrupt within a second of one that came while
// something ran ends the program as the signal does by default; so does an interrupt from
// a pipe between commands, where no command runs.
#pragma once

#include <atomic>

namespace dorun {

/// While it lives, an interrupt sets `requested` instead of ending the program.
class InterruptScope {
 public:
  explicit InterruptScope(std::atomic<bool>& requested);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

/// The handler of a terminal session, for its whole life: every interrupt sets
/// `requested` (which the session's reader clears at the prompt), and the terminal's mode
/// of the session's start is put back should one end the program.
class SessionInterrupts {
 public:
  explicit SessionInterrupts(std::atomic<bool>& requested);
  ~SessionInterrupts();
  SessionInterrupts(const SessionInterrupts&) = delete;
  SessionInterrupts& operator=(const SessionInterrupts&) = delete;
};

/// While it lives the console is waited on for a line: an interrupt ends a read of the
/// terminal under way (EINTR) so that the reader can drop the line typed so far, and two
/// interrupts there in quick succession do not end the program.
class ConsoleWait {
 public:
  ConsoleWait();
  ~ConsoleWait();
  ConsoleWait(const ConsoleWait&) = delete;
  ConsoleWait& operator=(const ConsoleWait&) = delete;

 private:
  bool active_ = false;
};

/// Whether an interrupt came since the last call (the console's reader then drops the
/// line typed so far); clears it.
bool take_line_interrupt();

/// While it lives, the first interrupt writes `note` (a literal, with its line ends) to
/// standard output at once: a command that goes on to a boundary of its own says so when
/// it is asked to stop, not only when it gets there.
class InterruptNote {
 public:
  explicit InterruptNote(const char* note);
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;
};

/// While it lives, an interrupt during a read of the console ends that read with an empty
/// line instead of starting the line again: the lines of a loop body typed at a terminal
/// are then dropped at once, not after its `endl`.
class InterruptEndsLine {
 public:
  InterruptEndsLine();
  ~InterruptEndsLine();
  InterruptEndsLine(const InterruptEndsLine&) = delete;
  InterruptEndsLine& operator=(const InterruptEndsLine&) = delete;
};

/// Whether an InterruptEndsLine lives.
bool interrupt_ends_line();

}  // namespace dorun
