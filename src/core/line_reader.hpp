// SPDX-License-Identifier: GPL-2.0-or-later
// The one reader of every text the program takes in: configuration and mesh files,
// command lines from the console, macro files and loop bodies, and the data files of
// later commands.
//
// A LineReader reads *logical lines* from an InputSource and splits them into *items*:
//  - physical lines ending in the continuation mark (default "+++") are joined: the next
//    line replaces the mark; a trailing CR (CRLF files) is dropped; characters past the
//    line width (default 1000, "#WIDTH") are ignored, but a physical line longer than a
//    logical line may be (2000 characters) is refused after reading no more than that;
//  - items are separated by blanks, tabs or commas; "a,,b" has an empty middle item;
//    'quoted text' or "quoted text" is one item (blanks, commas and brackets inside are
//    text); text in round brackets is ignored ("x(1)" is the item "x");
//  - a line whose first non-blank character is "#" is a comment ("#" then a blank) or a
//    directive, acted on and never returned: #INCLUDE file (lines of file are spliced in,
//    up to 10 nested), #REVERT (leave the innermost include file), #CONCAT mark,
//    #WIDTH n, #ECHO [OFF], #DEBUG [OFF].
// After read_line the item readers (reada, readl, readu, readf, readi) take the items in
// turn; a missing or empty item reads as "" or 0. Every input error (missing closing
// quote, bad number, unknown directive, a limit exceeded) prints the framed report with
// the line and a caret under the offending item, then throws dorun::Fatal.
//
// Typical use by a file reader:
//   InputSource src = InputSource::open_file("dorun.cfg");   // or from_stream(std::cin)
//   while (reader.read_line(src)) {
//     const std::string key = reader.readl();
//     if (key == "gvar_dt") dt = reader.readf();
//     ...
//   }
// The reader's options (#CONCAT, #WIDTH, #ECHO, #DEBUG, skip_blank_lines) persist across
// sources for the whole run, so one LineReader (Run::input) serves all of them.
#pragma once

#include <fstream>
#include <iostream>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorun {

/// Limits of a logical line and of the include stack.
inline constexpr int kMaxLineChars = 2000;
inline constexpr int kMaxItems = 80;
inline constexpr int kMaxIncludeLevels = 10;

/// One stream a caller reads: a borrowed std::istream (the console, a string in tests),
/// a file opened by path, or a stored loop body (a list of item lists, replayed without
/// re-splitting so items holding quotes or blanks come back unchanged). Counts the
/// physical lines read from it (shown in error reports).
class InputSource {
 public:
  /// Reads from a stream that the caller keeps alive (std::cin for the console).
  static InputSource from_stream(std::istream& in);
  /// Opens path for reading; check ok() (false when missing, unreadable or not a regular
  /// file: a directory, a device or a pipe).
  static InputSource open_file(const std::string& path);
  /// A stored loop body: each entry is one line's items.
  static InputSource from_items(std::vector<std::vector<std::string>> lines);

  bool ok() const { return in_ != nullptr || body_ != nullptr; }
  /// True once a read of the stream failed (an input/output error, not its end).
  bool read_failed() const { return read_failed_; }
  /// Tries to read the stream's first character, taking nothing from it: true when the
  /// read fails (a file that opens but cannot be read, such as /proc/self/mem).
  bool first_read_fails();
  bool is_body() const { return body_ != nullptr; }
  /// Next physical line without its line end (a trailing CR removed). False at end of
  /// stream or on a read error, which ends the stream too. Reads at most kMaxLineChars + 2
  /// characters: a longer line comes back longer than kMaxLineChars, its rest unread.
  bool get_line(std::string& line);
  /// Next stored line of a loop body; false at its end.
  bool get_items(std::vector<std::string>& items);
  /// Back to the first line (loop passes, a second pass over a file), closing the include
  /// files opened from it; only for files and stored bodies.
  void rewind();
  /// Physical lines read so far (the end-of-stream attempt included).
  int line_count() const { return line_count_; }
  const std::string& name() const { return name_; }
  /// Makes the reports of this source's lines name the file ("Input line 3 in file x"),
  /// as those of an include file do: a data file that a command reads.
  void name_in_reports() { name_in_reports_ = true; }
  /// Include files opened by "#INCLUDE" lines read from this source (innermost last);
  /// they belong to this source, so a macro file opened meanwhile is read undisturbed.
  int include_level() const { return static_cast<int>(includes_.size()); }

 private:
  friend class LineReader;
  std::vector<InputSource> includes_;
  std::unique_ptr<std::ifstream> file_;
  std::istream* in_ = nullptr;
  std::shared_ptr<const std::vector<std::vector<std::string>>> body_;
  std::size_t body_pos_ = 0;
  int line_count_ = 0;
  bool read_failed_ = false;
  bool name_in_reports_ = false;
  std::string name_;
};

/// Optional settings of LineReader::input_options; unset members leave the option alone.
struct InputOptionsArgs {
  bool reset = false;  ///< first restore the defaults (clear, no skip, no echo, mode 0, "+++")
  std::optional<bool> clear = std::nullopt;
  std::optional<bool> skip_blank_lines = std::nullopt;
  std::optional<bool> echo = std::nullopt;
  std::optional<int> number_error_mode = std::nullopt;
  std::optional<std::string> continuation = std::nullopt;
  /// Whether readf and readi refuse an empty item ("a,,b", '') as an input error instead of
  /// reading it as 0: a command line that leaves a value empty gives none.
  std::optional<bool> empty_numbers_refused = std::nullopt;
};

/// Logical-line reader, item readers and input error report (see the file comment).
class LineReader {
 public:
  explicit LineReader(std::ostream& out = std::cout) : out_(&out) {}

  /// Console output for echo, debug rows and reports.
  void set_output(std::ostream& out) { out_ = &out; }
  std::ostream& output() const { return *out_; }

  /// Reads the next logical line of src (or of the innermost open include file) and splits
  /// it. Returns false at the end of src: num_items() is then -1 and the line is blank.
  bool read_line(InputSource& src);

  /// For a reader that stops before the end of its file: reads the rest of src (its open
  /// include files first) without taking it as input, so nothing in it is an error, and
  /// tells whether it holds more than blank and comment lines.
  bool rest_holds_text(InputSource& src);

  /// Reader options: clear (item readers clear their target first), skip_blank_lines
  /// (lines without items are not returned), echo (print each physical line read),
  /// number_error_mode (0 fatal, 1 warn, 2 silent once then fatal, other silent), the
  /// continuation mark (at most 8 characters; blank switches continuation off).
  void input_options(const InputOptionsArgs& args);

  /// Prints the framed message and, with show_line, the current line with a caret under
  /// the current item; then throws InputError (a Fatal). Never returns.
  [[noreturn]] void report(std::string_view message, bool show_line = false);

  // --- Item readers: each takes the next item (if any) and advances the item pointer.
  /// Next item as text, quotes removed, trailing blanks removed, cut to max_len.
  std::string reada(std::size_t max_len = std::numeric_limits<std::size_t>::max());
  /// reada, lower-cased / upper-cased.
  std::string readl(std::size_t max_len = std::numeric_limits<std::size_t>::max());
  std::string readu(std::size_t max_len = std::numeric_limits<std::size_t>::max());
  /// Next item as a real (forms "0.01", ".5", "1e-6", "-2.5D3", "+3"); 0 when no item or
  /// an empty one (unless empty_numbers_refused is set); a non-number is a fatal report (in
  /// the default error mode).
  double readf();
  /// Next item as a 32-bit integer; as readf otherwise.
  int readi();
  /// Target-keeping forms: with the clear option off, a missing item leaves the value.
  void reada(std::string& text, std::size_t max_len = std::numeric_limits<std::size_t>::max());
  void readf(double& value, std::optional<double> divisor = std::nullopt);
  void readi(int& value);
  /// Moves the item pointer: k < 0 back by -k, k = 0 back by one, k > 0 to before item k.
  void reread(int k);

  // --- Line state.
  /// Items on the current line (0..80), -1 after the end of input.
  int num_items() const { return num_items_; }
  /// Number of the last item taken (0 = none yet).
  int item() const { return item_; }
  /// Item reads that found no item left (and gave "" or 0), counted over the run: a
  /// caller compares two readings to tell whether a value it wanted was missing.
  long long reads_past_end() const { return reads_past_end_; }
  /// Text of item k (1-based), quotes removed; "" for an empty item or k out of range.
  std::string item_text(int k) const;
  /// The current logical line up to its last non-blank character.
  std::string line() const { return chars_.substr(0, static_cast<std::size_t>(last_)); }
  /// Replaces the current line by the given items (a stored loop-body line).
  void load_items(const std::vector<std::string>& items);

  /// Every file an "#INCLUDE" line has opened so far, as the line named it (each once):
  /// input of the run, which no output may replace even after it has been read.
  const std::vector<std::string>& included_files() const { return included_files_; }

  int width() const { return width_; }
  bool echo_lines() const { return echo_lines_; }
  bool input_debug() const { return input_debug_; }
  bool skip_blank_lines() const { return skip_blank_lines_; }
  const std::string& concat() const { return concat_; }

 private:
  bool assemble(InputSource& caller);
  bool read_physical(InputSource& caller, std::string& phys);
  void split();
  void directive(InputSource& caller, int p);
  void debug_rows();
  void number_error(const char* message, const char* warning, const std::string& text);
  void empty_number(const char* what);

  std::ostream* out_;
  // Where the current line came from, for reports: physical line number of the innermost
  // stream, its include level and (from level 1) the include file name as given.
  int pos_line_ = 0;
  int pos_level_ = 0;
  std::string pos_file_;

  std::string chars_;  // current logical line (positions 0-based)
  int last_ = 0;       // length up to the last non-blank character
  int num_items_ = 0;
  int item_ = 0;
  long long reads_past_end_ = 0;
  std::vector<int> loc_{0};  // loc_[k]: 1-based position of item k's first char, 0 if empty
  std::vector<int> end_{0};  // end_[k]: 1-based position of item k's last char

  int width_ = 1000;
  std::string concat_ = "+++";
  bool skip_blank_lines_ = false;
  bool echo_lines_ = false;
  bool input_debug_ = false;
  bool clear_items_ = true;
  int number_error_mode_ = 0;
  bool empty_numbers_refused_ = false;
  std::vector<std::string> included_files_;
};

}  // namespace dorun
