// SPDX-License-Identifier: GPL-2.0-or-later
// The implicit shift application of the Arnoldi solver [1]: the unwanted Ritz values of the
// factorisation of length kev + np serve as shifts of implicit QR sweeps over its Hessenberg
// matrix, which compress the factorisation to length kev with the wanted part of the spectrum kept.
// A shift alone is applied by a sweep of plane rotations; the real branch applies a conjugate pair
// of shifts at once, by a double-shift sweep of reflectors (bulge chasing).
//
// References:
// [1] Sorensen, D. C. 1992 Implicit application of polynomial filters in a k-step Arnoldi
//     method. SIAM J. Matrix Anal. Appl. 13, 357-385.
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

// The constants of the deflation tests, set on the first call, and Q := I (order kplusp).
template <class T>
void begin_napps(ArpackVarsNapps& p, int n, T* q, int ldq, int kplusp) {
  set_machine_constants(p, n);
  for (int j = 0; j < kplusp; ++j)
    for (int i = 0; i < kplusp; ++i) q[i + std::size_t(j) * ldq] = T(i == j ? 1.0 : 0.0);
}

// Calls sweep(istart, iend) for each unreduced block istart..iend of H from the top, the
// block ending at the first subdiagonal entry H(i+1, i) that is negligible against its
// diagonal neighbours (set to 0). Where both neighbours are 0 the norm of H's leading
// block of the given order stands in for them.
template <class T, class Sweep>
void for_each_block(T* h, int ldh, int kplusp, int order, const ArpackVarsNapps& p, Sweep&& sweep) {
  auto H = [&](int i, int j) -> T& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  int istart = 1;
  for (;;) {
    int iend = kplusp;
    for (int i = istart; i <= kplusp - 1; ++i) {
      double tst1 = abs1(H(i, i)) + abs1(H(i + 1, i + 1));
      if (tst1 == 0.0) tst1 = dlanhs1(order, h, ldh);
      if (std::abs(re(H(i + 1, i))) <= std::max(p.ulp * tst1, p.smlnum)) {
        iend = i;
        H(i + 1, i) = T(0.0);
        break;
      }
    }
    sweep(istart, iend);
    istart = iend + 1;
    if (iend >= kplusp) break;
  }
}

// The plane rotation with c f + s g = r, -conj(s) f + c g = 0 (c real). Inside a sweep the
// real rotation is taken with r >= 0, so that the subdiagonal it leaves is non-negative.
void plane_rotation(double f, double g, double& c, double& sn, double& r, bool inside) {
  dlartg(f, g, c, sn, r);
  if (inside && r < 0.0) r = -r, c = -c, sn = -sn;
}
void plane_rotation(Complex f, Complex g, double& c, Complex& sn, Complex& r, bool /*inside*/) {
  zlartg_(&f, &g, &c, &sn, &r);
}

// One implicitly shifted QR sweep of plane rotations over the block istart..iend of H, the
// first rotation that of the shifted first column; the rotations are accumulated into the
// first min(i + jj, kplusp) rows of Q, jj counting the shifts.
template <class T>
void single_shift_sweep(T* h, int ldh, T* q, int ldq, int istart, int iend, int kplusp, int jj,
                        T shift) {
  auto H = [&](int i, int j) -> T& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Q = [&](int i, int j) -> T& { return q[(i - 1) + std::size_t(j - 1) * ldq]; };
  T f = H(istart, istart) - shift, g = H(istart + 1, istart);
  for (int i = istart; i <= iend - 1; ++i) {
    double c = 0.0;
    T sn, r;
    plane_rotation(f, g, c, sn, r, i > istart);
    if (i > istart) {
      H(i, i - 1) = r;
      H(i + 1, i - 1) = T(0.0);
    }
    for (int j = i; j <= kplusp; ++j) {
      const T t = c * H(i, j) + sn * H(i + 1, j);
      H(i + 1, j) = -arnoldi_scalar::conj(sn) * H(i, j) + c * H(i + 1, j);
      H(i, j) = t;
    }
    for (int j = 1; j <= std::min(i + 2, iend); ++j) {
      const T t = c * H(j, i) + arnoldi_scalar::conj(sn) * H(j, i + 1);
      H(j, i + 1) = -sn * H(j, i) + c * H(j, i + 1);
      H(j, i) = t;
    }
    for (int j = 1; j <= std::min(i + jj, kplusp); ++j) {
      const T t = c * Q(j, i) + arnoldi_scalar::conj(sn) * Q(j, i + 1);
      Q(j, i + 1) = -sn * Q(j, i) + c * Q(j, i + 1);
      Q(j, i) = t;
    }
    if (i < iend - 1) {
      f = H(i + 1, i);
      g = H(i + 2, i);
    }
  }
}

// The double-shift sweep of 3-element reflectors for the shift sigmar + i sigmai and its
// conjugate over the block istart..iend.
void double_shift_sweep(double* h, int ldh, double* q, int ldq, int istart, int iend, int kplusp,
                        double sigmar, double sigmai, double* workl) {
  auto H = [&](int i, int j) -> double& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Q = [&](int i, int j) -> double& { return q[(i - 1) + std::size_t(j - 1) * ldq]; };
  const double h11 = H(istart, istart), h21 = H(istart + 1, istart), h12 = H(istart, istart + 1),
               h22 = H(istart + 1, istart + 1), h32 = H(istart + 2, istart + 1);
  const double sr = sigmar + sigmar, t = dlapy2(sigmar, sigmai);
  double u[3];
  u[0] = (h11 * (h11 - sr) + t * t) / h21 + h12;
  u[1] = h11 + h22 - sr;
  u[2] = h32;
  for (int i = istart; i <= iend - 1; ++i) {
    double tau;
    const int nr = bulge_reflector(h, ldh, i, istart, iend, u, tau);
    u[0] = 1.0;
    const int ncol = kplusp - i + 1;
    dlarf_("L", &nr, &ncol, u, &one, &tau, &H(i, i), &ldh, workl, 1);
    const int ir = std::min(i + 3, iend);
    dlarf_("R", &ir, &nr, u, &one, &tau, &H(1, i), &ldh, workl, 1);
    dlarf_("R", &kplusp, &nr, u, &one, &tau, &Q(1, i), &ldq, workl, 1);
  }
}

// The compression once the leading subdiagonal is real and non-negative: its negligible
// entries set to 0, V := V Q(:, 1..kev) (column kev + 1 of V Q kept as the next basis
// vector while H(kev + 1, kev) is positive), and the new residual
// resid := Q(kplusp, kev) resid + H(kev + 1, kev) v_{kev+1}.
template <class T>
void compress(const ArpackVarsNapps& p, int n, int kev, int kplusp, T* v, int ldv, T* h, int ldh,
              T* resid, T* q, int ldq, T* workd) {
  auto H = [&](int i, int j) -> T& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Q = [&](int i, int j) -> T& { return q[(i - 1) + std::size_t(j - 1) * ldq]; };
  auto Vc = [&](int j) { return v + std::size_t(j - 1) * ldv; };
  for (int i = 1; i <= kev; ++i) {
    double tst1 = abs1(H(i, i)) + abs1(H(i + 1, i + 1));
    if (tst1 == 0.0) tst1 = dlanhs1(kev, h, ldh);
    if (re(H(i + 1, i)) <= std::max(p.ulp * tst1, p.smlnum)) H(i + 1, i) = T(0.0);
  }
  // Column kev + 1 of V Q into workd(n+1 : 2n), then columns 1..kev backwards.
  const bool keep_next = re(H(kev + 1, kev)) > 0.0;
  if (keep_next) gemv_n(n, kplusp, 1.0, v, ldv, &Q(1, kev + 1), 0.0, workd + n);
  for (int i = 1; i <= kev; ++i) {
    gemv_n(n, kplusp - i + 1, 1.0, v, ldv, &Q(1, kev - i + 1), 0.0, workd);
    std::copy(workd, workd + n, Vc(kplusp - i + 1));
  }
  for (int c = 1; c <= kev; ++c) std::copy(Vc(kplusp - kev + c), Vc(kplusp - kev + c) + n, Vc(c));
  if (keep_next) std::copy(workd + n, workd + 2 * std::size_t(n), Vc(kev + 1));
  scal(n, Q(kplusp, kev), resid);
  if (keep_next) axpy(n, H(kev + 1, kev), Vc(kev + 1), resid);
}

}  // namespace

void dnapps(ArpackState& s, int n, int& kev, int np, const double* shiftr, const double* shifti,
            double* v, int ldv, double* h, int ldh, double* resid, double* q, int ldq,
            double* workl, double* workd) {
  auto& p = s.napps;
  const int kplusp = kev + np;
  begin_napps(p, n, q, ldq, kplusp);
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
    for_each_block(h, ldh, kplusp, kplusp - jj + 1, p, [&](int istart, int iend) {
      // No shift on a block of order 1, nor a pair of them on one of order 2.
      if (istart == iend || (istart + 1 == iend && std::abs(sigmai) > 0.0)) return;
      if (std::abs(sigmai) <= 0.0)
        single_shift_sweep(h, ldh, q, ldq, istart, iend, kplusp, jj, sigmar);
      else
        double_shift_sweep(h, ldh, q, ldq, istart, iend, kplusp, sigmar, sigmai, workl);
    });
  }

  // Make the leading subdiagonal non-negative by a diagonal similarity.
  auto H = [&](int i, int j) -> double& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Q = [&](int i, int j) -> double& { return q[(i - 1) + std::size_t(j - 1) * ldq]; };
  for (int j = 1; j <= kev; ++j)
    if (H(j + 1, j) < 0.0) {
      for (int c = j; c <= kplusp; ++c) H(j + 1, c) = -H(j + 1, c);
      kern::scal(std::min(j + 2, kplusp), -1.0, &H(1, j + 1));
      kern::scal(std::min(j + np + 1, kplusp), -1.0, &Q(1, j + 1));
    }
  compress(p, n, kev, kplusp, v, ldv, h, ldh, resid, q, ldq, workd);
}

void znapps(ArpackState& s, int n, int kev, int np, const Complex* shift, Complex* v, int ldv,
            Complex* h, int ldh, Complex* resid, Complex* q, int ldq, Complex* /*workl*/,
            Complex* workd) {
  auto& p = s.napps;
  const int kplusp = kev + np;
  begin_napps(p, n, q, ldq, kplusp);
  if (np == 0) return;
  for (int jj = 1; jj <= np; ++jj) {
    const Complex sigma = shift[jj - 1];
    for_each_block(h, ldh, kplusp, kplusp - jj + 1, p, [&](int istart, int iend) {
      // Blocks past the point of compression are discarded anyway.
      if (istart != iend && istart <= kev)
        single_shift_sweep(h, ldh, q, ldq, istart, iend, kplusp, jj, sigma);
    });
  }
  // A diagonal similarity that makes the leading subdiagonal real and non-negative.
  auto H = [&](int i, int j) -> Complex& { return h[(i - 1) + std::size_t(j - 1) * ldh]; };
  auto Q = [&](int i, int j) -> Complex& { return q[(i - 1) + std::size_t(j - 1) * ldq]; };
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
  compress(p, n, kev, kplusp, v, ldv, h, ldh, resid, q, ldq, workd);
}

}  // namespace dorun::stability
