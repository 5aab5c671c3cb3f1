// SPDX-License-Identifier: GPL-2.0-or-later
// Resumable implicitly restarted Arnoldi eigenvalue solver for a real nonsymmetric operator
// [1, 2], driven by reverse communication: the solver never applies the operator, it
// returns a request (IDO) and is called again once the caller has formed the product in the
// exchange array. Everything it keeps between two calls is in ArpackState, so a caller can
// store that state with its own arrays after any call and continue bit for bit in a later
// run.
//
// dnaupd and dneupd keep the argument lists of [3] (1-based positions in IPNTR, IPARAM
// entries as documented); ArnoldiRun bundles one run's arrays for a driver.
//
// References:
// [1] Sorensen, D. C. 1992 Implicit application of polynomial filters in a k-step Arnoldi
//     method. SIAM J. Matrix Anal. Appl. 13, 357-385.
// [2] Lehoucq, R. B. and Sorensen, D. C. 1996 Deflation techniques for an implicitly
//     restarted Arnoldi iteration. SIAM J. Matrix Anal. Appl. 17, 789-821.
// [3] Lehoucq, R. B., Sorensen, D. C. and Yang, C. 1998 ARPACK Users' Guide: Solution of
//     Large-Scale Eigenvalue Problems with Implicitly Restarted Arnoldi Methods. SIAM.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "stability/arnoldi_records.hpp"

namespace dorun::stability {

/// Returned in INFO for a continuing call (IDO other than 0) that the state cannot serve:
/// a state never set up by a first call, or an IDO no return asked for.
inline constexpr int arnoldi_info_not_started = -20;

/// Restarted iteration; the caller is dnaupd.
void dnaup2(ArpackState& s, int& ido, char bmat, int n, const char* which, int& nev, int& np,
            double tol, double* resid, int ishift, int& mxiter, double* v, int ldv, double* h,
            int ldh, double* ritzr, double* ritzi, double* bounds, double* q, int ldq,
            double* workl, int* ipntr, double* workd, int& info, std::ostream& out);

/// The status lines the entry prints after the iteration returned a nonzero INFO (np as
/// the iteration left it).
void report_naup2(std::ostream& out, int info, int np);

/// Public reverse-communication entry. IDO 0 starts a run (INFO nonzero: RESID holds the
/// start vector); on return IDO -1/1 asks for y = OP x, 2 for y = B x (x at
/// workd[ipntr[0]-1], y to workd[ipntr[1]-1]), 3 for shifts, 99 ends the run. iparam has 11
/// entries (iparam[0] is IPARAM(1)), ipntr 14, workd 3n, workl lworkl entries.
void dnaupd(ArpackState& s, int& ido, char bmat, int n, const char* which, int nev, double& tol,
            std::span<double> resid, int ncv, std::span<double> v, int ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
            std::span<double> workd, std::span<double> workl, int& info, std::ostream& out);

/// Extraction after a finished run: converged Ritz values in dr/di (entries 1..NCONV; the
/// copies never pass the spans' ends, so size them NCV to hold every value), Ritz vectors
/// (howmny 'A') or Schur vectors ('P') in z. z may be the same storage as v. nev is raised
/// by one when the cut between wanted values and shifts splits a conjugate pair. Returns
/// INFO.
int dneupd(bool rvec, char howmny, std::span<Logical> select, std::span<double> dr,
           std::span<double> di, double* z, int ldz, double sigmar, double sigmai,
           std::span<double> workev, char bmat, int n, const char* which, int& nev, double tol,
           std::span<const double> resid, int ncv, double* v, int ldv,
           std::span<const std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
           std::span<double> workd, std::span<double> workl);

/// One run of the solver for a standard problem with exact shifts, its arrays sized for
/// (n, nev, ncv): the interface a stability driver steps one operator application at a
/// time, storing and restoring the whole run between two applications.
struct ArnoldiRun {
  std::int32_t n = 0, nev = 0, ncv = 0;
  std::array<char, 2> which{'L', 'M'};
  char bmat = 'I';
  double tol = 0.0;
  std::int32_t ido = 0, info = 0;
  std::array<std::int32_t, 11> iparam{};
  std::array<std::int32_t, 14> ipntr{};
  std::vector<double> resid, v, workd, workl;
  ArpackState state;

  /// Sizes the arrays and sets the parameters for a new run from `start` (used as the
  /// start vector when non-empty, else the solver draws one).
  void begin(int n_, int nev_, int ncv_, const char* which_, double tol_, int maxiter,
             std::span<const double> start);
  /// One call of the solver; afterwards `request()` tells what the caller must do.
  void step(std::ostream& out);
  /// The operand x and the destination y of the pending OP request.
  std::span<const double> x() const;
  std::span<double> y();
  bool finished() const { return ido == 99; }

  /// Writes the whole run: parameters, scalars, arrays (with their lengths), the six state
  /// records and a checksum of all of it, field by field, little-endian.
  void save(BinaryOut& out) const;
  /// Reads a run written by save. A truncated, inconsistent or corrupted run is refused:
  /// returns false with the reason in `why`, leaving *this unchanged.
  bool load(BinaryIn& in, std::string& why);
};

}  // namespace dorun::stability
