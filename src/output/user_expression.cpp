// SPDX-License-Identifier: GPL-2.0-or-later
// Compilation of command expressions with user variables.
#include "output/user_expression.hpp"

#include <string>

#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {

int compile_user_expression(FunctionStore& functions, const UserVars& usrvars,
                            std::string_view text, std::string_view variable_list,
                            ExpressionStatus& status, std::string* expanded_out) {
  const std::string expanded = expand_user_variables(usrvars, trim(text), kMaxExpandedText);
  if (expanded_out) *expanded_out = expanded;
  if (expanded.size() > kMaxExpandedText) {
    status = ExpressionStatus::too_long;
    return 0;
  }
  std::string error;
  const int handle = s_createfn(functions, trim(expanded), variable_list, &error);
  if (error != "OK" || functions.find(handle) == nullptr) {
    if (handle > 0) s_destroyfn(functions, handle);
    status = ExpressionStatus::not_compiled;
    return 0;
  }
  status = ExpressionStatus::ok;
  return handle;
}

}  // namespace dorun
