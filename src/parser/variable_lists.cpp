// SPDX-License-Identifier: GPL-2.0-or-later
// Variable lists: a blank-separated text of names, each optionally followed by an error
// value in square brackets (x[0.01]), turned into the variable tables of one compilation.
#include <string>

#include "core/io_helpers.hpp"
#include "parser/parser_internal.hpp"

namespace dorun::expr {

namespace {
// Splits a list into its blank-separated entries.
std::vector<std::string_view> list_entries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t pos = 0;
  while (true) {
    pos = list.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos) break;
    const std::size_t end = list.find(' ', pos);
    entries.push_back(list.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return entries;
}

}  // namespace

int f_numbervars(std::string_view list) {
  return static_cast<int>(list_entries(list).size());
}

double s_readvarerror(std::string_view bracket_text, ErrorText& err) {
  const std::string text(trim_right(bracket_text));
  if (text.empty() || text.front() != '[' || text.back() != ']' || text.size() < 2) {
    err.s_seterror("Not a correct error: " + text);
    return 0.0;
  }
  const std::string_view inner = std::string_view(text).substr(1, text.size() - 2);
  const int count = number_literal_length(inner);
  double value = 0.0;
  if (!convert_number_literal(inner.substr(0, count), value)) {
    err.s_seterror("Not a number: " + std::string(trim_right(inner)));
    return 0.0;
  }
  const std::string rest(trim_right(inner.substr(count)));
  if (!rest.empty()) err.s_seterror("Not correct error format: " + rest);
  return value;
}

void s_allocatevariables(std::string_view list, VariableTables& vars, ErrorText& err) {
  const auto entries = list_entries(list);
  vars.variables.assign(entries.size(), std::string());
  vars.varerrors.assign(entries.size(), 0.0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string entry(entries[i]);
    for (char& c : entry) c = to_lower_ascii(c);
    const auto bracketpos = entry.find('[');
    if (bracketpos == std::string::npos) {
      vars.variables[i] = entry.substr(0, max_function_text);
    } else {
      vars.variables[i] = entry.substr(0, std::min(bracketpos, max_function_text));
      vars.varerrors[i] = s_readvarerror(std::string_view(entry).substr(bracketpos), err);
    }
  }
}

}  // namespace dorun::expr
