// SPDX-License-Identifier: GPL-2.0-or-later
// Line editing and a history of the lines typed at the prompt, for a console that is a
// terminal (libedit, the BSD-licensed editline library).
#pragma once

#include <histedit.h>

#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace dorun {

class LineEditor {
 public:
  /// An editor on standard input and output when both are terminals; nullptr otherwise,
  /// so that piped input and output are read and written exactly as they stand.
  static std::unique_ptr<LineEditor> open_at_terminal();
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  /// The console's lines, each edited in place as it is typed (emacs keys, the arrows,
  /// ~/.editrc); a line with text goes into the history (up and down arrows). A terminal
  /// set not to echo (stty -echo) is read without editing, as it was before. Every read
  /// of the console goes through it, the start-up's file-name prompts included: lines
  /// typed ahead wait in the terminal for the editor, not in another reader's buffer.
  std::istream& console() { return console_; }
  /// Shown by the editor with the next line it reads (and redrawn with it), then cleared.
  void set_prompt(std::string_view prompt) { prompt_.assign(prompt); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(LineEditor& ed) : ed_(ed) {}

   protected:
    int_type underflow() override;

   private:
    LineEditor& ed_;
    std::string line_;
  };

  LineEditor() : buffer_(*this), console_(&buffer_) {}
  static char* prompt_text(EditLine* el);
  /// One line with its line end; false at the end of input (^D on an empty line).
  bool read_line(std::string& line);
  bool read_unedited(std::string& line);

  EditLine* el_ = nullptr;
  History* history_ = nullptr;
  std::string prompt_;
  std::string shown_prompt_;
  Buffer buffer_;
  std::istream console_;
};

}  // namespace dorun
