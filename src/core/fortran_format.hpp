// SPDX-License-Identifier: GPL-2.0-or-later
// Emulations of the Fortran edit descriptors Ew.d[Ee], ESw.d[Ee], Fw.d, Gw.d[Ee] and
// Iw[.m] as a common Fortran runtime (gfortran) writes them. C's printf differs in the
// mantissa form of E ("0.dddE+xx" here), in the G switch rule, in infinities
// ("Infinity"/"Inf") and in overflow, which fills the whole field with asterisks. An
// exponent beyond 99 keeps its letter ("0.1E+100", where Fortran writes "0.1+100"), so
// that every number written reads back as one. Every table and console message that shows
// a number with a fixed width goes through these.
//
// Rounding: digits come from printf, which rounds the exact binary value to nearest;
// exact decimal ties therefore round half to even.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorun {

/// A number's text held in place, for writers that must not allocate (a time step's status
/// line): at most kCapacity characters, what goes beyond is cut.
class NumberText {
 public:
  static constexpr std::size_t kCapacity = 512;
  std::string_view view() const { return {c_, n_}; }
  std::size_t size() const { return n_; }
  NumberText& append(std::string_view s);
  NumberText& append(std::size_t count, char c);
  /// Removes the character at position at.
  void erase(std::size_t at);
  void clear() { n_ = 0; }

 private:
  char c_[kCapacity];
  std::size_t n_ = 0;
};

/// The texts of format_f, format_e and format_g below without their leading blanks, written
/// into t (replacing what it held) without allocating; false when the value does not fit in
/// w, whose field is then w asterisks (t is left empty).
bool format_f_text(NumberText& t, double x, int w, int d);
bool format_e_text(NumberText& t, double x, int w, int d, int e = 0);
bool format_g_text(NumberText& t, double x, int w, int d, int e = 0);

/// Ew.d (e = 0) or Ew.dEe: "0.", d significant digits, the exponent. With e = 0 the
/// exponent is "E+dd", or "E+ddd" when its magnitude exceeds 99. The optional leading "0"
/// is dropped when the field is one character short. d >= 1.
std::string format_e(double x, int w, int d, int e = 0);

/// ESw.d[Ee]: scientific form "d.ddd" with d digits after the point, exponent as format_e.
std::string format_es(double x, int w, int d, int e = 0);

/// Fw.d: fixed-point form with d decimals, right-adjusted in w; the leading "0" of a
/// value below 1 is dropped when it does not fit; negative values (negative zero
/// included) keep their "-".
std::string format_f(double x, int w, int d);

/// Gw.d[Ee]: fixed-point F(w-n).(d-k) followed by n blanks (n = 4, or e + 2) when the
/// value rounded to d digits has magnitude in [0.1, 10^d) (k its number of integer
/// digits), zero as F(w-n).(d-1) followed by n blanks, otherwise Ew.d[Ee]. d >= 1.
std::string format_g(double x, int w, int d, int e = 0);

/// Iw[.m]: the integer right-adjusted in w with at least m digits (zero with m = 0 prints
/// only blanks).
std::string format_i(long long n, int w, int m = 1);

}  // namespace dorun
