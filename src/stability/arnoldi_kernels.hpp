// SPDX-License-Identifier: GPL-2.0-or-later
// Inner routines of the implicitly restarted Arnoldi solver [1, 2]: start vector,
// factorisation extension, Hessenberg QR with the last Schur-vector row, Ritz values and
// estimates, shift application, ordering and selection, and the convergence test. They
// follow the Fortran conventions of the solver: arrays are column-major with explicit
// leading dimensions, and every 1-based position the solver stores (IPNTR, work-array
// positions) stays 1-based. All lasting state is in ArpackState.
//
// References:
// [1] Sorensen, D. C. 1992 Implicit application of polynomial filters in a k-step Arnoldi
//     method. SIAM J. Matrix Anal. Appl. 13, 357-385.
// [2] Lehoucq, R. B., Sorensen, D. C. and Yang, C. 1998 ARPACK Users' Guide: Solution of
//     Large-Scale Eigenvalue Problems with Implicitly Restarted Arnoldi Methods. SIAM.
#pragma once

#include <complex>
#include <iosfwd>
#include <span>

#include "stability/arnoldi_records.hpp"

namespace dorun::stability {

/// sqrt(x^2 + y^2) without needless overflow.
double dlapy2(double x, double y);

/// eps^(2/3) for eps the unit round-off: the floor of the convergence tolerance.
double eps23();

/// Plane rotation with c*f + s*g = r, -s*f + c*g = 0 in the classic sign convention
/// (r takes the sign that makes c positive when |f| > |g|; f = 0 gives s = 1, r = g).
void dlartg(double f, double g, double& c, double& s, double& r);

/// Orders n complex values (xreal, ximag) by `which` so that the wanted ones come last,
/// permuting y alike when `apply`; Shell sort with halving gaps and strict comparisons.
void dsortc(const char* which, bool apply, int n, double* xreal, double* ximag, double* y);

/// Splits kev + np Ritz values into np shifts (first) and kev wanted values (last).
void dngets(int ishift, const char* which, int& kev, int& np, double* ritzr, double* ritzi,
            double* bounds);

/// Counts the values whose bound passes the relative test and writes the four-line report;
/// returns the greatest Log(residual) of the n values.
double dnconv(int n, const double* ritzr, const double* ritzi, const double* bounds, double tol,
              int& nconv, std::ostream& out);

/// The reflector of a bulge chase over the Hessenberg block first..last at column k: at
/// k == first from v (the bulge's start), further on from the entries of column k - 1 below
/// the subdiagonal, which it reduces to the subdiagonal entry. Returns its order (3, or 2
/// at the block's end); v holds its vector, tau its factor.
int bulge_reflector(double* h, int ldh, int k, int first, int last, double* v, double& tau);

/// The current estimates of the wanted Ritz values that dnconv tests (the same arrays, the
/// largest last), largest first: each value, its modulus and its error bound relative to
/// the modulus, one line each, so that a run in progress shows what it converges to.
void report_ritz_estimates(int n, const double* ritzr, const double* ritzi, const double* bounds,
                           std::ostream& out);

/// Francis double-shift QR of an upper Hessenberg matrix of order n (rows ilo..ihi active),
/// giving its real Schur form in place and the last row of the Schur vectors in z.
void dlaqrb(bool wantt, int n, int ilo, int ihi, double* h, int ldh, double* wr, double* wi,
            double* z, int& info);

/// The same iteration accumulating the full Schur-vector matrix z (n x n, leading dimension
/// ldz, starting from what z holds): both produce identical Schur forms and eigenvalue order.
void dlaqrb_full(int n, double* h, int ldh, double* wr, double* wi, double* z, int ldz, int& info);

/// Start or restart vector, by reverse communication (see dnaupd for the protocol).
void dgetv0(ArpackState& s, int& ido, char bmat, bool initv, int n, int j, const double* v, int ldv,
            double* resid, double& rnorm, int* ipntr, double* workd, int& ierr);

/// The same for complex vectors (complex random start, conjugating inner products).
void zgetv0(ArpackState& s, int& ido, char bmat, bool initv, int n, int j,
            const std::complex<double>* v, int ldv, std::complex<double>* resid, double& rnorm,
            int* ipntr, std::complex<double>* workd, int& ierr);

/// Extends an Arnoldi factorisation of length k by np steps.
void dnaitr(ArpackState& s, int& ido, char bmat, int n, int k, int np, double* resid, double& rnorm,
            double* v, int ldv, double* h, int ldh, int* ipntr, double* workd, int& info);

/// The same for complex vectors: H(j, j-1) is stored real, the deflation test uses moduli.
void znaitr(ArpackState& s, int& ido, char bmat, int n, int k, int np, std::complex<double>* resid,
            double& rnorm, std::complex<double>* v, int ldv, std::complex<double>* h, int ldh,
            int* ipntr, std::complex<double>* workd, int& info);

/// Ritz values of the n x n Hessenberg matrix and their Ritz estimates.
void dneigh(double rnorm, int n, const double* h, int ldh, double* ritzr, double* ritzi,
            double* bounds, double* q, int ldq, double* workl, int& ierr);

/// Applies np implicit shifts and compresses the factorisation to length kev.
void dnapps(ArpackState& s, int n, int& kev, int np, const double* shiftr, const double* shifti,
            double* v, int ldv, double* h, int ldh, double* resid, double* q, int ldq,
            double* workl, double* workd);

}  // namespace dorun::stability
