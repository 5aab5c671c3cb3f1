#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the exact value: the torque on the inner cylinder
(torque.dat) and the net force on it (forces.dat)."""


def last(path):
    with open(path) as f:
        return [float(v) for v in f.readlines()[-1].split()]


m = last("torque.dat")[1]
force = last("forces.dat")
print(f"torque M_z = {m:.7f}, exact -1.6 pi / 3 = -1.67551608 (off by {abs(m + 1.6 * 3.141592653589793 / 3):.0e})")
print(f"net force ({force[3]:.1e}, {force[6]:.1e}), exact 0")
print("(circular Couette flow: M = 4 pi mu R1^2 R2^2 (O2 - O1) / (R2^2 - R1^2))")
