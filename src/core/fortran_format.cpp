// SPDX-License-Identifier: GPL-2.0-or-later
// Fortran edit descriptors built from printf's correctly rounded decimal digits. Each field
// is made as its text without the leading blanks, in a NumberText, so that writers that
// must not allocate take the same text as those that return strings.
#include "core/fortran_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorun {

NumberText& NumberText::append(std::string_view s) {
  const std::size_t k = std::min(s.size(), kCapacity - n_);
  std::copy_n(s.data(), k, c_ + n_);
  n_ += k;
  return *this;
}

NumberText& NumberText::append(std::size_t count, char c) {
  const std::size_t k = std::min(count, kCapacity - n_);
  std::fill_n(c_ + n_, k, c);
  n_ += k;
  return *this;
}

void NumberText::erase(std::size_t at) {
  if (at >= n_) return;
  std::copy(c_ + at + 1, c_ + n_, c_ + at);
  --n_;
}

namespace {

std::string stars(int w) {
  return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*');
}

std::string right_adjust(std::string_view s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  std::string r(static_cast<std::size_t>(w) - s.size(), ' ');
  return r.append(s);
}

// The field of width w whose text without leading blanks is t (w asterisks when it did
// not fit). A G field narrower than its blanks is those blanks.
std::string field(const NumberText& t, bool fits, int w) {
  if (!fits) return stars(w);
  return static_cast<int>(t.size()) >= w ? std::string(t.view()) : right_adjust(t.view(), w);
}

// A text that fits in w, or none.
bool fitted(NumberText& t, int w) {
  if (static_cast<int>(t.size()) <= w) return true;
  t.clear();
  return false;
}

// Infinity and NaN as the runtime writes them in a field of width w.
bool inf_nan(NumberText& t, double x, int w) {
  t.clear();
  if (w < 3) return false;
  if (std::isnan(x)) {
    t.append("NaN");
    return true;
  }
  const bool neg = std::signbit(x);
  if (neg && w == 3) return false;
  if (neg) t.append("-");
  t.append(w > (neg ? 8 : 7) ? "Infinity" : "Inf");
  return true;
}

// |x| rounded to ndig significant digits: the digit string and the decimal exponent of
// the form d.ddd * 10^exp10. Zero gives zeros and exponent 0.
void sig_digits(double ax, int ndig, NumberText& digits, int& exp10) {
  digits.clear();
  if (ax == 0.0) {
    digits.append(static_cast<std::size_t>(ndig), '0');
    exp10 = 0;
    return;
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*e", ndig - 1, ax);
  const std::string_view s(buf);
  const auto epos = s.find('e');
  exp10 = std::atoi(buf + epos + 1);
  for (std::size_t i = 0; i < epos; ++i)
    if (s[i] != '.') digits.append(1, s[i]);
}

// Exponent field: "E+dd" or "E+ddd" (e == 0), or "E" sign and e digits; false on
// overflow. Fortran leaves the letter out of a three-digit exponent ("0.1+101"), which no
// other reader takes for one number: the letter is kept.
bool exponent_text(int ex, int e, NumberText& out) {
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
    if (std::snprintf(buf, sizeof buf, "%d", a) > e) return false;
    std::snprintf(buf, sizeof buf, "E%c%0*d", sign, std::min(e, 28), a);
  }
  out.append(buf);
  return true;
}

// The F part of a G field: F(w-n).d followed by n blanks, the F part's asterisks when it
// does not fit.
void g_fixed(NumberText& t, double x, int w, int n, int d) {
  if (!format_f_text(t, x, w - n, d)) t.append(static_cast<std::size_t>(std::max(w - n, 0)), '*');
  t.append(static_cast<std::size_t>(n), ' ');
}

}  // namespace

bool format_e_text(NumberText& t, double x, int w, int d, int e) {
  if (!std::isfinite(x)) return inf_nan(t, x, w);
  NumberText digits, et;
  int exp10 = 0;
  sig_digits(std::fabs(x), d, digits, exp10);
  const int ex = x == 0.0 ? 0 : exp10 + 1;
  t.clear();
  if (!exponent_text(ex, e, et)) return false;
  t.append(std::signbit(x) ? "-0." : "0.").append(digits.view()).append(et.view());
  // The leading zero is optional and goes first when the field is short.
  if (static_cast<int>(t.size()) > w) t.erase(t.view().find('0'));
  return fitted(t, w);
}

bool format_f_text(NumberText& t, double x, int w, int d) {
  if (!std::isfinite(x)) return inf_nan(t, x, w);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(x));
  t.clear();
  if (std::signbit(x)) t.append("-");
  const std::size_t body = t.size();
  t.append(buf);
  if (d == 0) t.append(".");
  const std::string_view s = t.view().substr(body);
  if (static_cast<int>(t.size()) > w && s[0] == '0' && s.size() > 1)
    t.erase(body);  // the leading zero is optional
  return fitted(t, w);
}

bool format_g_text(NumberText& t, double x, int w, int d, int e) {
  if (!std::isfinite(x)) return inf_nan(t, x, w);
  const int n = e == 0 ? 4 : e + 2;
  if (x == 0.0) {
    g_fixed(t, x, w, n, d - 1);
    return true;
  }
  NumberText digits;
  int exp10 = 0;
  sig_digits(std::fabs(x), d, digits, exp10);
  const int k = exp10 + 1;  // integer digits of the rounded value
  if (k >= 0 && k <= d) {
    g_fixed(t, x, w, n, d - k);
    return true;
  }
  return format_e_text(t, x, w, d, e);
}

std::string format_e(double x, int w, int d, int e) {
  NumberText t;
  const bool fits = format_e_text(t, x, w, d, e);
  return field(t, fits, w);
}

std::string format_es(double x, int w, int d, int e) {
  NumberText t;
  if (!std::isfinite(x)) {
    const bool fits = inf_nan(t, x, w);
    return field(t, fits, w);
  }
  NumberText digits;
  int exp10 = 0;
  sig_digits(std::fabs(x), d + 1, digits, exp10);
  NumberText et;
  if (!exponent_text(exp10, e, et)) return stars(w);
  const std::string_view dv = digits.view();
  t.append(std::signbit(x) ? "-" : "").append(dv.substr(0, 1)).append(".");
  t.append(dv.substr(1)).append(et.view());
  return right_adjust(t.view(), w);
}

std::string format_f(double x, int w, int d) {
  NumberText t;
  const bool fits = format_f_text(t, x, w, d);
  return field(t, fits, w);
}

std::string format_g(double x, int w, int d, int e) {
  NumberText t;
  const bool fits = format_g_text(t, x, w, d, e);
  return field(t, fits, w);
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
