// SPDX-License-Identifier: GPL-2.0-or-later
// Expression simplification. The text is cut into components (numbers, names, operators,
// brackets; function names with their argument brackets marked), rewritten by sweeps of
// six folding rules until a sweep changes nothing, and rebuilt.
//
// Folds are computed with the evaluator's own operator and function routines, so a folded
// constant has the value evaluation would give. A fold the evaluator would report as an
// error, or that gives no finite number, is not made: the text keeps it, and evaluation
// reports it. Negative folded numbers are written in brackets wherever a bare minus sign
// would be refused or would bind differently.
#include "parser/simplify_function.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/io_helpers.hpp"
#include "parser/expression_functions.hpp"
#include "parser/math_parser.hpp"
#include "parser/parser_internal.hpp"

namespace dorun {

namespace {

using namespace expr;

enum ComponentType : int {
  number = 1,
  name = 2,
  op = 3,
  open_bracket = 4,
  close_bracket = 5,
  function_name = 10,
  function_open = 11,
  function_close = 12,
};

struct Component {
  int start = 0;  // first character in the working text (0-based)
  int end = 0;    // last character, inclusive
  int type = 0;
  double value = 0.0;
};

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

class Simplifier {
 public:
  explicit Simplifier(std::string text) : fs_(std::move(text)) {}

  // Cuts the working text into components; false after an unexpected character or a
  // literal that is no number.
  bool tokenise();
  void identify_functions();
  // Whether two operands stand side by side ("2x", "(a)(b)", "2e3.5"): such a text is
  // refused by the compiler, and folding could join its parts into a valid number.
  bool has_adjacent_operands() const {
    for (int i = 0; i + 1 < n(); ++i) {
      if (ends_operand(i) && begins_operand(i + 1)) return true;
    }
    return false;
  }
  void sweep_until_stable();
  std::string rebuild() const;

 private:
  std::string fs_;
  std::vector<Component> c_;

  int n() const { return static_cast<int>(c_.size()); }
  bool is_op(int i, char ch) const {
    return i >= 0 && i < n() && c_[i].type == op && fs_[c_[i].start] == ch;
  }
  bool is_type(int i, int type) const { return i >= 0 && i < n() && c_[i].type == type; }
  // Whether component i is the "^" of a power, or the second "*" of "**".
  bool ends_power(int i) const { return is_op(i, '^') || (is_op(i, '*') && is_op(i - 1, '*')); }
  // Whether component i is the "^" of a power, or the first "*" of "**".
  bool begins_power(int i) const { return is_op(i, '^') || (is_op(i, '*') && is_op(i + 1, '*')); }
  // Whether component i can end an operand, or begin one.
  bool ends_operand(int i) const {
    return is_type(i, number) || is_type(i, name) || is_type(i, close_bracket) ||
           is_type(i, function_close);
  }
  bool begins_operand(int i) const {
    return is_type(i, number) || is_type(i, name) || is_type(i, open_bracket) ||
           is_type(i, function_name);
  }
  void erase(int from, int count) { c_.erase(c_.begin() + from, c_.begin() + from + count); }

  int power_rule();
  int quotient_rule();
  int product_rule();
  int function_rule();
  int bracket_rule();
  int sum_rule();
  bool fold_function(const std::string& fname, double x, double& value) const;
  std::string number_text_at(int i) const;
};

bool Simplifier::tokenise() {
  bool ok = true;
  const int len = static_cast<int>(fs_.size());
  for (int p = 0; p < len; ++p) {
    const char ch = fs_[p];
    Component comp;
    comp.start = p;
    comp.end = p;
    if (is_digit(ch) || ch == '.') {
      const NumberLiteral lit = readnumber(std::string_view(fs_).substr(p));
      if (!lit.valid) ok = false;  // the compiler reports it
      comp.type = number;
      comp.value = lit.value;
      comp.end = p + std::max(lit.count, 1) - 1;
    } else if (is_lower(ch)) {
      int q = p;
      while (q + 1 < len && (is_lower(fs_[q + 1]) || is_digit(fs_[q + 1]) || fs_[q + 1] == '_'))
        ++q;
      comp.type = name;
      comp.end = q;
    } else if (std::string_view("+-*/^,<>=!").find(ch) != std::string_view::npos) {
      comp.type = op;
    } else if (ch == '(') {
      comp.type = open_bracket;
    } else if (ch == ')') {
      comp.type = close_bracket;
    } else {
      std::cout << "    ERROR! Failure in \"simplify_function\" routine!\n"
                << "           Unexpected character \"" << ch << "\" in function string.\n";
      ok = false;
      continue;
    }
    c_.push_back(comp);
    p = comp.end;
  }
  return ok;
}

void Simplifier::identify_functions() {
  for (int i = 0; i + 1 < n(); ++i) {
    if (c_[i].type != name || c_[i + 1].type != open_bracket) continue;
    c_[i].type = function_name;
    c_[i + 1].type = function_open;
    int level = 0;
    int q = c_[i + 1].start + 1;
    for (; q < static_cast<int>(fs_.size()); ++q) {
      if (fs_[q] == '(') ++level;
      if (fs_[q] == ')') {
        if (level < 1) break;
        --level;
      }
    }
    for (Component& comp : c_) {
      if (comp.end == q && comp.type == close_bracket) comp.type = function_close;
    }
  }
}

// number ^ number, unless the base is itself the right operand of a power.
int Simplifier::power_rule() {
  int changes = 0;
  for (int i = 1; i + 1 < n(); ++i) {
    if (!(is_type(i - 1, number) && is_op(i, '^') && is_type(i + 1, number))) continue;
    if (ends_power(i - 2)) continue;
    EvalError e = EvalError::ok;
    const double v = power(c_[i - 1].value, c_[i + 1].value, e);
    if (e != EvalError::ok || !std::isfinite(v)) continue;
    c_[i - 1].value = v;
    erase(i, 2);
    ++changes;
    --i;
  }
  return changes;
}

// "/ number" becomes "* reciprocal"; a zero divisor is left for the evaluator to report.
int Simplifier::quotient_rule() {
  int changes = 0;
  for (int i = 0; i + 1 < n(); ++i) {
    if (!(is_op(i, '/') && is_type(i + 1, number))) continue;
    const double d = c_[i + 1].value;
    if (d == 0.0 || !std::isfinite(1.0 / d)) continue;
    c_[i + 1].value = 1.0 / d;
    fs_[c_[i].start] = '*';
    ++changes;
  }
  return changes;
}

// number * number, unless a neighbouring power or a division binds either number first.
int Simplifier::product_rule() {
  int changes = 0;
  for (int i = 1; i + 1 < n(); ++i) {
    if (!(is_type(i - 1, number) && is_op(i, '*') && is_type(i + 1, number))) continue;
    if (ends_power(i - 2) || is_op(i - 2, '/') || begins_power(i + 2)) continue;
    const double v = c_[i - 1].value * c_[i + 1].value;
    if (!std::isfinite(v)) continue;
    c_[i - 1].value = v;
    erase(i, 2);
    ++changes;
    --i;
  }
  return changes;
}

bool Simplifier::fold_function(const std::string& fname, double x, double& value) const {
  EvalError e = EvalError::ok;
  if (fname == "sqrt")
    value = apply_function1<fn_sqrt>(x, e);
  else if (fname == "exp")
    value = apply_function1<fn_exp>(x, e);
  else if (fname == "log")
    value = apply_function1<fn_log>(x, e);
  else if (fname == "log10")
    value = apply_function1<fn_log10>(x, e);
  else if (fname == "sin")
    value = apply_function1<fn_sin>(x, e);
  else if (fname == "cos")
    value = apply_function1<fn_cos>(x, e);
  else if (fname == "tan")
    value = apply_function1<fn_tan>(x, e);
  else if (fname == "asin")
    value = apply_function1<fn_asin>(x, e);
  else if (fname == "acos")
    value = apply_function1<fn_acos>(x, e);
  else if (fname == "atan")
    value = apply_function1<fn_atan>(x, e);
  else if (fname == "sinh")
    value = apply_function1<fn_sinh>(x, e);
  else if (fname == "cosh")
    value = apply_function1<fn_cosh>(x, e);
  else if (fname == "tanh")
    value = apply_function1<fn_tanh>(x, e);
  else if (fname == "csch")
    value = apply_function1<fn_csch>(x, e);
  else if (fname == "sech")
    value = apply_function1<fn_sech>(x, e);
  else if (fname == "coth")
    value = apply_function1<fn_coth>(x, e);
  else
    return false;
  return e == EvalError::ok && std::isfinite(value);
}

// name ( number ) for one of sixteen elementary functions.
int Simplifier::function_rule() {
  int changes = 0;
  for (int k = 0; k + 3 < n(); ++k) {
    if (!(c_[k].type == function_name && c_[k + 1].type == function_open &&
          c_[k + 2].type == number && c_[k + 3].type == function_close)) {
      continue;
    }
    const std::string fname = fs_.substr(c_[k].start, c_[k].end - c_[k].start + 1);
    double v = 0.0;
    if (!fold_function(fname, c_[k + 2].value, v)) continue;
    c_[k].type = number;
    c_[k].value = v;
    erase(k + 1, 3);
    ++changes;
  }
  return changes;
}

// ( number ) and ( name ), unless dropping the brackets would join two operands.
int Simplifier::bracket_rule() {
  int changes = 0;
  for (int i = 1; i + 1 < n(); ++i) {
    if (!(is_type(i - 1, open_bracket) && is_type(i + 1, close_bracket) &&
          (is_type(i, number) || is_type(i, name)))) {
      continue;
    }
    if (ends_operand(i - 2) || begins_operand(i + 2)) continue;
    c_[i - 1] = c_[i];
    erase(i, 2);
    ++changes;
    --i;
  }
  return changes;
}

// number +- number where no neighbour binds either number more tightly; signs in front of
// folded numbers are kept non-negative by flipping the operator before them.
int Simplifier::sum_rule() {
  int changes = 0;
  for (int i = 1; i + 1 < n(); ++i) {
    if (!(is_type(i - 1, number) && (is_op(i, '+') || is_op(i, '-')) && is_type(i + 1, number))) {
      continue;
    }
    const bool left_minus = is_op(i - 2, '-');
    const bool left_safe = i == 1 || is_type(i - 2, open_bracket) ||
                           is_type(i - 2, function_open) || is_op(i - 2, '+') || left_minus;
    const bool right_safe = i + 2 == n() || is_type(i + 2, close_bracket) ||
                            is_type(i + 2, function_close) || is_op(i + 2, '+') ||
                            is_op(i + 2, '-');
    if (!left_safe || !right_safe) continue;
    double a = c_[i - 1].value;
    if (left_minus) a = 0.0 - a;
    double v = is_op(i, '+') ? a + c_[i + 1].value : a - c_[i + 1].value;
    if (!std::isfinite(v)) continue;
    char sign = left_minus ? '+' : (i >= 2 ? fs_[c_[i - 2].start] : ' ');
    if (i >= 2 && (sign == '+' || sign == '-') && v < 0.0) {
      sign = sign == '+' ? '-' : '+';
      v = 0.0 - v;
    }
    if (i >= 2 && c_[i - 2].type == op) fs_[c_[i - 2].start] = sign;
    c_[i - 1].value = v;
    erase(i, 2);
    ++changes;
    --i;
  }
  return changes;
}

void Simplifier::sweep_until_stable() {
  while (true) {
    int changes = power_rule();
    changes += quotient_rule();
    changes += product_rule();
    changes += function_rule();
    changes += bracket_rule();
    changes += sum_rule();
    if (changes == 0) break;
  }
}

// A negative number is written bare only where the compiler takes its minus as a sign
// binding as it should: at the start, after an opening bracket, a comma or a comparison,
// and not before a power.
std::string Simplifier::number_text_at(int i) const {
  const double v = c_[i].value;
  std::string text = simplifier_number_text(v);
  if (!(v < 0.0)) return text;
  const bool sign_allowed = i == 0 || is_type(i - 1, open_bracket) ||
                            is_type(i - 1, function_open) || is_op(i - 1, ',') ||
                            is_op(i - 1, '<') || is_op(i - 1, '>') || is_op(i - 1, '=');
  if (sign_allowed && !begins_power(i + 1)) return text;
  return "(" + text + ")";
}

std::string Simplifier::rebuild() const {
  std::string out;
  for (int i = 0; i < n(); ++i) {
    const Component& comp = c_[i];
    if (comp.type == number) {
      out += number_text_at(i);
    } else {
      out.append(fs_, comp.start, comp.end - comp.start + 1);
    }
  }
  return out;
}

// Whether round brackets pair up properly: never more closing than opening ones.
bool brackets_nest(std::string_view text) {
  int level = 0;
  for (const char ch : text) {
    if (ch == '(') ++level;
    if (ch == ')' && --level < 0) return false;
  }
  return level == 0;
}

}  // namespace

std::string simplifier_number_text(double value) {
  std::string text = neat_real_number(value, 16, true);
  // Sixteen digits do not always give the same 8-byte real back; then write the shortest
  // text that reads back whole as the same value.
  const std::string_view magnitude = std::string_view(text).substr(text[0] == '-' ? 1 : 0);
  const NumberLiteral back = readnumber(magnitude);
  const double read = text[0] == '-' ? 0.0 - back.value : back.value;
  if (!back.valid || back.count != static_cast<int>(magnitude.size()) || read != value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    text = buf;
    for (int digits = 15; digits <= 17; ++digits) {
      std::snprintf(buf, sizeof buf, "%.*g", digits, value);
      if (std::strtod(buf, nullptr) == value) {
        text = buf;
        break;
      }
    }
  }
  return text;
}

std::string simplify_function(std::string_view function_text) {
  // Names are read without regard to case, as the compiler reads them ("RKV" is rkv).
  std::string cleaned = convert_brackets_to_round(remove_blanks(function_text));
  for (char& c : cleaned) c = to_lower_ascii(c);
  // Unbalanced brackets would make the function brackets ambiguous: clean only.
  if (!brackets_nest(cleaned)) return cleaned;
  Simplifier s(cleaned);
  if (!s.tokenise()) return cleaned;
  s.identify_functions();
  if (s.has_adjacent_operands()) return cleaned;
  s.sweep_until_stable();
  std::string out = s.rebuild();
  // A rebuilt text that no longer fits would be cut into a different function.
  if (out.size() > max_function_text) return cleaned;
  return out;
}

}  // namespace dorun
