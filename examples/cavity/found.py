#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the published values: the centre of the primary vortex
(the interior minimum of the speed in vortex.dat) and the vorticity there
(vortex_sample.dat)."""


def rows(path):
    with open(path) as f:
        return [[float(v) for v in line.split()] for line in f.readlines()[1:] if line.strip()]


inside = [r for r in rows("vortex.dat") if 0 < r[1] < 1 and 0 < r[2] < 1]
_, x, y, _ = min(inside, key=lambda r: r[3])
print(f"primary vortex centre ({x:.4f}, {y:.4f}), published (0.6172, 0.7344)")
s = rows("vortex_sample.dat")[-1]  # t x y u v du/dx du/dy dv/dx dv/dy strain p
print(f"vorticity there {s[7] - s[6]:.3f}, published 3.166 in magnitude")
print("(Ghia, Ghia and Shin, J. Comput. Phys. 48, 1982, on a 129 x 129 grid)")
