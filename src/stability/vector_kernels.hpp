// SPDX-License-Identifier: GPL-2.0-or-later
// Vector and matrix-vector kernels of the Arnoldi solver over vectors of the problem's
// length. They are ours rather than the BLAS library's so that every sum is formed in one
// fixed order whatever the thread count: a run stored and resumed, possibly with another
// thread count, continues bit for bit. Large products split rows (or columns) among
// threads; each row's (column's) sum stays sequential.
#pragma once

namespace dorun::stability::kern {

/// x . y
double dot(int n, const double* x, const double* y);
/// Euclidean norm, rescaled when the plain sum of squares would over- or underflow.
double nrm2(int n, const double* x);
/// x := a x
void scal(int n, double a, double* x);
/// y := y + a x
void axpy(int n, double a, const double* x, double* y);
/// y := alpha A^T x + beta y for the n x m matrix A (leading dimension lda); beta = 0
/// does not read y.
void gemv_t(int n, int m, double alpha, const double* a, int lda, const double* x, double beta,
            double* y);
/// y := alpha A x + beta y for the n x m matrix A; beta = 0 does not read y.
void gemv_n(int n, int m, double alpha, const double* a, int lda, const double* x, double beta,
            double* y);

}  // namespace dorun::stability::kern
