// SPDX-License-Identifier: GPL-2.0-or-later
// The command interpreter: reads one logical line at a time from a stack of input levels
// (1 = the console, then macro files and stored loop bodies), echoes lines that do not
// come from the console, dispatches on the first word through the command table
// (command_table.hpp) and prompts again, until `exit`, `quit`, `stop` or the end of
// console input.
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_reader.hpp"

namespace dorun {

struct Run;

class Interpreter {
 public:
  /// Input levels the stack holds; opening one more is refused with a message.
  static constexpr int kMaxInputLevels = 50;

  Interpreter(Run& run, std::istream& console, std::ostream& out = std::cout);

  /// The command loop. Returns the exit status (0) after `exit`, `quit`, `stop`, a
  /// handler's request_exit() or the end of console input. Input errors (InputError, an
  /// unknown command word among them) and commands that failed (refused, abandoned or
  /// terminated: CommandFailed) throw, except at a terminal (run.state.console_is_terminal):
  /// there such a command is reported and refused, the macro files and loops it ran in are
  /// left (a line of a macro file that failed is named) and the prompt comes back; so does
  /// the prompt after memory that ran out around a command there, and after an interrupt
  /// (Ctrl-C, at any moment of the session; a script then ends with Interrupted).
  int read_commands();

  /// For a run without a configuration file: says so, and has the configuration and mesh
  /// read (asking on console at a terminal) at the first command other than `help` and
  /// `exit`, `quit` or `stop`, or a fatal stop there when the file is still missing.
  void defer_startup(std::istream& console);

  /// For a console read through a line editor, which draws the prompt itself (so that it
  /// can redraw the line after it): `show` is given the prompt of each command.
  void prompt_through(std::function<void(std::string_view prompt)> show);

  // --- For command handlers.
  Run& run() { return run_; }
  LineReader& input();
  std::ostream& out() { return out_; }
  /// Current input level, 1 (the console) to kMaxInputLevels.
  int input_level() const { return static_cast<int>(levels_.size()); }
  /// The stream of the current level (a loop handler copies its body from it).
  InputSource& current_source() { return levels_.back().src; }
  /// Opens a new level read next, run `passes` times (a loop; 1 for a macro file).
  /// False, with nothing opened, when all levels are in use.
  bool push_level(InputSource src, int passes);
  /// Ends the command loop after the current command (exit, end of a stability driver).
  void request_exit() { exit_requested_ = true; }

 private:
  struct Level {
    InputSource src;
    int loops_remaining = 1;   // passes still to run, the current one included
    bool from_console = true;  // the console's own lines, or a loop body copied from them
  };

  /// Whether the lines of the current level were typed at a terminal.
  bool typed_at_terminal() const;

  void hint_box();
  void end_of_level_stream();
  void echo_line();
  void record_input_files();
  /// Runs the command of the line read; true when it failed at a terminal (from a script a
  /// failure throws).
  bool dispatch();
  void interrupted();
  void macro_line_failed();

  Run& run_;
  std::ostream& out_;
  std::vector<Level> levels_;
  bool exit_requested_ = false;
  std::function<void(std::string_view)> editor_prompt_;
  std::istream* deferred_startup_console_ = nullptr;  // set while start-up is still to run
};

}  // namespace dorun
