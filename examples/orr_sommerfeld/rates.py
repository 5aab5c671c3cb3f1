#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Growth rate and frequency of each eigenvalue that `lsa` wrote:
  rates.py [EIGENVALUE_FILE] [TAU]
An eigenvalue mu is the multiplier of a mode over tau, mu = exp((sigma - i omega) tau)
up to the sign of omega: sigma = ln|mu| / tau, omega = |arg mu| / tau. With streamwise
wavenumber 1 the phase speed is c = omega + i sigma.
"""
import cmath
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "lsa_field01_eigenvalues.dat"
tau = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
with open(path) as f:
    rows = [line.split() for line in f.readlines()[1:] if line.strip()]
for n, re, im in rows:
    mu = complex(float(re), float(im))
    rate = cmath.log(mu) / tau
    # |mu| to nine places: the random start of the analysis moves it by about 1e-11.
    print(f"mode {n}: |mu| = {abs(mu):.9f}  sigma = {rate.real:.8f}  omega = {abs(rate.imag):.8f}")
