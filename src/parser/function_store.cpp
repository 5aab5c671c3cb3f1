// SPDX-License-Identifier: GPL-2.0-or-later
// The store of compiled functions and its entry points: compile a text into a slot and
// hand out its handle, free a slot, and the boxed console message of a failed compilation.
#include <iostream>
#include <string>

#include "core/io_helpers.hpp"
#include "parser/parser_internal.hpp"

namespace dorun {

namespace {

constexpr std::size_t first_table_size = 10;

bool is_blank(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

// The lowest free slot, growing the table by eleven slots when none is free.
int take_slot(FunctionStore& store) {
  auto& slots = store.cachedfuncs;
  if (slots.empty()) slots.resize(first_table_size);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) return static_cast<int>(i) + 1;
  }
  const std::size_t n = slots.size();
  slots.resize(n + 11);
  return static_cast<int>(n) + 1;
}

}  // namespace

namespace expr {
void print_parser_box(std::string_view message_line) {
  std::cout
      << "\n"
      << "     ###########  ERROR! Function parser returned the following error:  ###########\n"
      << "     #\n"
      << "     #  " << message_line << "\n"
      << "     #\n"
      << "     #  It is strongly recommended that this input function\n"
      << "     #  be corrected, as it may return incorrect results.\n"
      << "     #\n"
      << "     ##############################################################################\n"
      << "\n";
}
}  // namespace expr

std::string f_clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != ' ') out.push_back(expr::to_lower_ascii(c));
  }
  return out;
}

int s_createfn(FunctionStore& store, std::string_view function_text, std::string_view variable_list,
               std::string* error_text) {
  int handle = 0;
  expr::ErrorText err;
  expr::VariableTables vars;
  if (!is_blank(variable_list)) expr::s_allocatevariables(variable_list, vars, err);
  if (err.ok()) {
    const std::string cleaned = f_clean(function_text);
    if (cleaned.size() > max_function_text) {
      // Cutting the text would compile a different function without a word.
      err.s_seterror("Function text longer than 10023 characters");
    } else {
      handle = take_slot(store);
      auto func = std::make_unique<CachedFunc>();
      func->text = cleaned;
      func->commands.assign(10, expr::code_end);
      func->numbers.assign(10, 0.0);
      expr::Compilation comp{vars, err, *func};
      int argcount = 0;
      expr::s_parsefn(cleaned, comp, argcount);
      expr::ErrorText depth_err;
      func->stack_depth = expr::check_stack_depth(*func, depth_err);
      if (!depth_err.ok()) err.s_seterror(depth_err.text);
      store.cachedfuncs[handle - 1] = std::move(func);
    }
  }
  if (error_text) {
    *error_text = err.text.substr(0, caller_error_text_length);
    if (!err.ok()) expr::print_parser_box("\"" + std::string(trim_right(*error_text)) + "\".");
  }
  return handle;
}

bool s_destroyfn(FunctionStore& store, int handle) {
  if (!store.find(handle)) return false;
  store.cachedfuncs[handle - 1].reset();
  return true;
}

const char* eval_error_text(EvalError e) {
  switch (e) {
    case EvalError::ok:
      return "OK";
    case EvalError::function_does_not_exist:
      return "Function does not exist";
    case EvalError::division_by_zero:
      return "x/y, y=0";
    case EvalError::power_negative_base:
      return "x**y, x<0 and y not integer";
    case EvalError::power_zero_zero:
      return "Undefined result 0**0";
    case EvalError::log:
      return "log(x), x<=0";
    case EvalError::log10:
      return "log10(x), x<=0";
    case EvalError::sqrt:
      return "sqrt(x), x<0";
    case EvalError::acos:
      return "acos(x), |x|>1";
    case EvalError::asin:
      return "asin(x), |x|>1";
    case EvalError::besjn:
      return "besjn(n, x), n not integer";
    case EvalError::besyn:
      return "besyn(n, x), n not integer or x/>0";
    case EvalError::logn:
      return "logn(x, y), x/>0 or y/>0";
    case EvalError::lgamma:
      return "lgamma(x), x<=0";
    case EvalError::csch:
      return "1/sinh(x), sinh(x) = 0";
    case EvalError::coth:
      return "1/tanh(x), tanh(x) = 0";
    case EvalError::besin:
      return "besin(n, x), n not integer";
    case EvalError::beskn:
      return "besjk(n, x), n not integer";
    case EvalError::ierfc:
      return "ierfc(x), 0 < x < 2";
    case EvalError::logi:
      return "logi(x), x > 0";
    case EvalError::ierf:
      return "ierf(x), -1 < x < 1";
    case EvalError::elle:
      return "elle(x), -1 < x < 1";
    case EvalError::ellk:
      return "ellk(x), -1 < x < 1";
    case EvalError::ielle:
      return "ielle(x, phi), -1 < x < 1, -pi/2 < phi < pi/2";
    case EvalError::iellf:
      return "iellf(x, phi), -1 < x < 1, -pi/2 < phi < pi/2";
    case EvalError::stack_not_empty:
      return "Evaluation stack not empty";
    case EvalError::error_not_stable:
      return "Error value not stable";
  }
  return "OK";
}

}  // namespace dorun
