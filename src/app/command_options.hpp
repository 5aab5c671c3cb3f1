// SPDX-License-Identifier: GPL-2.0-or-later
// The option scan of commands that take options: an item beginning with "-" is recognised
// by its second character, the rest of the word being ignored ("-vel" is -v); an option
// reads its values from the items after it. Items that are no option of the command are
// skipped, each with one line that names it, so that «order 2» (meant as «order -v 2»)
// does not pass in silence. The options of a command are those of its command-table
// entry: no scan takes a word that the entry does not list, so the entry (which the
// warning and the help texts are checked against) is the whole of what the command reads.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace dorun {

class Interpreter;

/// The option of `command`'s table entry that a typed word selects: the longest listed
/// option that begins it ("-nozero" selects "-no" of `tecp`), or empty when none does.
std::string_view table_option(std::string_view command, std::string_view word);

/// Reads the items after the command word to the end of the line. on_option gets the
/// second character of each item that selects an option of the command's table entry
/// (the item lower-cased, or as typed for a command that compares its letters so), reads
/// that option's values and returns false for an option it does not take in this use.
/// Every item not taken is skipped with the line of report_ignored_item. An option whose
/// value the line does not hold is the input error of require_option_values (the
/// handler's targets are to be locals, applied only after the scan). Returns the number of
/// items skipped.
int read_options(Interpreter& ip, std::string_view command,
                 const std::function<bool(char)>& on_option, bool as_typed = false);

/// The one rule of the field number ("-k") of every command that reads or writes a field:
/// 0 is the base flow and 1 .. nfloq_modes a perturbation field. A number above the last
/// field is lowered to it, with a note; a negative number, and any perturbation field in a
/// run that has none (SE/Fourier and three-dimensional runs among them), are refused with
/// one line that names `command` (its lower-case word). Returns the field to use, or
/// nothing when refused.
std::optional<int> field_option(Interpreter& ip, int k, std::string_view command);

/// For an option scan of its own: after the option at item `option_item` has read its
/// values, reports the input error "No value given for option ..." (the line shown, the
/// caret under the option) when one of them was missing, that is, when the reader's
/// reads_past_end() has grown beyond `reads_before`, its reading before the option.
void require_option_values(Interpreter& ip, int option_item, long long reads_before);

/// Refuses a line of `command` (its lower-case word) that holds more than `used` items,
/// the command word counted: the first item it does not read is named, with
/// `     Error! "X" is not read by "DIFF" (see "help diff"): nothing changed.`, and the
/// command is marked failed. True when refused. help_topic names the help to see when it
/// is not the command's own (the bare words dt, rkv, t and re are described under "set").
bool refuse_unread_item(Interpreter& ip, std::string_view command, int used,
                        std::string_view help_topic = {});

/// The one check of a file name a command takes, from its option `option` ("-f") or, with
/// `option` empty, in its place on the line: a name that begins with "-" is an option word
/// (the name left out, as in `tecp -f -u 'x'`, or an option mistyped, as in `flowrate
/// -zz`), never made a file of that name. Refused with one line that names it,
///   `     Error! "-u" stands where "-f" of "TECP" takes a file name (a name cannot begin
///   with "-"; see "help tecp"): nothing done.`
/// (`     Error! "-zz" is no option of "FLOWRATE", which takes a file name there (see
/// "help flowrate"): nothing written.` for a name in its place), and the command ends
/// failed (CommandFailed) before it changes anything. Returns the name otherwise.
std::string checked_file_name(Interpreter& ip, std::string_view command, std::string_view option,
                              std::string name);

/// The value of the option `-f` of `command` just selected: the next item, through
/// checked_file_name.
std::string file_option_value(Interpreter& ip, std::string_view command);

/// " Please try again." for the refusal of a line typed at a terminal, where the prompt
/// comes back; nothing where the refusal ends the run (a pipe, a file, a macro).
const char* try_again(Interpreter& ip);

/// The line for the item just read, skipped by `command` (its lower-case word), listing
/// the options of its command-table entry:
/// `     Warning: "2" ignored ("ORDER" reads the options -v, -s; see "help order").`
void report_ignored_item(Interpreter& ip, std::string_view command);

}  // namespace dorun
