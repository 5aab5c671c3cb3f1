#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the published value: the mean Nusselt number, the heat
through the hot wall (nusselt.dat) and 1 + the integral of v T (balance.dat)."""


def last(path):
    with open(path) as f:
        return [float(v) for v in f.readlines()[-1].split()]


print(f"Nusselt number {last('nusselt.dat')[1]:.4f} through the hot wall, "
      f"{1 + last('balance.dat')[1]:.7f} carried by the flow")
print("published 4.519 (de Vahl Davis, Int. J. Numer. Meth. Fluids 3, 1983)")
