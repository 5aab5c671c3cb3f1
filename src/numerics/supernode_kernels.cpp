// SPDX-License-Identifier: GPL-2.0-or-later
// The supernode kernels for the baseline instruction set, and the choice between them and
// the AVX2 ones (see supernode_kernels.hpp), made as the element kernels make it.
#include "numerics/supernode_kernels.hpp"

#include "numerics/element_kernels.hpp"

namespace dorun {

namespace supernode_kernels_base {
#include "numerics/supernode_kernels_impl.inc"
}  // namespace supernode_kernels_base

void supernode_lower_solve(int n, const double* l, std::size_t ldl, const double* rdiag, double* y,
                           std::size_t ldy, int nc) {
  if (element_kernels_avx2_usable()) {
    supernode_kernels_avx2::lower_solve(n, l, ldl, rdiag, y, ldy, nc);
  } else {
    supernode_kernels_base::lower_solve(n, l, ldl, rdiag, y, ldy, nc);
  }
}

void supernode_lower_transpose_solve(int n, const double* l, std::size_t ldl, const double* rdiag,
                                     double* y, std::size_t ldy, int nc) {
  if (element_kernels_avx2_usable()) {
    supernode_kernels_avx2::lower_transpose_solve(n, l, ldl, rdiag, y, ldy, nc);
  } else {
    supernode_kernels_base::lower_transpose_solve(n, l, ldl, rdiag, y, ldy, nc);
  }
}

void supernode_product(int m, int k, const double* a, std::size_t lda, const double* y,
                       std::size_t ldy, int nc, double* t, std::size_t ldt) {
  if (element_kernels_avx2_usable()) {
    supernode_kernels_avx2::product(m, k, a, lda, y, ldy, nc, t, ldt);
  } else {
    supernode_kernels_base::product(m, k, a, lda, y, ldy, nc, t, ldt);
  }
}

void supernode_transpose_product_subtract(int m, int k, const double* a, std::size_t lda,
                                          const double* t, std::size_t ldt, int nc, double* y,
                                          std::size_t ldy) {
  if (element_kernels_avx2_usable()) {
    supernode_kernels_avx2::transpose_product_subtract(m, k, a, lda, t, ldt, nc, y, ldy);
  } else {
    supernode_kernels_base::transpose_product_subtract(m, k, a, lda, t, ldt, nc, y, ldy);
  }
}

void supernode_gather_rows(int m, const int* rows, const double* y, std::size_t ldy, int nc,
                           double* t, std::size_t ldt) {
  if (element_kernels_avx2_usable()) {
    supernode_kernels_avx2::gather_rows(m, rows, y, ldy, nc, t, ldt);
  } else {
    supernode_kernels_base::gather_rows(m, rows, y, ldy, nc, t, ldt);
  }
}

}  // namespace dorun
