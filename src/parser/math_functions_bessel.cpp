// SPDX-License-Identifier: GPL-2.0-or-later
// Bessel functions of orders 0 and 1: J0, J1, Y0, Y1 and the modified I0, I1, K0, K1.
//
// Each range of the argument is served by one polynomial taken by index arithmetic from
// a block table (truncated Chebyshev expansions, generated offline): small arguments by
// power-series-like polynomials in x^2 (with a logarithmic term for Y and K), middle
// arguments by piecewise polynomials in a local variable, large arguments by the
// modulus-phase form M cos(theta) for J/Y (Hankel's asymptotics with fitted
// corrections) and by exp(+-x) sqrt(60/x) times a polynomial in 60/x for I/K.
// Non-finite and out-of-domain arguments are answered before any block index is formed.
#include <cmath>
#include <limits>

#include "parser/math_function_tables.hpp"
#include "parser/math_functions.hpp"
#include "parser/math_functions_detail.hpp"

namespace dorun {

namespace {

using math_detail::horner;
namespace tab = special_tables;

constexpr double kPi4 = 0.7853981633974483;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// J0(sqrt t) and J1(sqrt t)/sqrt t on 0 <= t <= 1, powers of t from 7 down to 0.
constexpr double kJ0Small[8] = {
    -2.3655394e-12,         4.70889868e-10,      -6.78167892231e-08,   6.7816840038636e-06,
    -0.0004340277777716935, 0.01562499999999924, -0.24999999999999997, 1.0};
constexpr double kJ1Small[8] = {-1.4810349e-13,
                                3.363594618e-11,
                                -5.65140051697e-09,
                                6.7816840144764e-07,
                                -5.425347222188379e-05,
                                0.0026041666666666245,
                                -0.0625,
                                0.5};

// Y = q(x^2) + p(x^2) ln x (order 0) and q(x^2)/x + p(x^2) x ln x (order 1), x < 0.85.
constexpr double kY0P[8] = {-1.51249795e-12,      2.9979612902e-10,       -4.317352912436e-08,
                            4.31735413787068e-06, -0.0002763106650893309, 0.00994718394324339,
                            -0.15915494309189535, 0.6366197723675814};
constexpr double kY0Q[8] = {4.09490035e-12,        -7.6925095943e-10,     1.0358472550303e-07,
                            -9.49500519343105e-06, 0.0005386026668594873, -0.016073968025938228,
                            0.17760601686906713,   -0.07380429510868723};
constexpr double kY1P[8] = {-9.46499e-14,          2.141432796e-11,        -3.5977944347e-09,
                            4.3173541397185e-07,   -3.453883313621946e-05, 0.0016578639905405726,
                            -0.039788735772973836, 0.3183098861837907};
constexpr double kY1Q[8] = {-5.571931463e-11,      8.93098810365e-09,      -9.9267351748541e-07,
                            7.164268731546281e-05, -0.0029553053360459576, 0.05434868816050718,
                            -0.19605709064623883,  -0.6366197723675814};

// K0 = Q0(x^2) - P0(x^2) ln x (x < 0.86); K1 = Q1(x^2)/x + x P1(x^2) ln x (x < 0.8).
constexpr double kK0P[8] = {2.4307270476772195e-12,
                            4.70916663637853e-10,
                            6.781686133434426e-08,
                            6.7816840204737505e-06,
                            0.00043402777777915334,
                            0.015624999999999873,
                            0.25,
                            1};
constexpr double kK0Q[8] = {6.587832743222499e-12,  1.2083308769932887e-09, 1.6271062073716412e-07,
                            1.4914719278555277e-05, 0.0008460350907121225,  0.025248929932162333,
                            0.2789828789146031,     0.11593151565841245};
constexpr double kK1P[8] = {1.5151605362537936e-13,
                            3.363790951353651e-11,
                            5.6514041131016825e-09,
                            6.781684025506954e-07,
                            5.4253472222259224e-05,
                            0.002604166666666664,
                            0.0625,
                            0.5};
constexpr double kK1Q[8] = {-8.97903033847487e-11,   -1.4029047449249185e-08,
                            -1.5592893752540999e-06, -0.00011253607018469018,
                            -0.004642182766501158,   -0.0853707197286484,
                            -0.3079657578292063,     1};

struct ModulusPhase {
  double amplitude;  // M(w), the modulus
  double theta;      // theta(w) - w for order 0; theta(w) - w + pi/2 for order 1
};

// Modulus and phase for w >= 12.5 from the 4 blocks of 13 in T = (24/w)^2.
ModulusPhase modulus_phase(const double* d, double w) {
  const double v = 24.0 / w;
  const double t = v * v;
  const int k = 13 * static_cast<int>(t);
  const double a = horner(d + k, 7, t) * std::sqrt(v);
  const double theta = horner(d + k + 7, 6, t) * v - kPi4;
  return {a, theta};
}

// J0 (order 0) or J1(w)/w-like value for 1 <= w < 12.5; the caller multiplies by w
// where the table holds J1(w)/w.
double besj_middle(const double* b, const double* c, double w, bool times_w) {
  if (w < 8.5) {
    double t = (w * w) * 0.0625;
    const int k = static_cast<int>(t);
    t = t - (k + 0.5);
    const double p = horner(b + 13 * k, 13, t);
    return times_w ? p * w : p;
  }
  const int k = static_cast<int>(w);
  const double t = w - (k + 0.5);
  return horner(c + 14 * (k - 8), 14, t);
}

// I0 or I1 of w >= 0 (finite); a_len is the block length of the small-argument table.
double besi_abs(const double* a, int a_len, const double* b, const double* c, double w,
                bool times_w) {
  if (w < 8.5) {
    const double t = (w * w) * 0.0625;
    const int k = a_len * static_cast<int>(t);
    const double p = horner(a + k, a_len, t);
    return times_w ? p * w : p;
  }
  if (w < 12.5) {
    const int k = static_cast<int>(w);
    const double t = w - k;
    return horner(b + 14 * (k - 8), 14, t);
  }
  const double t = 60.0 / w;
  const int k = 9 * static_cast<int>(t);
  const double s = std::sqrt(t);
  const double e = std::exp(w);
  const double y = horner(c + k, 9, t);
  return (y * s) * e;
}

// Y0 or Y1 for 4.15 <= x < 12.5: blocks of 14 about the half-integers k + 1/2.
double besy_middle(const double* c, double x) {
  const int k = static_cast<int>(x);
  const double t = x - (k + 0.5);
  return horner(c + 14 * (k - 4), 14, t);
}

// K0 or K1 up to 12.5: blocks of 15 in the distance to the next integer, the first
// block starting at the integer `first`.
double besk_middle(const double* c, int first, double x) {
  const int k = static_cast<int>(x);
  const double t = static_cast<double>(k + 1) - x;
  return horner(c + 15 * (k - first), 15, t);
}

// K0 or K1 for x >= 12.5 (finite): polynomial in 60/x times sqrt(60/x) exp(-x).
double besk_large(const double* d, double x) {
  const double t = 60.0 / x;
  const int k = 8 * static_cast<int>(t);
  const double s = std::sqrt(t);
  const double e = std::exp(0.0 - x);
  const double y = horner(d + k, 8, t);
  return (y * s) * e;
}

}  // namespace

double math_detail::besi0_scaled(double w) {
  const double t = 60.0 / w;
  const int k = 9 * static_cast<int>(t);
  return horner(tab::besi0_c + k, 9, t) * std::sqrt(t);
}

double f_besj0(double x) {
  if (std::isnan(x)) return x;
  const double w = std::fabs(x);
  if (w < 1.0) return horner(kJ0Small, 8, w * w);
  if (w < 12.5) return besj_middle(tab::besj0_b, tab::besj0_c, w, false);
  if (std::isinf(w)) return 0.0;
  const ModulusPhase mp = modulus_phase(tab::besj0_d, w);
  return mp.amplitude * std::cos(w + mp.theta);
}

double f_besj1(double x) {
  if (std::isnan(x)) return x;
  const double w = std::fabs(x);
  double y;
  if (w < 1.0) {
    y = horner(kJ1Small, 8, w * w) * w;
  } else if (w < 12.5) {
    y = besj_middle(tab::besj1_b, tab::besj1_c, w, true);
  } else if (std::isinf(w)) {
    y = 0.0;
  } else {
    const ModulusPhase mp = modulus_phase(tab::besj1_d, w);
    y = mp.amplitude * std::sin(w + mp.theta);
  }
  return x < 0.0 ? 0.0 - y : y;
}

double f_besy0(double x) {
  if (std::isnan(x) || x < 0.0) return kNaN;
  if (x == 0.0) return -kInf;
  if (x < 0.85) {
    const double t = x * x;
    const double y = horner(kY0P, 8, t);
    return horner(kY0Q, 8, t) + y * std::log(x);
  }
  if (x < 4.5) {
    double t = x - 4.0 / x;
    const int k = static_cast<int>(t + 4.0);
    t = t - (k - 3.5);
    return horner(tab::besy0_b + 14 * k, 14, t);
  }
  if (x < 12.5) return besy_middle(tab::besy0_c, x);
  if (std::isinf(x)) return 0.0;
  const ModulusPhase mp = modulus_phase(tab::besj0_d, x);
  return mp.amplitude * std::sin(x + mp.theta);
}

double f_besy1(double x) {
  if (std::isnan(x) || x < 0.0) return kNaN;
  // The limit from the right; the small-argument form would give 0 * (-inf) here.
  if (x == 0.0) return -kInf;
  if (x < 0.85) {
    const double t = x * x;
    const double y = horner(kY1P, 8, t) * x;
    return horner(kY1Q, 8, t) / x + y * std::log(x);
  }
  if (x < 4.15) {
    const double v = 4.0 / x;
    double t = x - v;
    const int k = static_cast<int>(t + 4.0);
    t = t - (k - 3.5);
    return horner(tab::besy1_b + 14 * k, 14, t) * v;
  }
  if (x < 12.5) return besy_middle(tab::besy1_c, x);
  if (std::isinf(x)) return 0.0;
  const ModulusPhase mp = modulus_phase(tab::besj1_d, x);
  return mp.amplitude * (0.0 - std::cos(x + mp.theta));
}

double f_besi0(double x) {
  if (std::isnan(x)) return x;
  const double w = std::fabs(x);
  if (std::isinf(w)) return kInf;
  return besi_abs(tab::besi0_a, 13, tab::besi0_b, tab::besi0_c, w, false);
}

double f_besi1(double x) {
  if (std::isnan(x)) return x;
  const double w = std::fabs(x);
  const double y =
      std::isinf(w) ? kInf : besi_abs(tab::besi1_a, 12, tab::besi1_b, tab::besi1_c, w, true);
  return x < 0.0 ? 0.0 - y : y;
}

double f_besk0(double x) {
  if (std::isnan(x) || x < 0.0) return kNaN;
  if (x < 0.86) {
    const double t = x * x;
    const double y = horner(kK0P, 8, t);
    return horner(kK0Q, 8, t) - y * std::log(x);
  }
  if (x < 4.15) {
    double t = x - 5.0 / x;
    const int k = static_cast<int>(t + 5.0);
    t = static_cast<double>(k - 4) - t;
    return horner(tab::besk0_b + 14 * k, 14, t);
  }
  if (x < 12.5) return besk_middle(tab::besk0_c, 4, x);
  if (std::isinf(x)) return 0.0;
  return besk_large(tab::besk0_d, x);
}

double f_besk1(double x) {
  if (std::isnan(x) || x < 0.0) return kNaN;
  // The limit from the right; the small-argument form would add 0 * (-inf) to +inf.
  if (x == 0.0) return kInf;
  if (x < 0.8) {
    const double t = x * x;
    const double y = horner(kK1P, 8, t) * x;
    return horner(kK1Q, 8, t) / x + y * std::log(x);
  }
  if (x < 5.5) {
    const double v = 3.0 / x;
    double t = x - v;
    const int k = static_cast<int>(t + 3.0);
    t = static_cast<double>(k - 2) - t;
    return horner(tab::besk1_b + 15 * k, 15, t) * v;
  }
  if (x < 12.5) return besk_middle(tab::besk1_c, 5, x);
  if (std::isinf(x)) return 0.0;
  return besk_large(tab::besk1_d, x);
}

}  // namespace dorun
