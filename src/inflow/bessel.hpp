// SPDX-License-Identifier: GPL-2.0-or-later
// Modified Bessel functions of the first kind of complex argument, scaled so that they
// cannot overflow: e^{-z} I_nu(z). They give the Womersley profile through
// J0(i^{3/2} x) = I0(e^{i pi/4} x), the Kelvin functions ber x + i bei x, whose size grows
// like e^{x / sqrt 2}. Evaluated with arb (ball arithmetic) and rounded to double.
#pragma once

#include <complex>

namespace dorun {

/// e^{-z} I_nu(z) for integer order nu >= 0 and Re z >= 0, correctly rounded to a few ulps.
std::complex<double> bessel_i_scaled(int nu, std::complex<double> z);

}  // namespace dorun
