// Scaled modified Bessel functions through arb.
#include "inflow/bessel.hpp"

#include <acb_hypgeom.h>
#include <arf.h>

namespace dorun {

namespace {

// Working precision is raised until the ball is narrower than a double's rounding.
constexpr slong kFirstPrecision = 96, kLastPrecision = 1024;

double mid_to_double(const arb_t x) {
  return arf_get_d(arb_midref(x), ARF_RND_NEAR);
}

}  // namespace

std::complex<double> bessel_i_scaled(int nu, std::complex<double> z) {
  acb_t res, anu, az;
  acb_init(res);
  acb_init(anu);
  acb_init(az);
  acb_set_si(anu, nu);
  acb_set_d_d(az, z.real(), z.imag());
  std::complex<double> value(0.0, 0.0);
  for (slong prec = kFirstPrecision; prec <= kLastPrecision; prec *= 2) {
    acb_hypgeom_bessel_i_scaled(res, anu, az, prec);
    value = {mid_to_double(acb_realref(res)), mid_to_double(acb_imagref(res))};
    if (acb_rel_accuracy_bits(res) >= 60) break;
  }
  acb_clear(res);
  acb_clear(anu);
  acb_clear(az);
  return value;
}

}  // namespace dorun
