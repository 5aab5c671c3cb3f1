// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary-condition codes: one decimal digit per field packed into one integer per
// boundary (units p, tens u, hundreds v, thousands w, ten-thousands s; digit 1 Dirichlet,
// 2 Neumann, 3 outlet, 4 periodic, 5 symmetry).
#pragma once

#include <string_view>

namespace dorun {

/// Field digit positions of a boundary code.
enum class BcField { p = 0, u = 1, v = 2, w = 3, s = 4 };

/// Condition codes stored in a digit.
enum class BcCond { none = 0, dirichlet = 1, neumann = 2, outlet = 3, periodic = 4, symmetry = 5 };

/// Digit of field f in a boundary code (0 for codes below 0).
int bndry_digit(int bndry_code, BcField f);

/// Returns bndry_code with the digit of field f replaced by c (0..9).
int set_bndry_digit(int bndry_code, BcField f, int c);

/// True when the digit of field f in bndry_code is condition c (c != none).
inline bool this_id(BcField f, BcCond c, int bndry_code) {
  return c != BcCond::none && bndry_digit(bndry_code, f) == static_cast<int>(c);
}

/// The textual decoder: var_str "p", "u", "v", "w", "s" (one or two characters decide by
/// the first) or "vel..." (the u digit); cond_str a condition name all in lower or all in
/// upper case. Unknown names give false. Thread-safe: reads only its arguments.
bool this_id(std::string_view var_str, std::string_view cond_str, int bndry_code);

/// True when boundary code bndry_code holds the values of field var_str fixed: a Dirichlet
/// digit, and for the pressure also an outlet digit. An outlet lets the velocity leave
/// with its normal gradient free and holds the pressure at its reference level; left to a
/// normal-gradient condition as well, the pressure has no anchor where the flow leaves and
/// the gradient fed back from the previous step (after a start from rest, that of the
/// starting impulse) makes the run diverge within tens of steps.
bool holds_dirichlet(std::string_view var_str, int bndry_code);

}  // namespace dorun
