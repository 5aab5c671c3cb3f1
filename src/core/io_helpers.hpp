// SPDX-License-Identifier: GPL-2.0-or-later
// Small text helpers shared by every unit that prints numbers or names numbered files:
// the short printed form of a real number, zero-padded counters, numbered file names,
// the slanted heading box, and ASCII case conversion.
#pragma once

#include <iostream>
#include <string>
#include <string_view>

#include "core/fortran_format.hpp"

namespace dorun {

/// The short printed form of x used in console messages (no leading or trailing blanks):
/// "NaN"; "0.0" for zero (either sign); fixed-point with min(digits, 15 - floor(log10|x|))
/// decimals when |log10(|x| + 1e-11)| <= 5; otherwise Fortran G(digits+7).digits (so
/// "0.12346E+06", "0.10E+101", "Infinity"). With strip, trailing zeros of the mantissa
/// and a bare point go ("100.00" -> "100", "0.100E-05" -> "0.1E-05"). digits in 1..34.
std::string neat_real_number(double x, int digits, bool strip = false);
/// The same text held in place, made without allocating (for a time step's status line).
NumberText neat_real_number_text(double x, int digits, bool strip = false);

/// number's decimal digits with leading zeros up to width; never cut ((4, 12345) ->
/// "12345"). Counts digits with integers (a logarithm would miscount 1000).
std::string int_to_str_leading_zeros(int width, int number);

/// file_name (leading and trailing blanks removed) with insert (trimmed) placed before
/// the extension, which starts at the last "." of the last path component:
/// ("ff_out.dat", "_0001") -> "ff_out_0001.dat"; ("case.1/ff_out", "_0001") ->
/// "case.1/ff_out_0001" (a dot in a directory name is no extension).
std::string add_string_before_extension(std::string_view file_name, std::string_view insert);

/// Prints an empty line and text (its trailing blanks removed) in a slanted three-line box.
void put_text_in_box(std::string_view text, std::ostream& out = std::cout);

/// True when path names a regular file (symbolic links followed). Every reader of a file
/// asks first: a directory fails every read, and a device or a pipe may never end.
bool is_regular_file_path(const std::string& path);

/// ASCII upper / lower case of s; other bytes unchanged.
std::string upcase(std::string_view s);
std::string locase(std::string_view s);

/// The shortest decimal text of x that reads back to the same double.
std::string exact_real_number(double x);

/// neat_real_number(x, d, true) for the least d from digits up to 17 whose text reads back
/// to x, else exact_real_number(x): short where short is exact, never two values alike.
std::string neat_or_exact_real_number(double x, int digits);

/// s without trailing blanks (the comparison rule of blank-padded texts).
std::string_view trim_right(std::string_view s);
/// s without leading and trailing blanks.
std::string_view trim(std::string_view s);

}  // namespace dorun
