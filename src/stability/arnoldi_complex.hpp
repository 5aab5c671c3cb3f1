// SPDX-License-Identifier: GPL-2.0-or-later
// The complex-arithmetic branch of the resumable implicitly restarted Arnoldi solver [1]:
// eigenvalues and Ritz vectors of a complex, generally non-Hermitian operator, by reverse
// communication. It keeps the real branch's conventions (1-based positions in IPNTR, IPARAM
// entries, the same six state records, so a complex run can be stored and resumed alike)
// and shares its start vector and factorisation extension; there are no conjugate pairs, so
// every Ritz value stands alone and shifts are applied one at a time.
//
// References:
// [1] Lehoucq, R. B., Sorensen, D. C. and Yang, C. 1998 ARPACK Users' Guide: Solution of
//     Large-Scale Eigenvalue Problems with Implicitly Restarted Arnoldi Methods. SIAM.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "stability/arnoldi_records.hpp"

namespace dorun::stability {

using Complex = std::complex<double>;

/// Orders n complex values x by `which` so that the wanted ones come last ("LI" and "SI"
/// by the signed imaginary part), permuting y alike when `apply`; Shell sort with halving
/// gaps and strict comparisons.
void zsortc(const char* which, bool apply, int n, Complex* x, Complex* y);

/// Splits kev + np Ritz values into np shifts (first) and kev wanted values (last); with
/// exact shifts (ishift 1) the shifts are ordered by their estimates, largest first.
void zngets(int ishift, const char* which, int kev, int np, Complex* ritz, Complex* bounds);

/// Ritz values of the n x n Hessenberg matrix h and their complex Ritz estimates (rnorm
/// times the last entries of the unit eigenvectors of h); workl holds n^2 + 2n complex
/// words, rwork n reals. ierr is the LAPACK routines' status.
void zneigh(double rnorm, int n, const Complex* h, int ldh, Complex* ritz, Complex* bounds,
            Complex* q, int ldq, Complex* workl, double* rwork, int& ierr);

/// Applies the np shifts one at a time to the factorisation of length kev + np and
/// compresses it to length kev.
void znapps(ArpackState& s, int n, int kev, int np, const Complex* shift, Complex* v, int ldv,
            Complex* h, int ldh, Complex* resid, Complex* q, int ldq, Complex* workl,
            Complex* workd);

/// Restarted iteration (the complex twin of dnaup2); the caller is znaupd. rwork holds NCV
/// reals.
void znaup2(ArpackState& s, int& ido, char bmat, int n, const char* which, int& nev, int& np,
            double tol, Complex* resid, int ishift, int& mxiter, Complex* v, int ldv, Complex* h,
            int ldh, Complex* ritz, Complex* bounds, Complex* q, int ldq, Complex* workl,
            int* ipntr, Complex* workd, double* rwork, int& info);

/// Public reverse-communication entry of the complex iteration: the protocol of dnaupd
/// (IDO 0 starts, -1/1 asks for y = OP x with x at workd[ipntr[0]-1] and y to
/// workd[ipntr[1]-1], 2 for y = B x, 3 for shifts, 99 ends). workl holds at least
/// 3 NCV^2 + 5 NCV complex words, rwork NCV reals; NCV may be NEV + 1. INFO on the finish:
/// 0, 1 (iteration limit), 3 (no shifts left), or a negative code for a refused argument.
void znaupd(ArpackState& s, int& ido, char bmat, int n, const char* which, int nev, double& tol,
            std::span<Complex> resid, int ncv, std::span<Complex> v, int ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
            std::span<Complex> workd, std::span<Complex> workl, std::span<double> rwork, int& info);

/// Extraction after a finished complex run: the converged Ritz values in d (entries
/// 1..NCONV), Ritz vectors (howmny 'A') or Schur vectors ('P') in z, which may be the
/// storage of v. With mode 3 the values are sigma + 1/theta and the vectors purified.
/// workev holds 2 NCV complex words, rwork NCV reals. Returns INFO.
int zneupd(bool rvec, char howmny, std::span<Logical> select, std::span<Complex> d, Complex* z,
           int ldz, Complex sigma, std::span<Complex> workev, char bmat, int n, const char* which,
           int nev, double tol, std::span<const Complex> resid, int ncv, Complex* v, int ldv,
           std::span<const std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
           std::span<Complex> workd, std::span<Complex> workl, std::span<double> rwork);

}  // namespace dorun::stability
