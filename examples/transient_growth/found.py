#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the published value: the largest growth G over tau = 76
(growth.py on the table of tg and on energy.dat)."""
import growth

g, tau, _ = growth.growth("tg_field01_eigenvalues.dat", "energy.dat")
print(f"G over tau = {tau:g}: {g:.8f}")
print("published G_max = 196.18 at t = 76.5 (Reddy and Henningson, J. Fluid Mech.")
print("252, 1993)")
