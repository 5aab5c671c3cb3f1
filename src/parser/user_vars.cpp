// SPDX-License-Identifier: GPL-2.0-or-later
// User-variable substitution into function texts and the definition of user variables.
#include "parser/user_vars.hpp"

#include <algorithm>
#include <string>

#include "core/io_helpers.hpp"
#include "parser/expression_tables.hpp"
#include "parser/simplify_function.hpp"

namespace dorun {

namespace {

bool is_separator(char c) {
  return std::string_view(", ^*/!=+-<>()[]{}").find(c) != std::string_view::npos;
}

}  // namespace

// The text is built left to right in one pass. Characters are copied one at a time up to
// the last position where the name still fits, and each append trims the text built so far,
// so a blank copied that way never survives; the tail too short to hold the name goes on
// whole, blanks and all.
std::string insert_into_function_string(std::string_view name, std::string_view definition,
                                        std::string_view old_fn_str, std::size_t max_len) {
  name = trim(name);
  definition = trim(definition);
  const auto last = old_fn_str.find_last_not_of(' ');
  const std::string_view text = old_fn_str.substr(0, last == std::string_view::npos ? 0 : last + 1);
  // A blank name would never advance the scan.
  if (name.empty()) return std::string(text);
  const std::size_t l = text.size(), len = name.size();
  const std::size_t tail = l >= len ? l - len + 1 : 0;  // no match starts here or later
  std::string result;
  std::size_t pos = 0;
  while (pos < tail && result.size() <= max_len) {
    const std::size_t m = text.find(name, pos);
    const std::size_t stop = m == std::string_view::npos ? tail : m;
    for (; pos < stop; ++pos)
      if (text[pos] != ' ') result.push_back(text[pos]);
    if (m == std::string_view::npos) break;
    const bool ok_before = m == 0 || is_separator(text[m - 1]);
    const bool ok_after = m + len == l || is_separator(text[m + len]);
    if (ok_before && ok_after) {
      result += '(';
      result += definition;
      result += ')';
    } else {
      result += name;
    }
    pos = m + len;
  }
  if (result.size() > max_len) {
    result.resize(max_len + 1);  // the caller refuses it; the rest is never built
    return result;
  }
  result += text.substr(pos);
  return std::string(trim(result));
}

std::string expand_user_variables(const UserVars& usrvars, std::string_view text,
                                  std::size_t max_len) {
  std::string out(trim(text));
  for (int i = usrvars.num_usrvars() - 1; i >= 0 && out.size() <= max_len; --i) {
    out = insert_into_function_string(usrvars.usrvar_names[i], usrvars.usrvar_fn[i], out, max_len);
  }
  if (out.size() > max_len) out.resize(max_len + 1);
  return out;
}

bool is_reserved_variable_name(std::string_view name) {
  // The widest variable list of any expression (the integrand of "int -u").
  static constexpr std::string_view kFlowVariables =
      "t x y z p rkv sr u v w dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz s";
  for (std::size_t b = 0; b < kFlowVariables.size();) {
    const std::size_t e = std::min(kFlowVariables.find(' ', b), kFlowVariables.size());
    if (kFlowVariables.substr(b, e - b) == name) return true;
    b = e + 1;
  }
  for (const std::string_view f : expr::expressions)
    if (f.substr(0, f.size() - 1) == name) return true;  // "sin(" names "sin"
  return false;
}

int define_user_variable(UserVars& usrvars, FunctionStore& store, std::string_view name,
                         std::string_view definition) {
  const std::string fn = simplify_function(expand_user_variables(usrvars, definition));
  std::string err;
  const int handle = s_createfn(store, fn, standard_variable_list, &err);
  usrvars.usrvar_names.emplace_back(trim(name));
  usrvars.usrvar_fn.push_back(fn);
  usrvars.usrvar_num.push_back(handle);
  return handle;
}

}  // namespace dorun
