// SPDX-License-Identifier: GPL-2.0-or-later
// Item readers of LineReader: the items of the current line as text, reals and integers.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/io_helpers.hpp"
#include "core/line_reader.hpp"

namespace dorun {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal real: [sign] (digits [. [digits]] | . digits) [(E|e|D|d) [sign] digits],
// surrounded by optional blanks. Infinite results (overflow) are refused.
std::optional<double> parse_real(std::string_view text) {
  const std::string s(trim(text));
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mant_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mant_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mant_digits;
  }
  if (mant_digits == 0) return std::nullopt;
  std::string c = s;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    c[i] = 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const double v = std::strtod(c.c_str(), nullptr);
  if (std::isinf(v)) return std::nullopt;
  return v;
}

// Decimal 32-bit integer: [sign] digits, surrounded by optional blanks.
std::optional<int> parse_int(std::string_view text) {
  const std::string s(trim(text));
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return std::nullopt;
  for (std::size_t j = i; j < s.size(); ++j)
    if (!is_digit(s[j])) return std::nullopt;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::string LineReader::item_text(int k) const {
  if (k < 1 || k > num_items_) return {};
  const int l = loc_[static_cast<std::size_t>(k)];
  if (l == 0) return {};
  const int e = end_[static_cast<std::size_t>(k)];
  const char c = chars_[static_cast<std::size_t>(l - 1)];
  if (c == '\'' || c == '"')
    return chars_.substr(static_cast<std::size_t>(l),
                         static_cast<std::size_t>(std::max(0, e - l - 1)));
  return chars_.substr(static_cast<std::size_t>(l - 1), static_cast<std::size_t>(e - l + 1));
}

void LineReader::reada(std::string& text, std::size_t max_len) {
  if (clear_items_) text.clear();
  if (item_ >= num_items_) {
    ++reads_past_end_;
    return;
  }
  ++item_;
  if (loc_[static_cast<std::size_t>(item_)] == 0) return;
  std::string t = item_text(item_);
  if (t.size() > max_len) t.resize(max_len);
  text = std::string(trim_right(t));
}

std::string LineReader::reada(std::size_t max_len) {
  std::string t;
  const bool keep = clear_items_;
  clear_items_ = true;
  reada(t, max_len);
  clear_items_ = keep;
  return t;
}

std::string LineReader::readl(std::size_t max_len) {
  return locase(reada(max_len));
}
std::string LineReader::readu(std::size_t max_len) {
  return upcase(reada(max_len));
}

void LineReader::number_error(const char* message, const char* warning, const std::string& text) {
  switch (number_error_mode_) {
    case 0:
    case -1:
      report(message, true);
    case 1:
      output() << warning << trim_right(text) << " *****\n";
      break;
    case 2:
      number_error_mode_ = -1;
      break;
    default:
      break;
  }
}

void LineReader::empty_number(const char* what) {
  if (empty_numbers_refused_) report(std::string("Empty item where ") + what + " is read", true);
}

void LineReader::readf(double& value, std::optional<double> divisor) {
  if (clear_items_) value = 0.0;
  if (item_ >= num_items_) {
    ++reads_past_end_;
    return;
  }
  std::string text;
  reada(text);  // the whole item: a long number is never cut short
  if (trim(text).empty()) return empty_number("a real number");
  if (const auto v = parse_real(text)) {
    value = divisor ? *v / *divisor : *v;
    return;
  }
  value = 0.0;
  number_error("Error reading real number", "   ***** Error reading real number. Input is ", text);
}

void LineReader::readi(int& value) {
  if (clear_items_) value = 0;
  if (item_ >= num_items_) {
    ++reads_past_end_;
    return;
  }
  std::string text;
  reada(text);
  if (trim(text).empty()) return empty_number("an integer");
  if (const auto v = parse_int(text)) {
    value = *v;
    return;
  }
  value = 0;
  number_error("Error reading integer", "   ***** Error reading integer. Input is ", text);
}

double LineReader::readf() {
  double v = 0.0;
  readf(v);
  return v;
}

int LineReader::readi() {
  int v = 0;
  readi(v);
  return v;
}

void LineReader::reread(int k) {
  if (k < 0) {
    item_ += k;
  } else if (k == 0) {
    item_ -= 1;
  } else {
    item_ = k - 1;
  }
  if (item_ < 0) item_ = 0;
}

}  // namespace dorun
