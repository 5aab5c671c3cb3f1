// SPDX-License-Identifier: GPL-2.0-or-later
// State of one compilation and the routines of the compiler that share it: the error
// text, the variable tables, the lexical readers and the precedence parser. Everything
// here lives for one call of s_createfn; nothing is kept between compilations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/expression_tables.hpp"
#include "parser/math_parser.hpp"

namespace dorun::expr {

// The error text of one entry call: "OK" until a message is recorded; the first message
// wins and later ones are dropped.
struct ErrorText {
  std::string text = "OK";
  bool ok() const { return text == "OK"; }
  void s_seterror(std::string_view message);
};

// Names of a variable list (lower case, without bracket part) and their error values.
struct VariableTables {
  std::vector<std::string> variables;
  std::vector<double> varerrors;
  int numvariables() const { return static_cast<int>(variables.size()); }
};

// One atom read from the front of a text.
struct Atom {
  std::int32_t code = code_none;
  double value = 0.0;
  int precedence = no_precedence;
};

// Everything a compilation works on: the variable tables, the error text and the code
// being written, with the fill count and the nesting depth of the recursive parse.
struct Compilation {
  const VariableTables& vars;
  ErrorText& err;
  CachedFunc& func;
  int fill = 0;
  int nesting = 0;
};

// Lexical readers: each takes its atom off the front of func (the view is advanced; an
// error empties it) and records its errors.
void s_readnumber(std::string_view& func, Atom& atom, ErrorText& err);
void s_readtext(std::string_view& func, Atom& atom, const VariableTables& vars, ErrorText& err);
void s_readoperator(std::string_view& func, Atom& atom, ErrorText& err);
std::string_view s_readbracket(std::string_view& func, ErrorText& err);
void s_readcomma(std::string_view& func, Atom& atom);

// Characters a number literal at the front of a text occupies (0 when it does not start
// with a digit or a point), and the conversion of such characters as a whole.
int number_literal_length(std::string_view text);
bool convert_number_literal(std::string_view literal, double& value);

// Variable lists.
int f_numbervars(std::string_view list);
void s_allocatevariables(std::string_view list, VariableTables& vars, ErrorText& err);
double s_readvarerror(std::string_view bracket_text, ErrorText& err);

// Compiles a whole (cleaned) text into comp.func.
void s_parsefn(std::string_view func, Compilation& comp, int& argcount);

// Checks that the code gives every operator and function its operands and leaves exactly
// one value; records an error otherwise. Returns the stack levels evaluation needs.
int check_stack_depth(const CachedFunc& func, ErrorText& err);

// Prints the framed box of the parser's console messages around one message line.
void print_parser_box(std::string_view message_line);

// Lower-cases the letters A to Z only.
char to_lower_ascii(char c);

}  // namespace dorun::expr
