// SPDX-License-Identifier: GPL-2.0-or-later
// Inner routines of the implicitly restarted Arnoldi solver: the start vector (classical
// Gram-Schmidt with one refinement, the test of [1] at 0.717), the factorisation extension
// with up to two correction passes, the Francis double-shift QR carrying only the last
// Schur-vector row, the Ritz estimates, the Shell-sort ordering of Ritz values and the
// convergence test. Each reverse-communication routine is a small state machine whose
// resume point is held in its state record.
//
// References:
// [1] Daniel, J. W., Gragg, W. B., Kaufman, L. and Stewart, G. W. 1976 Reorthogonalization
//     and stable algorithms for updating the Gram-Schmidt QR factorization. Math. Comp. 30,
//     772-795.
#include "stability/arnoldi_kernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "core/fortran_format.hpp"
#include "stability/arnoldi_scalar.hpp"
#include "stability/lapack_f77.hpp"
#include "stability/vector_kernels.hpp"

namespace dorun::stability {

using namespace arnoldi_scalar;

namespace {

// The reorthogonalisation test of [1]: another pass while the norm falls below this share.
constexpr double dgks_ratio = double(0.717f);  // kept at its single-precision value
constexpr int one = 1;

}  // namespace

double eps23() {
  return std::pow(eps_machine, 0.6666666666666666);
}

double dlapy2(double x, double y) {
  const double xa = std::abs(x), ya = std::abs(y);
  const double w = std::max(xa, ya), z = std::min(xa, ya);
  if (z == 0.0) return w;
  const double q = z / w;
  return w * std::sqrt(1.0 + q * q);
}

void dlartg(double f, double g, double& c, double& s, double& r) {
  if (g == 0.0) {
    c = 1.0, s = 0.0, r = f;
    return;
  }
  if (f == 0.0) {
    c = 0.0, s = 1.0, r = g;
    return;
  }
  // Scale by a power of two when the squares would over- or underflow.
  const double big = 0x1p+500, small = 0x1p-500;
  double scale = std::max(std::abs(f), std::abs(g));
  double f1 = f, g1 = g, unscale = 1.0;
  if (scale >= big || scale <= small) {
    const int e = std::ilogb(scale);
    f1 = std::ldexp(f, -e), g1 = std::ldexp(g, -e), unscale = std::ldexp(1.0, e);
  }
  r = std::sqrt(f1 * f1 + g1 * g1);
  c = f1 / r;
  s = g1 / r;
  r *= unscale;
  if (std::abs(f) > std::abs(g) && c < 0.0) c = -c, s = -s, r = -r;
}

// ---------------------------------------------------------------- ordering and selection

void dsortc(const char* which, bool apply, int n, double* xr, double* xi, double* y) {
  enum Key { LM, SM, LR, SR, LI, SI };
  static constexpr const char* names[] = {"LM", "SM", "LR", "SR", "LI", "SI"};
  int key = -1;
  for (int k = 0; k < 6; ++k)
    if (which[0] == names[k][0] && which[1] == names[k][1]) {
      key = k;
      break;
    }
  if (key < 0) return;
  auto out_of_order = [&](int j, int k) {
    switch (key) {
      case LM:
        return dlapy2(xr[j], xi[j]) > dlapy2(xr[k], xi[k]);
      case SM:
        return dlapy2(xr[j], xi[j]) < dlapy2(xr[k], xi[k]);
      case LR:
        return xr[j] > xr[k];
      case SR:
        return xr[j] < xr[k];
      case LI:
        return std::abs(xi[j]) > std::abs(xi[k]);
      default:
        return std::abs(xi[j]) < std::abs(xi[k]);
    }
  };
  for (int igap = n / 2; igap != 0; igap /= 2)
    for (int i = igap; i <= n - 1; ++i)
      for (int j = i - igap; j >= 0 && out_of_order(j, j + igap); j -= igap) {
        std::swap(xr[j], xr[j + igap]);
        std::swap(xi[j], xi[j + igap]);
        if (apply) std::swap(y[j], y[j + igap]);
      }
}

void dngets(int ishift, const char* which, int& kev, int& np, double* ritzr, double* ritzi,
            double* bounds) {
  static constexpr const char* pre[][2] = {{"LM", "LR"}, {"SM", "SR"}, {"LR", "LM"},
                                           {"SR", "SM"}, {"LI", "LM"}, {"SI", "SM"}};
  const int total = kev + np;
  for (const auto& p : pre)
    if (which[0] == p[0][0] && which[1] == p[0][1]) {
      dsortc(p[1], true, total, ritzr, ritzi, bounds);
      break;
    }
  dsortc(which, true, total, ritzr, ritzi, bounds);
  // A conjugate pair cut in two by the split moves wholly to the wanted side.
  if (ritzr[np] - ritzr[np - 1] == 0.0 && ritzi[np] + ritzi[np - 1] == 0.0) {
    np -= 1;
    kev += 1;
  }
  if (ishift == 1) dsortc("SR", true, np, bounds, ritzr, ritzi);
}

double dnconv(int n, const double* ritzr, const double* ritzi, const double* bounds, double tol,
              int& nconv, std::ostream& out) {
  const double e23 = eps23();
  nconv = 0;
  for (int i = 0; i < n; ++i) {
    const double temp = std::max(e23, dlapy2(ritzr[i], ritzi[i]));
    if (bounds[i] <= tol * temp) ++nconv;
  }
  // Over an empty set the extremes stay the largest finite real and its negative.
  double lo = std::numeric_limits<double>::max(), hi = -lo, first = 0.0;
  for (int i = 0; i < n; ++i) {
    const double m = std::sqrt(ritzr[i] * ritzr[i] + ritzi[i] * ritzi[i]);
    const double v = std::log(bounds[i] / (tol * std::max(e23, m)));
    if (i == 0) first = lo = hi = v;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const std::string frame = "     " + std::string(65, '-');
  out << frame << '\n';
  out << "       Number of converged eigenvalues = " << nconv
      << " (converged if log(residual) < 0)\n";
  if (n == 1)
    out << "       Log(residual) = " << format_g(first, 12, 4) << '\n';
  else
    out << "       Log(residuals) [min/max] = " << format_g(lo, 12, 4) << " / "
        << format_g(hi, 12, 4) << '\n';
  out << frame << '\n';
  return hi;
}

void report_ritz_estimates(int n, const double* ritzr, const double* ritzi, const double* bounds,
                           std::ostream& out) {
  for (int i = n - 1, shown = 1; i >= 0; --i, ++shown) {
    const double m = dlapy2(ritzr[i], ritzi[i]);
    char line[160];
    std::snprintf(
        line, sizeof line,
        "       Ritz value %d: %.10f %c %.10fi, |mu| = %.10f, error bound / |mu| = %.2e\n", shown,
        ritzr[i], ritzi[i] < 0.0 ? '-' : '+', std::fabs(ritzi[i]), m,
        m > 0.0 ? bounds[i] / m : bounds[i]);
    out << line;
  }
}

// ---------------------------------------------------------------- Hessenberg QR

int bulge_reflector(double* h, int ldh, int k, int first, int last, double* v, double& tau) {
  auto H = [&](int i, int j) -> double& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  const int nr = std::min(3, last - k + 1);
  if (k > first)
    for (int q = 0; q < nr; ++q) v[q] = H(k + q, k - 1);
  dlarfg_(&nr, &v[0], &v[1], &one, &tau);
  if (k > first) {
    H(k, k - 1) = v[0];
    H(k + 1, k - 1) = 0.0;
    if (k < last - 1) H(k + 2, k - 1) = 0.0;
  }
  return nr;
}

namespace {

// Francis double-shift QR over H(ilo..ihi); every column transformation is also applied to
// rows 1..zrows of z (leading dimension ldz): zrows = 1 with z the last Schur-vector row, or
// the full Schur-vector matrix.
void francis_qr(int n, int ilo, int ihi, double* hp, int ldh, double* wr, double* wi, double* zp,
                int ldz, int zrows, int& info) {
  auto H = [&](int i, int j) -> double& { return hp[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Z = [&](int r, int k) -> double& { return zp[(r - 1) + std::size_t(k - 1) * ldz]; };
  info = 0;
  const int nh = ihi - ilo + 1;
  const double unfl = safe_minimum, ulp = precision;
  const double smlnum = unfl * (double(nh) / ulp);
  const int i1 = 1, i2 = n;
  for (int j = 1; j <= n - 2; ++j) H(j + 2, j) = 0.0;
  int itn = 30 * nh;
  int i = ihi;
  double vref[3];
  while (i >= ilo) {
    int l = ilo;
    bool split = false;
    int its = 0;
    for (its = 0; its <= itn; ++its) {
      int k;
      for (k = i; k >= l + 1; --k) {
        double tst1 = std::abs(H(k - 1, k - 1)) + std::abs(H(k, k));
        if (tst1 == 0.0) tst1 = dlanhs1(i - l + 1, &H(l, l), ldh);
        if (std::abs(H(k, k - 1)) <= std::max(ulp * tst1, smlnum)) break;
      }
      l = k;
      if (l > ilo) H(l, l - 1) = 0.0;
      if (l >= i - 1) {
        split = true;
        break;
      }
      double h44, h33, h43h34;
      if (its == 10 || its == 20) {
        const double s = std::abs(H(i, i - 1)) + std::abs(H(i - 1, i - 2));
        h44 = 0.75 * s;
        h33 = h44;
        h43h34 = (-0.4375 * s) * s;
      } else {
        h44 = H(i, i);
        h33 = H(i - 1, i - 1);
        h43h34 = H(i, i - 1) * H(i - 1, i);
      }
      int m;
      for (m = i - 2; m >= l; --m) {
        const double h11 = H(m, m), h22 = H(m + 1, m + 1), h21 = H(m + 1, m), h12 = H(m, m + 1);
        const double h44s = h44 - h11, h33s = h33 - h11;
        double v1 = (h33s * h44s - h43h34) / h21 + h12;
        double v2 = ((h22 - h11) - h33s) - h44s;
        double v3 = H(m + 2, m + 1);
        const double s = (std::abs(v1) + std::abs(v2)) + std::abs(v3);
        v1 /= s, v2 /= s, v3 /= s;
        vref[0] = v1, vref[1] = v2, vref[2] = v3;
        if (m == l) break;
        const double h00 = H(m - 1, m - 1), h10 = H(m, m - 1);
        const double tst1 = std::abs(v1) * ((std::abs(h00) + std::abs(h11)) + std::abs(h22));
        if (std::abs(h10) * (std::abs(v2) + std::abs(v3)) <= ulp * tst1) break;
      }
      for (int k2 = m; k2 <= i - 1; ++k2) {
        double t1;
        const int nr = bulge_reflector(hp, ldh, k2, m, i, vref, t1);
        if (k2 == m && m > l) H(k2, k2 - 1) = -H(k2, k2 - 1);
        const double v2 = vref[1], t2 = t1 * v2;
        if (nr == 3) {
          const double v3 = vref[2], t3 = t1 * v3;
          for (int j = k2; j <= i2; ++j) {
            const double sum = (H(k2, j) + v2 * H(k2 + 1, j)) + v3 * H(k2 + 2, j);
            H(k2, j) -= sum * t1;
            H(k2 + 1, j) -= sum * t2;
            H(k2 + 2, j) -= sum * t3;
          }
          for (int j = i1; j <= std::min(k2 + 3, i); ++j) {
            const double sum = (H(j, k2) + v2 * H(j, k2 + 1)) + v3 * H(j, k2 + 2);
            H(j, k2) -= sum * t1;
            H(j, k2 + 1) -= sum * t2;
            H(j, k2 + 2) -= sum * t3;
          }
          for (int r = 1; r <= zrows; ++r) {
            const double sum = (Z(r, k2) + v2 * Z(r, k2 + 1)) + v3 * Z(r, k2 + 2);
            Z(r, k2) -= sum * t1;
            Z(r, k2 + 1) -= sum * t2;
            Z(r, k2 + 2) -= sum * t3;
          }
        } else {
          for (int j = k2; j <= i2; ++j) {
            const double sum = H(k2, j) + v2 * H(k2 + 1, j);
            H(k2, j) -= sum * t1;
            H(k2 + 1, j) -= sum * t2;
          }
          for (int j = i1; j <= i; ++j) {
            const double sum = H(j, k2) + v2 * H(j, k2 + 1);
            H(j, k2) -= sum * t1;
            H(j, k2 + 1) -= sum * t2;
          }
          for (int r = 1; r <= zrows; ++r) {
            const double sum = Z(r, k2) + v2 * Z(r, k2 + 1);
            Z(r, k2) -= sum * t1;
            Z(r, k2 + 1) -= sum * t2;
          }
        }
      }
    }
    if (!split) {
      info = i;
      return;
    }
    if (l == i) {
      wr[i - 1] = H(i, i);
      wi[i - 1] = 0.0;
    } else if (l == i - 1) {
      double cs, sn;
      dlanv2_(&H(i - 1, i - 1), &H(i - 1, i), &H(i, i - 1), &H(i, i), &wr[i - 2], &wi[i - 2],
              &wr[i - 1], &wi[i - 1], &cs, &sn);
      if (i2 > i) cblas_drot(i2 - i, &H(i - 1, i + 1), ldh, &H(i, i + 1), ldh, cs, sn);
      if (i - i1 - 1 > 0) cblas_drot(i - i1 - 1, &H(i1, i - 1), 1, &H(i1, i), 1, cs, sn);
      for (int r = 1; r <= zrows; ++r) {
        const double sum = cs * Z(r, i - 1) + sn * Z(r, i);
        Z(r, i) = cs * Z(r, i) - sn * Z(r, i - 1);
        Z(r, i - 1) = sum;
      }
    }
    itn -= its;
    i = l - 1;
  }
}

}  // namespace

void dlaqrb(bool /*wantt*/, int n, int ilo, int ihi, double* h, int ldh, double* wr, double* wi,
            double* z, int& info) {
  for (int j = 0; j < n - 1; ++j) z[j] = 0.0;
  z[n - 1] = 1.0;
  francis_qr(n, ilo, ihi, h, ldh, wr, wi, z, 1, 1, info);
}

void dlaqrb_full(int n, double* h, int ldh, double* wr, double* wi, double* z, int ldz, int& info) {
  francis_qr(n, 1, n, h, ldh, wr, wi, z, ldz, n, info);
}

// ---------------------------------------------------------------- start vector

namespace {

// The start vector routine for real (dgetv0) and complex (zgetv0) vectors.
template <class T>
void getv0(ArpackState& s, int& ido, char bmat, bool initv, int n, int j, const T* v, int ldv,
           T* resid, double& rnorm, int* ipntr, T* workd, int& ierr) {
  auto& g = s.getv0;
  auto& st = s.statn;
  T* block1 = workd;
  T* block2 = workd + n;
  if (g.inits) {
    g.iseed = {1, 3, 5, 7};
    g.inits = false;
  }
  if (ido == 0) {
    ierr = 0;
    g.iter = 0;
    g.first = false;
    g.orth = false;
    if (!initv) random_vector(g.iseed.data(), n, resid);
    if (bmat == 'G') {
      st.nopx += 1;
      ipntr[0] = 1, ipntr[1] = n + 1;
      std::copy(resid, resid + n, block1);
      ido = -1;
      return;
    }
  }
  enum { kProduct, kNorm, kCheck } step = kProduct;
  if (g.first)
    step = kNorm;
  else if (g.orth)
    step = kCheck;

  if (step == kProduct) {
    g.first = true;
    // With B the start vector is OP x, which the caller left in block 2.
    if (bmat == 'G') std::copy(block2, block2 + n, resid);
    if (ask_b_of_resid(st, ido, bmat, n, resid, workd, n + 1, 1, ipntr)) return;
    step = kNorm;
  }
  if (step == kNorm) {
    g.first = false;
    g.rnorm0 = bnorm(bmat, n, resid, block1);
    rnorm = g.rnorm0;
    if (j == 1) {
      ido = 99;
      return;
    }
    g.orth = true;
  }
  for (;;) {
    if (step != kCheck) {
      // One classical Gram-Schmidt pass against columns 1..j-1.
      gemv_h(n, j - 1, 1.0, v, ldv, block1, 0.0, block2);
      gemv_n(n, j - 1, -1.0, v, ldv, block2, 1.0, resid);
      if (ask_b_of_resid(st, ido, bmat, n, resid, workd, n + 1, 1, ipntr)) return;
    }
    step = kProduct;
    rnorm = bnorm(bmat, n, resid, block1);
    if (rnorm > dgks_ratio * g.rnorm0) break;
    g.iter += 1;
    if (g.iter <= 1) {
      g.rnorm0 = rnorm;
      continue;
    }
    std::fill(resid, resid + n, T(0.0));
    rnorm = 0.0;
    ierr = -1;
    break;
  }
  ido = 99;
}

// ---------------------------------------------------------------- factorisation extension

// The factorisation extension for real (dnaitr) and complex (znaitr) vectors.
template <class T>
void naitr(ArpackState& s, int& ido, char bmat, int n, int k, int np, T* resid, double& rnorm, T* v,
           int ldv, T* h, int ldh, int* ipntr, T* workd, int& info) {
  auto& a = s.naitr;
  auto& st = s.statn;
  auto H = [&](int i, int j) -> T& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto V = [&](int j) { return v + std::size_t(j - 1) * ldv; };
  set_machine_constants(a, n);
  if (ido == 0) {
    info = 0;
    a.step3 = a.step4 = a.rstart = a.orth1 = a.orth2 = false;
    a.j = k + 1;
    a.ipj = 1;
    a.irj = n + 1;
    a.ivj = 2 * n + 1;
  }
  T* const bp = workd + (a.ipj - 1);
  T* const br = workd + (a.irj - 1);
  T* const bw = workd + (a.ivj - 1);

  enum Step {
    kBegin,
    kNewVector,
    kGetv0,
    kNormalise,
    kOp,
    kAfterOp,
    kWnorm,
    kAfterGs,
    kCorrect,
    kAfterCorrect,
    kNext,
    kFinish
  };
  Step step = kBegin;
  if (a.step3)
    step = kAfterOp;
  else if (a.step4)
    step = kWnorm;
  else if (a.orth1)
    step = kAfterGs;
  else if (a.orth2)
    step = kAfterCorrect;
  else if (a.rstart)
    step = kGetv0;

  for (;;) {
    switch (step) {
      case kBegin:
        a.betaj = rnorm;
        if (rnorm > 0.0) {
          step = kNormalise;
          break;
        }
        a.betaj = 0.0;
        st.nrstrt += 1;
        a.itry = 1;
        step = kNewVector;
        break;
      case kNewVector:
        a.rstart = true;
        ido = 0;
        step = kGetv0;
        break;
      case kGetv0:
        getv0(s, ido, bmat, false, n, a.j, v, ldv, resid, rnorm, ipntr, workd, a.ierr);
        if (ido != 99) return;
        if (a.ierr < 0) {
          a.itry += 1;
          if (a.itry <= 3) {
            step = kNewVector;
            break;
          }
          info = a.j - 1;
          ido = 99;
          return;
        }
        step = kNormalise;
        break;
      case kNormalise: {
        std::copy(resid, resid + n, V(a.j));
        if (rnorm >= a.unfl) {
          const double temp1 = 1.0 / rnorm;
          scal(n, temp1, V(a.j));
          scal(n, temp1, bp);
        } else {
          scale_down(rnorm, n, V(a.j));
          scale_down(rnorm, n, bp);
        }
        step = kOp;
        break;
      }
      case kOp:
        a.step3 = true;
        st.nopx += 1;
        std::copy(V(a.j), V(a.j) + n, bw);
        ipntr[0] = a.ivj, ipntr[1] = a.irj, ipntr[2] = a.ipj;
        ido = 1;
        return;
      case kAfterOp:
        a.step3 = false;
        std::copy(br, br + n, resid);
        if (ask_b_of_resid(st, ido, bmat, n, resid, workd, a.irj, a.ipj, ipntr)) {
          a.step4 = true;
          return;
        }
        step = kWnorm;
        break;
      case kWnorm: {
        a.step4 = false;
        a.wnorm = bnorm(bmat, n, resid, bp);
        // Gram-Schmidt pass: the coefficients go straight into column j of H.
        gemv_h(n, a.j, 1.0, v, ldv, bp, 0.0, &H(1, a.j));
        gemv_n(n, a.j, -1.0, v, ldv, &H(1, a.j), 1.0, resid);
        if (a.j > 1) H(a.j, a.j - 1) = T(a.betaj);
        a.orth1 = true;
        if (ask_b_of_resid(st, ido, bmat, n, resid, workd, a.irj, a.ipj, ipntr)) return;
        step = kAfterGs;
        break;
      }
      case kAfterGs:
        a.orth1 = false;
        rnorm = bnorm(bmat, n, resid, bp);
        if (rnorm > dgks_ratio * a.wnorm) {
          step = kNext;
          break;
        }
        a.iter = 0;
        st.nrorth += 1;
        step = kCorrect;
        break;
      case kCorrect:
        gemv_h(n, a.j, 1.0, v, ldv, bp, 0.0, br);
        gemv_n(n, a.j, -1.0, v, ldv, br, 1.0, resid);
        axpy(a.j, 1.0, br, &H(1, a.j));
        a.orth2 = true;
        if (ask_b_of_resid(st, ido, bmat, n, resid, workd, a.irj, a.ipj, ipntr)) return;
        step = kAfterCorrect;
        break;
      case kAfterCorrect:
        a.rnorm1 = bnorm(bmat, n, resid, bp);
        if (a.rnorm1 > dgks_ratio * rnorm) {
          rnorm = a.rnorm1;
        } else {
          rnorm = a.rnorm1;
          a.iter += 1;
          if (a.iter <= 1) {
            step = kCorrect;
            break;
          }
          std::fill(resid, resid + n, T(0.0));
          rnorm = 0.0;
        }
        step = kNext;
        break;
      case kNext:
        a.rstart = false;
        a.orth2 = false;
        a.j += 1;
        step = a.j <= k + np ? kBegin : kFinish;
        break;
      case kFinish:
        ido = 99;
        for (int i = std::max(1, k); i <= k + np - 1; ++i) {
          double tst1 = modulus(H(i, i)) + modulus(H(i + 1, i + 1));
          if (tst1 == 0.0) tst1 = dlanhs1(k + np, h, ldh);
          if (modulus(H(i + 1, i)) <= std::max(a.ulp * tst1, a.smlnum)) H(i + 1, i) = T(0.0);
        }
        return;
    }
  }
}

}  // namespace

void dgetv0(ArpackState& s, int& ido, char bmat, bool initv, int n, int j, const double* v, int ldv,
            double* resid, double& rnorm, int* ipntr, double* workd, int& ierr) {
  getv0(s, ido, bmat, initv, n, j, v, ldv, resid, rnorm, ipntr, workd, ierr);
}

void zgetv0(ArpackState& s, int& ido, char bmat, bool initv, int n, int j, const Cx* v, int ldv,
            Cx* resid, double& rnorm, int* ipntr, Cx* workd, int& ierr) {
  getv0(s, ido, bmat, initv, n, j, v, ldv, resid, rnorm, ipntr, workd, ierr);
}

void dnaitr(ArpackState& s, int& ido, char bmat, int n, int k, int np, double* resid, double& rnorm,
            double* v, int ldv, double* h, int ldh, int* ipntr, double* workd, int& info) {
  naitr(s, ido, bmat, n, k, np, resid, rnorm, v, ldv, h, ldh, ipntr, workd, info);
}

void znaitr(ArpackState& s, int& ido, char bmat, int n, int k, int np, Cx* resid, double& rnorm,
            Cx* v, int ldv, Cx* h, int ldh, int* ipntr, Cx* workd, int& info) {
  naitr(s, ido, bmat, n, k, np, resid, rnorm, v, ldv, h, ldh, ipntr, workd, info);
}

// ---------------------------------------------------------------- Ritz values and estimates

void dneigh(double rnorm, int n, const double* h, int ldh, double* ritzr, double* ritzi,
            double* bounds, double* q, int ldq, double* workl, int& ierr) {
  for (int j = 0; j < n; ++j)
    std::copy(h + std::size_t(j) * ldh, h + std::size_t(j) * ldh + n, workl + std::size_t(j) * n);
  dlaqrb(true, n, 1, n, workl, n, ritzr, ritzi, bounds, ierr);
  if (ierr != 0) return;
  int select[1] = {0}, m = 0;
  double vl[1];
  dtrevc_("R", "A", select, &n, workl, &n, vl, &n, q, &ldq, &n, &m, workl + std::size_t(n) * n,
          &ierr, 1, 1);
  if (ierr != 0) return;
  auto Q = [&](int j) { return q + std::size_t(j - 1) * ldq; };
  int iconj = 0;
  for (int i = 1; i <= n; ++i) {
    if (std::abs(ritzi[i - 1]) <= 0.0) {
      const double temp = kern::nrm2(n, Q(i));
      kern::scal(n, 1.0 / temp, Q(i));
    } else if (iconj == 1) {
      iconj = 0;
    } else if (i < n) {
      const double temp = dlapy2(kern::nrm2(n, Q(i)), kern::nrm2(n, Q(i + 1)));
      kern::scal(n, 1.0 / temp, Q(i));
      kern::scal(n, 1.0 / temp, Q(i + 1));
      iconj = 1;
    }
  }
  kern::gemv_t(n, n, 1.0, q, ldq, bounds, 0.0, workl);
  iconj = 0;
  for (int i = 1; i <= n; ++i) {
    if (std::abs(ritzi[i - 1]) <= 0.0) {
      bounds[i - 1] = rnorm * std::abs(workl[i - 1]);
    } else if (iconj == 1) {
      iconj = 0;
    } else if (i < n) {
      bounds[i - 1] = rnorm * dlapy2(workl[i - 1], workl[i]);
      bounds[i] = bounds[i - 1];
      iconj = 1;
    } else {
      bounds[i - 1] = rnorm * std::abs(workl[i - 1]);  // an unpaired last value: never from QR
    }
  }
}

}  // namespace dorun::stability
