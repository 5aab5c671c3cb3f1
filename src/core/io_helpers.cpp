// SPDX-License-Identifier: GPL-2.0-or-later
// Short number form, numbered file names, heading box and case conversion.
#include "core/io_helpers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>

#include "core/fortran_format.hpp"

namespace dorun {
namespace {

// Removes the trailing zeros of a mantissa that ends just before position stop (the
// exponent letter or sign), and a point left bare; keeps the exponent part whole.
void strip_mantissa(std::string_view w, std::size_t stop, NumberText& out) {
  std::size_t q = stop;  // one past the last kept character
  while (q > 0 && w[q - 1] == '0') --q;
  if (q > 0 && w[q - 1] == '.') --q;
  out.clear();
  out.append(w.substr(0, q)).append(w.substr(stop));
}

void strip_zeros(std::string_view work, NumberText& out) {
  const std::size_t e_lo = work.find('e');
  const std::size_t e_up = work.find('E');
  if (e_lo != std::string_view::npos || e_up != std::string_view::npos) {
    std::size_t e = std::string_view::npos;
    if (e_lo != std::string_view::npos) e = e_lo;
    if (e_up != std::string_view::npos && (e == std::string_view::npos || e_up > e)) e = e_up;
    strip_mantissa(work, e, out);
    return;
  }
  const std::string_view t = trim_right(work);
  std::size_t q = t.size();
  while (q > 0 && t[q - 1] == '0') --q;
  if (q > 0 && t[q - 1] == '.') --q;
  out.clear();
  out.append(t.substr(0, q));
}

}  // namespace

std::string_view trim_right(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view() : s.substr(0, n + 1);
}

std::string_view trim(std::string_view s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return trim_right(s.substr(a));
}

std::string exact_real_number(double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

std::string neat_or_exact_real_number(double x, int digits) {
  if (!std::isfinite(x)) return neat_real_number(x, digits, true);
  // The fewest decimals from `digits` on that read back x, in the short form's own style.
  for (int d = digits; d <= 17; ++d) {
    std::string neat = neat_real_number(x, d, true);
    double back = 0.0;
    const char* end = neat.data() + neat.size();
    const auto r = std::from_chars(neat.data(), end, back);
    if (r.ec == std::errc() && r.ptr == end && back == x) return neat;
  }
  return exact_real_number(x);
}

NumberText neat_real_number_text(double x, int digits, bool strip) {
  NumberText out;
  if (x != x || x == 0.0) {
    out.append(x != x ? "NaN" : "0.0");
    return out;
  }
  const double l = std::log10(std::fabs(x) + double(1e-11f));
  NumberText work;
  int w = 0;
  bool fits = false;
  if (std::fabs(l) > 5.0) {
    // One column more than Fortran's field: a negative value's three-digit exponent, which
    // keeps its letter, then keeps its leading zero too (the result is trimmed).
    w = digits + 8;
    fits = format_g_text(work, x, w, digits);
  } else {
    const int d = std::min(digits, 15 - static_cast<int>(std::floor(std::log10(std::fabs(x)))));
    w = 41;
    fits = format_f_text(work, x, w, d);
  }
  if (!fits) work.append(static_cast<std::size_t>(w), '*');
  if (strip) {
    strip_zeros(work.view(), out);
    work = out;
  }
  out.clear();
  out.append(trim(work.view()));
  return out;
}

std::string neat_real_number(double x, int digits, bool strip) {
  return std::string(neat_real_number_text(x, digits, strip).view());
}

std::string int_to_str_leading_zeros(int width, int number) {
  std::string s = std::to_string(number);
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

std::string add_string_before_extension(std::string_view file_name, std::string_view insert) {
  const std::string name(trim(file_name));
  const std::size_t slash = name.rfind('/');
  const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < from) dot = name.size();
  return std::string(trim(name.substr(0, dot))) + std::string(trim(insert)) +
         std::string(trim(name.substr(dot)));
}

void put_text_in_box(std::string_view text, std::ostream& out) {
  const std::string t(trim_right(text));
  const std::string bar(t.size(), '-');
  out << "\n";
  out << "    .-" << bar << "---.\n";
  out << "   /  " << t << "  /\n";
  out << "   `--" << bar << "-'\n";
}

bool is_regular_file_path(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string upcase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string locase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace dorun
