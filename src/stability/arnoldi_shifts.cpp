// The implicit shift application of the Arnoldi solver (Sorensen, SIAM J. Matrix Anal.
// Appl. 13, 1992): the unwanted Ritz values of the factorisation of length kev + np serve as
// shifts of implicit QR sweeps over its Hessenberg matrix, which compress the factorisation
// to length kev with the wanted part of the spectrum kept. A shift alone is applied by a
// sweep of plane rotations; the real branch applies a conjugate pair of shifts at once, by
// a double-shift sweep of reflectors (bulge chasing).
#include <algorithm>
#include <cmath>
#include <complex>

#include "stability/arnoldi_complex.hpp"
#include "stability/arnoldi_kernels.hpp"
#include "stability/arnoldi_scalar.hpp"
#include "stability/lapack_f77.hpp"
#include "stability/vector_kernels.hpp"

namespace dorun::stability {

using namespace arnoldi_scalar;

namespace {

constexpr int one = 1;
constexpr Complex czero{0.0, 0.0}, cone{1.0, 0.0};

}  // namespace

void dnapps(ArpackState& s, int n, int& kev, int np, const double* shiftr, const double* shifti,
            double* v, int ldv, double* h, int ldh, double* resid, double* q, int ldq,
            double* workl, double* workd) {
  auto& p = s.napps;
  auto H = [&](int i, int j) -> double& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Q = [&](int i, int j) -> double& { return q[(i - 1) + std::size_t(j - 1) * ldq]; };
  auto Vc = [&](int j) { return v + std::size_t(j - 1) * ldv; };
  if (p.first) {
    p.unfl = safe_minimum;
    p.ovfl = 1.0 / p.unfl;
    p.ulp = precision;
    p.smlnum = p.unfl * (double(n) / p.ulp);
    p.first = false;
  }
  const int kplusp = kev + np;
  for (int j = 1; j <= kplusp; ++j)
    for (int i = 1; i <= kplusp; ++i) Q(i, j) = i == j ? 1.0 : 0.0;
  if (np == 0) return;

  bool cconj = false;
  for (int jj = 1; jj <= np; ++jj) {
    const double sigmar = shiftr[jj - 1], sigmai = shifti[jj - 1];
    if (cconj) {
      cconj = false;
      continue;
    }
    if (jj < np && std::abs(sigmai) > 0.0) {
      cconj = true;
    } else if (jj == np && std::abs(sigmai) > 0.0) {
      // A lone complex shift is left unapplied and kept as a wanted value; never so far
      // that the factorisation would need a column beyond its length.
      if (kev + 1 < kplusp) kev += 1;
      break;
    }
    int istart = 1;
    for (;;) {
      int iend = kplusp;
      for (int i = istart; i <= kplusp - 1; ++i) {
        double tst1 = std::abs(H(i, i)) + std::abs(H(i + 1, i + 1));
        if (tst1 == 0.0) tst1 = dlanhs1(kplusp - jj + 1, h, ldh);
        if (std::abs(H(i + 1, i)) <= std::max(p.ulp * tst1, p.smlnum)) {
          iend = i;
          H(i + 1, i) = 0.0;
          break;
        }
      }
      const bool skip = istart == iend || (istart + 1 == iend && std::abs(sigmai) > 0.0);
      if (!skip) {
        const double h11 = H(istart, istart), h21 = H(istart + 1, istart);
        if (std::abs(sigmai) <= 0.0) {
          // Single-shift sweep of plane rotations.
          double f = h11 - sigmar, g = h21;
          for (int i = istart; i <= iend - 1; ++i) {
            double c, sn, r;
            dlartg(f, g, c, sn, r);
            if (i > istart) {
              if (r < 0.0) r = -r, c = -c, sn = -sn;
              H(i, i - 1) = r;
              H(i + 1, i - 1) = 0.0;
            }
            for (int j = i; j <= kplusp; ++j) {
              const double t = c * H(i, j) + sn * H(i + 1, j);
              H(i + 1, j) = -sn * H(i, j) + c * H(i + 1, j);
              H(i, j) = t;
            }
            for (int j = 1; j <= std::min(i + 2, iend); ++j) {
              const double t = c * H(j, i) + sn * H(j, i + 1);
              H(j, i + 1) = -sn * H(j, i) + c * H(j, i + 1);
              H(j, i) = t;
            }
            for (int j = 1; j <= std::min(i + jj, kplusp); ++j) {
              const double t = c * Q(j, i) + sn * Q(j, i + 1);
              Q(j, i + 1) = -sn * Q(j, i) + c * Q(j, i + 1);
              Q(j, i) = t;
            }
            if (i < iend - 1) f = H(i + 1, i), g = H(i + 2, i);
          }
        } else {
          // Double-shift sweep of 3-element reflectors for the pair and its conjugate.
          const double h12 = H(istart, istart + 1), h22 = H(istart + 1, istart + 1),
                       h32 = H(istart + 2, istart + 1);
          const double sr = sigmar + sigmar, t = dlapy2(sigmar, sigmai);
          double u[3];
          u[0] = (h11 * (h11 - sr) + t * t) / h21 + h12;
          u[1] = h11 + h22 - sr;
          u[2] = h32;
          for (int i = istart; i <= iend - 1; ++i) {
            const int nr = std::min(3, iend - i + 1);
            double tau;
            dlarfg_(&nr, &u[0], &u[1], &one, &tau);
            if (i > istart) {
              H(i, i - 1) = u[0];
              H(i + 1, i - 1) = 0.0;
              if (i < iend - 1) H(i + 2, i - 1) = 0.0;
            }
            u[0] = 1.0;
            const int ncol = kplusp - i + 1;
            dlarf_("L", &nr, &ncol, u, &one, &tau, &H(i, i), &ldh, workl, 1);
            const int ir = std::min(i + 3, iend);
            dlarf_("R", &ir, &nr, u, &one, &tau, &H(1, i), &ldh, workl, 1);
            dlarf_("R", &kplusp, &nr, u, &one, &tau, &Q(1, i), &ldq, workl, 1);
            if (i < iend - 1) {
              u[0] = H(i + 1, i);
              u[1] = H(i + 2, i);
              if (i < iend - 2) u[2] = H(i + 3, i);
            }
          }
        }
      }
      istart = iend + 1;
      if (iend >= kplusp) break;
    }
  }

  // Make the leading subdiagonal non-negative by a diagonal similarity.
  for (int j = 1; j <= kev; ++j)
    if (H(j + 1, j) < 0.0) {
      for (int c = j; c <= kplusp; ++c) H(j + 1, c) = -H(j + 1, c);
      kern::scal(std::min(j + 2, kplusp), -1.0, &H(1, j + 1));
      kern::scal(std::min(j + np + 1, kplusp), -1.0, &Q(1, j + 1));
    }
  for (int i = 1; i <= kev; ++i) {
    double tst1 = std::abs(H(i, i)) + std::abs(H(i + 1, i + 1));
    if (tst1 == 0.0) tst1 = dlanhs1(kev, h, ldh);
    if (H(i + 1, i) <= std::max(p.ulp * tst1, p.smlnum)) H(i + 1, i) = 0.0;
  }
  const bool keep_next = H(kev + 1, kev) > 0.0;
  if (keep_next) kern::gemv_n(n, kplusp, 1.0, v, ldv, &Q(1, kev + 1), 0.0, workd + n);
  for (int i = 1; i <= kev; ++i) {
    kern::gemv_n(n, kplusp - i + 1, 1.0, v, ldv, &Q(1, kev - i + 1), 0.0, workd);
    std::copy(workd, workd + n, Vc(kplusp - i + 1));
  }
  for (int c = 1; c <= kev; ++c) std::copy(Vc(kplusp - kev + c), Vc(kplusp - kev + c) + n, Vc(c));
  if (keep_next) std::copy(workd + n, workd + 2 * std::size_t(n), Vc(kev + 1));
  kern::scal(n, Q(kplusp, kev), resid);
  if (keep_next) kern::axpy(n, H(kev + 1, kev), Vc(kev + 1), resid);
}

void znapps(ArpackState& s, int n, int kev, int np, const Complex* shift, Complex* v, int ldv,
            Complex* h, int ldh, Complex* resid, Complex* q, int ldq, Complex* workl,
            Complex* workd) {
  auto& p = s.napps;
  auto H = [&](int i, int j) -> Complex& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Q = [&](int i, int j) -> Complex& { return q[(i - 1) + std::size_t(j - 1) * ldq]; };
  auto Vc = [&](int j) { return v + std::size_t(j - 1) * ldv; };
  if (p.first) {
    p.unfl = safe_minimum;
    p.ovfl = 1.0 / p.unfl;
    p.ulp = precision;
    p.smlnum = p.unfl * (double(n) / p.ulp);
    p.first = false;
  }
  const int kplusp = kev + np;
  for (int j = 1; j <= kplusp; ++j)
    for (int i = 1; i <= kplusp; ++i) Q(i, j) = i == j ? cone : czero;
  if (np == 0) return;
  for (int jj = 1; jj <= np; ++jj) {
    const Complex sigma = shift[jj - 1];
    int istart = 1;
    for (;;) {
      int iend = kplusp;
      for (int i = istart; i <= kplusp - 1; ++i) {
        double tst1 = abs1(H(i, i)) + abs1(H(i + 1, i + 1));
        if (tst1 == 0.0) tst1 = dlanhs1(kplusp - jj + 1, h, ldh);
        if (std::abs(H(i + 1, i).real()) <= std::max(p.ulp * tst1, p.smlnum)) {
          iend = i;
          H(i + 1, i) = czero;
          break;
        }
      }
      if (istart != iend && istart <= kev) {
        Complex f = H(istart, istart) - sigma, g = H(istart + 1, istart);
        for (int i = istart; i <= iend - 1; ++i) {
          double c = 0.0;
          Complex sn, r;
          zlartg_(&f, &g, &c, &sn, &r);
          if (i > istart) {
            H(i, i - 1) = r;
            H(i + 1, i - 1) = czero;
          }
          for (int j = i; j <= kplusp; ++j) {
            const Complex t = c * H(i, j) + sn * H(i + 1, j);
            H(i + 1, j) = -std::conj(sn) * H(i, j) + c * H(i + 1, j);
            H(i, j) = t;
          }
          for (int j = 1; j <= std::min(i + 2, iend); ++j) {
            const Complex t = c * H(j, i) + std::conj(sn) * H(j, i + 1);
            H(j, i + 1) = -sn * H(j, i) + c * H(j, i + 1);
            H(j, i) = t;
          }
          for (int j = 1; j <= std::min(i + jj, kplusp); ++j) {
            const Complex t = c * Q(j, i) + std::conj(sn) * Q(j, i + 1);
            Q(j, i + 1) = -sn * Q(j, i) + c * Q(j, i + 1);
            Q(j, i) = t;
          }
          if (i < iend - 1) {
            f = H(i + 1, i);
            g = H(i + 2, i);
          }
        }
      }
      istart = iend + 1;
      if (iend >= kplusp) break;
    }
  }
  // A similarity transformation that makes the leading subdiagonal real and non-negative.
  for (int j = 1; j <= kev; ++j) {
    const Complex b = H(j + 1, j);
    if (b.real() < 0.0 || b.imag() != 0.0) {
      const Complex t = b / modulus(b);
      for (int c = j; c <= kplusp; ++c) H(j + 1, c) *= std::conj(t);
      for (int r = 1; r <= std::min(j + 2, kplusp); ++r) H(r, j + 1) *= t;
      for (int r = 1; r <= std::min(j + np + 1, kplusp); ++r) Q(r, j + 1) *= t;
      H(j + 1, j) = Complex(H(j + 1, j).real(), 0.0);
    }
  }
  for (int i = 1; i <= kev; ++i) {
    double tst1 = abs1(H(i, i)) + abs1(H(i + 1, i + 1));
    if (tst1 == 0.0) tst1 = dlanhs1(kev, h, ldh);
    if (H(i + 1, i).real() <= std::max(p.ulp * tst1, p.smlnum)) H(i + 1, i) = czero;
  }
  // Column kev + 1 of V Q into workd(n+1 : 2n), then columns 1..kev backwards.
  const bool keep = H(kev + 1, kev).real() > 0.0;
  if (keep) gemv_n(n, kplusp, 1.0, v, ldv, &Q(1, kev + 1), 0.0, workd + n);
  for (int i = 1; i <= kev; ++i) {
    gemv_n(n, kplusp - i + 1, 1.0, v, ldv, &Q(1, kev - i + 1), 0.0, workd);
    std::copy(workd, workd + n, Vc(kplusp - i + 1));
  }
  for (int j = 1; j <= kev; ++j) std::copy(Vc(kplusp - kev + j), Vc(kplusp - kev + j) + n, Vc(j));
  if (keep) std::copy(workd + n, workd + 2 * n, Vc(kev + 1));
  const Complex sigmak = Q(kplusp, kev), betak = H(kev + 1, kev);
  for (int i = 0; i < n; ++i) resid[i] *= sigmak;
  if (keep)
    for (int i = 0; i < n; ++i) resid[i] += betak * Vc(kev + 1)[i];
}

}  // namespace dorun::stability
