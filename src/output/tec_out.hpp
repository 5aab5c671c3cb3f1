// SPDX-License-Identifier: GPL-2.0-or-later
// Tecplot files: the two layouts every Tecplot writer of the program shares, and the safe
// way a writer puts its file on disk.
//
// A file holds a title, named variables with one single-precision value per point, and one
// zone: a finite-element zone of quadrilateral or brick cells (corner point numbers
// counted from 1) or an ordered zone of points. The binary layout is Tecplot's binary
// data format of version 102 (a byte stream beginning "#!TDV102", little-endian 4-byte
// words, texts as one word per character ending in a 0 word); the text layout is
// Tecplot's ASCII data format in block packing (TITLE, VARIABLES and ZONE lines, value
// blocks of 100 values to a line, then the cells one per line).
//
// A writer describes its file as a TecZone (views of its arrays, nothing copied) and
// hands it to TecFile, which checks the name, picks a name that can be written and puts the
// file on disk through OutputFile: a failed write never leaves a partial file under the
// target name, nor destroys the file it replaces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/output_file.hpp"

namespace dorun {

class BinaryOut;
struct InputFiles;

/// Zone types, with the numbers the binary layout stores.
enum class TecZoneType : std::int32_t { kOrdered = 0, kFeQuadrilateral = 3, kFeBrick = 5 };

/// Everything a Tecplot file holds, as views of the writer's arrays.
struct TecZone {
  std::string title;
  std::vector<std::string> names;              ///< variable names, in file order
  std::vector<std::span<const float>> values;  ///< one array per name, npoints values each
  TecZoneType zone_type = TecZoneType::kFeQuadrilateral;
  std::int64_t npoints = 0;  ///< points of the zone (the I extent of an ordered zone)
  std::int64_t ncells = 0;   ///< cells of a finite-element zone
  /// Corner point numbers (from 1) of every cell, cell by cell: ncells * corners() values.
  std::span<const std::int32_t> connectivity;
  /// The text layout's VARIABLES line begins with a blank (false: at the line start).
  bool indent_variables = true;

  /// Corners of a cell: 4 (quadrilateral), 8 (brick), 0 (ordered).
  int corners() const;
  /// Sets the title and makes the point coordinates the first variables: X, Y, and for
  /// a three-dimensional zone Z.
  void set_coordinates(std::string zone_title, bool three_d, std::span<const float> x,
                       std::span<const float> y, std::span<const float> z);
};

/// The binary layout (version 102) of zone.
void write_tec_binary(BinaryOut& out, const TecZone& zone);

/// The text layout of zone.
void write_tec_text(std::ostream& out, const TecZone& zone);

/// One value block of a text file: the first n values of data (none when n < 1), 100 to a
/// line, each in 20 characters as "0.", 12 significant digits and a two-digit exponent.
void write_text_data(std::ostream& out, std::span<const float> data, std::int64_t n);

/// The name a text file gets: a final ".plt" or ".PLT" becomes ".dat", a final ".dat" or
/// ".DAT" stays, any other name has ".dat" appended (blanks around the name removed).
std::string tec_text_file_name(std::string_view name);

/// The longest file name (last path component) a Tecplot writer accepts: what file
/// systems take. A longer one is refused rather than cut, which would write another file.
inline constexpr std::size_t kMaxTecFileNameLength = 255;

/// Whether name (blanks around it removed) can name a file: its last component is not
/// empty and not longer than kMaxTecFileNameLength. When not, says so on out.
bool tec_file_name_fits(std::string_view name, std::ostream& out);

/// A Tecplot file being written. open() runs the replace test: the name is usable when
/// OutputFile opens it (a regular file through a temporary file beside it, a device or a
/// FIFO in place; never a directory) and no write-protected file stands under it. When it
/// is not, the two warning lines are printed and the name with "ioerr_" before its last
/// component is tried once; when that fails too, an error line is printed and nothing is
/// written. write() fills the file and puts it in place when every byte is out; on
/// failure it prints an error, so the name holds either the whole new file or what it
/// held before.
class TecFile {
 public:
  /// The replace test of name (blanks around it removed). Empty when no usable name was
  /// found, the name is too long or is one of the run's inputs (the reason has been
  /// printed on out). The warning and the retry line begin with the given indents.
  static std::optional<TecFile> open(const InputFiles& inputs, std::string_view name,
                                     std::ostream& out, std::string_view warning_indent = "  ",
                                     std::string_view retry_indent = "           ");

  /// The name the file gets.
  const std::string& name() const { return name_; }

  /// Writes zone in the text or the binary layout and puts the file in place. False, with
  /// an error line on out, when a write failed.
  bool write(const TecZone& zone, bool text, std::ostream& out);

 private:
  TecFile(std::string name, OutputFile file) : name_(std::move(name)), file_(std::move(file)) {}

  std::string name_;
  OutputFile file_;
};

}  // namespace dorun
