// SPDX-License-Identifier: GPL-2.0-or-later
// Precedence parser: compiles a cleaned function text into postfix code by recursive
// precedence climbing (one level per bracket and per operator of rising precedence).
// Operators of equal precedence apply from the left, powers included; a sign at the start
// of a text or bracket, after a comma or after a comparison is compiled against a zero.
#include <string>

#include "parser/parser_internal.hpp"

namespace dorun::expr {

namespace {

// Bracket and operator nesting beyond this fails cleanly instead of exhausting the stack.
constexpr int max_nesting = 600;

bool is_operand(std::int32_t code) {
  return code == code_number || code == code_bracket || is_function(code) || is_variable(code);
}

void s_funcpush(Compilation& comp, std::int32_t code, double value) {
  auto& commands = comp.func.commands;
  auto& numbers = comp.func.numbers;
  ++comp.fill;
  if (comp.fill >= static_cast<int>(numbers.size())) {
    commands.resize(comp.fill + 5, code_end);
    numbers.resize(comp.fill + 5, 0.0);
  }
  commands[comp.fill - 1] = code;
  numbers[comp.fill - 1] = value;
}

void s_getnextatom(std::string_view& func, Atom& atom, Compilation& comp) {
  atom = Atom{};
  if (func.empty()) {
    atom.code = code_end;
    return;
  }
  const char c = func[0];
  if ((c >= '0' && c <= '9') || c == '.') {
    s_readnumber(func, atom, comp.err);
  } else if (std::string_view("+-/*^>!<=").find(c) != std::string_view::npos) {
    s_readoperator(func, atom, comp.err);
  } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    s_readtext(func, atom, comp.vars, comp.err);
  } else if (c == '(' || c == '[' || c == '{') {
    atom.code = code_bracket;
  } else if (c == ',') {
    s_readcomma(func, atom);
  } else {
    comp.err.s_seterror(std::string("Unknown input: ") + std::string(func));
    func = {};
    atom.code = code_end;
  }
}

void s_peeknextatom(std::string_view func, Atom& atom, Compilation& comp) {
  s_getnextatom(func, atom, comp);
}

// Two operands in a row ("2x", "x2(") would leave a surplus value; the first-operand rows
// name what was found where an operator belongs.
void check_operand_pair(std::int32_t first, std::int32_t second, std::string_view text,
                        ErrorText& err) {
  if (!is_operand(second)) return;
  const char* what = nullptr;
  if (second == code_number)
    what = "Number";
  else if (is_variable(second))
    what = "Variable";
  else if (second == code_bracket)
    what = "Bracket";
  else
    what = "Expression";
  if (first == code_number) {
    err.s_seterror(std::string(what) + " following number: " + std::string(text));
  } else if (is_variable(first)) {
    err.s_seterror(std::string(what) + " following variable: " + std::string(text));
  }
}

void s_checkoperations(std::string_view func, std::int32_t first, std::int32_t second,
                       ErrorText& err) {
  if (is_comparison(first)) {
    if (is_operator(second) && second != op_add && second != op_sub) {
      err.s_seterror("Operator following operator: " + std::string(func));
    } else if (second == code_end) {
      err.s_seterror("Premature end of function");
    }
  } else if (is_arithmetic(first)) {
    if (is_operator(second)) {
      err.s_seterror("Operator following operator: " + std::string(func));
    } else if (second == code_end) {
      err.s_seterror("Premature end of function");
    }
  }
}

void s_checkcomponents(int argcount, std::int32_t code, ErrorText& err) {
  if (argcount != commandcomps(code)) {
    err.s_seterror("Incorrect components for: " + std::string(expressions[code - first_function]));
  }
}

void s_parseatom(std::string_view& func, Compilation& comp, const Atom& atom, int& argcount);

void s_parseblock(std::int32_t code, std::string_view& func, Compilation& comp, int precedence,
                  int& argcount) {
  Atom next;
  s_peeknextatom(func, next, comp);
  s_checkoperations(func, code, next.code, comp.err);
  if ((code == code_comma || is_comparison(code)) && (next.code == op_add || next.code == op_sub)) {
    s_funcpush(comp, code_number, 0.0);
  }
  std::int32_t previous = code;
  while (next.precedence > precedence && next.code != code_end) {
    const std::string_view before = func;
    s_getnextatom(func, next, comp);
    check_operand_pair(previous, next.code, before, comp.err);
    previous = next.code;
    s_parseatom(func, comp, next, argcount);
    s_peeknextatom(func, next, comp);
  }
}

void s_parseatom(std::string_view& func, Compilation& comp, const Atom& atom, int& argcount) {
  const std::int32_t code = atom.code;
  if (code == code_number || is_variable(code)) {
    s_funcpush(comp, code, atom.value);
  } else if (code == code_none || code == code_end) {
    // nothing: the reader that failed has recorded why
  } else if (code == code_comma) {
    s_parseblock(code_comma, func, comp, 0, argcount);
    ++argcount;
  } else if (code == code_bracket) {
    const std::string_view content = s_readbracket(func, comp.err);
    s_parsefn(content, comp, argcount);
  } else if (is_operator(code)) {
    s_parseblock(code, func, comp, atom.precedence, argcount);
    s_funcpush(comp, code, 0.0);
  } else if (is_function(code)) {
    Atom bracket;
    s_getnextatom(func, bracket, comp);
    int components = 1;
    s_parseatom(func, comp, bracket, components);
    s_checkcomponents(components, code, comp.err);
    s_funcpush(comp, code, 0.0);
  } else {
    comp.err.s_seterror(std::string("Unknown input: ") + std::string(func));
    func = {};
  }
}

}  // namespace

void s_parsefn(std::string_view func, Compilation& comp, int& argcount) {
  if (comp.nesting >= max_nesting) {
    comp.err.s_seterror("Brackets nested too deeply: " + std::string(func));
    return;
  }
  ++comp.nesting;
  Atom atom;
  s_getnextatom(func, atom, comp);
  if (atom.code == op_add || atom.code == op_sub) s_funcpush(comp, code_number, 0.0);
  std::int32_t previous = code_none;
  while (atom.code != code_end) {
    s_parseatom(func, comp, atom, argcount);
    previous = atom.code;
    const std::string_view before = func;
    s_getnextatom(func, atom, comp);
    check_operand_pair(previous, atom.code, before, comp.err);
  }
  --comp.nesting;
}

int check_stack_depth(const CachedFunc& func, ErrorText& err) {
  // values: values held, as the well-formed code sees them. level: the evaluator's top
  // level, which clamps at 0 when faulty code pops more than it pushed.
  int values = 0;
  int level = 0;
  int deepest = 0;
  bool missing_operand = false;
  for (const std::int32_t code : func.commands) {
    if (code == code_end) break;
    int pops = 0;
    if (code == code_number || is_variable(code)) {
      ++values;
      ++level;
      deepest = std::max(deepest, level);
      continue;
    }
    if (is_operator(code))
      pops = 1;
    else if (is_function(code))
      pops = commandcomps(code) - 1;
    else
      continue;
    if (values < pops + 1) missing_operand = true;
    values = std::max(values - pops, 1);
    level = std::max(level - pops, 0);
  }
  if (missing_operand) {
    err.s_seterror("Missing operand in function");
  } else if (values > 1) {
    err.s_seterror("Missing operator in function");
  }
  return deepest + 1;
}

}  // namespace dorun::expr
