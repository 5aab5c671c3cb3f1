// SPDX-License-Identifier: GPL-2.0-or-later
// The implicitly restarted Arnoldi iteration [1, 2] and its reverse-communication entry [3],
// written once for both branches of the solver, as templates over the scalar type instantiated for
// double (dnaup2, dnaupd) and std::complex<double> (znaup2, znaupd). The branches differ only where
// their Ritz values do: the real branch holds them as real and imaginary parts with conjugate pairs
// side by side, which its selection keeps whole, and applies a pair of shifts at once; the complex
// branch has single values throughout. For the solver's own files: callers use the named routines.
//
// References:
// [1] Sorensen, D. C. 1992 Implicit application of polynomial filters in a k-step Arnoldi
//     method. SIAM J. Matrix Anal. Appl. 13, 357-385.
// [2] Lehoucq, R. B. and Sorensen, D. C. 1996 Deflation techniques for an implicitly
//     restarted Arnoldi iteration. SIAM J. Matrix Anal. Appl. 17, 789-821.
// [3] Lehoucq, R. B., Sorensen, D. C. and Yang, C. 1998 ARPACK Users' Guide: Solution of
//     Large-Scale Eigenvalue Problems with Implicitly Restarted Arnoldi Methods. SIAM.
#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <span>

#include "stability/arnoldi_records.hpp"

namespace dorun::stability {

/// The Ritz values of the iteration and their error bounds, as a branch holds them.
template <class T>
struct RitzSet;

template <>
struct RitzSet<double> {
  double* re;      // real parts
  double* im;      // imaginary parts: a conjugate pair takes two neighbouring entries
  double* bounds;  // error bounds
};

template <>
struct RitzSet<std::complex<double>> {
  std::complex<double>* z;
  std::complex<double>* bounds;
};

/// The restarted iteration behind dnaup2 (T = double) and znaup2 (T complex), resumed at
/// the stage its record holds. rwork (NCV reals) serves only the complex branch's Ritz
/// values, out only the real branch's convergence report.
template <class T>
void naup2(ArpackState& s, int& ido, char bmat, int n, const char* which, int& nev, int& np,
           double tol, T* resid, int ishift, int& mxiter, T* v, int ldv, T* h, int ldh,
           RitzSet<T> ritz, T* q, int ldq, T* workl, int* ipntr, T* workd, double* rwork, int& info,
           std::ostream* out);

/// The reverse-communication entry behind dnaupd (T = double) and znaupd (T complex): the
/// checks, defaults and work-array layout of a first call, then the iteration, then the
/// results in IPARAM. rwork (NCV reals) serves only the complex branch, out only the real
/// branch's reports.
template <class T>
void naupd(ArpackState& s, int& ido, char bmat, int n, const char* which, int nev, double& tol,
           std::span<T> resid, int ncv, std::span<T> v, int ldv, std::span<std::int32_t, 11> iparam,
           std::span<std::int32_t, 14> ipntr, std::span<T> workd, std::span<T> workl,
           std::span<double> rwork, int& info, std::ostream* out);

/// The converged wanted values found again after a run, for the extraction, by the test the
/// iteration counted them with: ritz is a copy of the final Ritz values (its bounds slot is
/// overwritten), bounds their final error bounds. Marks them in select (NCV entries) and
/// returns how many it found; reord is set when one lies beyond the first NEV, which the
/// real branch's split may raise by one to keep a conjugate pair whole.
template <class T>
int select_converged(const char* which, int& nev, int ncv, int nconv, double tol, RitzSet<T> ritz,
                     const T* bounds, std::span<Logical> select, bool& reord);

}  // namespace dorun::stability
