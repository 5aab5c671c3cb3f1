// SPDX-License-Identifier: GPL-2.0-or-later
// Commands of the interpreter itself: exit, help, macro files and loops.
//
// A loop body is copied from the current stream up to its matching `endl` and kept in
// memory as lists of items, so items holding blanks, commas or quotes come back unchanged
// at every pass and no line length limits the body.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_options.hpp"
#include "app/command_table.hpp"
#include "app/help_list.hpp"
#include "app/interpreter.hpp"
#include "app/interrupts.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "run/run.hpp"

namespace dorun {
namespace {

bool is_endl(const std::vector<std::string>& items) {
  return items.size() == 1 && (items[0] == "endl" || items[0] == "ENDL");
}

enum class LoopBody { copied, input_ended, interrupted };

// Copies the lines after `loop` up to the matching `endl` (not stored). Nested loops are
// copied whole (only `loop`/`LOOP` and `endl`/`ENDL` count for nesting). A body typed at a
// terminal ends at a Ctrl-C: the lines typed after it are commands again at once.
LoopBody copy_loop_body(Interpreter& ip, std::vector<std::vector<std::string>>& body) {
  LineReader& in = ip.input();
  const bool typed = ip.input_level() == 1 && ip.run().state.console_is_terminal;
  // The empty line an interrupt ends the read with comes back here, to be seen.
  struct BlankLinesKept {
    // A constructor of its own: clang 14 has no parenthesised aggregate initialisation.
    explicit BlankLinesKept(LineReader& reader) : in(reader) {}
    LineReader& in;
    const bool skipped = in.skip_blank_lines();
    void set(bool skip) {
      InputOptionsArgs o;
      o.skip_blank_lines = skip;
      in.input_options(o);
    }
    ~BlankLinesKept() { set(skipped); }
  };
  std::optional<InterruptEndsLine> ends_line;
  std::optional<BlankLinesKept> blank_lines;
  if (typed) {
    ends_line.emplace();
    blank_lines.emplace(in).set(false);
  }
  int nest = 1;
  while (in.read_line(ip.current_source())) {
    if (typed && ip.run().interrupt.requested.load()) return LoopBody::interrupted;
    if (in.num_items() <= 0) continue;
    std::vector<std::string> items;
    for (int k = 1; k <= in.num_items(); ++k) items.emplace_back(trim(in.reada()));
    if (items[0] == "loop" || items[0] == "LOOP") ++nest;
    if (is_endl(items) && nest == 1) return LoopBody::copied;
    body.push_back(items);
    if (is_endl(items)) --nest;
  }
  return LoopBody::input_ended;
}

// Why a file is no macro file: it holds binary data (a restart file), or its first line
// that holds anything is no command (a mesh or a configuration file). Empty when its first
// line is a command, a comment or a directive, or when it holds no line at all. Read
// before any line runs, so that such a file runs none of its lines.
std::string not_a_command_file(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::string head(4096, '\0');
  f.read(head.data(), std::streamsize(head.size()));
  head.resize(std::size_t(f.gcount()));
  for (const char c : head) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return "holds binary data";
  }
  std::size_t at = 0;
  while (at < head.size()) {
    const std::size_t end = std::min(head.find('\n', at), head.size());
    const std::string_view line = trim(std::string_view(head).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t word_end = line.find_first_of(" \t,'\"(");
    std::string word(line.substr(0, word_end));
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');  // command words are matched so
    if (word.empty() || find_command(word) != nullptr) return {};
    return "begins with \"" + std::string(line.substr(0, std::min<std::size_t>(line.size(), 40))) +
           "\", which is no command";
  }
  return {};
}

}  // namespace

void cmd_exit(Interpreter& ip) {
  ip.request_exit();
}

void cmd_help(Interpreter& ip) {
  if (ip.input().num_items() > 1) {
    help_info(ip.input().readl(80), ip.out());
  } else {
    help_list(ip.out());
  }
}

void cmd_macro(Interpreter& ip) {
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  if (in.num_items() == 1) {
    out << "\n  Error! No macro filename provided. Usage: \"macro macro.ext\"\n";
    mark_failed(out);
    return;
  }
  if (in.num_items() > 2) {
    out << "\n  Error! To read macro commands from file, use \"macro <filename>\".\n";
    mark_failed(out);
    return;
  }
  const std::string name(trim(in.reada()));
  // A macro file that cannot be read is an input error: a script must not go on without
  // its commands (at a terminal the prompt comes back).
  const auto refuse = [&](const char* why) {
    out << "  Error! Macro file \"" << name << "\" " << why << "." << try_again(ip) << "\n"
        << std::flush;
    throw InputError("Macro file \"" + name + "\" " + why);
  };
  std::error_code ec;
  if (!std::filesystem::exists(name, ec)) refuse("not found");
  InputSource src = InputSource::open_file(name);
  if (!src.ok()) refuse("cannot be read (not a regular file, or no permission)");
  // A file that opens but cannot be read is refused here, not at its first line.
  if (src.first_read_fails()) refuse("cannot be read (input/output error)");
  if (const std::string why = not_a_command_file(name); !why.empty()) {
    const std::string text = "is not a command file (it " + why + ")";
    refuse(text.c_str());
  }
  if (!ip.push_level(std::move(src), 1)) {
    out << "  Error! Too many nested macro files and loops (at most "
        << Interpreter::kMaxInputLevels << " input levels): macro file \"" << name
        << "\" not read.\n";
    mark_failed(out);
    return;
  }
  ip.run().input_files.add(name);
}

void cmd_loop(Interpreter& ip) {
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  if (in.num_items() != 2) {
    out << "     Incorrect number of parameters: Correct usage is \"loop <n>\".\n";
    mark_failed(out);
    return;
  }
  const int passes = in.readi();
  std::vector<std::vector<std::string>> body;
  const LoopBody copied = copy_loop_body(ip, body);
  if (copied == LoopBody::interrupted) {
    out << "     Interrupted: the loop typed so far is dropped.\n";
    return;
  }
  if (copied == LoopBody::input_ended) {
    out << "     Error! The input ended before the \"endl\" of a loop: the loop body of "
        << body.size() << " lines is dropped.\n";
    mark_failed(out);
    return;
  }
  // The body is taken from the input all the same, so that it does not run as commands.
  if (passes < 1) {
    out << "     Loop count " << passes << " is below 1: the loop body is not run.\n";
    return;
  }
  if (!ip.push_level(InputSource::from_items(std::move(body)), passes)) {
    out << "     Error! Too many nested macro files and loops (at most "
        << Interpreter::kMaxInputLevels << " input levels): the loop body is dropped.\n";
    mark_failed(out);
  }
}

}  // namespace dorun
