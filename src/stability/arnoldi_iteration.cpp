// SPDX-License-Identifier: GPL-2.0-or-later
// The restarted Arnoldi iteration [1, 2] and its entry [3], for both branches of the solver: one
// pass extends the factorisation to NCV steps, takes the Ritz values of the projected matrix,
// splits them into wanted values and shifts, tests the wanted ones, enlarges the wanted set
// while few have converged, and applies the shifts to compress the factorisation again;
// each request for a product returns to the caller, and the stage to resume is kept in the
// record.
//
// References:
// [1] Sorensen, D. C. 1992 Implicit application of polynomial filters in a k-step Arnoldi
//     method. SIAM J. Matrix Anal. Appl. 13, 357-385.
// [2] Lehoucq, R. B. and Sorensen, D. C. 1996 Deflation techniques for an implicitly
//     restarted Arnoldi iteration. SIAM J. Matrix Anal. Appl. 17, 789-821.
// [3] Lehoucq, R. B., Sorensen, D. C. and Yang, C. 1998 ARPACK Users' Guide: Solution of
//     Large-Scale Eigenvalue Problems with Implicitly Restarted Arnoldi Methods. SIAM.
#include "stability/arnoldi_iteration.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "stability/arnoldi_complex.hpp"
#include "stability/arnoldi_kernels.hpp"
#include "stability/arnoldi_scalar.hpp"
#include "stability/arnoldi_solver.hpp"

namespace dorun::stability {

using namespace arnoldi_scalar;

namespace {

// The stages of the restarted iteration, in the order a pass runs them.
enum class Naup2Step { kStart, kFirstFact, kPass, kExtend, kShifts, kNorm, kEnd, kExit, kReturn };

// The iteration's record set up on a first call (ido == 0: NEV and NP as given, a start
// vector to be made, or taken from resid when info != 0, which is then cleared), and the
// stage at which this call resumes.
Naup2Step naup2_resume(ArpackVarsNaup2& m, int ido, int nev, int np, int& info) {
  if (ido == 0) {
    m.eps23 = eps23();
    m.nev0 = nev;
    m.np0 = np;
    m.kplusp = nev + np;
    m.nconv = 0;
    m.iter = 0;
    m.getv0 = true;
    m.update = m.ushift = m.cnorm = false;
    m.initv = info != 0;
    if (info != 0) info = 0;
  }
  if (m.getv0) return Naup2Step::kStart;
  if (m.update) return Naup2Step::kExtend;
  if (m.ushift) return Naup2Step::kShifts;
  if (m.cnorm) return Naup2Step::kNorm;
  return Naup2Step::kFirstFact;
}

template <class T>
constexpr bool kReal = std::is_same_v<T, double>;

// The routine of T's branch, of a real routine and its complex twin with the same
// arguments.
template <class T, class Real, class Cplx>
constexpr auto routine(Real real, Cplx cplx) {
  if constexpr (kReal<T>)
    return real;
  else
    return cplx;
}

// The steps that depend on how a branch holds its Ritz values: overloads on the Ritz set.
// The real branch keeps real and imaginary parts apart, a conjugate pair side by side.

void ritz_values(double rnorm, int kp, const double* h, int ldh, RitzSet<double> r, double* q,
                 int ldq, double* workl, double* /*rwork*/, int& ierr) {
  dneigh(rnorm, kp, h, ldh, r.re, r.im, r.bounds, q, ldq, workl, ierr);
}
// The copy of the values and bounds that the extraction reads after the run.
void keep_ritz(RitzSet<double> r, int kp, double* to) {
  std::copy(r.re, r.re + kp, to);
  std::copy(r.im, r.im + kp, to + kp);
  std::copy(r.bounds, r.bounds + kp, to + 2 * kp);
}
void select_shifts(int ishift, const char* which, int& nev, int& np, RitzSet<double> r) {
  dngets(ishift, which, nev, np, r.re, r.im, r.bounds);
}
// The test of the nev wanted values (from position np), with its report.
void count_converged(ArpackVarsNaup2& m, int nev, int np, RitzSet<double> r, double tol,
                     double* workl, std::ostream* out) {
  std::copy(r.bounds + np, r.bounds + np + nev, workl + 2 * np);
  const double level = dnconv(nev, r.re + np, r.im + np, workl + 2 * np, tol, m.nconv, *out);
  report_ritz_estimates(nev, r.re + np, r.im + np, workl + 2 * np, *out);
  m.tested = true;
  m.tested_level = level;
}
// The caller's shifts (IDO 3): real parts, then imaginary parts.
void copy_user_shifts(const double* workl, int np, RitzSet<double> r) {
  std::copy(workl, workl + np, r.re);
  std::copy(workl + np, workl + 2 * np, r.im);
}
void apply_shifts(ArpackState& s, int n, int& kev, int np, RitzSet<double> r, double* v, int ldv,
                  double* h, int ldh, double* resid, double* q, int ldq, double* workl,
                  double* workd) {
  dnapps(s, n, kev, np, r.re, r.im, v, ldv, h, ldh, resid, q, ldq, workl, workd);
}
double ritz_modulus(RitzSet<double> r, int j) {
  return dlapy2(r.re[j], r.im[j]);
}
void sort_ritz(const char* key, int n, RitzSet<double> r) {
  dsortc(key, true, n, r.re, r.im, r.bounds);
}
// The closing sort puts the wanted values last: by the reverse of the wanted order, then
// by its opposite.
void end_sorts(const char* which, std::array<char, 2>& wprime, int kp, RitzSet<double> r) {
  std::memcpy(wprime.data(), reverse_key(which), 2);
  sort_ritz(wprime.data(), kp, r);
  std::memcpy(wprime.data(), opposite_key(which), 2);
  sort_ritz(wprime.data(), kp, r);
}
// The wanted values by their scaled bounds ("LR" orders by the bounds alone).
void sort_by_bounds(std::array<char, 2>& wprime, int nev, RitzSet<double> r) {
  wprime = {'L', 'R'};
  dsortc(wprime.data(), true, nev, r.bounds, r.re, r.im);
}

// The complex branch: single values throughout.

void ritz_values(double rnorm, int kp, const Complex* h, int ldh, RitzSet<Complex> r, Complex* q,
                 int ldq, Complex* workl, double* rwork, int& ierr) {
  zneigh(rnorm, kp, h, ldh, r.z, r.bounds, q, ldq, workl, rwork, ierr);
}
void keep_ritz(RitzSet<Complex> r, int kp, Complex* to) {
  std::copy(r.z, r.z + kp, to);
  std::copy(r.bounds, r.bounds + kp, to + kp);
}
void select_shifts(int ishift, const char* which, int& nev, int& np, RitzSet<Complex> r) {
  zngets(ishift, which, nev, np, r.z, r.bounds);
}
void count_converged(ArpackVarsNaup2& m, int nev, int np, RitzSet<Complex> r, double tol,
                     Complex* /*workl*/, std::ostream* /*out*/) {
  m.nconv = 0;
  for (int i = np; i < np + nev; ++i)
    if (modulus(r.bounds[i]) <= tol * std::max(m.eps23, modulus(r.z[i]))) m.nconv += 1;
}
void copy_user_shifts(const Complex* workl, int np, RitzSet<Complex> r) {
  std::copy(workl, workl + np, r.z);
}
void apply_shifts(ArpackState& s, int n, int& kev, int np, RitzSet<Complex> r, Complex* v, int ldv,
                  Complex* h, int ldh, Complex* resid, Complex* q, int ldq, Complex* workl,
                  Complex* workd) {
  znapps(s, n, kev, np, r.z, v, ldv, h, ldh, resid, q, ldq, workl, workd);
}
double ritz_modulus(RitzSet<Complex> r, int j) {
  return modulus(r.z[j]);
}
void sort_ritz(const char* key, int n, RitzSet<Complex> r) {
  zsortc(key, true, n, r.z, r.bounds);
}
void end_sorts(const char* which, std::array<char, 2>& wprime, int kp, RitzSet<Complex> r) {
  std::memcpy(wprime.data(), opposite_key(which), 2);
  sort_ritz(wprime.data(), kp, r);
}
void sort_by_bounds(std::array<char, 2>& wprime, int nev, RitzSet<Complex> r) {
  wprime = {'L', 'M'};
  zsortc(wprime.data(), true, nev, r.bounds, r.z);
}

}  // namespace

// The implicitly restarted iteration of [1]: extension to NCV steps, shifts from the
// unwanted Ritz values, compression back to NEV (with the enlargement of the wanted set of [3]).
template <class T>
void naup2(ArpackState& s, int& ido, char bmat, int n, const char* which, int& nev, int& np,
           double tol, T* resid, int ishift, int& mxiter, T* v, int ldv, T* h, int ldh,
           RitzSet<T> ritz, T* q, int ldq, T* workl, int* ipntr, T* workd, double* rwork, int& info,
           std::ostream* out) {
  constexpr bool real = kReal<T>;
  auto& m = s.naup2;
  using enum Naup2Step;
  Naup2Step step = naup2_resume(m, ido, nev, np, info);
  const int kp = m.kplusp;
  // The number of wanted values that must converge: one more in the real branch when the
  // split between wanted values and shifts would cut a conjugate pair.
  auto wanted = [&]() -> int {
    if constexpr (real)
      return m.numcnv;
    else
      return m.nev0;
  };
  // Extends the factorisation of length k by p steps. It fails when it meets an invariant
  // subspace it cannot leave: the run ends, NP reporting the length built.
  auto extend_failed = [&](int k, int p) {
    routine<T>(dnaitr, znaitr)(s, ido, bmat, n, k, p, resid, m.rnorm, v, ldv, h, ldh, ipntr, workd,
                               info);
    if (ido != 99 || info <= 0) return false;
    np = info;
    mxiter = m.iter;
    info = -9999;
    return true;
  };

  for (;;) {
    switch (step) {
      case kStart:
        routine<T>(dgetv0, zgetv0)(s, ido, bmat, m.initv, n, 1, v, ldv, resid, m.rnorm, ipntr,
                                   workd, info);
        if (ido != 99) return;
        if (m.rnorm == 0.0) {
          info = -9;
          step = kExit;
          break;
        }
        m.getv0 = false;
        ido = 0;
        step = kFirstFact;
        break;
      case kFirstFact:
        if (extend_failed(0, nev)) {
          step = kReturn;
          break;
        }
        if (ido != 99) return;
        step = kPass;
        break;
      case kPass:
        m.iter += 1;
        np = kp - nev;
        ido = 0;
        step = np >= 1 ? kExtend : kEnd;  // no room to extend: end as a run without shifts
        break;
      case kExtend: {
        m.update = true;
        if (extend_failed(nev, np)) {
          step = kReturn;
          break;
        }
        if (ido != 99) return;
        m.update = false;
        ritz_values(m.rnorm, kp, h, ldh, ritz, q, ldq, workl, rwork, m.ierr);
        if (m.ierr != 0) {
          info = -8;
          step = kReturn;
          break;
        }
        keep_ritz(ritz, kp, workl + std::size_t(kp) * kp);

        nev = m.nev0;
        np = m.np0;
        if constexpr (real) m.numcnv = nev;
        select_shifts(ishift, which, nev, np, ritz);
        if constexpr (real)
          if (nev == m.nev0 + 1) m.numcnv = m.nev0 + 1;
        count_converged(m, nev, np, ritz, tol, workl, out);

        m.nptemp = np;
        for (m.j = 1; m.j <= m.nptemp; ++m.j)
          if (ritz.bounds[m.j - 1] == T(0.0)) {
            np -= 1;
            nev += 1;
          }
        if (m.nconv >= wanted() || m.iter > mxiter || np == 0) {
          step = kEnd;
          break;
        }
        if (ishift == 1) {
          m.nevbef = nev;
          nev += std::min(m.nconv, np / 2);
          if (nev == 1 && kp >= 6)
            nev = kp / 2;
          else if (nev == 1 && kp > 3)
            nev = 2;
          np = kp - nev;
          if (m.nevbef < nev) select_shifts(ishift, which, nev, np, ritz);
          // In the real branch a pair moved over the cut can leave no shift at all; the
          // factorisation has no room for another step then, so the run ends as one
          // without shifts.
          if (np == 0) {
            step = kEnd;
            break;
          }
        }
        if (ishift == 0) {
          m.ushift = true;
          ido = 3;
          return;
        }
        step = kShifts;
        break;
      }
      case kShifts:
        m.ushift = false;
        if (ishift == 0) copy_user_shifts(workl, np, ritz);
        apply_shifts(s, n, nev, np, ritz, v, ldv, h, ldh, resid, q, ldq, workl, workd);
        m.cnorm = true;
        if (ask_b_of_resid(s.statn, ido, bmat, n, resid, workd, n + 1, 1, ipntr)) return;
        step = kNorm;
        break;
      case kNorm:
        m.rnorm = bnorm(bmat, n, resid, workd);
        m.cnorm = false;
        step = kPass;
        break;
      case kEnd: {
        h[2] = T(m.rnorm);
        end_sorts(which, m.wprime, kp, ritz);
        for (m.j = 1; m.j <= m.nev0; ++m.j) {
          m.temp = std::max(m.eps23, ritz_modulus(ritz, m.j - 1));
          ritz.bounds[m.j - 1] /= m.temp;
        }
        sort_by_bounds(m.wprime, m.nev0, ritz);
        for (m.j = 1; m.j <= m.nev0; ++m.j) {
          m.temp = std::max(m.eps23, ritz_modulus(ritz, m.j - 1));
          ritz.bounds[m.j - 1] *= m.temp;
        }
        sort_ritz(which, m.nconv, ritz);
        if (m.iter > mxiter && m.nconv < wanted()) info = 1;
        if (np == 0 && m.nconv < wanted()) info = 2;
        np = m.nconv;
        step = kExit;
        break;
      }
      case kExit:
        mxiter = m.iter;
        // The real branch reports its wanted count, the complex one its converged count.
        if constexpr (real)
          nev = m.numcnv;
        else
          nev = m.nconv;
        step = kReturn;
        break;
      case kReturn:
        ido = 99;
        return;
    }
  }
}

template void naup2<double>(ArpackState&, int&, char, int, const char*, int&, int&, double, double*,
                            int, int&, double*, int, double*, int, RitzSet<double>, double*, int,
                            double*, int*, double*, double*, int&, std::ostream*);
template void naup2<Complex>(ArpackState&, int&, char, int, const char*, int&, int&, double,
                             Complex*, int, int&, Complex*, int, Complex*, int, RitzSet<Complex>,
                             Complex*, int, Complex*, int*, Complex*, double*, int&, std::ostream*);

template <class T>
void naupd(ArpackState& s, int& ido, char bmat, int n, const char* which, int nev, double& tol,
           std::span<T> resid, int ncv, std::span<T> v, int ldv, std::span<std::int32_t, 11> iparam,
           std::span<std::int32_t, 14> ipntr, std::span<T> workd, std::span<T> workl,
           std::span<double> rwork, int& info, std::ostream* out) {
  constexpr bool real = kReal<T>;
  // The real branch needs one vector more than it wants (a conjugate pair may take two) and
  // a third block of Ritz data; it also knows the mode of a complex shift (4).
  constexpr int min_gap = real ? 1 : 0, max_mode = real ? 4 : 3;
  auto& u = s.naupd;
  if (ido == 0) {
    dstatn(s);
    int ierr = 0;
    u.ishift = iparam[0];
    u.levec = iparam[1];
    u.mxiter = iparam[2];
    u.nb = iparam[3];
    u.iupd = 1;
    u.mode = iparam[6];
    // Computed in 64 bits: for a very large NCV the minimum would wrap in 32.
    const long long lmin = 3LL * ncv * ncv + (real ? 6LL : 5LL) * ncv;
    if (n <= 0)
      ierr = -1;
    else if (nev <= 0)
      ierr = -2;
    else if (ncv <= nev + min_gap || ncv > n)
      ierr = -3;
    else if (u.mxiter <= 0)
      ierr = -4;
    else if (!is_which(which))
      ierr = -5;
    else if (bmat != 'I' && bmat != 'G')
      ierr = -6;
    else if (lmin > std::int64_t(workl.size()) || lmin >= (1LL << 31))
      ierr = -7;
    else if (u.mode < 1 || u.mode > max_mode)
      ierr = -10;
    else if (u.mode == 1 && bmat == 'G')
      ierr = -11;
    else if (u.ishift < 0 || u.ishift > 1)
      ierr = -12;
    if (ierr == 0 &&
        (std::int64_t(resid.size()) < n || ldv < n ||
         std::int64_t(v.size()) < std::int64_t(ldv) * ncv || std::int64_t(workd.size()) < 3LL * n ||
         (!real && std::int64_t(rwork.size()) < ncv)))
      ierr = -3;  // arrays too small for the problem described: refused like a bad NCV
    if (ierr != 0) {
      info = ierr;
      ido = 99;
      return;
    }
    if (u.nb <= 0) u.nb = 1;
    if (tol <= 0.0) tol = eps_machine;
    u.np = ncv - nev;
    u.nev0 = nev;
    std::fill(workl.begin(), workl.begin() + lmin, T(0.0));
    u.ldh = ncv;
    u.ldq = ncv;
    u.ih = 1;
    if constexpr (real) {
      u.ritzr = u.ih + u.ldh * ncv;
      u.ritzi = u.ritzr + ncv;
      u.bounds = u.ritzi + ncv;
      ipntr[5] = u.ritzr;
      ipntr[6] = u.ritzi;
    } else {
      u.ritz = u.ih + u.ldh * ncv;
      u.bounds = u.ritz + ncv;
    }
    u.iq = u.bounds + ncv;
    u.iw = u.iq + u.ldq * ncv;
    u.next = u.iw + ncv * ncv + 3 * ncv;
    if constexpr (!real) {
      ipntr[5] = u.ritz;
      ipntr[6] = u.iq;
    }
    ipntr[3] = u.next;
    ipntr[4] = u.ih;
    ipntr[7] = u.bounds;
    ipntr[13] = u.iw;
  } else if (u.ih != 1 || u.ldh < 2 + min_gap || (ido != -1 && ido != 1 && ido != 2 && ido != 3) ||
             s.naup2.kplusp != u.ldh || std::int64_t(workl.size()) < u.next - 1 ||
             (!real && std::int64_t(rwork.size()) < u.ldh)) {
    // A continuing call on a state no first call set up, or outside the protocol: the
    // positions it would use are not those of these arrays.
    info = arnoldi_info_not_started;
    ido = 99;
    return;
  }
  T* wl = workl.data();
  if constexpr (real) {
    dnaup2(s, ido, bmat, n, which, u.nev0, u.np, tol, resid.data(), u.ishift, u.mxiter, v.data(),
           ldv, wl + u.ih - 1, u.ldh, wl + u.ritzr - 1, wl + u.ritzi - 1, wl + u.bounds - 1,
           wl + u.iq - 1, u.ldq, wl + u.iw - 1, ipntr.data(), workd.data(), info, *out);
    if (info != 0) report_naup2(*out, info, u.np);
  } else {
    znaup2(s, ido, bmat, n, which, u.nev0, u.np, tol, resid.data(), u.ishift, u.mxiter, v.data(),
           ldv, wl + u.ih - 1, u.ldh, wl + u.ritz - 1, wl + u.bounds - 1, wl + u.iq - 1, u.ldq,
           wl + u.iw - 1, ipntr.data(), workd.data(), rwork.data(), info);
  }
  if (ido == 3) iparam[7] = u.np;
  if (ido != 99) return;
  iparam[2] = u.mxiter;
  iparam[4] = u.np;
  iparam[8] = s.statn.nopx;
  iparam[9] = s.statn.nbx;
  iparam[10] = s.statn.nrorth;
  if (info == 2) info = 3;
}

template void naupd<double>(ArpackState&, int&, char, int, const char*, int, double&,
                            std::span<double>, int, std::span<double>, int,
                            std::span<std::int32_t, 11>, std::span<std::int32_t, 14>,
                            std::span<double>, std::span<double>, std::span<double>, int&,
                            std::ostream*);
template void naupd<Complex>(ArpackState&, int&, char, int, const char*, int, double&,
                             std::span<Complex>, int, std::span<Complex>, int,
                             std::span<std::int32_t, 11>, std::span<std::int32_t, 14>,
                             std::span<Complex>, std::span<Complex>, std::span<double>, int&,
                             std::ostream*);

template <class T>
int select_converged(const char* which, int& nev, int ncv, int nconv, double tol, RitzSet<T> ritz,
                     const T* bounds, std::span<Logical> select, bool& reord) {
  const double e23 = eps23();
  // The bounds slot of the copy carries each value's 1-based position through the split.
  for (int j = 1; j <= ncv; ++j) {
    ritz.bounds[j - 1] = T(j);
    select[j - 1] = false;
  }
  int np = ncv - nev;
  select_shifts(0, which, nev, np, ritz);
  int numcnv = 0;
  reord = false;
  for (int j = 1; j <= ncv; ++j) {
    const double temp = std::max(e23, ritz_modulus(ritz, ncv - j));
    const int jj = static_cast<int>(re(ritz.bounds[ncv - j]));
    if (numcnv < nconv && modulus(bounds[jj - 1]) <= tol * temp) {
      select[jj - 1] = true;
      numcnv += 1;
      if (jj > nev) reord = true;
    }
  }
  return numcnv;
}

template int select_converged<double>(const char*, int&, int, int, double, RitzSet<double>,
                                      const double*, std::span<Logical>, bool&);
template int select_converged<Complex>(const char*, int&, int, int, double, RitzSet<Complex>,
                                       const Complex*, std::span<Logical>, bool&);

}  // namespace dorun::stability
