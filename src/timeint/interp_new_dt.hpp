// Re-spacing of stored time levels to a new time step.
#pragma once

#include <iosfwd>

namespace dorun {

struct Run;

/// INTERP_FIELDS_TO_NEW_DT: takes the three newest levels of each stored field (_G1, _G2,
/// _G3) as values at -2*old_dt, -old_dt and 0 and replaces _G1 and _G2 by the quadratic
/// through them at -2*new_dt and -new_dt; _G3 and the pressure are unchanged. Fields: u, v,
/// w (three-dimensional mesh or swirl), s (scalar active); in an SE/Fourier run instead every
/// stored mode of u, v, w (and s), real and imaginary parts alike. A level that does not
/// exist is reported and left alone.
void interp_fields_to_new_dt(Run& run, double old_dt, double new_dt, std::ostream& out);

}  // namespace dorun
