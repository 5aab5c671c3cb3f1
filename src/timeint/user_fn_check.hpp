// SPDX-License-Identifier: GPL-2.0-or-later
// The values of the user's boundary, initial and forcing functions that the flow takes in.
// A value the evaluator flags (a domain error such as asin(2), sqrt(-1), log(0) or 1/0) or
// one that is not finite would enter the flow as a clipped number or as 0 without a word,
// so the run stops instead, saying which function, where and when; a command that reads
// such a value refuses it instead.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace dorun {

struct FunctionStore;
enum class BcField;
enum class EvalError : std::uint8_t;

/// The name of a field's function in reports: "pressure", "u-velocity", ..., "scalar".
std::string_view bc_field_name(BcField f);

/// What a user function stands for, for the report: "initial u-velocity", "u-velocity"
/// (with the boundary number of a boundary function), "x-component of the Lorenz force".
struct FnRole {
  std::string_view name;
  int bndry_num = 0;     ///< 1-based boundary number; 0 for a function of no boundary
  bool at_point = true;  ///< false: a function of time alone (no point in the report)
};

/// The quasi-two-dimensional friction coefficient, a function of time alone.
inline constexpr FnRole kQuasi2dFrictionRole{"quasi-two-dimensional friction", 0, false};

/// The value of function `handle` at the standard variables vals (t x y z p rkv sr); 0 for a
/// handle that names no function (none was given). A
/// domain error or a value that is not finite throws UnusableValue, whose message names the
/// role, the function's text, the reason and the point (x, y[, z]) with the time.
/// three_d: the point has a z coordinate worth printing.
double usable_fn_value(const FunctionStore& store, int handle, std::span<const double> vals,
                       const FnRole& role, bool three_d);

/// The value of function `handle` at vals (t x y z p rkv sr) for a command, which refuses
/// what it cannot use instead of stopping the run: a domain error, a value that is not
/// finite or a handle that names no compiled function prints "     Error: " with the
/// reason as usable_fn_value words it, then ". " and consequence, on
/// out, and gives nothing.
std::optional<double> command_fn_value(const FunctionStore& store, int handle,
                                       std::span<const double> vals, const FnRole& role,
                                       std::string_view consequence, std::ostream& out);

/// The first unusable value met where the run cannot be stopped: inside a step's tasks,
/// which may run on threads of their own. Each task notes into a record of its own, in the
/// fixed order of its evaluations, so what is reported does not depend on the thread count.
struct FnFault {
  bool noted = false;
  int handle = 0;
  double value = 0.0;
  EvalError err{};
  std::array<double, 7> vals{};
  FnRole role;
  bool three_d = false;
};

/// The value of function `handle` as the evaluator gives it (0 for no function). A domain
/// error or a value that is not finite is noted in fault (when given and nothing is noted
/// yet) for stop_on_fault to report once the tasks have ended.
double noted_fn_value(const FunctionStore& store, int handle, std::span<const double> vals,
                      const FnRole& role, bool three_d, FnFault* fault);

/// The UnusableValue usable_fn_value throws, for the value noted in fault; nothing when
/// nothing is noted.
void stop_on_fault(const FunctionStore& store, const FnFault& fault);

}  // namespace dorun
