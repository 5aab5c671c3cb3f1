#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What the run found against the exact answer: how close each particle comes back to its
release point after every turn (orbits.py on path.dat)."""
import orbits

orbits.main("path.dat", "track_pts")
print("exact: on the closed streamlines of a steady flow each particle comes back to its")
print("start, turn after turn (the steady cavity at Re 100: Ghia, Ghia and Shin, 1982)")
