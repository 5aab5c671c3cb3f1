// SPDX-License-Identifier: GPL-2.0-or-later
// Fortran LAPACK entries the Arnoldi solver and the transient-growth analysis call, from the
// reference C prototypes (lapack.h: character arguments carry their hidden lengths at the end),
// with complex numbers as std::complex<double> (two doubles, real part first: the Fortran
// COMPLEX*16 layout). The few entries that header lacks are declared below.
#pragma once

#include <complex>
#include <cstddef>
#include <type_traits>

#ifndef lapack_complex_double
#define lapack_complex_double std::complex<double>
#endif
#include <lapack.h>

static_assert(std::is_same_v<lapack_complex_double, std::complex<double>>,
              "lapack.h was included before lapack_f77.hpp with another complex type");
// Callers pass int counts and pivots by pointer: they must be LAPACK's own integer.
static_assert(std::is_same_v<lapack_int, int>, "LAPACK integers must be int (LP64 LAPACK)");
#ifndef LAPACK_FORTRAN_STRLEN_END
#error "hidden string lengths must be passed last"
#endif

// Auxiliaries (dlanv2, dorm2r, zlahqr, zunm2r, zlartg) and two BLAS level-1/3 entries
// (zgemm, dznrm2) that lapack.h does not declare.
extern "C" {
void dlanv2_(double* a, double* b, double* c, double* d, double* rt1r, double* rt1i, double* rt2r,
             double* rt2i, double* cs, double* sn);
void dorm2r_(const char* side, const char* trans, const lapack_int* m, const lapack_int* n,
             const lapack_int* k, const double* a, const lapack_int* lda, const double* tau,
             double* c, const lapack_int* ldc, double* work, lapack_int* info, std::size_t,
             std::size_t);
void zgemm_(const char* transa, const char* transb, const lapack_int* m, const lapack_int* n,
            const lapack_int* k, const std::complex<double>* alpha, const std::complex<double>* a,
            const lapack_int* lda, const std::complex<double>* b, const lapack_int* ldb,
            const std::complex<double>* beta, std::complex<double>* c, const lapack_int* ldc,
            std::size_t, std::size_t);
double dznrm2_(const lapack_int* n, const std::complex<double>* x, const lapack_int* incx);
void zlahqr_(const lapack_int* wantt, const lapack_int* wantz, const lapack_int* n,
             const lapack_int* ilo, const lapack_int* ihi, std::complex<double>* h,
             const lapack_int* ldh, std::complex<double>* w, const lapack_int* iloz,
             const lapack_int* ihiz, std::complex<double>* z, const lapack_int* ldz,
             lapack_int* info);
void zunm2r_(const char* side, const char* trans, const lapack_int* m, const lapack_int* n,
             const lapack_int* k, const std::complex<double>* a, const lapack_int* lda,
             const std::complex<double>* tau, std::complex<double>* c, const lapack_int* ldc,
             std::complex<double>* work, lapack_int* info, std::size_t, std::size_t);
void zlartg_(const std::complex<double>* f, const std::complex<double>* g, double* c,
             std::complex<double>* s, std::complex<double>* r);
}
