#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the published value: the Strouhal number and the mean drag
over the whole shedding periods from t = 100 (coefficients.py on forces.dat)."""
import subprocess
import sys

out = subprocess.run([sys.executable, "coefficients.py", "forces.dat"], capture_output=True,
                     text=True, check=True).stdout.splitlines()
print(f"{out[0].split(', ')[2]}, {out[1].split(', ')[0]}")
print("published for an unbounded flow at Re 100: Strouhal number 0.164 (Williamson,")
print("Phys. Fluids 31, 1988); the side walls here block a tenth of the channel")
