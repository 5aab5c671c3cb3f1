// SPDX-License-Identifier: GPL-2.0-or-later
// Numbered channels and their element operators for the solver-preparation, normal and
// boundary-list tests: an nx x ny grid of unit squares with boundary numbers 1 bottom,
// 2 top, 3 left, 4 right (codes chosen by the test), put through the real start-up chain
// (basis, numbering, node geometry, per-field numbering, node-to-element lists), and the
// element Laplacian and mass matrices computed densely from the mesh metrics.
#pragma once

#include <Eigen/Dense>
#include <array>
#include <sstream>
#include <vector>

#include "../mesh/mesh_fixtures.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/global_numbering.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/make_jacobians.hpp"
#include "mesh/make_var_bmaps.hpp"

namespace sptest {

/// Codes by boundary number 1..4 (bottom, top, left, right); digits s w v u p. With a
/// wall code, the bottom sides of all but the first column of elements form boundary 5.
inline dorun::MeshData channel(int nx, int ny, int n, std::array<int, 4> codes, bool scalar = false,
                               int wall_code = -1) {
  dorun::MeshData m = dorun::testing::quad_grid(nx, ny, n);
  for (int e = 0; e < m.nelem; ++e) {
    const int ex = e % nx, ey = e / nx;
    if (ey == 0) m.msh_elems[e].bndry[0] = 1;
    if (ey == ny - 1) m.msh_elems[e].bndry[2] = 2;
    if (ex == 0) m.msh_elems[e].bndry[3] = 3;
    if (ex == nx - 1) m.msh_elems[e].bndry[1] = 4;
  }
  m.nbndry = 4;
  m.bndry_id = {0, codes[0], codes[1], codes[2], codes[3]};
  if (wall_code >= 0) {
    m.nbndry = 5;
    m.bndry_id.push_back(wall_code);
    for (int ex = 1; ex < nx; ++ex) m.msh_elems[ex].bndry[0] = 5;
  }
  dorun::fill_gll_basis(m);
  dorun::make_bmap(m);
  std::ostringstream quiet;
  dorun::make_jacobians(m, dorun::CurveConfig{}, quiet);
  dorun::make_var_bmaps(
      m, scalar, [](int, int) { return false; }, quiet);
  dorun::make_global_indices(m, scalar);
  return m;
}

/// Element e's Laplacian (stiffness) L and diagonal mass M in element-local order, from
/// the inverse metrics: L = Dx^T W Dx + Dy^T W Dy, W = diag(wi_p wi_q J).
inline void element_matrices(const dorun::MeshData& m, int e, Eigen::MatrixXd& lap,
                             Eigen::VectorXd& mass) {
  const int n = m.nqdpts, np = m.nperel;
  Eigen::MatrixXd dx = Eigen::MatrixXd::Zero(np, np), dy = Eigen::MatrixXd::Zero(np, np);
  mass.resize(np);
  const auto& g = m.geom;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      const int i = m.elem_num_map(p, q);
      const std::size_t at = std::size_t(e) * np + i;
      mass[i] = m.wi[p] * m.wi[q] * g.jacobians[at];
      for (int r = 0; r < n; ++r) {
        const double d1 = m.dij[q * n + r];  // d/dxi1 (along q) of the node (p, r)
        const double d2 = m.dij[p * n + r];  // d/dxi2 (along p) of the node (r, q)
        const int j1 = m.elem_num_map(p, r), j2 = m.elem_num_map(r, q);
        dx(i, j1) += g.z1d1[at] * d1;
        dy(i, j1) += g.z1d2[at] * d1;
        dx(i, j2) += g.z2d1[at] * d2;
        dy(i, j2) += g.z2d2[at] * d2;
      }
    }
  lap = dx.transpose() * mass.asDiagonal() * dx + dy.transpose() * mass.asDiagonal() * dy;
}

/// Element operators L + shift * M of every element, split into the slot-major blocks of
/// static condensation (one field): boundary (nb x nb), interior (ni x ni), A_bi, A_ib.
struct SplitBlocks {
  std::vector<double> bb, ii, bi, ib;
  std::vector<Eigen::MatrixXd> full;  // whole element matrices
};

inline SplitBlocks split_operator(const dorun::MeshData& m, double shift) {
  SplitBlocks s;
  const int nb = m.nbperel, ni = m.niperel;
  for (int e = 0; e < m.nelem; ++e) {
    Eigen::MatrixXd lap;
    Eigen::VectorXd mass;
    element_matrices(m, e, lap, mass);
    Eigen::MatrixXd a = lap;
    a.diagonal() += shift * mass;
    s.full.push_back(a);
    auto put = [](std::vector<double>& v, const Eigen::MatrixXd& blk) {
      v.insert(v.end(), blk.data(), blk.data() + blk.size());
    };
    put(s.bb, a.topLeftCorner(nb, nb));
    put(s.ii, a.bottomRightCorner(ni, ni));
    put(s.bi, a.topRightCorner(nb, ni));
    put(s.ib, a.bottomLeftCorner(ni, nb));
  }
  return s;
}

/// Dense global operator of one numbering from whole element matrices.
inline Eigen::MatrixXd assemble_dense(const dorun::MeshData& m, const std::vector<int>& gnum,
                                      int nglobal, const std::vector<Eigen::MatrixXd>& full) {
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(nglobal, nglobal);
  for (int e = 0; e < m.nelem; ++e)
    for (int i = 0; i < m.nperel; ++i)
      for (int j = 0; j < m.nperel; ++j)
        a(gnum[std::size_t(e) * m.nperel + i], gnum[std::size_t(e) * m.nperel + j]) +=
            full[e](i, j);
  return a;
}

}  // namespace sptest
