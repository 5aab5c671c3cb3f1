// SPDX-License-Identifier: GPL-2.0-or-later
// Parametric derivative matrices: exact on tensor polynomials of the element's degree,
// the sparsity a collocation derivative must have, and a hand-worked quadratic element.
#include "mesh/make_dxis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/gll_basis.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh_fixtures.hpp"
#include "numerics/csr_matrix.hpp"

namespace {

using dorun::CsrMatrix;
using dorun::MeshData;

MeshData element(int d, int n) {
  MeshData mesh;
  dorun::testing::finish_sizes(mesh, d, n);
  dorun::fill_gll_basis(mesh);
  dorun::make_dxis(mesh);
  return mesh;
}

// A polynomial of degree `deg` with fixed irrational-looking coefficients, and its slope.
double poly(int deg, int salt, double x, bool derivative) {
  double sum = 0.0;
  for (int k = 0; k <= deg; ++k) {
    const double c = std::sin(1.3 * k + 0.7 * salt) + 0.25;
    if (derivative)
      sum += k == 0 ? 0.0 : c * k * std::pow(x, k - 1);
    else
      sum += c * std::pow(x, k);
  }
  return sum;
}

TEST(MakeDxis, DifferentiatesTensorPolynomialsExactly) {
  for (int d : {2, 3})
    for (int n = 2; n <= 8; ++n) {
      const MeshData mesh = element(d, n);
      const int deg = n - 1;
      std::vector<double> f(mesh.nperel);
      std::vector<std::vector<double>> exact(d, std::vector<double>(mesh.nperel));
      for (int k = 0; k < mesh.nperel; ++k) {
        // xi1 along q, xi2 along p, xi3 along r.
        const double x[3] = {mesh.xi[mesh.local_sort_q[k]], mesh.xi[mesh.local_sort_p[k]],
                             mesh.xi[mesh.local_sort_r[k]]};
        double g[3], dg[3];
        for (int a = 0; a < 3; ++a) {
          g[a] = a < d ? poly(deg, a, x[a], false) : 1.0;
          dg[a] = a < d ? poly(deg, a, x[a], true) : 0.0;
        }
        f[k] = g[0] * g[1] * g[2];
        exact[0][k] = dg[0] * g[1] * g[2];
        exact[1][k] = g[0] * dg[1] * g[2];
        if (d == 3) exact[2][k] = g[0] * g[1] * dg[2];
      }
      const CsrMatrix* dxi[3] = {&mesh.dxi1_csr, &mesh.dxi2_csr, &mesh.dxi3_csr};
      for (int a = 0; a < d; ++a) {
        const auto y = dorun::matmul_csr_vect(*dxi[a], f, mesh.nperel);
        for (int k = 0; k < mesh.nperel; ++k)
          EXPECT_NEAR(y[k], exact[a][k], 1e-10 * (1 + std::abs(exact[a][k])))
              << "d=" << d << " n=" << n << " direction " << a + 1 << " node " << k;
        // Line ends hold n entries (diagonal included), inner line nodes n - 1.
        const int lines = d == 2 ? n : n * n;
        EXPECT_EQ(dxi[a]->nnz(), lines * (n * n - n + 2));
        EXPECT_EQ(dxi[a]->nrows(), mesh.nperel);
      }
      EXPECT_EQ(mesh.dxi3_csr.allocated(), d == 3);
    }
}

TEST(MakeDxis, QuadraticQuadrilateralRows) {
  const MeshData mesh = element(2, 3);
  const CsrMatrix& a = mesh.dxi1_csr;
  EXPECT_EQ(a.rowindex, std::vector<int>({0, 3, 6, 9, 12, 14, 17, 19, 22, 24}));
  auto row = [](const CsrMatrix& m, int r) {
    return std::pair(
        std::vector<int>(m.col.begin() + m.rowindex[r], m.col.begin() + m.rowindex[r + 1]),
        std::vector<double>(m.val.begin() + m.rowindex[r], m.val.begin() + m.rowindex[r + 1]));
  };
  EXPECT_EQ(row(a, 0), std::pair(std::vector<int>{0, 1, 4}, std::vector<double>{-1.5, -0.5, 2}));
  EXPECT_EQ(row(a, 4), std::pair(std::vector<int>{0, 1}, std::vector<double>{-0.5, 0.5}));
  EXPECT_EQ(row(a, 8), std::pair(std::vector<int>{5, 7}, std::vector<double>{0.5, -0.5}));
  EXPECT_EQ(row(mesh.dxi2_csr, 0),
            std::pair(std::vector<int>{0, 3, 7}, std::vector<double>{-1.5, -0.5, 2}));
}

}  // namespace
