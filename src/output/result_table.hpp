// SPDX-License-Identifier: GPL-2.0-or-later
// Text result tables that each call appends to: a table that does not exist is created
// with its header line; an existing one keeps its content and gets rows only, whatever
// it holds (it is never read). Most tables have fields 25 characters wide with nothing
// between them.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace dorun {

struct InputFiles;

/// A column name right-adjusted in 25 characters (longer names are kept whole).
std::string table_column(std::string_view name);

/// The values in Fortran E25.17 (exponent form, "0." and 17 digits), concatenated.
std::string table_row_e(std::span<const double> values);

/// The values in Fortran G25.17 (fixed point with four trailing blanks from 0.1 to below
/// 10^17 and for zero, exponent form otherwise), concatenated.
std::string table_row_g(std::span<const double> values);

/// What one call appends and how the console line names it.
struct TableAppend {
  std::string_view subject;  ///< "forces", "flow rates", ... in the console line
  std::string header{};      ///< the header line, written only when the file is new
  std::string rows{};        ///< the row line(s); each line ends in '\n'
  std::string tail = ".";    ///< the console line's text after the closing quote
  bool announce = true;      ///< false: no console line on success (point samples)
};

/// Appends a.rows to the table named file_name (leading and trailing blanks do not count),
/// first writing a.header and a newline when no file of that name exists, then prints
/// "     Writing <subject> to existing file \"<name>\"<tail>" (or "to new file"). A blank
/// name, a file that cannot be opened and a failed write print an "Error!" line instead
/// and leave the file as it was (a half-written append is cut back, a half-written new
/// file removed); a name that is one of the run's inputs, a directory or a write-protected
/// file is refused the same way (core/output_file.hpp).
/// Returns whether the rows were written.
bool append_table(const InputFiles& inputs, std::string_view file_name, const TableAppend& a,
                  std::ostream& out);

}  // namespace dorun
