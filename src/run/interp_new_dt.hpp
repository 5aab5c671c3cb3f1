// SPDX-License-Identifier: GPL-2.0-or-later
// Re-spacing of stored time levels to a new time step.
#pragma once

#include <iosfwd>

namespace dorun {

struct Run;

/// INTERP_FIELDS_TO_NEW_DT: takes the three newest levels of each stored field (_G1, _G2,
/// _G3) as values at -2*old_dt, -old_dt and 0 and replaces _G1 and _G2 by the quadratic
/// through them at -2*new_dt and -new_dt; _G3, _G0 and the pressures are unchanged. Fields:
/// u, v, w (three-dimensional mesh or swirl), s (scalar active), and column k of every
/// perturbation field k: up, vp, wp_imag, with swirl up_imag, vp_imag, wp, with a scalar sp
/// (and sp_imag with swirl); in an SE/Fourier run instead every stored mode of u, v, w (and
/// s), real and imaginary parts alike. All families are checked first: each missing level
/// (or one shorter than its field's unknowns) gets its line, then one empty line follows,
/// and only the complete families are re-spaced. An old step that is not positive leaves
/// every level as it is, with a note.
void interp_fields_to_new_dt(Run& run, double old_dt, double new_dt, std::ostream& out);

}  // namespace dorun
