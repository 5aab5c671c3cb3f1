// SPDX-License-Identifier: GPL-2.0-or-later
// The operations the real and the complex branch of the Arnoldi solver share, as one
// overload set over the scalar type (double, std::complex<double>), so that a routine
// written once as a template serves both: vector operations (inner products conjugate
// their first vector), moduli, random vectors, the B-norm, the machine constants, the
// codes of the spectrum selector, and the argument checks and the Schur basis of the
// extraction. The real vector
// operations are the fixed-order kernels; the complex ones are plain loops, so that their sums too
// keep one order whatever the thread count. For the solver's own files only.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstddef>
#include <type_traits>

#include "stability/arnoldi_kernels.hpp"
#include "stability/arnoldi_records.hpp"
#include "stability/lapack_f77.hpp"
#include "stability/vector_kernels.hpp"

namespace dorun::stability::arnoldi_scalar {

using Cx = std::complex<double>;

inline constexpr double safe_minimum = DBL_MIN;         // 2^-1022
inline constexpr double precision = DBL_EPSILON;        // 2^-52
inline constexpr double eps_machine = DBL_EPSILON / 2;  // 2^-53

/// Euclidean norm of a complex vector, scaled by its largest part.
inline double nrm(int n, const Cx* x) {
  double scale = 0.0;
  for (int i = 0; i < n; ++i)
    scale = std::max({scale, std::abs(x[i].real()), std::abs(x[i].imag())});
  if (scale == 0.0 || !std::isfinite(scale)) return scale;
  double ssq = 0.0;
  for (int i = 0; i < n; ++i) {
    const double a = x[i].real() / scale, b = x[i].imag() / scale;
    ssq += a * a + b * b;
  }
  return scale * std::sqrt(ssq);
}

/// x^H y
inline Cx dotc(int n, const Cx* x, const Cx* y) {
  Cx sum = 0.0;
  for (int i = 0; i < n; ++i) sum += std::conj(x[i]) * y[i];
  return sum;
}

/// x := a x
using kern::scal;
inline void scal(int n, double a, Cx* x) {
  for (int i = 0; i < n; ++i) x[i] *= a;
}
inline void scal(int n, Cx a, Cx* x) {
  for (int i = 0; i < n; ++i) x[i] *= a;
}

/// y := y + a x
using kern::axpy;
inline void axpy(int n, double a, const Cx* x, Cx* y) {
  for (int i = 0; i < n; ++i) y[i] += a * x[i];
}
inline void axpy(int n, Cx a, const Cx* x, Cx* y) {
  for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

/// y := alpha A^H x + beta y (A n x m, leading dimension lda); beta = 0 does not read y.
inline void gemv_h(int n, int m, double alpha, const double* a, int lda, const double* x,
                   double beta, double* y) {
  kern::gemv_t(n, m, alpha, a, lda, x, beta, y);
}
inline void gemv_h(int n, int m, double alpha, const Cx* a, int lda, const Cx* x, double beta,
                   Cx* y) {
  for (int j = 0; j < m; ++j) {
    const Cx d = dotc(n, a + std::size_t(j) * lda, x);
    y[j] = beta == 0.0 ? alpha * d : alpha * d + beta * y[j];
  }
}

/// y := alpha A x + beta y; beta = 0 does not read y.
using kern::gemv_n;
inline void gemv_n(int n, int m, double alpha, const Cx* a, int lda, const Cx* x, double beta,
                   Cx* y) {
  for (int i = 0; i < n; ++i) {
    Cx sum = 0.0;
    for (int j = 0; j < m; ++j) sum += a[i + std::size_t(j) * lda] * x[j];
    y[i] = beta == 0.0 ? alpha * sum : alpha * sum + beta * y[i];
  }
}

/// n numbers uniform on (-1, 1) (real and imaginary parts alike) from the LAPACK stream
/// of the four seeds, which advance.
inline void random_vector(int* iseed, int n, double* x) {
  const int idist = 2;
  dlarnv_(&idist, iseed, &n, x);
}
inline void random_vector(int* iseed, int n, Cx* x) {
  const int idist = 2;
  zlarnv_(&idist, iseed, &n, x);
}

/// x := x / from, without overflow or underflow.
template <class T>
void scale_down(double from, int n, T* x) {
  int ierr = 0;
  const int zero = 0, one = 1;
  const double to = 1.0;
  if constexpr (std::is_same_v<T, Cx>)
    zlascl_("G", &zero, &zero, &from, &to, &n, &one, x, &n, &ierr, 1);
  else
    dlascl_("G", &zero, &zero, &from, &to, &n, &one, x, &n, &ierr, 1);
}

/// |x|, the complex modulus formed as by dlapy2.
inline double modulus(double x) {
  return std::abs(x);
}
inline double modulus(Cx x) {
  return dlapy2(x.real(), x.imag());
}

/// |Re x| + |Im x|: the cheap size of an entry that the deflation tests compare.
inline double abs1(double x) {
  return std::abs(x);
}
inline double abs1(Cx x) {
  return std::abs(x.real()) + std::abs(x.imag());
}

/// The real part and the conjugate (the identity for a real value).
inline double re(double x) {
  return x;
}
inline double re(Cx x) {
  return x.real();
}
inline double conj(double x) {
  return x;
}
inline Cx conj(Cx x) {
  return std::conj(x);
}

/// Norm in the B inner product: for "G" from the product B r held in bx.
inline double bnorm(char bmat, int n, const double* r, const double* bx) {
  if (bmat == 'G') return std::sqrt(std::abs(kern::dot(n, r, bx)));
  return kern::nrm2(n, r);
}
inline double bnorm(char bmat, int n, const Cx* r, const Cx* bx) {
  if (bmat == 'G') {
    const Cx d = dotc(n, r, bx);
    return std::sqrt(dlapy2(d.real(), d.imag()));
  }
  return nrm(n, r);
}

/// One-norm of the n x n upper Hessenberg matrix a.
inline double dlanhs1(int n, const double* a, int lda) {
  double work[1];
  return dlanhs_("1", &n, a, &lda, work, 1);
}
inline double dlanhs1(int n, const Cx* a, int lda) {
  double work[1];
  return zlanhs_("1", &n, a, &lda, work, 1);
}

/// The machine constants of a routine's record, set on its first call: the underflow and
/// overflow thresholds, the relative precision, and the smallest size that the deflation
/// tests of an order-n problem count as not negligible.
template <class Record>
void set_machine_constants(Record& r, int n) {
  if (!r.first) return;
  r.unfl = safe_minimum;
  r.ovfl = 1.0 / r.unfl;
  r.ulp = precision;
  r.smlnum = r.unfl * (double(n) / r.ulp);
  r.first = false;
}

/// After a pass the block at 1-based offset ipj of workd must hold B r: for "G" the
/// residual is handed to the caller in the block at irj and the product asked for (returns
/// true: a request is out), for "I" it is a copy of r.
template <class T>
bool ask_b_of_resid(ArpackVarsStatn& st, int& ido, char bmat, int n, const T* resid, T* workd,
                    int irj, int ipj, int* ipntr) {
  if (bmat == 'G') {
    st.nbx += 1;
    std::copy(resid, resid + n, workd + (irj - 1));
    ipntr[0] = irj, ipntr[1] = ipj;
    ido = 2;
    return true;
  }
  std::copy(resid, resid + n, workd + (ipj - 1));
  return false;
}

/// Whether `which` is one of the six selectors (both characters exact, case included).
inline bool is_which(const char* w) {
  for (const char* c : {"LM", "SM", "LR", "SR", "LI", "SI"})
    if (w[0] == c[0] && w[1] == c[1]) return true;
  return false;
}

namespace which_detail {
inline const char* look_up(const char* which, const char* const (&map)[6][2]) {
  for (const auto& m : map)
    if (which[0] == m[0][0] && which[1] == m[0][1]) return m[1];
  return "  ";
}
}  // namespace which_detail

/// The sort key whose order is the reverse of `which`'s ("  ", which sorts nothing, for an
/// unknown selector).
inline const char* opposite_key(const char* which) {
  static constexpr const char* map[6][2] = {{"LM", "SM"}, {"SM", "LM"}, {"LR", "SR"},
                                            {"SR", "LR"}, {"LI", "SI"}, {"SI", "LI"}};
  return which_detail::look_up(which, map);
}

/// The first of the real branch's closing sorts, before the one by opposite_key.
inline const char* reverse_key(const char* which) {
  static constexpr const char* map[6][2] = {{"LM", "SR"}, {"SM", "LR"}, {"LR", "SM"},
                                            {"SR", "LM"}, {"LI", "SM"}, {"SI", "LM"}};
  return which_detail::look_up(which, map);
}

/// The status of the extraction's argument checks, 0 when all pass: the first check that
/// fails decides, in the order below, then a bad mode, then mode 1 with "G". min_gap and
/// lmin, the branch's smallest NCV - NEV - 1 and work array, max_mode its largest mode.
inline int neupd_argument_error(int nconv, int n, int nev, int ncv, int min_gap, const char* which,
                                char bmat, long long workl_size, long long lmin, bool rvec,
                                char howmny, int mode, int max_mode) {
  int ierr = 0;
  if (nconv <= 0)
    ierr = -14;
  else if (n <= 0)
    ierr = -1;
  else if (nev <= 0)
    ierr = -2;
  else if (ncv <= nev + min_gap || ncv > n)
    ierr = -3;
  else if (!is_which(which))
    ierr = -5;
  else if (bmat != 'I' && bmat != 'G')
    ierr = -6;
  else if (workl_size < lmin)
    ierr = -7;
  else if (rvec && howmny != 'A' && howmny != 'P' && howmny != 'S')
    ierr = -13;
  else if (howmny == 'S')
    ierr = -12;
  if (mode < 1 || mode > max_mode) ierr = -10;
  if (mode == 1 && bmat == 'G') ierr = -11;
  return ierr;
}

/// The QR factorisation of the n leading columns of the m x n matrix a (tau n entries, work
/// n more), and C := C Q for C m x n by the k reflectors it left in a: Q orthogonal for real
/// data, unitary for complex.
inline void geqr2(int m, int n, double* a, int lda, double* tau, double* work, int& info) {
  dgeqr2_(&m, &n, a, &lda, tau, work, &info);
}
inline void geqr2(int m, int n, Cx* a, int lda, Cx* tau, Cx* work, int& info) {
  zgeqr2_(&m, &n, a, &lda, tau, work, &info);
}
inline void times_q(int m, int n, int k, const double* a, int lda, const double* tau, double* c,
                    int ldc, double* work, int& info) {
  dorm2r_("R", "N", &m, &n, &k, a, &lda, tau, c, &ldc, work, &info, 1, 1);
}
inline void times_q(int m, int n, int k, const Cx* a, int lda, const Cx* tau, Cx* c, int ldc,
                    Cx* work, int& info) {
  zunm2r_("R", "N", &m, &n, &k, a, &lda, tau, c, &ldc, work, &info, 1, 1);
}

/// The extraction's basis rotated onto the first nconv Schur vectors: V := V Q1 through
/// the QR factors of the leading nconv columns of the Schur vectors q (ncv x ncv, which
/// they overwrite; tau takes 2 NCV entries, work n), V's first nconv columns copied to z
/// when z is other storage, and row and column j of the Schur form t negated where R(j, j)
/// is negative, so that t stays the form of the operator in the new basis.
template <class T>
void rotate_to_schur_basis(int n, int ncv, int nconv, T* q, int ldq, T* tau, T* v, int ldv, T* z,
                           int ldz, T* t, int ldt, T* work) {
  int ierr = 0;
  geqr2(ncv, nconv, q, ldq, tau, tau + ncv, ierr);
  times_q(n, ncv, nconv, q, ldq, tau, v, ldv, work, ierr);
  if (z != v || ldz != ldv)
    for (int j = 0; j < nconv; ++j)
      std::copy(v + std::size_t(j) * ldv, v + std::size_t(j) * ldv + n, z + std::size_t(j) * ldz);
  for (int j = 0; j < nconv; ++j)
    if (re(q[j + std::size_t(j) * ldq]) < 0.0) {
      for (int c = 0; c < nconv; ++c) t[j + std::size_t(c) * ldt] = -t[j + std::size_t(c) * ldt];
      scal(nconv, -1.0, t + std::size_t(j) * ldt);
    }
}

}  // namespace dorun::stability::arnoldi_scalar
