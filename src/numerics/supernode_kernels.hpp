// SPDX-License-Identifier: GPL-2.0-or-later
// Dense kernels of the supernodal triangular solves: the triangular solve with a
// supernode's diagonal block and the products with its off-diagonal block, for a few
// right-hand sides (columns) at once.
//
// BLAS would serve, but for one to six columns its level-3 routines spend more time
// packing the factor's blocks than multiplying, and its kernels (and so the last bits)
// change with the processor it detects. These read each block once for all columns and
// fix every sum's order: products are elementwise updates in ascending column order, dot
// products keep eight partial sums (dot8_block). Column c's result therefore
// does not depend on how many columns are solved with it, nor on the instruction set: the
// kernels are compiled for the baseline and for AVX2 (chosen once at run time) with the
// same bits.
#pragma once

#include <cstddef>

namespace dorun {

/// In place on columns y[c * ldy ...], c < nc: y = L^-1 y for the lower-triangular n x n
/// block L (column-major, leading dimension ldl), rdiag[j] = 1 / L_jj: for j ascending,
/// y_j *= rdiag[j], then y_i -= L_ij y_j for i > j. (Multiplying by reciprocals made once
/// per factor keeps the divisions' long latency off the chain of dependent rows.)
void supernode_lower_solve(int n, const double* l, std::size_t ldl, const double* rdiag, double* y,
                           std::size_t ldy, int nc);

/// In place: y = L^-T y, in blocks of four rows [j0, j1) from row 0 (the last one possibly
/// shorter) taken from the bottom: for j descending in the block, y_j = ((y_j - dot(L(j1 ..,
/// j), y(j1 ..))) - sum_{j < i < j1} L_ij y_i) * rdiag[j], the short sum ascending in i.
void supernode_lower_transpose_solve(int n, const double* l, std::size_t ldl, const double* rdiag,
                                     double* y, std::size_t ldy, int nc);

/// t[c * ldt + r] = sum_j a[r + j * lda] * y[c * ldy + j] for r < m, c < nc (a is m x k),
/// each sum from 0 ascending in j.
void supernode_product(int m, int k, const double* a, std::size_t lda, const double* y,
                       std::size_t ldy, int nc, double* t, std::size_t ldt);

/// y[c * ldy + j] -= dot(a(:, j), t[c * ldt ...]) for j < k, c < nc (a is m x k).
void supernode_transpose_product_subtract(int m, int k, const double* a, std::size_t lda,
                                          const double* t, std::size_t ldt, int nc, double* y,
                                          std::size_t ldy);

/// t[c * ldt + i] = y[c * ldy + rows[i]] for i < m, c < nc: the rows a transposed product
/// reads, gathered. Written four at a time, as the products load them: a vector load of
/// entries that separate stores still hold in flight would wait for them to retire.
void supernode_gather_rows(int m, const int* rows, const double* y, std::size_t ldy, int nc,
                           double* t, std::size_t ldt);

/// The two compiled variants behind the functions above (same arguments), for the tests
/// that hold them to the same bits; the avx2 ones only where element_kernels_avx2_usable().
#define DORUN_SUPERNODE_KERNEL_VARIANT(NS)                                                         \
  namespace NS {                                                                                   \
  void lower_solve(int n, const double* l, std::size_t ldl, const double* rdiag, double* y,        \
                   std::size_t ldy, int nc);                                                       \
  void lower_transpose_solve(int n, const double* l, std::size_t ldl, const double* rdiag,         \
                             double* y, std::size_t ldy, int nc);                                  \
  void product(int m, int k, const double* a, std::size_t lda, const double* y, std::size_t ldy,   \
               int nc, double* t, std::size_t ldt);                                                \
  void transpose_product_subtract(int m, int k, const double* a, std::size_t lda, const double* t, \
                                  std::size_t ldt, int nc, double* y, std::size_t ldy);            \
  void gather_rows(int m, const int* rows, const double* y, std::size_t ldy, int nc, double* t,    \
                   std::size_t ldt);                                                               \
  }
DORUN_SUPERNODE_KERNEL_VARIANT(supernode_kernels_base)
DORUN_SUPERNODE_KERNEL_VARIANT(supernode_kernels_avx2)
#undef DORUN_SUPERNODE_KERNEL_VARIANT

}  // namespace dorun
