#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Print reference values of the special functions (mpmath, 40 digits) as C++ table rows.

The rows are pasted into tests/parser/math_functions_accuracy_test.cpp; this script
records how they were produced. Each row is {x, f(x), scale}, where scale is the size
against which the error bound is measured (the modulus sqrt(J^2 + Y^2) for ordinary
Bessel functions, 1 otherwise); two-argument rows are {a, b, f(a, b), scale}.
Usage: python3 scripts/math_function_references.py
"""

from mpmath import mp, mpf

mp.dps = 40


def d(v):
    # 25 significant digits, read as long double by the tests, so that the rounding of
    # the reference stays far below the error bounds under test.
    s = mp.nstr(v, 25, min_fixed=1, max_fixed=0)
    return s + "L"


def rows1(name, f, xs, scale=lambda x: mpf(1)):
    print("// %s" % name)
    for x in xs:
        xm = mpf(x)
        print("    {%s, %s, %s}," % (repr(float(x)), d(f(xm)), d(scale(xm))))


def rows2(name, f, args, scale=lambda a, b: mpf(1)):
    print("// %s" % name)
    for a, b in args:
        am, bm = mpf(a), mpf(b)
        print("    {%s, %s, %s, %s}," % (repr(float(a)), repr(float(b)), d(f(am, bm)),
                                         d(scale(am, bm))))


def modulus(nu):
    return lambda x: mp.sqrt(mp.besselj(nu, x) ** 2 + mp.bessely(nu, x) ** 2)


def ierfc_ref(x):
    # 1 - x must keep every digit of tiny x: work at 400 digits.
    with mp.workdps(400):
        return +mp.erfinv(1 - x)


BESSEL_JY = [1e-300, 1e-8, 0.3, 0.85, 0.8935769662791675, 0.9999999999999999, 1.0, 2.0,
             2.197141326031017, 2.404825557695773, 3.3, 3.831705970207512, 4.0, 4.15, 4.5,
             5.656854249492381, 6.5, 7.999999999999999, 8.0, 8.4999999999999982, 8.5, 9.7,
             11.2, 12.499999999999998, 12.5, 13.85640646055102, 15.0, 16.97056274847714, 20.0,
             24.0, 24.000000000000004, 30.0, 60.0, 100.0, 1000.0, 1e5, 1e8]
BESSEL_IK = [1e-300, 1e-10, 1e-8, 0.3, 0.7999999999999999, 0.8, 0.8599999999999999, 0.86, 0.9,
             1.0, 2.0, 3.0, 4.0, 4.1499999999999995, 4.15, 4.5, 5.0, 5.5, 5.75, 7.3, 8.0,
             8.499999999999998, 8.5, 10.25, 12.25, 12.499999999999998, 12.5, 15.0, 20.0, 30.0,
             59.99, 60.0, 100.0, 300.0, 700.0, 709.782712893384]

if __name__ == "__main__":
    rows1("J0", lambda x: mp.besselj(0, x), BESSEL_JY, modulus(0))
    rows1("J1", lambda x: mp.besselj(1, x), BESSEL_JY, modulus(1))
    rows1("Y0", lambda x: mp.bessely(0, x), BESSEL_JY, modulus(0))
    rows1("Y1", lambda x: mp.bessely(1, x), BESSEL_JY, modulus(1))
    rows1("I0", lambda x: mp.besseli(0, x), BESSEL_IK)
    rows1("I1", lambda x: mp.besseli(1, x), BESSEL_IK)
    rows1("K0", lambda x: mp.besselk(0, x), BESSEL_IK[:-1])
    rows1("K1", lambda x: mp.besselk(1, x), BESSEL_IK[:-1])
    jn_args = [(2, 1e-10), (2, 0.5), (2, 2.0), (2, 2.0000000000000004), (2, 30.0), (3, 3.0),
               (5, 1.0), (5, 5.0), (5, 20.0), (10, 10.0), (10, 3.0), (14, 14.0), (20, 7.0),
               (50, 49.5), (50, 60.0), (100, 100.0), (100, 1.0)]
    rows2("Jn", lambda n, x: mp.besselj(n, x), jn_args,
          lambda n, x: mp.sqrt(mp.besselj(n, x) ** 2 + mp.bessely(n, x) ** 2))
    yn_args = [(2, 0.5), (2, 2.0), (2, 30.0), (5, 1.0), (5, 5.0), (5, 20.0), (10, 3.0),
               (10, 10.0), (30, 31.0), (50, 20.0)]
    rows2("Yn", lambda n, x: mp.bessely(n, x), yn_args,
          lambda n, x: mp.sqrt(mp.besselj(n, x) ** 2 + mp.bessely(n, x) ** 2))
    in_args = [(2, 1e-10), (2, 0.5), (2, 2.0), (2, 30.0), (2, 100.0), (2, 700.0), (2, 709.9), (300, 720.0),
               (5, 5.0), (10, 3.0), (10, 60.0), (50, 24.3), (50, 700.0), (100, 1.0),
               (100, 250.0)]
    rows2("In", lambda n, x: mp.besseli(n, x), in_args)
    kn_args = [(2, 0.5), (2, 2.0), (5, 1.0), (5, 20.0), (10, 3.0), (30, 10.0), (50, 200.0)]
    rows2("Kn", lambda n, x: mp.besselk(n, x), kn_args)
    erf_x = [1e-300, 1e-9, 0.1, 0.5, 0.9999999999999999, 1.3, 1.9, 2.1999999999999997, 2.2,
             2.7, 3.0, 4.5, 5.9, 6.8999999999999995]
    rows1("erf", mp.erf, erf_x)
    erfc_x = [-3.0, -0.5, 0.0, 0.3, 0.4999999999999999, 0.5, 1.0, 2.19, 2.2, 3.0, 5.0, 6.9,
              10.0, 20.0, 26.5]
    rows1("erfc", mp.erfc, erfc_x)
    ierfc_x = [2.2250738585072014e-308, 1e-300, 1e-20, 1e-5, 0.1, 0.4795001221869535, 0.5,
               0.9, 0.99, 0.9999999999999999, 1.0000000000000002, 1.3, 1.5,
               1.5204998778130465, 1.9, 1.9999999999999998]
    rows1("ierfc", ierfc_ref, ierfc_x)
    ierf_x = [-0.9999999999999999, -0.9, -0.5, -1e-3, -1e-17, 1e-300, 1e-17, 1e-8, 0.1, 0.3,
              0.49, 0.5, 0.7, 0.99, 0.9999999999999999]
    rows1("ierf", mp.erfinv, ierf_x)
    gamma_x = [2.2250738585072014e-308, 1e-10, 0.25, 0.7, 1.3, 3.7, 9.99, 10.5, 24.6, 49.9,
               100.3, 171.6, -0.3, -1.7, -9.5, -10.000001, -49.5, -120.25, -170.3]
    rows1("gamma", mp.gamma, gamma_x)
    lgamma_x = [1e-300, 1e-8, 0.1, 0.2499999999999999, 0.25, 0.4, 0.4999999999999999, 0.5,
                0.7122144504490262, 0.9, 1.0, 1.2, 1.3860009363293828, 1.6, 2.0, 2.5,
                3.212214450449026, 3.4999999999999996, 3.5, 4.0, 6.1, 7.999999999999999, 8.0,
                8.5, 50.0, 1e3, 1e10, 1e300]
    rows1("lgamma", mp.loggamma, lgamma_x)
    lgamma_neg = [-0.5, -1.5, -2.3, -5.5, -7.2, -30.5]
    rows1("lgamma negative", lambda x: mp.log(abs(mp.gamma(x))), lgamma_neg)
    ei_x = [-100.0, -20.0, -2.0, -1.0000000000000002, -1.0, -0.5, -1e-10, 1e-10, 0.3725, 1.0,
            5.0, 20.0, 40.0, 40.00000000000001, 100.0, 700.0]
    rows1("expi", mp.ei, ei_x)
    li_x = [1e-300, 0.5, 0.99, 1.01, 1.5, 3.0, 10.0, 1e5, 1e100]
    rows1("logi", mp.li, li_x)
    si_x = [1e-10, 0.5, 1.0, 3.0, 8.0, 15.9, 16.0, 16.000000000000004, 20.0, 25.0, 32.0,
            32.00000000000001, 40.0, 100.0, 1e4, -1.0, -20.0, -40.0, -100.0]
    rows1("sini", mp.si, si_x)
    ci_x = [1e-300, 1e-10, 0.5, 0.6165054856207162, 1.0, 3.0, 8.0, 16.0, 16.000000000000004,
            20.0, 25.0, 32.0, 32.00000000000001, 40.0, 100.0, 1e4]
    rows1("cosi", mp.ci, ci_x)
    fr_x = [1e-10, 0.5, 1.0, 2.0, 2.4999999999999996, 2.5, 3.0, 4.0, 4.499999999999999, 4.5,
            5.0, 10.0, 100.0, 1e5, 1e7, -1.0, -3.0, -5.0]
    rows1("fresc", lambda x: mp.fresnelc(x), fr_x)
    rows1("fress", lambda x: mp.fresnels(x), fr_x)
    ell_k = [-0.9999999999999999, -0.99, -0.5, -1e-300, 0.0, 1e-8, 0.1, 0.3, 0.49999999,
             0.5, 0.50000001, 0.7, 0.9, 0.999, 0.9999999, 0.9999999999999999]
    rows1("ellk", lambda k: mp.ellipk(k * k), ell_k)
    rows1("elle", lambda k: mp.ellipe(k * k), ell_k)
    inc = [(0.5, 1.0), (0.9, 1.2), (0.9, -1.2), (0.1, 0.3), (0.99, 1.5), (-0.7, 0.8),
           (0.999999, 1.57), (1e-8, 1.0), (0.5, 1e-10)]
    rows2("iellf", lambda k, p: mp.ellipf(p, k * k), inc)
    rows2("ielle", lambda k, p: mp.ellipe(p, k * k), inc)
    cb_x = [5e-324, 1e-300, 1e-20, 0.001, 0.5, 1.0, 1.9999999999999998, 2.0, 3.0, 4.0, 7.5, 8.0,
            8.000000000000002, 27.0, 1e10, 1e300, 1.7976931348623157e308, -8.0, -2.0]
    rows1("cbrt", lambda x: mp.sign(x) * mp.cbrt(abs(x)), cb_x)
