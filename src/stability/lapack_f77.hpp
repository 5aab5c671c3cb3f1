// Fortran LAPACK entries the Arnoldi solver calls that the C interface does not wrap
// (auxiliaries such as dlanv2, dlarnv, dlahqr-level kernels); character arguments carry
// their hidden lengths.
#pragma once

#include <cstddef>

extern "C" {
void dlarnv_(const int* idist, int* iseed, const int* n, double* x);
void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
void dlanv2_(double* a, double* b, double* c, double* d, double* rt1r, double* rt1i, double* rt2r,
             double* rt2i, double* cs, double* sn);
double dlanhs_(const char* norm, const int* n, const double* a, const int* lda, double* work,
               std::size_t);
void dlarf_(const char* side, const int* m, const int* n, const double* v, const int* incv,
            const double* tau, double* c, const int* ldc, double* work, std::size_t);
void dlascl_(const char* type, const int* kl, const int* ku, const double* cfrom, const double* cto,
             const int* m, const int* n, double* a, const int* lda, int* info, std::size_t);
void dtrevc_(const char* side, const char* howmny, int* select, const int* n, const double* t,
             const int* ldt, double* vl, const int* ldvl, double* vr, const int* ldvr,
             const int* mm, int* m, double* work, int* info, std::size_t, std::size_t);
void dtrsen_(const char* job, const char* compq, const int* select, const int* n, double* t,
             const int* ldt, double* q, const int* ldq, double* wr, double* wi, int* m, double* s,
             double* sep, double* work, const int* lwork, int* iwork, const int* liwork, int* info,
             std::size_t, std::size_t);
void dgeqr2_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             int* info);
void dorm2r_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, int* info, std::size_t, std::size_t);
}

// Dense complex kernels of the transient-growth analysis (complex numbers as two doubles,
// real part first: std::complex<double> has that layout).
#include <complex>
extern "C" {
void zpotrf_(const char* uplo, const int* n, std::complex<double>* a, const int* lda, int* info,
             std::size_t);
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv,
             int* info);
void zgetri_(const int* n, std::complex<double>* a, const int* lda, const int* ipiv,
             std::complex<double>* work, const int* lwork, int* info);
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda,
            const std::complex<double>* b, const int* ldb, const std::complex<double>* beta,
            std::complex<double>* c, const int* ldc, std::size_t, std::size_t);
void zgecon_(const char* norm, const int* n, const std::complex<double>* a, const int* lda,
             const double* anorm, double* rcond, std::complex<double>* work, double* rwork,
             int* info, std::size_t);
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n,
             std::complex<double>* a, const int* lda, double* s, std::complex<double>* u,
             const int* ldu, std::complex<double>* vt, const int* ldvt, std::complex<double>* work,
             const int* lwork, double* rwork, int* info, std::size_t, std::size_t);
double dznrm2_(const int* n, const std::complex<double>* x, const int* incx);
}

// Complex kernels of the complex Arnoldi iteration and its extraction.
extern "C" {
void zlarnv_(const int* idist, int* iseed, const int* n, std::complex<double>* x);
void zlascl_(const char* type, const int* kl, const int* ku, const double* cfrom, const double* cto,
             const int* m, const int* n, std::complex<double>* a, const int* lda, int* info,
             std::size_t);
double zlanhs_(const char* norm, const int* n, const std::complex<double>* a, const int* lda,
               double* work, std::size_t);
void zlahqr_(const int* wantt, const int* wantz, const int* n, const int* ilo, const int* ihi,
             std::complex<double>* h, const int* ldh, std::complex<double>* w, const int* iloz,
             const int* ihiz, std::complex<double>* z, const int* ldz, int* info);
void ztrevc_(const char* side, const char* howmny, const int* select, const int* n,
             std::complex<double>* t, const int* ldt, std::complex<double>* vl, const int* ldvl,
             std::complex<double>* vr, const int* ldvr, const int* mm, int* m,
             std::complex<double>* work, double* rwork, int* info, std::size_t, std::size_t);
void ztrsen_(const char* job, const char* compq, const int* select, const int* n,
             std::complex<double>* t, const int* ldt, std::complex<double>* q, const int* ldq,
             std::complex<double>* w, int* m, double* s, double* sep, std::complex<double>* work,
             const int* lwork, int* info, std::size_t, std::size_t);
void zgeqr2_(const int* m, const int* n, std::complex<double>* a, const int* lda,
             std::complex<double>* tau, std::complex<double>* work, int* info);
void zunm2r_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             const std::complex<double>* a, const int* lda, const std::complex<double>* tau,
             std::complex<double>* c, const int* ldc, std::complex<double>* work, int* info,
             std::size_t, std::size_t);
void zlartg_(const std::complex<double>* f, const std::complex<double>* g, double* c,
             std::complex<double>* s, std::complex<double>* r);
}
