#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The growth G that tg found (the first row of its table) and the one the optimal
realises stepped forward (the ratio of the two energies of energy.dat).

Usage: growth.py [tg_field01_eigenvalues.dat [energy.dat]]
"""
import sys


def growth(table, energy):
    """G of the table, tau and the growth of the energy over it."""
    with open(table) as f:
        g = float(f.readlines()[1].split()[1])
    with open(energy) as f:
        rows = [line.split() for line in f.readlines()[1:]]
    (t0, e0), (t1, e1) = [(float(t), float(e)) for t, e in rows[:2]]
    return g, t1 - t0, e1 / e0


def main(table, energy):
    g, tau, realised = growth(table, energy)
    print(f"G over tau = {tau:g}: {g:.8f}")
    d = abs(realised / g - 1)
    agree = "to 1e-12 of G" if d < 1e-12 else f"{d:.1e} of G off"
    print(f"realised by the optimal: {realised:.8f} ({agree})")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tg_field01_eigenvalues.dat",
         sys.argv[2] if len(sys.argv) > 2 else "energy.dat")
