// Coefficients of the stiffly stable (backward-differentiation) splitting scheme of
// Karniadakis, Israeli and Orszag (J. Comput. Phys. 97, 1991), indexed by the order 0..3
// (row 0 is all zero so that an order read as 0 switches a term off).
//   gamma0 u^{n+1} - sum_q alpha_q u^{n-q} = dt (...)        implicit derivative
//   u~ = sum_q beta_q u^{n-q}                                  explicit extrapolation
//   dt du/dt |_{n+1} ~ sum_q delta_q u^{n-q}                   derivative of the
//                                                              extrapolating polynomial
#pragma once

namespace dorun {

inline constexpr double kTigamma0[4] = {0.0, 1.0, 1.5, 11.0 / 6.0};
inline constexpr double kTialpha0[4] = {0.0, 1.0, 2.0, 3.0};
inline constexpr double kTialpha1[4] = {0.0, 0.0, -0.5, -1.5};
inline constexpr double kTialpha2[4] = {0.0, 0.0, 0.0, 1.0 / 3.0};
inline constexpr double kTibeta0[4] = {0.0, 1.0, 2.0, 3.0};
inline constexpr double kTibeta1[4] = {0.0, 0.0, -1.0, -3.0};
inline constexpr double kTibeta2[4] = {0.0, 0.0, 0.0, 1.0};
inline constexpr double kTidelta0[4] = {0.0, 0.0, 1.0, 2.5};
inline constexpr double kTidelta1[4] = {0.0, 0.0, -1.0, -4.0};
inline constexpr double kTidelta2[4] = {0.0, 0.0, 0.0, 1.5};

}  // namespace dorun
