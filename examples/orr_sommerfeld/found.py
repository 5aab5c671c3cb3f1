#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the published value: the phase speed c = omega + i sigma of
the leading eigenvalue (lsa_field01_eigenvalues.dat, tau = 10)."""
import cmath

with open("lsa_field01_eigenvalues.dat") as f:
    _, re, im = f.readlines()[1].split()[:3]
rate = cmath.log(complex(float(re), float(im))) / 10
print(f"c = {abs(rate.imag):.8f} + {rate.real:.8f} i")
print("published 0.23752649 + 0.00373967 i (Orszag, J. Fluid Mech. 50, 1971)")
