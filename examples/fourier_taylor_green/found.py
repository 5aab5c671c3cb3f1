#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the exact value: the energy of Fourier mode 1 at t = 5
(the last row of energyf.dat)."""
with open("energyf.dat") as f:
    row = [float(v) for v in f.readlines()[-1].split()]
print(f"energy of mode 1 at t = {row[0]:.4g}: {row[2]:.11f}, exact (pi/2) exp(-4 t / rkv) = 0.21258416579")
print("(the Taylor-Green vortex, Taylor and Green, Proc. R. Soc. A 158, 1937)")
