// SPDX-License-Identifier: GPL-2.0-or-later
// The stop for a user function whose value cannot be used.
#include "timeint/user_fn_check.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "mesh/bndry_id.hpp"
#include "parser/math_parser.hpp"

namespace dorun {
namespace {

std::string neat(double x) {
  return std::string(trim(neat_real_number(x, 6, true)));
}

bool unusable(double value, EvalError err) {
  return err != EvalError::ok || !std::isfinite(value);
}

// Why the value cannot be used, as one sentence without its full stop.
std::string unusable_text(const FunctionStore& store, int handle, double value, EvalError err,
                          std::span<const double> vals, const FnRole& role, bool three_d) {
  const CachedFunc* fn = store.find(handle);
  std::string msg = "The " + std::string(role.name) + " function";
  if (fn != nullptr && !fn->text.empty()) msg += " \"" + fn->text + "\"";
  if (role.bndry_num >= 1) msg += " of boundary " + std::to_string(role.bndry_num);
  msg += err != EvalError::ok ? std::string(" cannot be evaluated (") + eval_error_text(err) + ")"
                              : " gives " + neat(value) + ", not a finite number,";
  if (role.at_point)
    msg += three_d ? " at (x, y, z) = (" + neat(vals[1]) + ", " + neat(vals[2]) + ", " +
                         neat(vals[3]) + ")"
                   : " at (x, y) = (" + neat(vals[1]) + ", " + neat(vals[2]) + ")";
  msg += (role.at_point ? ", t = " : " at t = ") + neat(vals[0]);
  return msg;
}

[[noreturn]] void stop_unusable(const FunctionStore& store, int handle, double value, EvalError err,
                                std::span<const double> vals, const FnRole& role, bool three_d) {
  throw UnusableValue(unusable_text(store, handle, value, err, vals, role, three_d));
}

}  // namespace

std::string_view bc_field_name(BcField f) {
  switch (f) {
    case BcField::p:
      return "pressure";
    case BcField::u:
      return "u-velocity";
    case BcField::v:
      return "v-velocity";
    case BcField::w:
      return "w-velocity";
    case BcField::s:
      return "scalar";
  }
  return "";
}

double usable_fn_value(const FunctionStore& store, int handle, std::span<const double> vals,
                       const FnRole& role, bool three_d) {
  const CachedFunc* fn = store.find(handle);
  if (fn == nullptr) return 0.0;  // no function given: the value 0
  EvalError err = EvalError::ok;
  const double value = s_evaluate_real(*fn, vals, err);
  if (unusable(value, err)) stop_unusable(store, handle, value, err, vals, role, three_d);
  return value;
}

std::optional<double> command_fn_value(const FunctionStore& store, int handle,
                                       std::span<const double> vals, const FnRole& role,
                                       std::string_view consequence, std::ostream& out) {
  EvalError err = EvalError::ok;
  const double value = s_evaluatefn_real(store, handle, vals, err);
  if (!unusable(value, err)) return value;
  out << "     Error: " << unusable_text(store, handle, value, err, vals, role, false) << ". "
      << consequence << '\n';
  mark_failed(out);
  return std::nullopt;
}

double noted_fn_value(const FunctionStore& store, int handle, std::span<const double> vals,
                      const FnRole& role, bool three_d, FnFault* fault) {
  const CachedFunc* fn = store.find(handle);
  if (fn == nullptr) return 0.0;
  EvalError err = EvalError::ok;
  const double value = s_evaluate_real(*fn, vals, err);
  if (unusable(value, err) && fault != nullptr && !fault->noted) {
    *fault = {true, handle, value, err, {}, role, three_d};
    std::copy_n(vals.begin(), std::min(vals.size(), fault->vals.size()), fault->vals.begin());
  }
  return value;
}

void stop_on_fault(const FunctionStore& store, const FnFault& fault) {
  if (fault.noted)
    stop_unusable(store, fault.handle, fault.value, fault.err, fault.vals, fault.role,
                  fault.three_d);
}

}  // namespace dorun
