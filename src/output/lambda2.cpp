// SPDX-License-Identifier: GPL-2.0-or-later
// lambda2 by a symmetric eigen-solve of S^2 + Omega^2 (LAPACK dsyev, eigenvalues only).
#include "output/lambda2.hpp"

#include <lapack.h>

#include <ostream>

namespace dorun {

double get_lambda2(double dudx, double dudy, double dudz, double dvdx, double dvdy, double dvdz,
                   double dwdx, double dwdy, double dwdz, std::ostream& out) {
  // g(j, i) = d u_i / d x_j, column by column: the transposed gradient, which leaves
  // S^2 + Omega^2 unchanged.
  const double g[3][3] = {{dudx, dvdx, dwdx}, {dudy, dvdy, dwdy}, {dudz, dvdz, dwdz}};
  double s[3][3], o[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      s[i][j] = (g[i][j] + g[j][i]) * 0.5;
      o[i][j] = (g[i][j] - g[j][i]) * 0.5;
    }
  double mat[9];  // column-major, symmetric
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double p = 0.0, q = 0.0;
      for (int k = 0; k < 3; ++k) p = p + s[i][k] * s[k][j];
      for (int k = 0; k < 3; ++k) q = q + o[i][k] * o[k][j];
      mat[i + 3 * j] = p + q;
    }
  double eig[3], work[54];
  const lapack_int n = 3, lwork = 54;
  lapack_int info = 0;
  LAPACK_dsyev("N", "U", &n, mat, &n, eig, work, &lwork, &info);
  if (info == 0) return eig[1];
  if (info < 0)
    out << "     LAMBDA_2 EIGENVECTOR ERROR: Parameter " << -info << " has an illegal value\n";
  else
    out << "     LAMBDA_2 EIGENVECTOR ERROR: " << info
        << " tridiagonal elements failed to converge.\n";
  return 0.0;
}

}  // namespace dorun
