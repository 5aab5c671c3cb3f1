// SPDX-License-Identifier: GPL-2.0-or-later
// A structured quadrilateral spectral-element mesh of the unit square with the
// Helmholtz operator -lap + lambda on each element, condensed as the solver preparation
// condenses it: element blocks, boundary map and the assembled global boundary system.
// Shared by the condensation tests and benchmarks.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "numerics/csr_matrix.hpp"
#include "numerics/gll.hpp"
#include "numerics/static_condensation.hpp"

namespace dorun::testing_problem {

// Reproducible uniform values in [-1, 1).
inline std::vector<double> random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(std::size_t(std::max(n, 0)));
  for (double& x : v) x = u(gen);
  return v;
}

struct CondensationProblem {
  StatCondSizes sizes;
  CondensedBlocks blocks;
  std::vector<int> loc_bmap;  // e * nbperel + k -> boundary unknown
  std::vector<int> glbl;      // e * nperel + i -> unknown of local node i
  std::vector<double> elem;   // element matrices, nperel^2 each, column-major, local order
  CsrMatrix ahh, ahd;         // upper triangle of the free block; free x Dirichlet coupling
  int nperel = 0;
};

// mx x my elements of q x q GLL nodes; Dirichlet on the whole outer boundary when
// `dirichlet`. Local order: element-boundary nodes first, interior nodes last.
inline CondensationProblem make_problem(int mx, int my, int q, double lambda, bool dirichlet) {
  CondensationProblem p;
  std::vector<double> xi(q), wi(q), d(std::size_t(q) * q);
  get_gll_pts(xi, wi, d);
  const int npe = q * q;
  p.nperel = npe;
  // Local numbering of tensor node (i, j): boundary first.
  std::vector<int> local_of(npe);
  std::vector<std::pair<int, int>> tensor_of(npe);
  int nb = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int j = 0; j < q; ++j) {
      for (int i = 0; i < q; ++i) {
        const bool bnd = i == 0 || j == 0 || i == q - 1 || j == q - 1;
        if (bnd != (pass == 0)) continue;
        const int l = pass == 0 ? nb++ : nb + (j - 1) * (q - 2) + (i - 1);
        local_of[j * q + i] = l;
        tensor_of[l] = {i, j};
      }
    }
  }
  const int ni = npe - nb;
  const int nx = mx * (q - 1) + 1, ny = my * (q - 1) + 1;
  // Skeleton nodes: free first (scan order), then Dirichlet.
  std::vector<int> skel(std::size_t(nx) * ny, -1);
  int nmh = 0;
  std::vector<int> dir_nodes;
  for (int J = 0; J < ny; ++J) {
    for (int I = 0; I < nx; ++I) {
      if (I % (q - 1) != 0 && J % (q - 1) != 0) continue;
      const bool on_dir = dirichlet && (I == 0 || J == 0 || I == nx - 1 || J == ny - 1);
      if (on_dir) {
        dir_nodes.push_back(J * nx + I);
      } else {
        skel[std::size_t(J) * nx + I] = nmh++;
      }
    }
  }
  for (std::size_t k = 0; k < dir_nodes.size(); ++k) skel[dir_nodes[k]] = nmh + int(k);
  const int nmd = int(dir_nodes.size());
  const int nelem = mx * my;
  p.sizes = {nmh + nmd + nelem * ni, nmh + nmd, nmd, nmh, nb, ni, nelem};
  p.loc_bmap.resize(std::size_t(nelem) * nb);
  p.glbl.resize(std::size_t(nelem) * npe);
  for (int ey = 0; ey < my; ++ey) {
    for (int ex = 0; ex < mx; ++ex) {
      const int e = ey * mx + ex;
      for (int l = 0; l < npe; ++l) {
        const auto [i, j] = tensor_of[l];
        const int g = l < nb ? skel[std::size_t(ey * (q - 1) + j) * nx + ex * (q - 1) + i]
                             : nmh + nmd + e * ni + (l - nb);
        p.glbl[std::size_t(e) * npe + l] = g;
        if (l < nb) p.loc_bmap[std::size_t(e) * nb + l] = g;
      }
    }
  }
  // Element matrix (all elements alike), in local order.
  const double hx = 1.0 / mx, hy = 1.0 / my;
  Eigen::MatrixXd k1 = Eigen::MatrixXd::Zero(q, q);
  for (int a = 0; a < q; ++a)
    for (int b = 0; b < q; ++b)
      for (int m = 0; m < q; ++m) k1(a, b) += wi[m] * d[m * q + a] * d[m * q + b];
  Eigen::MatrixXd ae(npe, npe);
  for (int r = 0; r < npe; ++r) {
    for (int c = 0; c < npe; ++c) {
      const auto [i, j] = tensor_of[r];
      const auto [k, l] = tensor_of[c];
      const double wik = i == k ? wi[i] : 0.0, wjl = j == l ? wi[j] : 0.0;
      ae(r, c) =
          hy / hx * k1(i, k) * wjl + hx / hy * wik * k1(j, l) + lambda * hx * hy / 4 * wik * wjl;
    }
  }
  const Eigen::MatrixXd aii = ae.bottomRightCorner(ni, ni);
  const Eigen::MatrixXd abi = ae.topRightCorner(nb, ni);
  const Eigen::MatrixXd aib = ae.bottomLeftCorner(ni, nb);
  const Eigen::MatrixXd inv = ni > 0 ? Eigen::MatrixXd(aii.inverse()) : Eigen::MatrixXd();
  const Eigen::MatrixXd lc = abi * inv;
  const Eigen::MatrixXd schur = ae.topLeftCorner(nb, nb) - abi * inv * aib;
  p.elem.assign(ae.data(), ae.data() + std::size_t(npe) * npe);
  for (int e = 0; e < nelem; ++e) {
    for (int j = 0; j < ni; ++j)  // the lower triangle packed by columns
      for (int i = j; i < ni; ++i) p.blocks.invle_i.push_back(inv(i, j));
    p.blocks.lc_invli.insert(p.blocks.lc_invli.end(), lc.data(), lc.data() + lc.size());
  }
  // Assemble the condensed boundary system.
  std::vector<std::tuple<int, int, double>> hh, hd;
  for (int e = 0; e < nelem; ++e) {
    for (int a = 0; a < nb; ++a) {
      const int r = p.loc_bmap[std::size_t(e) * nb + a];
      if (r >= nmh) continue;
      for (int b = 0; b < nb; ++b) {
        const int c = p.loc_bmap[std::size_t(e) * nb + b];
        if (c < nmh && c >= r) hh.emplace_back(r, c, schur(a, b));
        if (c >= nmh) hd.emplace_back(r, c - nmh, schur(a, b));
      }
    }
  }
  const auto build = [](std::vector<std::tuple<int, int, double>>& t, int nrows, CsrMatrix& m) {
    std::sort(t.begin(), t.end(), [](const auto& x, const auto& y) {
      return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
    });
    init_csr(m, nrows, int(t.size()));
    std::vector<int> cols;
    std::vector<double> vals;
    std::size_t k = 0;
    for (int r = 0; r < nrows; ++r) {
      cols.clear();
      vals.clear();
      for (; k < t.size() && std::get<0>(t[k]) == r; ++k) {
        if (!cols.empty() && cols.back() == std::get<1>(t[k])) {
          vals.back() += std::get<2>(t[k]);
        } else {
          cols.push_back(std::get<1>(t[k]));
          vals.push_back(std::get<2>(t[k]));
        }
      }
      set_row_csr(m, r, cols, vals);
    }
    trim_csr(m);
  };
  build(hh, nmh, p.ahh);
  build(hd, nmh, p.ahd);
  return p;
}

}  // namespace dorun::testing_problem
