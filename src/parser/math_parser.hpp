// SPDX-License-Identifier: GPL-2.0-or-later
// Expression parser and evaluator: user function texts compiled over a list of variable
// names into postfix code kept under integer handles, and evaluated for one set of values,
// many sets at once, or with an error estimate.
//
// Compilation (s_createfn, s_destroyfn) runs on the main thread only. Evaluation is
// reentrant: it reads the compiled code and writes only its own locals, so any number of
// threads may evaluate the same or different handles at once. Each evaluation reports its
// status through its own arguments; nothing of it is kept in shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorun {

// The standard variable list of every user function: t x y z p rkv sr.
inline constexpr std::string_view standard_variable_list = "t x y z p rkv sr";

// Longest function text and error text the module keeps.
inline constexpr std::size_t max_function_text = 10023;
// Length of the error text every caller passes (what the box shows of a message).
inline constexpr std::size_t caller_error_text_length = 255;

// Compiled postfix code of one function. commands[k] and numbers[k] belong together;
// the program ends at the first end code (14), and at least one end code follows it.
struct CachedFunc {
  std::string text;  // the function as compiled (cleaned), for messages about its values
  std::vector<std::int32_t> commands;
  std::vector<double> numbers;
  int stack_depth = 1;  // most stack levels an evaluation of this code needs
};

// Outcome of one evaluation. ok unless a domain test failed or the code was faulty;
// the first failure of an evaluation is the one reported.
enum class EvalError : std::uint8_t {
  ok,
  function_does_not_exist,
  division_by_zero,
  power_negative_base,
  power_zero_zero,
  log,
  log10,
  sqrt,
  acos,
  asin,
  besjn,
  besyn,
  logn,
  lgamma,
  csch,
  coth,
  besin,
  beskn,
  ierfc,
  logi,
  ierf,
  elle,
  ellk,
  ielle,
  iellf,
  stack_not_empty,
  error_not_stable,
};

// The message of an evaluation outcome ("OK" for ok).
const char* eval_error_text(EvalError e);

// The table of compiled functions of one run. Handles are 1-based slot numbers; a freed
// slot is handed out again, lowest first. Slots are held through pointers so that a
// reference to compiled code stays valid while later compilations grow the table.
struct FunctionStore {
  std::vector<std::unique_ptr<CachedFunc>> cachedfuncs;  // null = free slot

  // The compiled code of a handle, or null for a handle that names no function.
  const CachedFunc* find(int handle) const {
    if (handle < 1 || handle > static_cast<int>(cachedfuncs.size())) return nullptr;
    return cachedfuncs[handle - 1].get();
  }
};

// Compiles a function text over a blank-separated variable list (a name may carry an error
// value in square brackets, x[0.01]). Returns the handle, or 0 when the variable list or
// the text length was refused. When error_text is given it receives "OK" or the first
// error (cut to 255 characters), and a failed compilation prints the boxed message.
int s_createfn(FunctionStore& store, std::string_view function_text, std::string_view variable_list,
               std::string* error_text = nullptr);

// Frees the slot of a handle; a handle that names no function is left alone (returns false).
bool s_destroyfn(FunctionStore& store, int handle);

// Evaluates compiled code for one set of variable values (in the order of its variable
// list). The status of this call alone goes to err. Safe to call from many threads.
double s_evaluate_real(const CachedFunc& func, std::span<const double> varvals, EvalError& err);

// The same through a handle: 0.0 and function_does_not_exist for a bad handle.
double s_evaluatefn_real(const FunctionStore& store, int handle, std::span<const double> varvals,
                         EvalError& err);

// Whether two evaluations of the code that differ only in variable var (0-based in its
// variable list) can give different values: the code reads that variable, or draws
// random numbers (which differ from one evaluation to the next whatever the variables).
bool s_may_vary_with(const CachedFunc& func, int var);
// Convenience form that fills an error text ("OK" or the message), as the callers of the
// module receive it.
double s_evaluatefn_real(const FunctionStore& store, int handle, std::span<const double> varvals,
                         std::string* error_text = nullptr);

// Whether compiled code reads no variable and draws no random number, so that every
// evaluation gives the same value.
bool s_isconstant(const CachedFunc& func);

// Whether compiled code draws random numbers (rand): no two evaluations agree.
bool s_drawsrandom(const CachedFunc& func);

// Whether compiled code reads variable `index` (0-based, in the order of its variable list),
// so that a caller forms only the values an expression needs, or refuses one it cannot give.
bool s_uses_variable(const CachedFunc& func, std::size_t index);

// Values of the variables for many points. Variable k (0-based) of point p is read at
// data[k * var_stride + p * point_stride], so both the point-major layout of the module
// (var_stride 1, point_stride = number of variables) and one array per variable
// (var_stride = number of points, point_stride 1) are served without copying.
struct PointValues {
  const double* data = nullptr;
  std::size_t var_stride = 1;
  std::size_t point_stride = 1;
};

// Evaluates compiled code in result.size() points at once: each code is dispatched once
// per block of points. Gives in every point the value s_evaluate_real gives there; err
// receives the first failure met in any point. Safe to call from many threads.
void s_evaluate_array(const CachedFunc& func, PointValues values, std::span<double> result,
                      EvalError& err);

// The same through a handle; every result is 0.0 for a bad handle.
void s_evaluatefn_array(const FunctionStore& store, int handle, PointValues values,
                        std::span<double> result, EvalError& err);

// Error estimate of a function at given values, from the error values written in its
// variable list: the sum over variables of half the change across a shift of +-error,
// rounded to one or two significant digits; error_not_stable when the estimate with
// half-size shifts rounds differently.
double s_evaluateerr(const FunctionStore& store, int handle, std::span<const double> varvals,
                     EvalError& err);

// Rounds a non-negative value to one significant digit, two when they begin with 1.
double s_errprecision(double x);

// Removes blanks and lower-cases A-Z, as every text is cleaned before it is compiled.
std::string f_clean(std::string_view text);

// Number literal at the front of a text (digits and points, then an optional exponent
// letter e, E, d or D with an optional sign and digits). count is the number of
// characters it occupies; valid is false when those characters form no decimal number
// (1.5.2, ".", "2e", "1e+"), and value is then 0.
struct NumberLiteral {
  double value = 0.0;
  int count = 0;
  bool valid = false;
};
NumberLiteral readnumber(std::string_view text);

// Whether a text reads as one real number (optional sign, free-form item ending at the
// first blank, comma or slash).
bool isnumber(std::string_view text);

// Whether a function text uses t, sr or rand (depends on time), or x, y, z, sr or rand
// (depends on position). Characters that cannot be placed are reported on the console;
// only the names before the first of them are examined.
bool isfunctemporal(std::string_view text);
bool isfuncspatial(std::string_view text);
// Whether a function of the flow's variables may change its values during a run: it uses
// t, sr, rand or the pressure p.
bool isfuncvarying(std::string_view text);

// Text utilities of the simplifier.
std::string remove_blanks(std::string_view text);
std::string convert_brackets_to_round(std::string_view text);  // warns on unbalanced brackets
std::string remove_bounding_brackets(std::string_view text);

}  // namespace dorun
