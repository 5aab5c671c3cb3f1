// SPDX-License-Identifier: GPL-2.0-or-later
// Lexical readers of the expression compiler: number literals, function and variable
// names, operators, bracketed groups and commas, each cut off the front of the text.
// Also the number-literal recognisers used outside the compiler.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "parser/parser_internal.hpp"

namespace dorun {
namespace expr {

char to_lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

void ErrorText::s_seterror(std::string_view message) {
  if (!ok()) return;
  const auto last = message.find_last_not_of(' ');
  if (last == std::string_view::npos) return;  // a blank message is never recorded
  text.assign(message.substr(0, std::min(last + 1, max_function_text)));
}

namespace {
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_exponent_letter(char c) {
  return c == 'd' || c == 'e' || c == 'D' || c == 'E';
}

// Drops what a reader took; a reader that took the whole text leaves it empty.
void cut_front(std::string_view& func, std::size_t taken) {
  if (taken < func.size()) {
    func.remove_prefix(taken);
  } else {
    func = {};
  }
}
}  // namespace

// The literal scan: a mantissa of digits and points, at most one exponent letter, and a
// sign only directly after it. Returns the characters taken.
int number_literal_length(std::string_view text) {
  bool dflag = false;
  bool exponent = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_digit(c)) {
      if (dflag) {
        exponent = true;
        dflag = false;
      }
    } else if (is_exponent_letter(c)) {
      if (exponent || dflag) break;
      dflag = true;
    } else if (c == '.') {
      if (exponent || dflag) break;
    } else if (c == '+' || c == '-') {
      if (!dflag) break;
      dflag = false;
      exponent = true;
    } else {
      break;
    }
    ++pos;
  }
  return static_cast<int>(pos);
}

// A literal converts only as a whole: 1.5.2, ".", "2e" and "1e+" are refused rather than
// read in part, and a value beyond the range of an 8-byte real is refused too.
bool convert_number_literal(std::string_view literal, double& value) {
  value = 0.0;
  if (literal.empty() || literal.size() > 400) return false;
  std::string s(literal);
  for (char& c : s) {
    if (c == 'd' || c == 'D') c = 'e';
  }
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ptr != s.data() + s.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest representable value; overflow has no value.
    v = std::strtod(s.c_str(), nullptr);
    if (std::isinf(v)) return false;
  } else if (ec != std::errc()) {
    return false;
  }
  value = v;
  return true;
}

void s_readnumber(std::string_view& func, Atom& atom, ErrorText& err) {
  atom.code = code_none;
  atom.value = 0.0;
  const int count = number_literal_length(func);
  double value = 0.0;
  if (!convert_number_literal(func.substr(0, count), value)) {
    // A literal dropped without an error would compile a wrong function.
    err.s_seterror(std::string("Unknown input: ") + std::string(func));
    func = {};
    return;
  }
  atom.code = code_number;
  atom.value = value;
  func.remove_prefix(count);
}

void s_readtext(std::string_view& func, Atom& atom, const VariableTables& vars, ErrorText& err) {
  atom.code = code_none;
  atom.value = 0.0;
  std::size_t funccut = 0;
  for (std::int32_t i = first_function; i <= last_function; ++i) {
    const std::string_view name = expressions[i - first_function];
    // At least one character must follow the "(".
    if (name.size() < func.size() && func.starts_with(name) && funccut < name.size()) {
      atom.code = i;
      funccut = name.size() - 1;  // the "(" stays to start the argument group
    }
  }
  if (atom.code == code_none) {
    for (int i = 0; i < vars.numvariables(); ++i) {
      const std::string& name = vars.variables[i];
      if (!name.empty() && func.starts_with(name) && funccut < name.size()) {
        atom.code = first_variable + 1 + i;
        atom.value = vars.varerrors[i];
        funccut = name.size();
      }
    }
  }
  if (atom.code == code_none) {
    err.s_seterror(std::string("Unknown text: ") + std::string(func));
    func = {};
    return;
  }
  cut_front(func, funccut);
}

void s_readoperator(std::string_view& func, Atom& atom, ErrorText& err) {
  atom.code = code_none;
  atom.precedence = no_precedence;
  std::size_t funccut = 0;
  for (std::int32_t i = first_operator; i <= last_operator; ++i) {
    const std::string_view op = operators[i - first_operator];
    if (func.starts_with(op) && funccut < op.size()) {
      atom.code = i;
      atom.precedence = operatorsorder(i);
      funccut = op.size();
    }
  }
  if (atom.code == code_none) {
    err.s_seterror(std::string("Unknown operator: ") + std::string(func));
    func = {};
    return;
  }
  cut_front(func, funccut);
}

std::string_view s_readbracket(std::string_view& func, ErrorText& err) {
  const std::string_view at_entry = func;
  int count_round = 0;
  int count_square = 0;
  int count_curly = 0;
  const char open = func.empty() ? '(' : func[0];
  int* kind = open == '[' ? &count_square : (open == '{' ? &count_curly : &count_round);
  std::size_t pos = 0;  // 0-based position of the partner, or size when none
  for (; pos < func.size(); ++pos) {
    switch (func[pos]) {
      case '(':
        ++count_round;
        break;
      case ')':
        --count_round;
        break;
      case '[':
        ++count_square;
        break;
      case ']':
        --count_square;
        break;
      case '{':
        ++count_curly;
        break;
      case '}':
        --count_curly;
        break;
      default:
        break;
    }
    if (*kind == 0) break;
  }
  const std::size_t content_length = pos >= 1 ? pos - 1 : 0;
  const std::string_view content =
      func.substr(std::min<std::size_t>(1, func.size()), content_length);
  if (std::abs(count_round) + std::abs(count_square) + std::abs(count_curly) != 0) {
    err.s_seterror(std::string("Unbalanced brackets: ") + std::string(at_entry));
    func = {};
  }
  if (content_length == 0) {
    err.s_seterror(std::string("Empty brackets encountered: ") + std::string(func));
    func = {};
  }
  if (func.size() < pos + 2) {
    func = {};
  } else {
    func.remove_prefix(pos + 1);
  }
  return content;
}

void s_readcomma(std::string_view& func, Atom& atom) {
  atom.code = code_comma;
  atom.precedence = 0;
  if (func.size() < 2) {
    func = {};
  } else {
    func.remove_prefix(1);
  }
}

}  // namespace expr

NumberLiteral readnumber(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  text = last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
  NumberLiteral lit;
  lit.count = expr::number_literal_length(text);
  lit.valid = expr::convert_number_literal(text.substr(0, lit.count), lit.value);
  return lit;
}

bool isnumber(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text.remove_prefix(first);
  const auto end = text.find_first_of(" ,/");
  std::string_view item = text.substr(0, end);
  if (!item.empty() && (item[0] == '+' || item[0] == '-')) item.remove_prefix(1);
  if (item.empty() || !(std::isdigit(static_cast<unsigned char>(item[0])) || item[0] == '.')) {
    return false;
  }
  const int count = expr::number_literal_length(item);
  if (count != static_cast<int>(item.size())) return false;
  double value = 0.0;
  return expr::convert_number_literal(item, value);
}

}  // namespace dorun
