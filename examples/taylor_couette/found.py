#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the published value: the onset of Taylor vortices by
linear interpolation of the growth rates at Re 67 and 69 (onset.py)."""
import onset

tables = ["re67_field01_eigenvalues.dat", "re69_field01_eigenvalues.dat"]
print(f"onset Re_c = {onset.onset(onset.rates(tables, 1.0)):.2f} at k = 3.16")
print("published Re_c = 68.19 at k_c = 3.16 for the radius ratio 0.5, the outer")
print("cylinder at rest (DiPrima and Swinney, Topics in Applied Physics 45, 1981)")
