// SPDX-License-Identifier: GPL-2.0-or-later
// Text utilities on function texts that need no compilation: blank removal, bracket
// conversion and stripping, and the tests whether a text depends on time or position.
#include <iostream>
#include <string>
#include <vector>

#include "core/io_helpers.hpp"
#include "parser/parser_internal.hpp"

namespace dorun {

namespace {

bool is_open(char c) {
  return c == '(' || c == '[' || c == '{';
}
bool is_close(char c) {
  return c == ')' || c == ']' || c == '}';
}
bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The names of a text that a dependence test examines: those in front of the first
// character that no component can begin with. Every such character is reported.
std::vector<std::string> examined_names(std::string_view text, const char* routine) {
  const std::string s = remove_blanks(text);
  std::vector<std::string> names;
  bool stopped = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c) || c == '.') {
      const NumberLiteral lit = readnumber(std::string_view(s).substr(i));
      i += static_cast<std::size_t>(std::max(lit.count, 1)) - 1;
    } else if (is_lower(c)) {
      std::size_t j = i;
      while (j + 1 < s.size() && (is_lower(s[j + 1]) || is_digit(s[j + 1]) || s[j + 1] == '_')) ++j;
      if (!stopped) names.push_back(s.substr(i, j - i + 1));
      i = j;
    } else if (std::string_view("+-*/^,<>=!()").find(c) != std::string_view::npos) {
      // operators and round brackets name nothing
    } else {
      std::cout << "    ERROR! Failure in \"" << routine << "\" routine!\n"
                << "           Unexpected character \"" << c << "\" in function string.\n";
      stopped = true;
    }
  }
  return names;
}

bool uses_any(std::string_view text, const char* routine,
              std::initializer_list<std::string_view> set) {
  for (const std::string& name : examined_names(text, routine)) {
    for (const std::string_view wanted : set) {
      if (name == wanted) return true;
    }
  }
  return false;
}

}  // namespace

std::string remove_blanks(std::string_view text) {
  std::string out;
  for (const char c : trim_right(text)) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string convert_brackets_to_round(std::string_view text) {
  std::string out(trim_right(text));
  int bracket_level = 0;
  for (char& c : out) {
    if (is_open(c)) {
      c = '(';
      ++bracket_level;
    } else if (is_close(c)) {
      c = ')';
      --bracket_level;
    }
  }
  // Only the final count is tested; the converted text is what the simplifier goes on with.
  if (bracket_level != 0) {
    expr::print_parser_box("Unbalanced brackets in function \"" + std::string(trim_right(text)) +
                           "\".");
  }
  return out;
}

std::string remove_bounding_brackets(std::string_view text) {
  std::string out(trim_right(text));
  while (!out.empty() && is_open(out.front()) && is_close(out.back())) {
    int bracket_level = 0;
    bool closed_early = false;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
      if (is_open(out[i])) ++bracket_level;
      if (is_close(out[i])) {
        --bracket_level;
        if (bracket_level == 0) {
          closed_early = true;
          break;
        }
      }
    }
    if (closed_early) break;
    out = std::string(trim_right(out.substr(1, out.size() - 2)));
  }
  return out;
}

bool isfunctemporal(std::string_view text) {
  return uses_any(text, "isFuncTemporal", {"t", "sr", "rand"});
}

bool isfuncvarying(std::string_view text) {
  return uses_any(text, "isFuncVarying", {"t", "sr", "rand", "p"});
}

bool isfuncspatial(std::string_view text) {
  return uses_any(text, "isFuncSpatial", {"x", "y", "z", "sr", "rand"});
}

}  // namespace dorun
