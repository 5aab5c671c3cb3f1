// SPDX-License-Identifier: GPL-2.0-or-later
// The element kernels for the baseline instruction set, and the choice between them
// and the AVX2 ones (see element_kernels.hpp).
#include "numerics/element_kernels.hpp"

namespace dorun {

namespace element_kernels_base {
#include "numerics/element_kernels_impl.inc"
}  // namespace element_kernels_base

static_assert(element_kernels_base::kSharedLanes == kSharedRecoveryColumns);

namespace {

// Asked once; the answer never changes within a run, so every solve takes the same kernels.
bool has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace

bool element_kernels_avx2_usable() {
  return has_avx2();
}

void condense_element_columns(const double* lc, int nb, int ni, const double* const* f, int nc,
                              double* prod, std::size_t ldp) {
  if (has_avx2()) {
    element_kernels_avx2::condense_columns(lc, nb, ni, f, nc, prod, ldp);
  } else {
    element_kernels_base::condense_columns(lc, nb, ni, f, nc, prod, ldp);
  }
}

void recover_element_columns(const double* inv, const double* lc, int nb, int ni,
                             const double* const* fi, const double* ub, int nc, double* const* ui) {
  if (has_avx2()) {
    element_kernels_avx2::recover_columns(inv, lc, nb, ni, fi, ub, nc, ui);
  } else {
    element_kernels_base::recover_columns(inv, lc, nb, ni, fi, ub, nc, ui);
  }
}

void recover_shared_element_columns(const double* inv, const double* lc, int nb, int ni, int nc,
                                    const double* const* fi, const double* ub, double* const* ui,
                                    double* work) {
  if (has_avx2()) {
    element_kernels_avx2::recover_shared_columns(inv, lc, nb, ni, nc, fi, ub, ui, work);
  } else {
    element_kernels_base::recover_shared_columns(inv, lc, nb, ni, nc, fi, ub, ui, work);
  }
}

void tensor_param_2d(int n, const double* dij, const double* dijt, const double* u, double* d1,
                     double* d2) {
  if (has_avx2()) {
    element_kernels_avx2::tensor_param(n, dij, dijt, u, d1, d2);
  } else {
    element_kernels_base::tensor_param(n, dij, dijt, u, d1, d2);
  }
}

void tensor_param_2d_one(int n, const double* dij, const double* dijt, const double* u, int dir,
                         double* out) {
  if (has_avx2()) {
    element_kernels_avx2::tensor_param_one(n, dij, dijt, u, dir, out);
  } else {
    element_kernels_base::tensor_param_one(n, dij, dijt, u, dir, out);
  }
}

}  // namespace dorun
