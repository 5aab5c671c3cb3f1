// SPDX-License-Identifier: GPL-2.0-or-later
// Streamfunction: element least-squares solves, then the continuity iteration.
#include "output/streamfunction.hpp"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "mesh/mesh_data.hpp"
#include "numerics/blas_threads.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {
namespace {

constexpr double kStopTol = double(1e-11f);

// Copies an element derivative matrix into rows first .. first + n - 1 of the
// column-major matrix a with leading dimension lda.
void put_rows(const CsrView& d, int first, int lda, std::vector<double>& a) {
  for (int row = 0; row < d.nrows; ++row)
    for (int k = d.rowindex[row]; k < d.rowindex[row + 1]; ++k)
      a[std::size_t(first + row) + std::size_t(lda) * d.col[k]] = d.val[k];
}

}  // namespace

bool compute_streamfunction(const MeshData& mesh, const SpatialDerivs& derivs,
                            std::span<const double> we, std::span<const double> inv_mg_x,
                            bool axisymmetric, std::span<const double> u_el,
                            std::span<const double> v_el, std::span<double> psi_el,
                            std::ostream& out) {
  const int n = mesh.nperel, nb = mesh.nbperel, lda = 2 * n + 1;
  const BlasThreads serial(1);  // element-sized solves
  std::vector<double> a(std::size_t(lda) * n), b(lda), work(3 * n + 1), vals;
  for (int e = 0; e < mesh.nelem; ++e) {
    const std::size_t off = std::size_t(e) * n;
    std::fill(a.begin(), a.end(), 0.0);
    put_rows(derivs.d_csr(0, e, vals), 0, lda, a);
    put_rows(derivs.d_csr(1, e, vals), n, lda, a);
    a[2 * n] = 1.0;  // psi fixed at the first node
    for (int i = 0; i < n; ++i) {
      const double r = axisymmetric ? mesh.geom.local_y[off + i] : 1.0;
      b[i] = 0.0 - v_el[off + i] * r;
      b[n + i] = u_el[off + i] * r;
    }
    b[2 * n] = 0.0;
    const lapack_int m = lda, nn = n, one = 1, lwork = 3 * n + 1;
    lapack_int info = 0;
    LAPACK_dgels("N", &m, &nn, &one, a.data(), &m, b.data(), &m, work.data(), &lwork, &info);
    if (info < 0) {
      out << "     Error! Parameter " << -info
          << " supplied to DGELS routine in streamfunction evaluation has an illegal value.\n";
      return false;
    }
    if (info > 0) {
      out << "     Error! The DGELS routine failed: The " << info
          << "th diagonal element of triangular factor is zero.\n";
      return false;
    }
    std::copy(b.begin(), b.begin() + n, psi_el.begin() + std::ptrdiff_t(off));
  }

  const std::span<const int> gnum(mesh.global_number);
  std::vector<double> psi_avgs(mesh.nbndry_x), shift(mesh.nelem);
  double tot = std::numeric_limits<double>::max(), tot_old = tot;
  for (int pass = 1;; ++pass) {
    std::fill(psi_avgs.begin(), psi_avgs.end(), 0.0);
    for (int e = 0; e < mesh.nelem; ++e)
      for (int i = 0; i < nb; ++i) {
        const std::size_t k = std::size_t(e) * n + i;
        psi_avgs[gnum[k]] += we[k] * psi_el[k];
      }
    for (int j = 0; j < mesh.nbndry_x; ++j) psi_avgs[j] = inv_mg_x[j] * psi_avgs[j];
    tot_old = tot;
    tot = 0.0;
    for (int e = 0; e < mesh.nelem; ++e) {
      double part = 0.0, own = 0.0, avg = 0.0;
      for (int i = 0; i < nb; ++i) {
        const std::size_t k = std::size_t(e) * n + i;
        part += std::fabs(psi_avgs[gnum[k]] - psi_el[k]);
        own += psi_el[k];
        avg += psi_avgs[gnum[k]];
      }
      tot += part;
      shift[e] = avg / nb - own / nb;
    }
    for (int e = 0; e < mesh.nelem; ++e)
      for (int i = 0; i < n; ++i) psi_el[std::size_t(e) * n + i] += shift[e];
    if (!std::isfinite(tot)) {
      out << "     Error! The streamfunction's element values cannot be matched (the velocity "
             "is not finite).\n";
      return false;
    }
    if (pass > 10 && tot > tot_old) break;
    if (std::fabs(tot - tot_old) < kStopTol) break;
    if (pass == kMaxStreamfunctionPasses) {
      out << "     Warning: the streamfunction's continuity iteration stopped after "
          << kMaxStreamfunctionPasses << " passes with a mismatch of " << tot << ".\n";
      break;
    }
  }
  if (psi_el.empty()) return true;
  const double lowest = *std::min_element(psi_el.begin(), psi_el.end());
  for (double& p : psi_el) p -= lowest;
  return true;
}

}  // namespace dorun
