// Compilation of command expressions with user variables.
#include "output/user_expression.hpp"

#include <string>

#include "core/io_helpers.hpp"
#include "output/flow_read.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {

int compile_user_expression(const ExprContext& run, std::string_view text,
                            std::string_view variable_list, ExpressionStatus& status,
                            std::string* expanded_out) {
  const std::string expanded = expand_user_variables(run.usrvars, trim(text), kMaxExpandedText);
  if (expanded_out) *expanded_out = expanded;
  if (expanded.size() > kMaxExpandedText) {
    status = ExpressionStatus::too_long;
    return 0;
  }
  std::string error;
  const int handle = s_createfn(run.functions, trim(expanded), variable_list, &error);
  if (error != "OK" || run.functions.find(handle) == nullptr) {
    if (handle > 0) s_destroyfn(run.functions, handle);
    status = ExpressionStatus::not_compiled;
    return 0;
  }
  status = ExpressionStatus::ok;
  return handle;
}

}  // namespace dorun
