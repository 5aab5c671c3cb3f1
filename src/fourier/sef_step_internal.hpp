// Work of one call of the SE/Fourier step driver, shared by the driver (sef_step.cpp) and
// the substeps of each mode (sef_modes.cpp).
#pragma once

#include <array>
#include <vector>

#include "fourier/se_fourier.hpp"
#include "numerics/static_condensation.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {

/// Private work of one thread of the mode loop, reused for every mode it owns.
struct SefModeWork {
  std::vector<Complex> adv_u, adv_v, adv_w, adv_s;  ///< explicit right-hand sides
  std::vector<Complex> ugi, vgi, wgi, sgi;          ///< intermediate fields
  std::vector<Complex> pg_rhs, pfx, pfy, pfz;       ///< pressure rhs and gradient
  std::vector<Complex> rhs;                         ///< one solve's weighted rhs
  std::vector<Complex> vt, wt, vt_out, wt_out;      ///< coupled v-w variables
  std::vector<Complex> lsol_x, lsol_y;              ///< curl-curl terms, element-local
  std::array<std::vector<Complex>, 8> el;           ///< element vectors
  std::vector<double> sym_u, sym_v;                 ///< symmetry correction, one part
  StatCondWork sc;
};

/// Shared, read-only data of the mode loop of one step.
struct SefStepCall {
  explicit SefStepCall(Run& r) : run(r) {}
  Run& run;
  ModeArray fu, fv, fw, fs;  ///< FUF_G3 .. FSF_G3: nonlinear terms of the step
  double movref_dudt[3] = {0.0, 0.0, 0.0};
  /// Condensed systems by operator (p, u, v, w, s) and mode.
  std::array<std::vector<CondensedSystem>, 5> sys;
  SymmetryData sym;
};

/// One iteration of the mode loop: explicit, pressure and viscous substeps of mode k, its
/// time accounting (scaled by 1/nthreads inside a parallel region) and its symmetry
/// correction; writes column k of the newest levels and of the pressure only.
void advance_mode(SefStepCall& c, int k, SefModeWork& w);

}  // namespace dorun
