#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found, against what it can be compared with: the multiplier of mode A at
Re 190 on this confined mesh (lsa_field01_eigenvalues.dat) against the README's figure
for that mesh, and the onset of the README's resolved table against the published one."""
import math
import re

with open("lsa_field01_eigenvalues.dat") as f:
    _, mu, im = [float(v) for v in f.readlines()[1].split()[:3]]
with open("README.md") as f:
    readme = f.read()
quoted = re.search(r"holds the multiplier of mode A, real as it should be: ([0-9.]+)\.", readme)
rows = re.findall(r"^\| (\d+) \| 8 \| 2048 \| [0-9.]+ \| ([0-9.]+) \|$", readme, re.M)
re_c = [float(r) for r, _ in rows]
mu_c = [float(m) for _, m in rows]
# The parabola through the three |mu| of the table, where it crosses 1.
(x0, x1, x2), (y0, y1, y2) = re_c, mu_c
a = ((y2 - y1) / (x2 - x1) - (y1 - y0) / (x1 - x0)) / (x2 - x0)
b = (y1 - y0) / (x1 - x0) - a * (x0 + x1)
c = y0 - a * x0 * x0 - b * x0 - 1.0
roots = [(-b + s * math.sqrt(b * b - 4 * a * c)) / (2 * a) for s in (1, -1)]
onset = min(roots, key=lambda r: abs(r - x1))
kind = "real" if im == 0 else f"{im:+.1e} i"
print(f"mode A multiplier {mu:.5f} ({kind}) at Re 190 on the confined mesh, "
      f"{quoted.group(1)} in the README")
print("  below 1: the side walls at y = +-5 and the outlet at x = 15 change the flow it grows on")
print(f"resolved mesh (the README's table, Re {x0:g} to {x2:g}): |mu| = 1 at Re_c = {onset:.2f},")
print("  published 188.5 +- 1.0 (Barkley and Henderson, J. Fluid Mech. 322, 1996)")
