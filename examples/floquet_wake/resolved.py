#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Mode A's multiplier on the resolved wake, its base flow settled at its own step:
  resolved.py DORUN RE [NODES [STEPS]]
run in a copy of this directory holding the 302-element mesh as wake.msh (README,
"Towards the published figure"). From rest to t = 152 at dt 0.00253; then dt = 1/STEPS
of the period measured (over the whole periods from t = 100) for 16000 steps; then
dt = 1/STEPS of the period measured again (from 18 time units after the change) for
8000 steps and one period more stored as 64 snapshots (the step counts are those of
2048 steps a period, scaled to STEPS); the period of that run is measured from a transit
(15 time units) after the change. Then the analysis about the snapshots over STEPS
steps. NODES defaults to 8, STEPS to 2048 (a multiple of 64). Each run's console goes to
stageN.log; the script prints the periods, the step and the multiplier.
"""
import re as regex
import subprocess
import sys
import time

dorun = sys.argv[1]
reynolds = sys.argv[2]
nodes = sys.argv[3] if len(sys.argv) > 3 else "8"
steps = int(sys.argv[4]) if len(sys.argv) > 4 else 2048
if steps % 64:
    sys.exit("resolved.py: the steps a period must be a multiple of 64")

# The example's set-up on the resolved mesh at this Re and these nodes.
with open("dorun.cfg") as f:
    cfg = f.read()
for key, value in (("mesh_file", "wake.msh"), ("gvar_n", nodes), ("gvar_rkv", reynolds),
                   ("gvar_dt", "0.00253")):
    cfg, n = regex.subn(rf"(?m)^{key} .*$", f"{key} {value}", cfg)
    if n != 1:
        sys.exit(f"resolved.py: dorun.cfg has no line {key}")
with open("dorun.cfg", "w") as f:
    f.write(cfg)


def run(stage, commands):
    """Runs dorun on the commands, its console into stageN.log; returns the seconds."""
    start = time.monotonic()
    with open(f"stage{stage}.log", "w") as log:
        done = subprocess.run([dorun], input=commands, text=True, stdout=log,
                              stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.exit(f"resolved.py: stage {stage} failed (stage{stage}.log)")
    return time.monotonic() - start


def period(path, t0):
    """The period of v over the whole periods from t0 on: its upward zero crossings."""
    rows = []
    with open(path) as f:
        for line in f:
            try:
                rows.append([float(x) for x in line.split()])
            except ValueError:  # the heading
                pass
    rows = [r for r in rows if r]
    ups = [a[0] - a[2] * (b[0] - a[0]) / (b[2] - a[2]) for a, b in zip(rows, rows[1:])
           if a[0] >= t0 and a[2] < 0 and b[2] >= 0]
    if len(ups) < 2:
        sys.exit(f"resolved.py: no whole period in {path}")
    return (ups[-1] - ups[0]) / (len(ups) - 1), rows[0][0]


seconds = run(0, "monitor wake.dat 1.5 0.0\ninit\nstep 60000\nsave -f t152.dat\nexit\n")
periods = [period("wake.dat", 100)[0]]
stages = ["load -f t152.dat\nset dt {dt}\ninit\nstep {long}\nsave -f c1.dat\n",
          "load -f c1.dat\nset dt {dt}\ninit\nstep {short}\nsave -f c2.dat\n"
          "loop 64\nreconstore -n 64 -f recon.dat\nstep {apart}\nendl\n"]
for k, stage in enumerate(stages):
    dt = repr(periods[-1] / steps)
    text = stage.format(dt=dt, long=16000 * steps // 2048, short=8000 * steps // 2048,
                        apart=steps // 64)
    seconds += run(k + 1, f"monitor w{k + 1}.dat 1.5 0.0\n" + text + "exit\n")
    _, start = period(f"w{k + 1}.dat", 0)
    periods.append(period(f"w{k + 1}.dat", start + (18 if k == 0 else 15))[0])
tau = repr(steps * float(dt))
seconds += run(3, f"set dt {dt}\npert 1.585\ninit\nreconload -f recon.dat -t {tau}\n"
                  f"lsa -nev 1 -ncv 12 -Nsteps {steps} -tol -6\n")
with open("lsa_field01_eigenvalues.dat") as f:
    _, real, imag = f.readlines()[1].split()[:3]
mu = complex(float(real), float(imag))
print(f"Re {reynolds}, {nodes} nodes, {steps} steps a period: periods "
      f"{periods[0]:.6f} {periods[1]:.7f} {periods[2]:.7f}, dt {dt}")
print(f"mode A multiplier |mu| = {abs(mu):.5f} ({mu.real:.8f} {mu.imag:+.2e}i), "
      f"{seconds:.0f} s")
