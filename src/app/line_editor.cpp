// SPDX-License-Identifier: GPL-2.0-or-later
// The console's line editor: libedit's own interface (histedit.h), with its history.
#include "app/line_editor.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "app/interrupts.hpp"

namespace dorun {

std::unique_ptr<LineEditor> LineEditor::open_at_terminal() {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return nullptr;
  std::unique_ptr<LineEditor> ed(new LineEditor);
  // libedit sets the terminal to its own choice of echo and line settings when it starts;
  // until it reads a line the terminal stays as it was.
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return nullptr;
  ed->el_ = el_init("dorun", stdin, stdout, stderr);
  tcsetattr(STDIN_FILENO, TCSADRAIN, &mode);
  ed->history_ = history_init();
  if (ed->el_ == nullptr || ed->history_ == nullptr) return nullptr;
  HistEvent ev;
  history(ed->history_, &ev, H_SETSIZE, 1000);
  history(ed->history_, &ev, H_SETUNIQUE, 1);  // a line repeated at once is kept once
  el_set(ed->el_, EL_CLIENTDATA, ed.get());
  el_set(ed->el_, EL_PROMPT, &LineEditor::prompt_text);
  el_set(ed->el_, EL_EDITOR, "emacs");
  el_set(ed->el_, EL_HIST, history, ed->history_);
  el_set(ed->el_, EL_SIGNAL, 1);  // the terminal's own mode back on a signal
  el_source(ed->el_, nullptr);    // the user's ~/.editrc, where there is one
  tcsetattr(STDIN_FILENO, TCSADRAIN, &mode);
  return ed;
}

LineEditor::~LineEditor() {
  if (el_ != nullptr) el_end(el_);
  if (history_ != nullptr) history_end(history_);
}

char* LineEditor::prompt_text(EditLine* el) {
  void* self = nullptr;
  el_get(el, EL_CLIENTDATA, &self);
  return static_cast<LineEditor*>(self)->shown_prompt_.data();
}

// A terminal set not to echo what is typed is read as it stands, the prompt written
// here: the editor would show the typed text, which that terminal was set to hide.
bool LineEditor::read_unedited(std::string& line) {
  std::fputs(shown_prompt_.c_str(), stdout);
  std::fflush(stdout);
  line.clear();
  ConsoleWait waiting;
  for (char c = 0;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) {
      // Ctrl-C: the terminal has dropped the line typed so far; so is what was read of it.
      if (take_line_interrupt()) {
        line.clear();
        std::fputs("\n", stdout);
        if (interrupt_ends_line()) {
          line.push_back('\n');
          break;
        }
        std::fputs(shown_prompt_.c_str(), stdout);
        std::fflush(stdout);
      }
      continue;
    }
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return !line.empty();
}

bool LineEditor::read_line(std::string& line) {
  // Copied into storage kept from line to line: a prompt, once shown, asks for no memory.
  shown_prompt_.assign(prompt_);
  prompt_.clear();
  std::fflush(stdout);  // what the program wrote comes before the prompt
  termios mode{};
  take_line_interrupt();  // one that came while a command ran is not for this line
  if (tcgetattr(STDIN_FILENO, &mode) != 0 || (mode.c_lflag & ECHO) == 0) return read_unedited(line);
  int count = 0;
  const char* got = nullptr;
  for (;;) {
    ConsoleWait waiting;
    errno = 0;
    got = el_gets(el_, &count);
    const int error = errno;
    // While a command runs the terminal is as it was before the editor read the line:
    // libedit would leave it with its own choice of echo and line settings.
    tcsetattr(STDIN_FILENO, TCSADRAIN, &mode);
    // Ctrl-C drops the line typed so far: the editor starts a new one after the prompt.
    if (got != nullptr || count >= 0 || error != EINTR) break;
    if (take_line_interrupt()) {
      std::fputs("\n", stdout);
      if (interrupt_ends_line()) {
        line.assign("\n");
        return true;
      }
    }
  }
  if (got == nullptr || count <= 0) return false;
  line.assign(got, static_cast<std::size_t>(count));
  if (line.back() != '\n') line.push_back('\n');  // input ended within the line
  if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
    HistEvent ev;
    line.back() = '\0';  // the line without its end, in place
    history(history_, &ev, H_ENTER, line.c_str());
    line.back() = '\n';
  }
  return true;
}

LineEditor::Buffer::int_type LineEditor::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!ed_.read_line(line_)) return traits_type::eof();
  setg(line_.data(), line_.data(), line_.data() + line_.size());
  return traits_type::to_int_type(*gptr());
}

}  // namespace dorun
