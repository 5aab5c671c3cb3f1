// SPDX-License-Identifier: GPL-2.0-or-later
// The table of command words and their handlers.
//
// To add a command: write `void cmd_<word>(Interpreter& ip)` in the unit that owns it
// (declare it in that unit's header), and give the word its line in command_table.cpp. The handler
// is entered with the command word already taken; it reads its arguments with ip.input().readi() /
// readf() / readl() / reada() (ip.input().num_items() tells how many the line holds), prints to
// ip.out(), and works on ip.run(). A command that cannot run prints why and returns, changing
// nothing. When a `refusal` text is in the table, the dispatcher prints it instead of
// calling the handler while the state the command needs is not there: current operators
// (RunState::initialised) for the commands that step, the fields of an `init`
// (RunState::fields_held) for those that only read or rewrite fields, with operators to
// read them through (RunState::fields_readable) but for `save`. A handler whose
// refusal has further conditions prints the same text itself for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorun {

class Interpreter;
struct RunState;

using CommandHandler = void (*)(Interpreter& ip);

/// What a command with a refusal text needs before it runs. A command that reads the fields
/// (`fields`) reads them with the set-up they were made with, whether it refuses by its
/// text or in its handler.
enum class Needs {
  solver,  ///< operators built for the current settings (stepping, stability drivers)
  fields,  ///< the fields of an `init`, operators current or not (analysis, output)
  flow,    ///< the fields of an `init` alone, whatever the operators (saving)
};

struct Command {
  std::string_view word;  ///< lower case; the typed word is lower-cased before comparing
  CommandHandler handler;
  std::vector<std::string_view> refusal;  ///< lines printed while not initialised
  /// The options the command recognises, each written as far as it is compared: a typed
  /// option is the longest of these that begins it (the rest of the word is not read).
  std::vector<std::string_view> options = {};
  Needs needs = Needs::solver;
};

/// Every command word, aliases included.
const std::vector<Command>& command_table();

/// The table entry for a lower-case word, or nullptr.
const Command* find_command(std::string_view word);

/// The candidates nearest to a lower-case word that is none of them, in their order, at
/// most three: those at the least edit distance (an insertion, a deletion, a change or a
/// swap of two neighbouring letters counting one each) found, when that is at most 1, or 2
/// for a word of five letters or more, and shorter than both words. Empty when none is that
/// close.
std::vector<std::string_view> nearest_words(std::string_view word,
                                            const std::vector<std::string_view>& candidates);

/// nearest_words among the command words, as the prompt offers them.
std::vector<std::string_view> nearest_commands(std::string_view word);

/// The console line that offers the words near ("     Did you mean SET or STEP?"), the
/// same at the prompt and in `help`; empty when there are none.
std::string did_you_mean(const std::vector<std::string_view>& near);

/// For a lower-case word that is no command but names what a command sets or does (`nu`,
/// `cfl`, `restart`, `plot`, ...), the console line that says where that is; empty for
/// any other word.
std::string_view command_pointer(std::string_view word);

/// Whether the run holds what cmd needs (always, for a command without a refusal text).
bool command_ready(const Command& cmd, const RunState& st);

// Commands of the interpreter itself.
void cmd_exit(Interpreter& ip);   // exit, quit, stop
void cmd_help(Interpreter& ip);   // help [topic]
void cmd_macro(Interpreter& ip);  // macro <file>
void cmd_loop(Interpreter& ip);   // loop <n> ... endl

}  // namespace dorun
