// SPDX-License-Identifier: GPL-2.0-or-later
// The expressions of the analysis commands: user variables substituted, then compiled
// over the command's variable list, with the outcome the command needs to refuse.
#pragma once

#include <string_view>

namespace dorun {

struct UserVars;
struct FunctionStore;

enum class ExpressionStatus { ok, too_long, not_compiled };

/// Substitutes the user variables into text (newest first) and compiles it over
/// variable_list. Returns the handle when status is ok; otherwise 0, the parser having
/// printed its boxed report for a text that does not compile and its slot released. A
/// text that grows past the parser's limit is not compiled (too_long). When expanded is
/// given it receives the text after substitution (also when it was refused).
int compile_user_expression(FunctionStore& functions, const UserVars& usrvars,
                            std::string_view text, std::string_view variable_list,
                            ExpressionStatus& status, std::string* expanded = nullptr);

}  // namespace dorun
