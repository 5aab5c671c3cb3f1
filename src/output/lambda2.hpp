// SPDX-License-Identifier: GPL-2.0-or-later
// The lambda2 vortex criterion (Jeong and Hussain, On the identification of a vortex,
// J. Fluid Mech. 285, 1995): the middle eigenvalue of S^2 + Omega^2, where S and Omega
// are the symmetric and antisymmetric parts of the velocity-gradient tensor; a vortex
// core is where it is negative.
#pragma once

#include <iostream>

namespace dorun {

/// lambda2 at one point from the nine velocity derivatives, u's three first (d/dx, d/dy,
/// d/dz), then v's, then w's (the transposed order gives the same value). When the
/// symmetric eigen-solver fails, one line goes to out and the result is 0. Allocates
/// nothing.
double get_lambda2(double dudx, double dudy, double dudz, double dvdx, double dvdy, double dvdz,
                   double dwdx, double dwdy, double dwdz, std::ostream& out = std::cout);

}  // namespace dorun
