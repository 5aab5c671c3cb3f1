// The values of the user's boundary, initial and forcing functions that the flow takes in.
// A value the evaluator flags (a domain error such as asin(2), sqrt(-1), log(0) or 1/0) or
// one that is not finite would enter the flow as a clipped number or as 0 without a word,
// so the run stops instead, saying which function, where and when.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

namespace dorun {

struct FunctionStore;
enum class BcField;

/// The name of a field's function in reports: "pressure", "u-velocity", ..., "scalar".
std::string_view bc_field_name(BcField f);

/// What a user function stands for, for the report: "initial u-velocity", "u-velocity"
/// (with the boundary number of a boundary function), "x-component of the Lorenz force".
struct FnRole {
  std::string_view name;
  int bndry_num = 0;  ///< 1-based boundary number; 0 for a function of no boundary
};

/// The value of function `handle` at the standard variables vals (t x y z p rkv sr); 0 for a
/// handle that names no function (none was given). A
/// domain error or a value that is not finite prints the framed report naming the role, the
/// function's text, the reason and the point (x, y[, z]) with the time, on out, and throws
/// Fatal. three_d: the point has a z coordinate worth printing.
double usable_fn_value(const FunctionStore& store, int handle, std::span<const double> vals,
                       const FnRole& role, bool three_d, std::ostream& out);

}  // namespace dorun
