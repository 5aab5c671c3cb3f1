#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The growth rates of the leading eigenvalues of two lsa tables (each at its own Re, the
number in its file name "re<Re>_..."), sigma = ln|mu| / tau, and the Re where sigma
vanishes by linear interpolation between them.

Usage: onset.py TABLE1 TABLE2 [tau]   (tau = 1 by default)
"""
import math
import re
import sys


def leading(path):
    """|mu| of the first row of an eigenvalue table."""
    with open(path) as f:
        w = f.readlines()[1].split()
    return math.hypot(float(w[1]), float(w[2]))


def rates(paths, tau):
    """(Re, sigma) of the leading eigenvalue of each table."""
    return [(float(re.search(r"re([0-9.]+?)_", p).group(1)), math.log(leading(p)) / tau)
            for p in paths]


def onset(rates):
    """The Re where the line through the two (Re, sigma) crosses sigma = 0."""
    (r1, s1), (r2, s2) = rates
    return r1 - s1 * (r2 - r1) / (s2 - s1)


def main(paths, tau):
    found = rates(paths, tau)
    for reynolds, sigma in found:
        print(f"Re {reynolds:g}: sigma = {sigma:.6f}")
    print(f"onset by interpolation: Re_c = {onset(found):.2f}")


if __name__ == "__main__":
    main(sys.argv[1:3], float(sys.argv[3]) if len(sys.argv) > 3 else 1.0)
