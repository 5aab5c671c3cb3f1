#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the exact solution: u = v = w at (0.5, 0.5, 0.5) and t = 1
(the last row of probe.dat)."""
with open("probe.dat") as f:
    t, u, v, w = [float(x) for x in f.readlines()[-1].split()[:4]]
print(f"u = {u:.8f}, v = {v:.8f}, w = {w:.8f} at (0.5, 0.5, 0.5), t = {t:g}")
print(f"exact -0.12888091: relative error {abs(u / -0.12888091 - 1):.1e}")
print("(the Beltrami flow of Ethier and Steinman, Int. J. Numer. Meth. Fluids 19, 1994)")
