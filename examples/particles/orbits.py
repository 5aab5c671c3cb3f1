#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The turns of the particles of path.dat about the primary vortex of the cavity.

path.dat holds the rows of `track sample` (t, x, y, ..., particle id); track_pts the
points the particles were released from, on the line y = Y through the vortex centre
(X, Y). Each time a particle crosses that line going down on the right of the centre,
the time and x of the crossing are found on the cubic through the four rows around it.
Prints, per particle, the number of turns, the mean period between crossings and the
largest distance of a crossing from the release point.

Usage: orbits.py [path.dat [track_pts]]
"""
import sys

X, Y = 0.6165, 0.7372


def cubic(ts, vs, t):
    """The Lagrange cubic through the points (ts[k], vs[k]), at t."""
    s = 0.0
    for k in range(4):
        w = 1.0
        for j in range(4):
            if j != k:
                w *= (t - ts[j]) / (ts[k] - ts[j])
        s += w * vs[k]
    return s


def crossing(rows, i):
    """The time and x where y = Y between rows i and i + 1 (bisection on the cubic)."""
    ts = [r[0] for r in rows[i - 1:i + 3]]
    xs = [r[1] for r in rows[i - 1:i + 3]]
    ys = [r[2] - Y for r in rows[i - 1:i + 3]]
    a, b = ts[1], ts[2]
    for _ in range(60):
        m = (a + b) / 2
        if cubic(ts, ys, a) * cubic(ts, ys, m) <= 0:
            b = m
        else:
            a = m
    t = (a + b) / 2
    return t, cubic(ts, xs, t)


def main(path, pts):
    with open(pts) as f:
        words = f.read().split()
    release = [(float(words[1 + 2 * k]), float(words[2 + 2 * k])) for k in range(int(words[0]))]
    paths = {}
    with open(path) as f:
        for line in f.readlines()[1:]:
            w = line.split()
            paths.setdefault(int(float(w[-1])), []).append(tuple(float(v) for v in w[:3]))
    for pid in sorted(paths):
        rows = paths[pid]
        x0, y0 = release[pid - 1]
        turns = [crossing(rows, i) for i in range(1, len(rows) - 2)
                 if rows[i][1] > X and rows[i][2] > Y >= rows[i + 1][2]]
        if len(turns) < 2:
            print(f"particle {pid}: fewer than two turns")
            continue
        period = (turns[-1][0] - turns[0][0]) / (len(turns) - 1)
        gap = max(abs(x - x0) for _, x in turns)
        print(f"particle {pid} from ({x0}, {y0}): {len(turns)} turns, period {period:.5f}, "
              f"back within {gap:.1e} of its start")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "path.dat",
         sys.argv[2] if len(sys.argv) > 2 else "track_pts")
