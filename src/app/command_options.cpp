// SPDX-License-Identifier: GPL-2.0-or-later
// The option scan shared by the commands that take options (see command_options.hpp).
#include "app/command_options.hpp"

#include <ostream>
#include <string>

#include "app/command_table.hpp"
#include "app/interpreter.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "run/run.hpp"

namespace dorun {

std::string_view table_option(std::string_view command, std::string_view word) {
  std::string_view best;
  if (const Command* c = find_command(command))
    for (std::string_view o : c->options)
      if (word.starts_with(o) && o.size() > best.size()) best = o;
  return best;
}

int read_options(Interpreter& ip, std::string_view command,
                 const std::function<bool(char)>& on_option, bool as_typed) {
  LineReader& in = ip.input();
  int skipped = 0;
  while (in.item() < in.num_items()) {
    const std::string word = as_typed ? in.reada(80) : in.readl(80);
    const int option_item = in.item();
    const long long reads = in.reads_past_end();
    if (!table_option(command, word).empty() && on_option(word[1])) {
      require_option_values(ip, option_item, reads);
      continue;
    }
    report_ignored_item(ip, command);
    ++skipped;
  }
  return skipped;
}

std::optional<int> field_option(Interpreter& ip, int k, std::string_view command) {
  const int last = ip.run().state.nfloq_modes;
  std::ostream& out = ip.out();
  if (k < 0) {
    out << "     Error! Field " << k << " does not exist: \"" << upcase(command)
        << "\" command ignored.\n";
    mark_failed(out);
    return std::nullopt;
  }
  if (k >= 1 && last < 1) {
    out << "     Error! This run has no perturbation fields, so there is no field " << k
        << " (see \"HELP PERT\"): \"" << upcase(command) << "\" command ignored.\n";
    mark_failed(out);
    return std::nullopt;
  }
  if (k > last) {
    out << "     Note: There is no perturbation field " << k << "; \"" << upcase(command)
        << "\" takes the last one, field " << last << ".\n";
    return last;
  }
  return k;
}

void require_option_values(Interpreter& ip, int option_item, long long reads_before) {
  LineReader& in = ip.input();
  if (in.reads_past_end() == reads_before) return;
  // A value left out would read as 0 or blank and be used as if given.
  in.reread(option_item + 1);  // the report's caret under the option
  in.report("No value given for option \"" + in.item_text(option_item) + "\"", true);
}

const char* try_again(Interpreter& ip) {
  return ip.run().state.command_typed_at_terminal ? " Please try again." : "";
}

void report_ignored_item(Interpreter& ip, std::string_view command) {
  std::string options;
  if (const Command* c = find_command(command)) {
    for (std::string_view o : c->options) options += (options.empty() ? "" : ", ") + std::string(o);
  }
  ip.out() << "     Warning: \"" << ip.input().item_text(ip.input().item()) << "\" ignored (\""
           << upcase(command) << "\" reads "
           << (options.empty() ? "no options" : "the options " + options) << "; see \"help "
           << command << "\").\n";
}

std::string checked_file_name(Interpreter& ip, std::string_view command, std::string_view option,
                              std::string name) {
  const std::string_view given = trim(name);
  if (given.empty() || given.front() != '-') return name;
  std::ostream& out = ip.out();
  if (option.empty())
    out << "     Error! \"" << given << "\" is no option of \"" << upcase(command)
        << "\", which takes a file name there (see \"help " << command << "\"): nothing written.\n";
  else
    out << "     Error! \"" << given << "\" stands where \"" << option << "\" of \""
        << upcase(command) << "\" takes a file name (a name cannot begin with \"-\"; see \"help "
        << command << "\"): nothing done.\n";
  throw CommandFailed(std::string(command));
}

std::string file_option_value(Interpreter& ip, std::string_view command) {
  return checked_file_name(ip, command, "-f", ip.input().reada());
}

bool refuse_unread_item(Interpreter& ip, std::string_view command, int used,
                        std::string_view help_topic) {
  LineReader& in = ip.input();
  if (in.num_items() <= used) return false;
  ip.out() << "     Error! \"" << in.item_text(used + 1) << "\" is not read by \""
           << upcase(command) << "\" (see \"help " << (help_topic.empty() ? command : help_topic)
           << "\"): nothing changed.\n";
  mark_failed(ip.out());
  return true;
}

}  // namespace dorun
