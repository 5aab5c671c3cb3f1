// SPDX-License-Identifier: GPL-2.0-or-later
// The complex branch of the Arnoldi solver: ordering and selection of Ritz values, Ritz
// values and estimates of the projected matrix by the complex Hessenberg QR, and the
// extraction of eigenvalues, Schur vectors and Ritz vectors
// (with the shift-invert back-transformation). The start vector, the factorisation
// extension, the restarted iteration and its entry are written once for both branches;
// znaup2 and znaupd are their complex instances.
#include "stability/arnoldi_complex.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "stability/arnoldi_iteration.hpp"
#include "stability/arnoldi_kernels.hpp"
#include "stability/arnoldi_scalar.hpp"
#include "stability/lapack_f77.hpp"

namespace dorun::stability {

using namespace arnoldi_scalar;

namespace {

constexpr Complex czero{0.0, 0.0}, cone{1.0, 0.0};

}  // namespace

// The Schur form by the complex Hessenberg QR (Schur vectors from the identity, as the
// extraction repeats it), then the eigenvectors of H scaled to unit norm.
void zneigh(double rnorm, int n, const Complex* h, int ldh, Complex* ritz, Complex* bounds,
            Complex* q, int ldq, Complex* workl, double* rwork, int& ierr) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      workl[i + std::size_t(j) * n] = h[i + std::size_t(j) * ldh];
      q[i + std::size_t(j) * ldq] = i == j ? cone : czero;
    }
  const int yes = 1, one = 1;
  zlahqr_(&yes, &yes, &n, &one, &n, workl, &n, ritz, &one, &n, q, &ldq, &ierr);
  if (ierr != 0) return;
  int select[1] = {0}, m = 0;
  Complex vl[1];
  ztrevc_("R", "B", select, &n, workl, &n, vl, &n, q, &ldq, &n, &m, workl + std::size_t(n) * n,
          rwork, &ierr, 1, 1);
  if (ierr != 0) return;
  for (int j = 0; j < n; ++j) {
    Complex* col = q + std::size_t(j) * ldq;
    const double temp = 1.0 / nrm(n, col);
    for (int i = 0; i < n; ++i) col[i] *= temp;
  }
  for (int j = 0; j < n; ++j) bounds[j] = rnorm * q[(n - 1) + std::size_t(j) * ldq];
}

void znaup2(ArpackState& s, int& ido, char bmat, int n, const char* which, int& nev, int& np,
            double tol, Complex* resid, int ishift, int& mxiter, Complex* v, int ldv, Complex* h,
            int ldh, Complex* ritz, Complex* bounds, Complex* q, int ldq, Complex* workl,
            int* ipntr, Complex* workd, double* rwork, int& info) {
  naup2<Complex>(s, ido, bmat, n, which, nev, np, tol, resid, ishift, mxiter, v, ldv, h, ldh,
                 {ritz, bounds}, q, ldq, workl, ipntr, workd, rwork, info, nullptr);
}

void zsortc(const char* which, bool apply, int n, Complex* x, Complex* y) {
  double (*key)(Complex) = nullptr;
  bool descending = false;  // "S" criteria: exchange when the lower key is smaller
  const std::string_view w(which, 2);
  if (w == "LM" || w == "SM")
    key = [](Complex z) { return modulus(z); };
  else if (w == "LR" || w == "SR")
    key = [](Complex z) { return z.real(); };
  else if (w == "LI" || w == "SI")
    key = [](Complex z) { return z.imag(); };
  else
    return;
  descending = w[0] == 'S';
  for (int igap = n / 2; igap != 0; igap /= 2)
    for (int i = igap; i <= n - 1; ++i)
      for (int j = i - igap; j >= 0; j -= igap) {
        const double a = key(x[j]), b = key(x[j + igap]);
        if (!(descending ? a < b : a > b)) break;
        std::swap(x[j], x[j + igap]);
        if (apply) std::swap(y[j], y[j + igap]);
      }
}

void zngets(int ishift, const char* which, int kev, int np, Complex* ritz, Complex* bounds) {
  zsortc(which, true, kev + np, ritz, bounds);
  if (ishift == 1) zsortc("SM", true, np, bounds, ritz);
}

void znaupd(ArpackState& s, int& ido, char bmat, int n, const char* which, int nev, double& tol,
            std::span<Complex> resid, int ncv, std::span<Complex> v, int ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
            std::span<Complex> workd, std::span<Complex> workl, std::span<double> rwork,
            int& info) {
  naupd<Complex>(s, ido, bmat, n, which, nev, tol, resid, ncv, v, ldv, iparam, ipntr, workd, workl,
                 rwork, info, nullptr);
}

int zneupd(bool rvec, char howmny, std::span<Logical> select, std::span<Complex> d, Complex* z,
           int ldz, Complex sigma, std::span<Complex> workev, char bmat, int n, const char* which,
           int nev, double tol, std::span<const Complex> resid, int ncv, Complex* v, int ldv,
           std::span<const std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
           std::span<Complex> workd, std::span<Complex> workl, std::span<double> rwork) {
  // ---- checks, in the order that decides which code a bad call gets
  const int mode = iparam[6];
  int nconv = iparam[4];
  int ierr = neupd_argument_error(nconv, n, nev, ncv, 0, which, bmat, workl.size(),
                                  3LL * ncv * ncv + 4LL * ncv, rvec, howmny, mode, 3);
  const bool shifti = mode == 3;
  // The caller's arrays must hold what the routine writes.
  if (ierr == 0 &&
      (nconv > nev || std::int64_t(d.size()) < nconv || std::int64_t(select.size()) < ncv ||
       std::int64_t(workev.size()) < 2LL * ncv || std::int64_t(rwork.size()) < ncv ||
       std::int64_t(resid.size()) < n || std::int64_t(workd.size()) < 3LL * n || ldv < n ||
       (rvec && ldz < n) || ipntr[4] < 1 || ipntr[5] < 1 || ipntr[7] < 1 || ipntr[13] < 1 ||
       std::int64_t(ipntr[13]) + 1LL * ncv * ncv + 2LL * ncv - 1 > std::int64_t(workl.size())))
    ierr = -3;
  if (ierr != 0) return ierr;

  // ---- positions in workl (1-based, as handed back in ipntr)
  const int ldh = ncv, ldq = ncv;
  const int ih = ipntr[4], ritz = ipntr[5], bounds = ipntr[7];
  const int iheig = bounds + ldh, ihbds = iheig + ldh, iuptri = ihbds + ldh,
            invsub = iuptri + ldh * ncv;
  if (std::int64_t(invsub) + std::int64_t(ldq) * ncv - 1 > std::int64_t(workl.size())) return -3;
  ipntr[8] = iheig;
  ipntr[10] = ihbds;
  ipntr[11] = iuptri;
  ipntr[12] = invsub;
  const int irz = ipntr[13] + ncv * ncv, ibd = irz + ncv;
  Complex* wl = workl.data() - 1;  // wl[p] is WORKL(p)
  auto T = [&](int i, int j) -> Complex& { return wl[iuptri + (j - 1) * ldh + i - 1]; };
  auto Qm = [&](int i, int j) -> Complex& { return wl[invsub + (j - 1) * ldq + i - 1]; };
  const Complex rnorm = wl[ih + 2];
  wl[ih + 2] = czero;

  if (rvec) {
    // ---- the converged wanted values, found again by the iteration's own test
    bool reord = false;
    if (select_converged<Complex>(which, nev, ncv, nconv, tol, {&wl[irz], &wl[bounds]}, &wl[ibd],
                                  select, reord) != nconv)
      return -15;

    // ---- Schur form of H, reordered so that the selected values lead
    for (int j = 1; j <= ncv; ++j)
      for (int i = 1; i <= ncv; ++i) {
        T(i, j) = wl[ih + (j - 1) * ldh + i - 1];
        Qm(i, j) = i == j ? cone : czero;
      }
    const int yes = 1, one = 1;
    zlahqr_(&yes, &yes, &ncv, &one, &ncv, &T(1, 1), &ldh, &wl[iheig], &one, &ncv, &Qm(1, 1), &ldq,
            &ierr);
    if (ierr != 0) return -8;
    if (reord) {
      double s = 0.0, sep = 0.0;
      std::vector<int> sel(static_cast<std::size_t>(ncv));
      for (int j = 0; j < ncv; ++j) sel[j] = select[j].raw;
      ztrsen_("N", "V", sel.data(), &ncv, &T(1, 1), &ldh, &Qm(1, 1), &ldq, &wl[iheig], &nconv, &s,
              &sep, workev.data(), &ncv, &ierr, 1, 1);
      if (ierr == 1) return 1;
    }
    for (int i = 1; i <= ncv; ++i) wl[ihbds + i - 1] = Qm(ncv, i);
    if (!shifti)
      for (int k = 1; k <= nconv; ++k) d[k - 1] = wl[iheig + k - 1];

    // ---- the basis rotated onto the first nconv Schur vectors
    rotate_to_schur_basis(n, ncv, nconv, &Qm(1, 1), ldq, workev.data(), v, ldv, z, ldz, &T(1, 1),
                          ldh, workd.data() + n);
    if (howmny == 'A') {
      // ---- eigenvectors of T, Ritz vectors and their unscaled estimates
      std::vector<int> sel(static_cast<std::size_t>(ncv));
      for (int j = 1; j <= ncv; ++j) {
        select[j - 1] = j <= nconv;
        sel[j - 1] = select[j - 1].raw;
      }
      int m = 0;
      Complex vl[1];
      ztrevc_("R", "S", sel.data(), &ncv, &T(1, 1), &ldq, vl, &one, &Qm(1, 1), &ldq, &ncv, &m,
              workev.data(), rwork.data(), &ierr, 1, 1);
      if (ierr != 0) return -9;
      for (int j = 1; j <= nconv; ++j) {
        const double rtemp = 1.0 / nrm(ncv, &Qm(1, j));
        for (int i = 1; i <= ncv; ++i) Qm(i, j) *= rtemp;
        workev[j - 1] = dotc(j, &wl[ihbds], &Qm(1, j));
      }
      std::copy(workev.begin(), workev.begin() + nconv, &wl[ihbds]);
      // Z := Z U, U the upper triangle of the leading nconv x nconv block, column by
      // column from the last so each column reads only columns not yet replaced.
      for (int j = nconv; j >= 1; --j)
        for (int i = 0; i < n; ++i) {
          Complex sum = czero;
          for (int k = 1; k <= j; ++k) sum += z[i + std::size_t(k - 1) * ldz] * Qm(k, j);
          z[i + std::size_t(j - 1) * ldz] = sum;
        }
    }
  } else {
    for (int k = 1; k <= nconv; ++k) {
      d[k - 1] = wl[ritz + k - 1];
      wl[iheig + k - 1] = wl[ritz + k - 1];
      wl[ihbds + k - 1] = wl[bounds + k - 1];
    }
  }

  // ---- Ritz estimates and values of the problem asked for
  if (rvec)
    for (int k = 1; k <= ncv; ++k) wl[ihbds + k - 1] *= rnorm;
  if (shifti) {
    for (int k = 1; k <= ncv; ++k) {
      const Complex theta = wl[iheig + k - 1];
      const Complex q1 = wl[ihbds + k - 1] / theta;
      wl[ihbds + k - 1] = q1 / theta;
    }
    for (int k = 1; k <= nconv; ++k) d[k - 1] = cone / wl[iheig + k - 1] + sigma;
    if (rvec && howmny == 'A') {
      // Purification: the Ritz vectors moved along the residual.
      for (int j = 1; j <= nconv; ++j)
        if (wl[iheig + j - 1] != czero) workev[j - 1] = Qm(ncv, j) / wl[iheig + j - 1];
      for (int j = 0; j < nconv; ++j)
        for (int i = 0; i < n; ++i) z[i + std::size_t(j) * ldz] += resid[i] * workev[j];
    }
  }
  return 0;
}

}  // namespace dorun::stability
