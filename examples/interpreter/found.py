#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the exact answer: the flow at the centre of the closed box
over the steps (rest.dat), which starts at rest and must stay so."""
with open("rest.dat") as f:
    rows = [[float(v) for v in line.split()] for line in f.readlines()[1:] if line.strip()]
speed = max(max(abs(r[1]), abs(r[2])) for r in rows)
print(f"{len(rows)} steps to t = {rows[-1][0]:.4g}: the largest |u| or |v| at the centre {speed:.1e}")
print("exact: 0, a fluid at rest in a closed box with walls at rest stays at rest")
