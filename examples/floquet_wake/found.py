#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the published value: the Floquet multiplier of mode A at
Re 190 (lsa_field01_eigenvalues.dat)."""
with open("lsa_field01_eigenvalues.dat") as f:
    _, re, im = [float(v) for v in f.readlines()[1].split()[:3]]
kind = "real" if im == 0 else f"{im:+.1e} i"
print(f"mode A multiplier {re:.5f} ({kind}) at Re 190 on the confined mesh")
print("published: |mu| = 1 at Re_c = 188.5 +- 1.0 (Barkley and Henderson, J. Fluid")
print("Mech. 322, 1996); see the README's resolved table")
