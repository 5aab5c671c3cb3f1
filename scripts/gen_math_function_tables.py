#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Generate the piecewise-polynomial coefficient tables of the special functions.

Every block is the truncated Chebyshev expansion of a function over an interval of the
block's variable, rewritten in powers of that variable (shifted or not, as each table
uses it), then rounded: either straight to the nearest double, or first to a fixed
number of decimal places and then to the nearest double.

The Chebyshev coefficients come from Chebyshev-Gauss quadrature with many nodes at
60 significant digits (mpmath), enough for the decimal rounding to come out right
after the cancellation of the rewrite into powers of an unshifted variable.

Usage: python3 scripts/gen_math_function_tables.py > src/parser/math_function_tables.hpp
The script also checks the generated blocks against published reference blocks and
stops with an error if any differs.
"""

import sys
from mpmath import mp, mpf

mp.dps = 60
NODES = 120


def cheb_power_coeffs(f, a, b, deg):
    """Power-basis coefficients (lowest power first) in the variable s of the degree-deg
    truncated Chebyshev expansion of f(s) over a <= s <= b."""
    a, b = mpf(a), mpf(b)
    thetas = [mp.pi * (k + mpf(1) / 2) / NODES for k in range(NODES)]
    us = [mp.cos(t) for t in thetas]
    fs = [f(((b - a) * u + a + b) / 2) for u in us]
    c = []
    for i in range(deg + 1):
        c.append(2 * mp.fsum(fv * mp.cos(i * t) for fv, t in zip(fs, thetas)) / NODES)
    c[0] /= 2
    # Chebyshev polynomials in u as power series (lowest first).
    tpolys = [[mpf(1)], [mpf(0), mpf(1)]]
    for i in range(2, deg + 1):
        prev, prev2 = tpolys[i - 1], tpolys[i - 2]
        nxt = [mpf(0)] * (i + 1)
        for j, v in enumerate(prev):
            nxt[j + 1] += 2 * v
        for j, v in enumerate(prev2):
            nxt[j] -= v
        tpolys.append(nxt)
    pu = [mpf(0)] * (deg + 1)
    for i in range(deg + 1):
        for j, v in enumerate(tpolys[i]):
            pu[j] += c[i] * v
    # Substitute u = alpha*s + beta.
    alpha = 2 / (b - a)
    beta = -(a + b) / (b - a)
    ps = [mpf(0)] * (deg + 1)
    lin_pow = [mpf(1)]  # (alpha*s + beta)^j, lowest first
    for j in range(deg + 1):
        for m, v in enumerate(lin_pow):
            ps[m] += pu[j] * v
        nxt = [mpf(0)] * (len(lin_pow) + 1)
        for m, v in enumerate(lin_pow):
            nxt[m] += beta * v
            nxt[m + 1] += alpha * v
        lin_pow = nxt
    return ps


def to_double(x, places=None):
    if places is not None:
        q = mp.nint(x * mpf(10) ** places)
        return float("%se-%d" % (mp.nstr(q, 50, min_fixed=-1, max_fixed=80).split(".")[0], places))
    return float(mp.nstr(x, 40, min_fixed=-100, max_fixed=100))


def block(f, a, b, deg, places=None):
    """Coefficients highest power first, as the Horner evaluation consumes them."""
    return [to_double(v, places) for v in reversed(cheb_power_coeffs(f, a, b, deg))]


# ----------------------------------------------------------------- Bessel J and Y
def modulus_phase(nu, w):
    j, y = mp.besselj(nu, w), mp.bessely(nu, w)
    mod = mp.sqrt(j * j + y * y)
    ph = mp.atan2(y, j) - w + (2 * nu + 1) * mp.pi / 4
    ph = ph - 2 * mp.pi * mp.nint(ph / (2 * mp.pi))
    return mod, ph


def d_table(nu, phase0):
    out = []
    for j in range(4):
        amp = block(lambda t: modulus_phase(nu, 24 / mp.sqrt(t))[0] / mp.sqrt(mp.sqrt(t)),
                    j, j + 1, 6)
        if j == 0:
            ph = phase0
        else:
            ph = block(lambda t: modulus_phase(nu, 24 / mp.sqrt(t))[1] / mp.sqrt(t), j, j + 1, 5)
        out += amp + ph
    return out


D0_PHASE0 = [2.949651820598279e-13, -8.818215611676125e-12, 3.571119876162253e-10,
             -2.6319241209937172e-08, 4.709502795656699e-06, -0.005208333333333284]
D1_PHASE0 = [-3.652982212914148e-13, 1.151126750560029e-11, -5.165585095674344e-10,
             4.65799125006055e-08, -1.1867947046927066e-05, 0.015624999999999941]


def besj0_b():
    return sum((block(lambda s, k=k: mp.besselj(0, 4 * mp.sqrt(k + mpf(1) / 2 + s)), -0.5, 0.5,
                      12, 19) for k in range(5)), [])


def besj1_b():
    def f(k):
        return lambda s: (lambda z: mp.besselj(1, z) / z)(4 * mp.sqrt(k + mpf(1) / 2 + s))
    return sum((block(f(k), -0.5, 0.5, 12, 20 if k < 2 else 21) for k in range(5)), [])


def besj_c(nu):
    return sum((block(lambda s, k=k: mp.besselj(nu, k + mpf(17) / 2 + s), -0.5, 0.5, 13, 20)
                for k in range(5)), [])


def y_x_of_w(w):
    return (w + mp.sqrt(w * w + 16)) / 2


def besy0_b():
    return sum((block(lambda s, k=k: mp.bessely(0, y_x_of_w(k - mpf(7) / 2 + s)), -0.5, 0.5, 13,
                      20) for k in range(8)), [])


def besy1_b():
    def f(k):
        return lambda s: (lambda x: x / 4 * mp.bessely(1, x))(y_x_of_w(k - mpf(7) / 2 + s))
    return sum((block(f(k), -0.5, 0.5, 13, 20) for k in range(8)), [])


def besy_c(nu):
    out = []
    for k in range(9):
        a = mpf("-0.35") if (nu == 1 and k == 0) else mpf("-0.5")
        out += block(lambda s, k=k: mp.bessely(nu, k + mpf(9) / 2 + s), a, 0.5, 13, 20)
    return out


# ----------------------------------------------------------------- Bessel I and K
def besi_a(nu):
    deg = 12 if nu == 0 else 11
    if nu == 0:
        f = lambda t: mp.besseli(0, 4 * mp.sqrt(t))
    else:
        f = lambda t: (lambda z: mp.besseli(1, z) / z)(4 * mp.sqrt(t))
    return sum((block(f, j, j + 1, deg) for j in range(5)), [])


def besi_b(nu):
    return sum((block(lambda s, j=j: mp.besseli(nu, j + 8 + s), 0, 1, 13) for j in range(5)), [])


def besi_c(nu):
    f = lambda t: (lambda x: mp.besseli(nu, x) * mp.exp(-x))(60 / t) / mp.sqrt(t)
    return sum((block(f, j, mpf("4.8") if j == 4 else j + 1, 8) for j in range(5)), [])


def besk_b(nu):
    shift, deg, off = (5, 13, 4) if nu == 0 else (3, 14, 2)
    out = []
    for k in range(8):
        def f(t, k=k):
            w = k - off - t
            x = (w + mp.sqrt(w * w + 4 * shift)) / 2
            return mp.besselk(0, x) if nu == 0 else x / 3 * mp.besselk(1, x)
        out += block(f, 0, 1, deg)
    return out


def besk_c(nu):
    nblk, top, first_b = (9, 5, mpf("0.85")) if nu == 0 else (8, 6, mpf("0.5"))
    return sum((block(lambda t, j=j: mp.besselk(nu, j + top - t), 0, first_b if j == 0 else 1, 14)
                for j in range(nblk)), [])


def besk_d(nu):
    f = lambda t: (lambda x: mp.besselk(nu, x) * mp.exp(x))(60 / t) / mp.sqrt(t)
    return sum((block(f, k, k + 1, 7) for k in range(5)), [])


# ----------------------------------------------------------------- erf and log gamma
def erf_a():
    f = lambda k: (lambda s: (lambda w: mp.erf(w) / w)(mp.sqrt(k + s)))
    return sum((block(f(k), 0, 1, 12, 20) for k in range(5)), [])


def erf_b():
    return sum((block(lambda s, k=k: mp.erfc(k + 2 + s) ** (mpf(1) / 16), 0, 1, 12, 20)
                for k in range(5)), [])


def lgamma_b():
    def f(k):
        def g(t):
            s = t + k - mpf(7) / 2
            w = (s - mpf(1) / 2 + mp.sqrt(s * s + s + mpf("18.25"))) / 2
            return mp.loggamma(w)
        return g
    return sum((block(f(k), -0.5, 0.5, 13, 20) for k in range(7)), [])


def lgamma_c():
    return sum((block(lambda t, k=k: mp.loggamma(k + mpf(7) / 2 + t), 0 if k == 0 else -0.5, 0.5,
                      12, 19) for k in range(5)), [])


# ----------------------------------------------------------------- reference blocks
# (table name, first entry, values) as published with the method; the generated tables
# must reproduce them bit for bit.
REFERENCE = [
    ("besj0_b", 0, [6.26681117e-11, -2.2270614428e-09, 6.62981656302e-08, -1.6268486502196e-06,
                    3.21978384111685e-05, -0.000500523773331583, 0.005906031353744981,
                    -0.05052653237401097, 0.2936432097610504, -1.048256508109164,
                    1.918112328604043, -1.13191994752217, -0.1965480952704682]),
    ("besj0_b", 52, [1.6935595e-11, -5.308092192e-10, 1.35323005576e-08, -2.726650587978e-07,
                     4.151324014176e-06, -4.43353052220157e-05, 0.0002815740758993879,
                     -0.0004393235121629007, -0.006757353110579935, 0.03691419146601308,
                     0.008167336194299624, -0.2573381285898882, 0.045958025710297896]),
    ("besj0_c", 0, [-3.009451757e-11, -1.4958003844e-10, 5.06854544776e-09, 1.863564222012e-08,
                    -6.0304249068078e-07, -1.47686259937403e-06, 4.714331342682714e-05,
                    6.286305481740818e-05, -0.0021413717059412434, -0.0008915733667688979,
                    0.04508258728666025, -0.004903628058287622, -0.2731219636740537,
                    0.041939251842934504]),
    ("besj0_d", 0, [1.0596013555921857e-14, -2.7115059121855035e-13, 8.651480905620163e-12,
                    -4.626402855428663e-10, 5.0815403835647105e-08, -1.7672255204814122e-05,
                    0.16286750396763996]),
    ("besj0_d", 39, [3.846536814537985e-15, -2.0446452077878902e-13, 8.308929860517783e-12,
                     -4.6155016158412094e-10, 5.081326369646665e-08, -1.7672252831142618e-05,
                     0.16286750396650065, 1.3797879972460878e-13, -7.448089381011684e-12,
                     3.51273379710696e-10, -2.6305008955635927e-08, 4.709483934775839e-06,
                     -0.005208333322794076]),
    ("besj1_b", 0, [2.43721316e-12, -9.400554763e-11, 3.0605338998e-09, -8.287270492518e-08,
                    1.83020515991344e-06, -3.219783841164382e-05, 0.00043795830161515317,
                    -0.00442952351530869, 0.03157908273375946, -0.1468216048805252,
                    0.3930961905409364, -0.4795280821510107, 0.14148999344027124]),
    ("besj1_b", 52, [7.31050661e-13, -2.5404499912e-11, 7.29360079088e-10, -1.6915375004937e-08,
                     3.06748319652546e-07, -4.151324014331739e-06, 3.87933920542715e-05,
                     -0.00021118055692452578, 0.0002745771951025938, 0.003378676555289967,
                     -0.01384282179975492, -0.002041834048574906, 0.032167266073736024]),
    ("besj1_c", 56, [2.697817493e-11, -1.6633326949e-10, -4.3313486035e-09, 2.508404686362e-08,
                     4.8528284780984e-07, -2.58267851112118e-06, -3.521049080466759e-05,
                     0.00016566324273339952, 0.0014647473752249162, -0.005651408926971473,
                     -0.028338820556793005, 0.07580744376982855, 0.16012275906960188,
                     -0.16548380461475973]),
    ("besj1_d", 39, [-4.74041720979201e-15, 2.578715253644144e-13, -1.1041488984141388e-11,
                     6.850134201626289e-10, -9.49167823417492e-08, 5.301676277588728e-05,
                     0.16286750396900332, -1.7551220574938424e-13, 9.848723331445182e-12,
                     -5.094535425482246e-10, 4.656255982268609e-08, -1.1867924021143949e-05,
                     0.015624999987121987]),
    ("besy0_b", 98, [1.9463221e-12, -1.3451327719e-10, 3.36581427068e-09, 2.163920016772e-08,
                     -5.0868502638387e-07, -1.26562372408989e-06, 3.554054033687039e-05,
                     7.49004847468888e-05, -0.0014238004200886132, -0.0035531427444506045,
                     0.03042001885994619, 0.07365497405664882, -0.2688221465129825,
                     -0.16578636480856582]),
    ("besy0_c", 112, [2.732444065e-11, -1.7726475495e-10, -4.37562701999e-09, 2.68153688556e-08,
                      4.8799100503315e-07, -2.76490187540644e-06, -3.513357925824063e-05,
                      0.00017693155138571442, 0.001445332334985131, -0.005991060926305449,
                      -0.027594378566899117, 0.0794536231608346, 0.1538382565375012,
                      -0.1712143068446693]),
    ("besy1_b", 0, [2.553685555e-11, 7.384080449e-11, -2.9605446927e-10, -5.2081739106e-09,
                    -3.676554001376e-08, -1.532652533627e-07, -1.3967947147386e-07,
                    3.88730181348638e-06, 4.052240780599446e-05, 0.00025133005806772437,
                    0.0010938062903900478, 0.0029815727634899675, 0.0004718898323858206,
                    -0.19643830264444487]),
    ("besy1_c", 0, [3.201620498e-10, -1.77431944127e-09, 1.367520951871e-08, -6.171755212447e-08,
                    -4.3602779932091e-07, 1.79827173442894e-06, 4.990624965075363e-05,
                    -0.00018618453816525107, -0.0020657861362009334, 0.006402922587317561,
                    0.04663627606907821, -0.11400070635033155, -0.2615933026449833,
                    0.3009973230696546]),
    ("besi0_a", 0, [8.524682068201687e-11, 2.5966600546497407e-09, 7.968999456864018e-08,
                    1.990671040966775e-06, 4.0312469446528e-05, 0.0006449987160622426,
                    0.007901234576193059, 0.07111111110920705, 0.4444444444447249,
                    1.7777777777777533, 4.000000000000001, 4.0, 1.0]),
    ("besi0_b", 56, [3.409350368197033e-06, 2.3079025203103375e-05, 0.00034691373283901833,
                     0.0037949949772229084, 0.038974209677945605, 0.35949483804148785,
                     2.952287889353953, 21.246564609514287, 131.28727387146174,
                     677.3810709329667, 2802.3724744545048, 8718.573142079826,
                     18141.348781638833, 18948.925349296307]),
    ("besi0_c", 36, [3.781949208485893e-14, -4.860049688858804e-13, 1.6898350504817224e-12,
                     4.588462432752426e-11, 1.2521615963377513e-10, 1.895965843775473e-08,
                     1.0020716710561354e-06, 0.00010730371198569276, 0.05150322383300231]),
    ("besi1_a", 48, [4.121475831396502e-10, -5.361331773534743e-09, 2.4661360807517345e-07,
                     6.714459391892672e-07, 5.198802794494559e-05, 0.000501655685860658,
                     0.006171753004700529, 0.04374522957731725, 0.22363147971477748,
                     0.6647546913111766, 1.0015686689447547, 0.4994112043978539]),
    ("besi1_c", 0, [-2.884979043146538e-15, -3.5125350943844774e-14, -7.485086701370742e-13,
                    -1.8383904048277486e-11, -5.730355644697723e-10, -2.4449502737311496e-08,
                    -1.676537335176693e-06, -0.0003218951683526577, 0.05150322693642528]),
    ("besk0_b", 0, [-4.643070297105316e-13, 1.0377936059563728e-11, -1.0298475936392058e-10,
                    5.363274749233396e-10, -2.1674628861036068e-10, -2.331607154582044e-08,
                    2.2557819578691704e-07, -9.232569463858708e-07, -3.3569097781613662e-06,
                    8.735506130581258e-05, -0.0006802120211164576, 0.0002743465478132336,
                    0.1003178716995391, 0.42102443824070834]),
    ("besk0_c", 0, [4.516103264934279e-11, -4.2774336988557094e-11, 6.099846717389668e-10,
                    1.9845167242599995e-09, 1.3097678767280215e-08, 7.450582226838264e-08,
                    4.2893920879106817e-07, 2.3900851955655304e-06, 1.253347300938238e-05,
                    5.969335906387987e-05, 0.00024775070661087304, 0.0008510670313138952,
                    0.002250010511566579, 0.004044613445452164, 0.0036910983340425942]),
    ("besk0_d", 32, [-1.867832132529213e-14, 1.1354310934105734e-12, -4.105719729799861e-11,
                     1.3693990961296351e-09, -5.476242893504709e-08, 3.1599817092775027e-06,
                     -0.0003370875655971589, 0.16180215923508146]),
    ("besk1_b", 105, [-2.7683216166276375e-13, 3.1986676777610154e-12, 9.414298695403145e-12,
                      6.79346091794564e-11, 3.485152941147003e-11, -2.5785248508896553e-09,
                      -2.8310220027112572e-08, -1.638413111307227e-07, -3.252166335059638e-07,
                      4.0381388757622306e-06, 5.191760697807728e-05, 0.00033420027947470124,
                      0.0013699550623118247, 0.003440561914834227, 0.004104291910666576]),
    ("besk1_c", 0, [4.528196802588941e-12, 1.0806749918195271e-11, 9.620097272871767e-11,
                    5.721422706362527e-10, 3.6077804282954824e-09, 2.2465236858536682e-08,
                    1.3676961264308734e-07, 7.9561767489532e-07, 4.301438006561555e-06,
                    2.0921713905550285e-05, 8.807918395059017e-05, 0.0003054941440883025,
                    0.0008129571561392789, 0.001467980947635708, 0.001343919717735509]),
    ("besk1_d", 0, [9.237155464997958e-14, -2.311133619578841e-12, 5.772871032664983e-11,
                    -1.8002298130091374e-09, 7.681037501051714e-08, -5.266997375219382e-06,
                    0.0010112634961227402, 0.1618021593796416]),
    ("erf_a", 52, [1.55296588e-12, -3.032205868e-11, 4.0424830707e-10, -4.71135111493e-09,
                   5.011915876293e-08, -4.8722516178974e-07, 4.30683284629395e-06,
                   -3.445026145385764e-05, 0.00024879276133931664, -0.0016294094174807928,
                   0.009887863739323505, -0.05962426839442304, 0.49766113250947636]),
    ("erf_b", 0, [-2.9734388465e-10, 2.69776334046e-09, -6.40788827665e-09, -1.6678201321e-08,
                  -2.1854388148686e-07, 2.66246030457984e-06, 1.612722157047886e-05,
                  -0.00025616361025506627, 0.00015380842432375364, 0.00815533022524928,
                  -0.014022836638963193, -0.19746892495383023, 0.7151172032884284]),
    ("lgamma_b", 84, [1.049740243e-11, -2.5832017855e-10, 1.39591845075e-09, -2.1177278325e-10,
                      -5.082950464905e-08, 3.7801785193343e-07, -7.3982266659145e-07,
                      -1.088918441519888e-05, 0.00012491810452478904, -0.000491717907051399,
                      -0.004257070894482665, 0.13595080378472757, 0.8951835600314951,
                      1.3107391253519625]),
    ("lgamma_c", 0, [1.16333640008e-08, -8.33156123568e-08, 3.832869977018e-07,
                     -1.5814047847688e-06, 6.50106723241e-06, -2.74514060128677e-05,
                     0.0001209015360925566, -0.0005666333178228163, 0.0029294103665559734,
                     -0.018034008606918582, 0.16517887805011663, 1.103156640645243,
                     1.2009736023470743]),
]

TABLES = [
    ("besj0_b", "J0, 1 <= |x| < 8.5: 5 blocks of 13 in W^2/16 - (k + 1/2)", besj0_b),
    ("besj0_c", "J0, 8.5 <= |x| < 12.5: 5 blocks of 14 in W - (k + 8.5)", lambda: besj_c(0)),
    ("besj0_d", "order 0 modulus (7) and phase (6) in (24/W)^2, 4 blocks of 13; J0 and Y0",
     lambda: d_table(0, D0_PHASE0)),
    ("besj1_b", "J1(W)/W, 1 <= |x| < 8.5: 5 blocks of 13", besj1_b),
    ("besj1_c", "J1, 8.5 <= |x| < 12.5: 5 blocks of 14", lambda: besj_c(1)),
    ("besj1_d", "order 1 modulus and phase, 4 blocks of 13; J1 and Y1",
     lambda: d_table(1, D1_PHASE0)),
    ("besy0_b", "Y0, 0.85 <= x < 4.5: 8 blocks of 14 in x - 4/x - (k - 3.5)", besy0_b),
    ("besy0_c", "Y0, 4.5 <= x < 12.5: 9 blocks of 14 in x - (k + 4.5)", lambda: besy_c(0)),
    ("besy1_b", "(x/4) Y1, 0.85 <= x < 4.15: 8 blocks of 14", besy1_b),
    ("besy1_c", "Y1, 4.15 <= x < 12.5: 9 blocks of 14", lambda: besy_c(1)),
    ("besi0_a", "I0, |x| < 8.5: 5 blocks of 13 in W^2/16", lambda: besi_a(0)),
    ("besi0_b", "I0, 8.5 <= |x| < 12.5: 5 blocks of 14 in frac(W)", lambda: besi_b(0)),
    ("besi0_c", "I0 exp(-W) sqrt(W/60), |x| >= 12.5: 5 blocks of 9 in 60/W", lambda: besi_c(0)),
    ("besi1_a", "I1(W)/W, |x| < 8.5: 5 blocks of 12", lambda: besi_a(1)),
    ("besi1_b", "I1, 8.5 <= |x| < 12.5: 5 blocks of 14", lambda: besi_b(1)),
    ("besi1_c", "I1 exp(-W) sqrt(W/60), |x| >= 12.5: 5 blocks of 9", lambda: besi_c(1)),
    ("besk0_b", "K0, 0.86 <= x < 4.15: 8 blocks of 14 in (k - 4) - (x - 5/x)", lambda: besk_b(0)),
    ("besk0_c", "K0, 4.15 <= x < 12.5: 9 blocks of 15 in (j + 5) - x", lambda: besk_c(0)),
    ("besk0_d", "K0 exp(x) sqrt(x/60), x >= 12.5: 5 blocks of 8 in 60/x", lambda: besk_d(0)),
    ("besk1_b", "(x/3) K1, 0.8 <= x < 5.5: 8 blocks of 15 in (k - 2) - (x - 3/x)",
     lambda: besk_b(1)),
    ("besk1_c", "K1, 5.5 <= x < 12.5: 8 blocks of 15 in (j + 6) - x", lambda: besk_c(1)),
    ("besk1_d", "K1 exp(x) sqrt(x/60), x >= 12.5: 5 blocks of 8", lambda: besk_d(1)),
    ("erf_a", "erf(w)/w, |x| < 2.2: 5 blocks of 13 in x^2 - k", erf_a),
    ("erf_b", "erfc^(1/16), 2.2 <= |x| < 6.9: 5 blocks of 13 in |x| - k", erf_b),
    ("lgamma_b", "ln Gamma, 0.5 <= W < 3.5: 7 blocks of 14 in mapped W - 4.5/(W + 0.5)", lgamma_b),
    ("lgamma_c", "ln Gamma, 3.5 <= W < 8: 5 blocks of 13 in W - (k + 3.5)", lgamma_c),
]


def main():
    only = set(sys.argv[1:])
    out = {}
    for name, _, gen in TABLES:
        if only and name not in only:
            continue
        out[name] = gen()
        print("generated", name, file=sys.stderr)
    bad = 0
    for name, start, vals in REFERENCE:
        if name not in out:
            continue
        got = out[name][start:start + len(vals)]
        for i, (g, v) in enumerate(zip(got, vals)):
            if g != v:
                bad += 1
                print("MISMATCH %s[%d]: %r != %r" % (name, start + i, g, v), file=sys.stderr)
    if bad:
        sys.exit("%d reference entries differ" % bad)
    print("// SPDX-License-Identifier: GPL-2.0-or-later")
    print("// Generated by scripts/gen_math_function_tables.py; do not edit by hand.")
    print("// Piecewise-polynomial coefficients of the special functions: each block is a")
    print("// truncated Chebyshev expansion rewritten in powers of its block variable, highest")
    print("// power first (the order Horner's rule consumes them).")
    print("#pragma once\n")
    print("namespace dorun::special_tables {\n")
    for name, doc, _ in TABLES:
        if name not in out:
            continue
        vals = out[name]
        print("// %s" % doc)
        print("inline constexpr double %s[%d] = {" % (name, len(vals)))
        for v in vals:
            print("    %r," % v)
        print("};\n")
    print("}  // namespace dorun::special_tables")


if __name__ == "__main__":
    main()
