// SPDX-License-Identifier: GPL-2.0-or-later
// Expression simplification: folds constant powers, quotients, products, sums, elementary
// functions of numbers and redundant brackets in a function text before it is compiled.
#pragma once

#include <string>
#include <string_view>

namespace dorun {

// Returns the simplified text: blanks removed, brackets made round, constants folded. The
// result evaluates as the argument does (up to rounding of the folded constants); a fold
// the evaluator would report as an error (0^0, x/0, log(0), ...) or that gives no finite
// number is left in the text. A text with an unexpected character or unbalanced brackets
// is only cleaned, so that the compiler reports it.
std::string simplify_function(std::string_view function_text);

// The text of a number as the simplifier writes it: 16 significant digits, trailing zeros
// removed, exponent form below 1e-5 and from 1e16 ("0.1E-05"), always read back by the
// compiler as the same value.
std::string simplifier_number_text(double value);

}  // namespace dorun
