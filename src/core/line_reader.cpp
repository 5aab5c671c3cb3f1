// SPDX-License-Identifier: GPL-2.0-or-later
// Logical lines, directives, item splitting and the input error report.
#include "core/line_reader.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>

#include "core/fatal.hpp"
#include "core/io_helpers.hpp"

namespace dorun {

// ---------------------------------------------------------------------------------------
// InputSource

InputSource InputSource::from_stream(std::istream& in) {
  InputSource s;
  s.in_ = &in;
  return s;
}

InputSource InputSource::open_file(const std::string& path) {
  InputSource s;
  s.name_ = path;
  if (!is_regular_file_path(path)) return s;
  auto f = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
  if (!f->is_open()) return s;
  s.file_ = std::move(f);
  s.in_ = s.file_.get();
  return s;
}

InputSource InputSource::from_items(std::vector<std::vector<std::string>> lines) {
  InputSource s;
  s.body_ = std::make_shared<const std::vector<std::vector<std::string>>>(std::move(lines));
  return s;
}

bool InputSource::get_line(std::string& line) {
  ++line_count_;
  line.clear();
  if (in_ == nullptr) return false;
  // Characters are taken one at a time up to the line end, and no further than the longest
  // line plus a CR and one more: a stream without line ends (/dev/zero, a corrupt file)
  // then costs a bounded read, and the caller refuses the over-long line.
  std::streambuf* buf = in_->rdbuf();
  constexpr std::size_t kMaxTaken = kMaxLineChars + 2;
  bool any = false;
  for (;;) {
    auto c = std::char_traits<char>::eof();
    try {
      if (buf != nullptr) c = buf->sbumpc();
      if (!std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof()) &&
          std::char_traits<char>::to_char_type(c) != '\n')
        line.push_back(std::char_traits<char>::to_char_type(c));
    } catch (const std::bad_alloc&) {
      // Memory ran out within the line: its rest is dropped too, so that no part of it is
      // ever read as a line of its own.
      for (auto d = c; buf != nullptr;) {
        if (std::char_traits<char>::eq_int_type(d, std::char_traits<char>::eof()) ||
            std::char_traits<char>::to_char_type(d) == '\n')
          break;
        try {
          d = buf->sbumpc();
        } catch (const std::exception&) {
          break;
        }
      }
      throw;
    } catch (const std::exception&) {
      read_failed_ = true;  // the stream buffer throws on a failed read (EIO)
    }
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
      in_->setstate(std::ios::eofbit);
      if (!any) return false;  // end of stream; a read error ends it too (no endless retry)
      break;
    }
    any = true;
    if (std::char_traits<char>::to_char_type(c) == '\n') break;
    if (line.size() >= kMaxTaken) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool InputSource::first_read_fails() {
  if (in_ == nullptr || in_->rdbuf() == nullptr) return false;
  try {
    in_->rdbuf()->sgetc();
  } catch (const std::exception&) {
    read_failed_ = true;
  }
  return read_failed_;
}

bool InputSource::get_items(std::vector<std::string>& items) {
  ++line_count_;
  if (body_ == nullptr || body_pos_ >= body_->size()) return false;
  items = (*body_)[body_pos_++];
  return true;
}

void InputSource::rewind() {
  includes_.clear();
  line_count_ = 0;
  body_pos_ = 0;
  if (file_) {
    file_->clear();
    file_->seekg(0);
  }
}

// ---------------------------------------------------------------------------------------
// Reading logical lines

namespace {

bool is_quote(char c) {
  return c == '\'' || c == '"';
}

// Length up to the last character that is neither blank nor tab.
int content_length(const std::string& s, int upto) {
  int n = std::min(upto, static_cast<int>(s.size()));
  while (n > 0 &&
         (s[static_cast<std::size_t>(n - 1)] == ' ' || s[static_cast<std::size_t>(n - 1)] == '\t'))
    --n;
  return n;
}

}  // namespace

bool LineReader::read_physical(InputSource& caller, std::string& phys) {
  InputSource& s = caller.includes_.empty() ? caller : caller.includes_.back();
  const bool got = s.get_line(phys);
  pos_line_ = s.line_count();
  pos_level_ = caller.include_level();
  pos_file_ = pos_level_ > 0       ? s.name().substr(0, 40)
              : s.name_in_reports_ ? s.name()
                                   : std::string();
  // A read error is no end of the file: what follows would be taken for missing.
  if (!got && s.read_failed())
    fatal_report(output(), "Input/output error reading file \"" + s.name() + "\"");
  // A NUL byte would end the text of the item that holds it wherever that text is used as
  // a C string (a value, a function, a file name): between items it is read as a blank;
  // inside one («1<NUL>00») it would make two items of what was written as one, and the
  // line is refused.
  if (got && phys.find('\0') != std::string::npos) {
    const std::string where =
        s.name().empty() ? std::string("the input line")
                         : "line " + std::to_string(pos_line_) + " of \"" + s.name() + "\"";
    const auto text = [&phys](std::size_t i) {
      return i < phys.size() && phys[i] != '\0' && phys[i] != ' ' && phys[i] != '\t' &&
             phys[i] != ',';
    };
    for (std::size_t i = phys.find('\0'); i != std::string::npos; i = phys.find('\0', i + 1)) {
      std::size_t before = i, after = i;
      while (before > 0 && phys[before - 1] == '\0') --before;
      while (after < phys.size() && phys[after] == '\0') ++after;
      if (before > 0 && text(before - 1) && text(after))
        report("A NUL byte stands inside an item of " + where + ": the line is refused");
    }
    std::replace(phys.begin(), phys.end(), '\0', ' ');
    output() << "     Note: " << where << " holds a NUL byte, read as a blank.\n";
  }
  return got;
}

bool LineReader::assemble(InputSource& caller) {
  chars_.assign(kMaxLineChars, ' ');
  last_ = 0;
  int m = 0;  // where the next physical line goes (0-based)
  std::string phys;
  for (;;) {
    if (!read_physical(caller, phys)) {
      if (m > 0) {
        last_ = m;
        output() << "   Apparently concatenating at end-of-file\n";
        report("Unexpected end of data file", true);
      }
      if (!caller.includes_.empty()) {
        caller.includes_.pop_back();  // the end of an include file is silent
        continue;
      }
      return false;
    }
    if (static_cast<int>(phys.size()) > kMaxLineChars) {
      // Longer than any logical line may be, whatever the width: refused like an over-long
      // continued line, showing its start.
      phys.resize(static_cast<std::size_t>(std::min(width_, kMaxLineChars - m)));
      std::fill(chars_.begin() + m, chars_.end(), ' ');
      std::copy(phys.begin(), phys.end(), chars_.begin() + m);
      last_ = content_length(chars_, kMaxLineChars);
      report("Input line longer than 2000 characters", true);
    }
    if (static_cast<int>(phys.size()) > width_) phys.resize(static_cast<std::size_t>(width_));
    const int len = content_length(phys, width_);
    if (m + len > kMaxLineChars) {
      last_ = m;
      report("Input line longer than 2000 characters (continued lines included)", true);
    }
    // Past m only the continuation mark of the line before (up to last_) is not blank.
    std::fill(chars_.begin() + m, chars_.begin() + std::max(m, last_), ' ');
    std::copy(phys.begin(), phys.begin() + len, chars_.begin() + m);
    last_ = len > 0 ? m + len : content_length(chars_, m);
    if (echo_lines_)
      output() << (last_ > m ? chars_.substr(static_cast<std::size_t>(m),
                                             static_cast<std::size_t>(last_ - m))
                             : std::string())
               << '\n';
    const std::string_view mark = trim_right(concat_);
    const int clen = static_cast<int>(mark.size());
    if (clen >= 1 && last_ >= clen &&
        std::string_view(chars_).substr(static_cast<std::size_t>(last_ - clen),
                                        static_cast<std::size_t>(clen)) == mark) {
      m = last_ - clen;
      continue;
    }
    return true;
  }
}

bool LineReader::read_line(InputSource& src) {
  item_ = 0;
  if (src.is_body()) {
    std::vector<std::string> items;
    if (src.get_items(items)) {
      pos_line_ = src.line_count();
      pos_level_ = 0;
      pos_file_.clear();
      load_items(items);
      if (echo_lines_) output() << line() << '\n';
      if (input_debug_) debug_rows();
      return true;
    }
  } else {
    while (assemble(src)) {
      std::replace(chars_.begin(), chars_.begin() + last_, '\t', ' ');
      int p = 0;
      while (p < last_ && chars_[static_cast<std::size_t>(p)] == ' ') ++p;
      if (p < last_ && chars_[static_cast<std::size_t>(p)] == '#') {
        directive(src, p);
        continue;
      }
      split();
      if (skip_blank_lines_ && num_items_ == 0) continue;
      if (input_debug_) debug_rows();
      return true;
    }
  }
  chars_.assign(kMaxLineChars, ' ');
  last_ = 0;
  item_ = 0;
  num_items_ = -1;
  loc_.assign(1, 0);
  end_.assign(1, 0);
  return false;
}

bool LineReader::rest_holds_text(InputSource& src) {
  std::string phys;
  auto holds_text = [&](InputSource& s) {
    while (s.get_line(phys)) {
      const auto p = phys.find_first_not_of(" \t");
      if (p == std::string::npos) continue;
      const bool comment =
          phys[p] == '#' && (p + 1 == phys.size() || phys[p + 1] == ' ' || phys[p + 1] == '\t');
      if (!comment) return true;
    }
    return false;
  };
  for (auto inc = src.includes_.rbegin(); inc != src.includes_.rend(); ++inc)
    if (holds_text(*inc)) return true;
  return holds_text(src);
}

void LineReader::split() {
  enum class State { between, in_item, quoted, after_quote, in_brackets };
  State state = State::between;
  bool tcomma = true;
  int nest = 0;
  char quote = 0;
  num_items_ = 0;
  loc_.assign(1, 0);
  end_.assign(1, 0);
  auto new_item = [&](int pos) {
    if (num_items_ == kMaxItems) report("Too many items on input line (at most 80)", true);
    ++num_items_;
    loc_.push_back(pos);
    end_.push_back(pos);
  };
  for (int pos = 1; pos <= last_; ++pos) {
    const char c = chars_[static_cast<std::size_t>(pos - 1)];
    switch (state) {
      case State::between:
        if (c == ' ') {
        } else if (c == '(') {
          nest = 1;
          state = State::in_brackets;
        } else if (is_quote(c)) {
          new_item(pos);
          quote = c;
          state = State::quoted;
        } else if (c == ',') {
          if (tcomma) {
            new_item(0);
            end_.back() = 0;
          }
          tcomma = true;
        } else {
          new_item(pos);
          state = State::in_item;
        }
        break;
      case State::in_item:
        if (c == ' ' || c == '(' || c == ',') {
          end_.back() = pos - 1;
          tcomma = c == ',';
          if (c == '(') {
            nest = 1;
            state = State::in_brackets;
          } else {
            state = State::between;
          }
        }
        break;
      case State::quoted:
        if (c == quote) {
          end_.back() = pos;
          state = State::after_quote;
        }
        break;
      case State::after_quote:
        if (c == ' ' || c == ',') {
          tcomma = c == ',';
          state = State::between;
        } else if (c == '(') {
          tcomma = false;
          nest = 1;
          state = State::in_brackets;
        } else {
          report("Space or comma needed after quoted string", true);
        }
        break;
      case State::in_brackets:
        if (c == '(') {
          ++nest;
        } else if (c == ')' && --nest == 0) {
          state = State::between;
        }
        break;
    }
  }
  if (state == State::quoted) report("Closing quote missing", true);
  if (state == State::in_item) end_.back() = last_;
}

void LineReader::directive(InputSource& caller, int p) {
  const auto at = [&](int i) { return chars_[static_cast<std::size_t>(i)]; };
  int q = p;
  while (q < last_ && at(q) != ' ') ++q;
  const std::string word =
      upcase(chars_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(q - p)));
  int r = q;
  while (r < last_ && at(r) == ' ') ++r;
  std::string arg;
  if (r < last_) {
    int a = r;
    int b;
    if (is_quote(at(r))) {
      a = r + 1;
      b = a;
      while (b < last_ && at(b) != at(r)) ++b;
    } else {
      b = a;
      while (b < last_ && at(b) != ' ') ++b;
    }
    arg =
        chars_.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(std::min(b - a, 1000)));
  }
  const std::string targ(trim_right(arg));

  if (word == "#") return;
  if (word == "#INCLUDE") {
    if (targ.empty()) report("No filename given in #include directive", true);
    if (caller.include_level() >= kMaxIncludeLevels)
      report("Too many nested #INCLUDE files (at most 10)", true);
    InputSource inc = InputSource::open_file(targ);
    if (!inc.ok()) report(targ + " could not be opened", true);
    inc.name_ = arg.substr(0, 40);
    caller.includes_.push_back(std::move(inc));
    if (std::find(included_files_.begin(), included_files_.end(), targ) == included_files_.end())
      included_files_.push_back(targ);
  } else if (word == "#CONCAT") {
    concat_ = arg.substr(0, 8);
  } else if (word == "#REVERT") {
    if (caller.includes_.empty()) report("#REVERT while no #INCLUDE file is open", true);
    caller.includes_.pop_back();
  } else if (word == "#WIDTH") {
    std::string digits;
    for (char c : arg.substr(0, 6))
      if (c != ' ') digits += c;
    const bool sign = !digits.empty() && (digits[0] == '+' || digits[0] == '-');
    const bool whole = digits.size() > (sign ? 1u : 0u) &&
                       std::all_of(digits.begin() + (sign ? 1 : 0), digits.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
    const int w = whole ? std::stoi(digits) : 0;
    if (w < 1 || w > kMaxLineChars) report("#WIDTH needs a whole number from 1 to 2000", true);
    width_ = w;
  } else if (word == "#ECHO") {
    echo_lines_ = targ != "OFF";
  } else if (word == "#DEBUG") {
    input_debug_ = targ != "OFF";
  } else {
    report("Unrecognized directive " + word + " in input", true);
  }
}

void LineReader::debug_rows() {
  if (echo_lines_ && num_items_ >= 1) {
    int row_len = 0;
    for (int k = 1; k <= num_items_; ++k)
      if (loc_[static_cast<std::size_t>(k)] > 0)
        row_len = std::max(row_len, end_[static_cast<std::size_t>(k)]);
    std::string row(static_cast<std::size_t>(row_len), ' ');
    for (int k = 1; k <= num_items_; ++k) {
      const int l = loc_[static_cast<std::size_t>(k)];
      if (l == 0) continue;
      for (int i = l; i <= end_[static_cast<std::size_t>(k)]; ++i)
        row[static_cast<std::size_t>(i - 1)] = '+';
    }
    for (std::size_t i = 0; i < row.size(); i += 100) output() << row.substr(i, 100) << '\n';
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2d items", num_items_);
  output() << buf << '\n';
}

void LineReader::load_items(const std::vector<std::string>& items) {
  chars_.clear();
  loc_.assign(1, 0);
  end_.assign(1, 0);
  for (const std::string& it : items) {
    chars_ += " '";
    loc_.push_back(static_cast<int>(chars_.size()));
    chars_ += it;
    chars_ += '\'';
    end_.push_back(static_cast<int>(chars_.size()));
  }
  last_ = static_cast<int>(chars_.size());
  num_items_ = static_cast<int>(items.size());
  item_ = 0;
}

void LineReader::input_options(const InputOptionsArgs& args) {
  if (args.reset) {
    clear_items_ = true;
    skip_blank_lines_ = false;
    echo_lines_ = false;
    number_error_mode_ = 0;
    concat_ = "+++";
  }
  if (args.clear) clear_items_ = *args.clear;
  if (args.skip_blank_lines) skip_blank_lines_ = *args.skip_blank_lines;
  if (args.echo) echo_lines_ = *args.echo;
  if (args.number_error_mode) number_error_mode_ = *args.number_error_mode;
  if (args.empty_numbers_refused) empty_numbers_refused_ = *args.empty_numbers_refused;
  if (args.continuation) {
    if (trim_right(*args.continuation).size() > 8)
      report("Concatenation string must be 8 characters or fewer", false);
    concat_ = *args.continuation;
  }
}

void LineReader::report(std::string_view message, bool show_line) {
  std::ostream& out = output();
  out << "\n   ***** " << trim_right(message) << " *****\n";
  if (show_line) {
    const int i1 = item_ >= 1 && item_ <= num_items_ ? loc_[static_cast<std::size_t>(item_)] : 0;
    const int i2 = std::min(i1 + 20, last_);
    const int i = std::max(1, i2 - 70);
    const std::string shown = i2 >= i ? chars_.substr(static_cast<std::size_t>(i - 1),
                                                      static_cast<std::size_t>(i2 - i + 1))
                                      : std::string();
    out << "         Input line " << pos_line_;
    if (!pos_file_.empty()) out << " in file " << trim_right(pos_file_);
    out << '\n';
    out << "         " << (i > 1 ? "..." : "   ") << ' ' << shown << ' '
        << (i2 < last_ ? "..." : "   ") << '\n';
    out << std::string(12, ' ')
        << std::string(static_cast<std::size_t>(i1 >= i ? i1 - i + 1 : 0), ' ') << "^\n";
  }
  out << '\n';
  out.flush();
  throw InputError(std::string(trim_right(message)));
}

}  // namespace dorun
