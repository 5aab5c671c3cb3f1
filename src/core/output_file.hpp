// SPDX-License-Identifier: GPL-2.0-or-later
// Putting an output file on disk: the one rule every writer that replaces a file follows.
//  - A new name, or one that holds a regular file, is filled through a fresh temporary file
//    beside it, renamed over the name once every byte is out: a failed write (a full disk)
//    never leaves a file cut short, and an earlier file of that name stays whole.
//  - A symbolic link is followed to the file it names, which is written by the same rule;
//    the link stays a link.
//  - A character device or a FIFO (a terminal, /dev/null as a sink, a pipe read by another
//    program) is written in place and stays what it is: a regular file renamed over it
//    would break every later use of the device or the pipe. A reader of the pipe that goes
//    away makes the write fail; it does not end the program.
//  - A directory, or any other kind of file (a block device, a socket), is never written:
//    it is refused with a message naming it.
//  - A regular file that is write-protected (no write permission for anyone, or none for
//    this process) is refused with a message naming it: renaming over it would replace
//    what its owner protected. A file that is replaced keeps its permissions (and, where
//    the system allows, its owner).
//  - A FIFO that no program reads yet is announced before the write waits for a reader.
// Tables that grow (result tables, monitor rows) are appended to in place by the same rule
// of what may be written; an append that fails is cut back, so that the file holds exactly
// what it held before it.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace dorun {

class BinaryOut;

class OutputFile {
 public:
  /// Opens the file that name asks for (blanks around it removed), by the rule above.
  /// Empty when it cannot be opened: a name refused for what it is has then been named on
  /// out ("     "<name>" is a directory: no output file takes its place."); other failures
  /// (no such directory, no permission) are left to the caller's own message.
  static std::optional<OutputFile> open(std::string_view name, std::ostream& out);
  /// Opens the file that name asks for to be appended to in place, created (empty) when
  /// there is none; the same refusals as open(). Written by append(), closed by discard()
  /// or the destructor.
  static std::optional<OutputFile> open_append(std::string_view name, std::ostream& out);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  /// The descriptor to write to (through BinaryOut(fd()) or an ostream over one).
  int fd() const { return fd_; }
  /// The file written: the name, for a regular file with its symbolic links followed.
  const std::string& path() const { return path_; }
  /// True for a character device or a FIFO, which is written in place.
  bool in_place() const { return in_place_; }
  /// The system's error number of the step that failed (0 while nothing failed).
  int error() const { return error_; }
  /// Whether a file of that name was there before this open (a new one was created).
  bool existed() const { return existed_; }

  /// Appends bytes to a file opened by open_append(): true when all of them reached the
  /// file. On false a regular file is cut back to the length it had before this call.
  bool append(std::string_view bytes);

  /// Hands what bin still holds to the file, closes it and puts it in place (a regular
  /// file is synced and renamed over path()): true when every byte reached the file. On
  /// false the temporary file is gone and an earlier file of that name is as it was.
  bool commit(BinaryOut& bin);
  /// Closes the file and removes the temporary one, leaving the name as it was (a device
  /// or a FIFO keeps what it has been sent). Nothing happens after a commit.
  void discard();

 private:
  OutputFile(std::string path, std::string temp, int fd, bool in_place);
  static std::optional<OutputFile> open_special(const std::string& name, int flags,
                                                std::ostream& out);
  void close_in_place();

  std::string path_;
  std::string temp_;  // the temporary file beside path_; empty when written in place
  int fd_ = -1;
  bool in_place_ = false;
  bool sigpipe_blocked_ = false;  // this writer blocked SIGPIPE and unblocks it at the end
  int error_ = 0;
  bool existed_ = false;
  bool regular_ = false;  // appended to in place: a regular file, cut back on failure
};

/// " (<the system's text for error>)" for a message, empty for 0.
std::string error_suffix(int error);

/// True when name is an existing regular file that this process may not, or its owner
/// protected from being, written (every write permission bit clear).
bool write_protected(std::string_view name);

/// Writes bytes as the whole new contents of target by the rule above: false, with an
/// earlier regular file as it was, when any step fails (a refusal for what target is has
/// been named on out).
bool replace_file_contents(const std::string& target, std::string_view bytes, std::ostream& out,
                           int* error = nullptr, bool* opened = nullptr);

/// Writes the text that fill puts into the stream as the whole new contents of target, by
/// the same rule; error (when given) receives the system's error number of a failure, and
/// opened whether the file could be opened (a failure after it is one of the writing).
bool replace_file_text(const std::string& target, std::ostream& out,
                       const std::function<void(std::ostream&)>& fill, int* error = nullptr,
                       bool* opened = nullptr);

}  // namespace dorun
