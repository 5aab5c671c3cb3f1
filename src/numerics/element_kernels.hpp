// SPDX-License-Identifier: GPL-2.0-or-later
// Dense element kernels of a time step: the condensation of interior right-hand sides
// and the recovery of interiors in the static-condensation solves, for several right-hand
// sides (columns) of one operator at once so that each element block is read once for all
// of them, and the parametric derivatives of a two-dimensional element.
//
// Every sum runs in one fixed order that does not depend on the instruction set: the
// row-wise products are elementwise updates in ascending column order, and the dot
// products keep a fixed set of partial sums combined pairwise at the end (see each
// kernel). The kernels are compiled twice, for the baseline instruction set and with
// AVX2 (chosen once at run time when the processor has it); both give the same bits.
#pragma once

#include <cstddef>

// A pointwise loop outside these kernels compiled the same two ways, the copy chosen once
// when the program loads: the same operations on every entry, so the same bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define DORUN_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DORUN_AVX2_CLONES
#endif

namespace dorun {

/// prod[c * ldp + r] = sum_j lc[r + j * nb] * f[c][j] for r < nb, c < nc (lc is nb x ni
/// column-major; the sum ascends in j). The columns are passed by pointer, so that they
/// are read where they lie.
void condense_element_columns(const double* lc, int nb, int ni, const double* const* f, int nc,
                              double* prod, std::size_t ldp);

/// The interior solution A_ii^-1 f_I - (A_bi A_ii^-1)^T u_B of nc columns, ui[c][j] for
/// j < ni from f_I = fi[c] and u_B at ub + c * nb (the interiors are read and written where
/// they lie; ui[c] may not overlap any input): inv holds the symmetric inverse's lower triangle
/// packed by columns (column j: its rows j .. ni - 1, ni (ni + 1) / 2 values), lc is nb x ni
/// column-major. Rows go in blocks of four [j0, j1) (the last one possibly shorter): row j sums the
/// columns k < j1 in ascending order, then adds the dot of the rest of column j below the block
/// with f; the coupling's dot product is subtracted last. These dots keep four partial sums (entry
/// i in partial i mod 4, combined (0+2)+(1+3)). A column's result does not depend on nc.
void recover_element_columns(const double* inv, const double* lc, int nb, int ni,
                             const double* const* fi, const double* ub, int nc, double* const* ui);

/// The recovery above of nc columns that share one element's blocks, column c from fi[c]
/// and ub + c * nb into ui[c] (the columns of several elements that are alike, or several
/// columns of one element): each column's values have the bits recover_element_columns
/// gives it, and each entry of the blocks is read once for kSharedRecoveryColumns columns.
/// work holds (2 ni + nb) kSharedRecoveryColumns values.
inline constexpr int kSharedRecoveryColumns = 8;
void recover_shared_element_columns(const double* inv, const double* lc, int nb, int ni, int nc,
                                    const double* const* fi, const double* ub, double* const* ui,
                                    double* work);

/// Parametric derivatives of a two-dimensional element of n x n nodes in tensor order,
/// u(p, q) at p + n * q: d1(p, q) = sum_j dij[q * n + j] u(p, j) (along q) and
/// d2(p, q) = sum_j dij[p * n + j] u(j, q) (along p), each summed in ascending j; dijt is
/// dij transposed (dijt[j * n + i] = dij[i * n + j]). Fixed-order instances serve 3 to 16
/// nodes per side.
void tensor_param_2d(int n, const double* dij, const double* dijt, const double* u, double* d1,
                     double* d2);

/// One of the two results of tensor_param_2d alone (dir 0: d1, along q; dir 1: d2, along
/// p) into out, the same sums and bits as there, at half the work.
void tensor_param_2d_one(int n, const double* dij, const double* dijt, const double* u, int dir,
                         double* out);

/// The two compiled variants behind the functions above (same arguments), for the tests
/// that hold them to the same bits; the avx2 ones only where element_kernels_avx2_usable().
#define DORUN_ELEMENT_KERNEL_VARIANT(NS)                                                        \
  namespace NS {                                                                                \
  void condense_columns(const double* lc, int nb, int ni, const double* const* f, int nc,       \
                        double* prod, std::size_t ldp);                                         \
  void recover_columns(const double* inv, const double* lc, int nb, int ni,                     \
                       const double* const* fi, const double* ub, int nc, double* const* ui);   \
  void recover_shared_columns(const double* inv, const double* lc, int nb, int ni, int nc,      \
                              const double* const* fi, const double* ub, double* const* ui,     \
                              double* work);                                                    \
  void tensor_param(int n, const double* dij, const double* dijt, const double* u, double* d1,  \
                    double* d2);                                                                \
  void tensor_param_one(int n, const double* dij, const double* dijt, const double* u, int dir, \
                        double* out);                                                           \
  }
DORUN_ELEMENT_KERNEL_VARIANT(element_kernels_base)
DORUN_ELEMENT_KERNEL_VARIANT(element_kernels_avx2)
#undef DORUN_ELEMENT_KERNEL_VARIANT

/// Whether this processor runs the AVX2 variant (the one then used).
bool element_kernels_avx2_usable();

}  // namespace dorun
