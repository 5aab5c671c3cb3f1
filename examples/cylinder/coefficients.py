#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Drag and lift coefficients of the cylinder from the rows that `forces 4` appends.

  coefficients.py [forces.dat] [--from T0]

With unit density, free-stream speed and diameter, Cd = 2 Ftotal_x and Cl = 2 Ftotal_y.
Averages run over the whole shedding periods after T0 (default 100): from the first to
the last upward zero crossing of the lift.
"""
import argparse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file", nargs="?", default="forces.dat")
    ap.add_argument("--from", dest="t0", type=float, default=100.0)
    a = ap.parse_args()
    t, cd, cl = [], [], []
    with open(a.file) as f:
        next(f)  # the header line
        for line in f:
            v = [float(line[i:i + 25]) for i in range(0, len(line.rstrip("\n")), 25)]
            if v[0] >= a.t0:
                t.append(v[0])
                cd.append(2 * v[3])
                cl.append(2 * v[6])
    ups = [t[i - 1] - cl[i - 1] * (t[i] - t[i - 1]) / (cl[i] - cl[i - 1])
           for i in range(1, len(t)) if cl[i - 1] < 0 <= cl[i]]
    if len(ups) < 2:
        raise SystemExit("coefficients: fewer than two lift crossings after t = %g" % a.t0)
    sel = [i for i in range(len(t)) if ups[0] <= t[i] <= ups[-1]]
    period = (ups[-1] - ups[0]) / (len(ups) - 1)
    print("periods %d, period %.4f, Strouhal number %.4f" % (len(ups) - 1, period, 1 / period))
    print("mean Cd %.4f, Cd amplitude %.4f" % (sum(cd[i] for i in sel) / len(sel),
                                                (max(cd[i] for i in sel) - min(cd[i] for i in sel)) / 2))
    print("Cl amplitude %.4f" % ((max(cl[i] for i in sel) - min(cl[i] for i in sel)) / 2))


if __name__ == "__main__":
    main()
