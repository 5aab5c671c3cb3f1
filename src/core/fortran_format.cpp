// SPDX-License-Identifier: GPL-2.0-or-later
// Fortran edit descriptors built from printf's correctly rounded decimal digits.
#include "core/fortran_format.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorun {
namespace {

std::string stars(int w) {
  return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*');
}

std::string right_adjust(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  std::string r(static_cast<std::size_t>(w) - s.size(), ' ');
  return r.append(s);
}

// Infinity and NaN as the runtime writes them in a field of width w.
std::string inf_nan(double x, int w) {
  if (w < 3) return stars(w);
  std::string f(static_cast<std::size_t>(w), ' ');
  if (std::isnan(x)) {
    f.replace(static_cast<std::size_t>(w - 3), 3, "NaN");
    return f;
  }
  const bool neg = std::signbit(x);
  if (neg && w == 3) return stars(w);
  const int mark = neg ? 8 : 7;
  if (w > mark) {
    f.replace(static_cast<std::size_t>(w - 8), 8, "Infinity");
    if (neg) f[static_cast<std::size_t>(w - 9)] = '-';
  } else {
    f.replace(static_cast<std::size_t>(w - 3), 3, "Inf");
    if (neg) f[static_cast<std::size_t>(w - 4)] = '-';
  }
  return f;
}

// |x| rounded to ndig significant digits: the digit string and the decimal exponent of
// the form d.ddd * 10^exp10. Zero gives zeros and exponent 0.
void sig_digits(double ax, int ndig, std::string& digits, int& exp10) {
  if (ax == 0.0) {
    digits.assign(static_cast<std::size_t>(ndig), '0');
    exp10 = 0;
    return;
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*e", ndig - 1, ax);
  std::string s(buf);
  const auto epos = s.find('e');
  exp10 = std::atoi(s.c_str() + epos + 1);
  digits.clear();
  for (std::size_t i = 0; i < epos; ++i)
    if (s[i] != '.') digits += s[i];
}

// Exponent field: "E+dd" or "E+ddd" (e == 0), or "E" sign and e digits; empty on
// overflow. Fortran leaves the letter out of a three-digit exponent ("0.1+101"), which no
// other reader takes for one number: the letter is kept.
bool exponent_text(int ex, int e, std::string& out) {
  const char sign = ex < 0 ? '-' : '+';
  const int a = std::abs(ex);
  char buf[32];
  if (e == 0) {
    if (a <= 99) {
      std::snprintf(buf, sizeof buf, "E%c%02d", sign, a);
    } else if (a <= 999) {
      std::snprintf(buf, sizeof buf, "E%c%03d", sign, a);
    } else {
      return false;
    }
  } else {
    std::snprintf(buf, sizeof buf, "%d", a);
    if (static_cast<int>(std::string(buf).size()) > e) return false;
    std::snprintf(buf, sizeof buf, "E%c%0*d", sign, e, a);
  }
  out = buf;
  return true;
}

}  // namespace

std::string format_e(double x, int w, int d, int e) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  std::string digits;
  int exp10 = 0;
  sig_digits(std::fabs(x), d, digits, exp10);
  const int ex = x == 0.0 ? 0 : exp10 + 1;
  std::string et;
  if (!exponent_text(ex, e, et)) return stars(w);
  std::string body = std::signbit(x) ? "-0." : "0.";
  body.append(digits).append(et);
  // The leading zero is optional and goes first when the field is short.
  if (static_cast<int>(body.size()) > w) body.erase(body.find('0'), 1);
  return right_adjust(body, w);
}

std::string format_es(double x, int w, int d, int e) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  std::string digits;
  int exp10 = 0;
  sig_digits(std::fabs(x), d + 1, digits, exp10);
  std::string et;
  if (!exponent_text(exp10, e, et)) return stars(w);
  std::string body = std::signbit(x) ? "-" : "";
  body.append(digits, 0, 1).append(".").append(digits, 1).append(et);
  return right_adjust(body, w);
}

std::string format_f(double x, int w, int d) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(x));
  std::string s(buf);
  if (d == 0) s += '.';
  if (static_cast<int>(s.size()) + (std::signbit(x) ? 1 : 0) > w && s[0] == '0' && s.size() > 1)
    s.erase(0, 1);  // the leading zero is optional
  if (std::signbit(x)) s.insert(0, 1, '-');
  return right_adjust(s, w);
}

std::string format_g(double x, int w, int d, int e) {
  if (!std::isfinite(x)) return inf_nan(x, w);
  const int n = e == 0 ? 4 : e + 2;
  const std::string pad(static_cast<std::size_t>(n), ' ');
  if (x == 0.0) return format_f(x, w - n, d - 1).append(pad);
  std::string digits;
  int exp10 = 0;
  sig_digits(std::fabs(x), d, digits, exp10);
  const int k = exp10 + 1;  // integer digits of the rounded value
  if (k >= 0 && k <= d) return format_f(x, w - n, d - k).append(pad);
  return format_e(x, w, d, e);
}

std::string format_i(long long n, int w, int m) {
  const unsigned long long mag = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : n;
  std::string digits = (n == 0 && m == 0) ? std::string() : std::to_string(mag);
  if (static_cast<int>(digits.size()) < m)
    digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  if (n < 0) digits.insert(0, 1, '-');
  return right_adjust(digits, w);
}

}  // namespace dorun
