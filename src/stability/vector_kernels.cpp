// SPDX-License-Identifier: GPL-2.0-or-later
// Fixed-order vector kernels of the Arnoldi solver (see the header for why).
#include "stability/vector_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/thread_sharing.hpp"

namespace dorun::stability::kern {

namespace {
constexpr int parallel_rows = 1 << 15;  // below this the threads cost more than they save
constexpr int row_block = 256;
}  // namespace

double dot(int n, const double* x, const double* y) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

double nrm2(int n, const double* x) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * x[i];
  if (std::isfinite(s) && (s == 0.0 || s > 1e-290)) return std::sqrt(s);
  double big = 0.0;
  for (int i = 0; i < n; ++i) big = std::max(big, std::abs(x[i]));
  if (big == 0.0 || !std::isfinite(big)) return big == 0.0 ? 0.0 : std::sqrt(s);
  double t = 0.0;
  for (int i = 0; i < n; ++i) {
    const double q = x[i] / big;
    t += q * q;
  }
  return big * std::sqrt(t);
}

void scal(int n, double a, double* x) {
  for_static_blocks(n, n > parallel_rows, [&](int i) { x[i] *= a; });
}

void axpy(int n, double a, const double* x, double* y) {
  for_static_blocks(n, n > parallel_rows, [&](int i) { y[i] += a * x[i]; });
}

void gemv_t(int n, int m, double alpha, const double* a, int lda, const double* x, double beta,
            double* y) {
  for_static_blocks(m, n > parallel_rows && m > 1, [&](int j) {
    const double s = dot(n, a + std::size_t(j) * lda, x);
    y[j] = beta == 0.0 ? alpha * s : alpha * s + beta * y[j];
  });
}

void gemv_n(int n, int m, double alpha, const double* a, int lda, const double* x, double beta,
            double* y) {
  const int blocks = (n + row_block - 1) / row_block;
  for_static_blocks(blocks, n > parallel_rows, [&](int b) {
    const int i0 = b * row_block, i1 = std::min(n, i0 + row_block);
    double acc[row_block];
    std::fill(acc, acc + (i1 - i0), 0.0);
    for (int j = 0; j < m; ++j) {
      const double* col = a + std::size_t(j) * lda;
      const double xj = x[j];
      for (int i = i0; i < i1; ++i) acc[i - i0] += col[i] * xj;
    }
    for (int i = i0; i < i1; ++i)
      y[i] = beta == 0.0 ? alpha * acc[i - i0] : beta * y[i] + alpha * acc[i - i0];
  });
}

}  // namespace dorun::stability::kern
