// SPDX-License-Identifier: GPL-2.0-or-later
// The arb ball-arithmetic library, loaded the first time it is needed. Only the special
// functions evaluated in it (the complete elliptic integrals, the Bessel functions of a
// complex argument) use it, while its loading, with flint, NTL, MPFR and GMP behind it,
// costs the binding of thousands of symbols, which every start would pay if it were linked.
#pragma once

#include <acb.h>
#include <acb_elliptic.h>
#include <acb_hypgeom.h>
#include <arf.h>

namespace dorun {

/// The entry points of arb that the program calls, by their names in the library. The
/// inline helpers of arb's headers that call into it (acb_set_d and the like) are not to be
/// used: they would bind to the library at link time.
struct ArbLibrary {
  decltype(&::acb_clear) acb_clear;
  decltype(&::acb_mul) acb_mul;
  decltype(&::acb_rel_error_bits) acb_rel_error_bits;
  decltype(&::acb_elliptic_e) acb_elliptic_e;
  decltype(&::acb_elliptic_k) acb_elliptic_k;
  decltype(&::acb_hypgeom_bessel_i_scaled) acb_hypgeom_bessel_i_scaled;
  decltype(&::arb_set_d) arb_set_d;
  decltype(&::arb_set_si) arb_set_si;
  decltype(&::arb_zero) arb_zero;
  decltype(&::arf_get_d) arf_get_d;
};

/// The library, loaded by the first call (from any thread; the others wait for it). A
/// library that cannot be loaded ends the program with a fatal stop's framed report,
/// naming the library and the loader's reason, and status 1.
const ArbLibrary& arb_library();

}  // namespace dorun
