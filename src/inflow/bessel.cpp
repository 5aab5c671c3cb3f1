// SPDX-License-Identifier: GPL-2.0-or-later
// Scaled modified Bessel functions through arb.
#include "inflow/bessel.hpp"

#include "core/arb_library.hpp"

namespace dorun {

namespace {

// Working precision is raised until the ball is narrower than a double's rounding.
constexpr slong kFirstPrecision = 96, kLastPrecision = 1024;

double mid_to_double(const ArbLibrary& arb, const arb_t x) {
  return arb.arf_get_d(arb_midref(x), ARF_RND_NEAR);
}

}  // namespace

std::complex<double> bessel_i_scaled(int nu, std::complex<double> z) {
  const ArbLibrary& arb = arb_library();
  acb_t res, anu, az;
  acb_init(res);
  acb_init(anu);
  acb_init(az);
  arb.arb_set_si(acb_realref(anu), nu);
  arb.arb_zero(acb_imagref(anu));
  arb.arb_set_d(acb_realref(az), z.real());
  arb.arb_set_d(acb_imagref(az), z.imag());
  std::complex<double> value(0.0, 0.0);
  for (slong prec = kFirstPrecision; prec <= kLastPrecision; prec *= 2) {
    arb.acb_hypgeom_bessel_i_scaled(res, anu, az, prec);
    value = {mid_to_double(arb, acb_realref(res)), mid_to_double(arb, acb_imagref(res))};
    if (-arb.acb_rel_error_bits(res) >= 60) break;  // the accuracy in bits
  }
  arb.acb_clear(res);
  arb.acb_clear(anu);
  arb.acb_clear(az);
  return value;
}

}  // namespace dorun
