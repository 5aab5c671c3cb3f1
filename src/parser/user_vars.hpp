// SPDX-License-Identifier: GPL-2.0-or-later
// User variables: names the configuration file defines as shorthand for an expression
// (gvar_usrvar), replaced by their bracketed definitions in function texts before those
// are compiled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parser/math_parser.hpp"

namespace dorun {

// The user-variable table, in the order of definition. A name defined twice has two
// entries; the newer one wins in every expansion.
struct UserVars {
  std::vector<std::string> usrvar_names;
  std::vector<std::string> usrvar_fn;  // definitions, expanded and simplified
  std::vector<int> usrvar_num;         // handles of the compiled definitions
  int num_usrvars() const { return static_cast<int>(usrvar_names.size()); }
};

inline constexpr std::size_t kNoLengthLimit = std::string::npos;
/// Characters a function text may hold once user variables are substituted: one fewer than
/// the text field of the parser, so that no text is ever cut to fit.
inline constexpr std::size_t kMaxExpandedText = max_function_text - 1;

// Replaces every whole-word occurrence of name in old_fn_str by "(" definition ")". Words
// are delimited by the separators , ^*/!=+-<>()[]{} and blank; letter case counts. A
// blank name leaves the text as it is. Takes time linear in the result. A result longer
// than max_len is not built further: it comes back cut just past the limit (max_len + 1
// characters), for the caller to refuse.
std::string insert_into_function_string(std::string_view name, std::string_view definition,
                                        std::string_view old_fn_str,
                                        std::size_t max_len = kNoLengthLimit);

// Expands all user variables in a function text, newest definition first; stops as soon as
// the text grows past max_len (the result is then max_len + 1 characters long).
std::string expand_user_variables(const UserVars& usrvars, std::string_view text,
                                  std::size_t max_len = kNoLengthLimit);

// True when name is a variable of some expression list of the program (the coordinates,
// time, flow values and their gradients, rkv, sr) or the name of a built-in function: a
// user variable of that name would rewrite every expression that uses it.
bool is_reserved_variable_name(std::string_view name);

// Adds a user variable: its definition is expanded with the variables defined before it,
// simplified, stored and compiled over the standard variable list (a faulty definition is
// reported by the compiler's box and kept all the same). Returns the new entry's handle.
int define_user_variable(UserVars& usrvars, FunctionStore& store, std::string_view name,
                         std::string_view definition);

}  // namespace dorun
