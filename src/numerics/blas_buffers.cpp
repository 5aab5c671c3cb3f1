// SPDX-License-Identifier: GPL-2.0-or-later
// Every thread's BLAS work buffer mapped at once.
#include "numerics/blas_buffers.hpp"

#include <cblas.h>
#include <omp.h>

#include <vector>

namespace dorun {

void map_blas_buffers() {
  // A product big enough to take the library's buffered path on every processor (small
  // products have a path of their own), and long enough (some milliseconds) that the
  // threads' calls overlap, each then holding a buffer of its own.
  constexpr int n = 256;
#pragma omp parallel
  {
    std::vector<double> a(std::size_t(n) * n, 1.0), c(std::size_t(n) * n, 0.0);
#pragma omp barrier
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, a.data(), n,
                0.0, c.data(), n);
  }
}

}  // namespace dorun
