// SPDX-License-Identifier: GPL-2.0-or-later
// The three-dimensional paths of the kernels, point location and element operators on
// affine hexahedra, whose node coordinates and inverse metrics are known exactly.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <sstream>

#include "mesh/domain_interp.hpp"
#include "mesh/gll_basis.hpp"
#include "op_test_mesh.hpp"
#include "operators/element.hpp"
#include "operators/spatial_derivs.hpp"

namespace {

// Two affine hexahedra side by side along xi1: x = A (xi1 + 2e, xi2, xi3) + b for
// element e, so element 1 continues element 0.
struct Hexes {
  dorun::MeshData m;
  Eigen::Matrix3d a;
  std::vector<double> x, y, z;
  std::array<std::array<std::vector<double>, 3>, 3> zm;
  std::vector<double> jac;

  explicit Hexes(int n) {
    a << 1.0, 0.2, 0.1, -0.3, 0.8, 0.05, 0.1, 0.15, 0.6;
    m.ndimension = 3;
    m.nqdpts = n;
    m.nqdpts_xi3 = n;
    m.nelem = 2;
    m.nperel = n * n * n;
    m.niperel = (n - 2) * (n - 2) * (n - 2);
    m.nbperel = m.nperel - m.niperel;
    m.nelemental = 2 * m.nperel;
    dorun::fill_gll_basis(m);
    dorun::make_elem_num_map(m.elem_num_map, 3, n);
    const Eigen::Matrix3d inv = a.inverse();
    for (auto& v : {&x, &y, &z, &jac}) v->assign(m.nelemental, 0.0);
    for (auto& row : zm)
      for (auto& v : row) v.assign(m.nelemental, 0.0);
    for (int e = 0; e < 2; ++e)
      for (int r = 0; r < n; ++r)
        for (int q = 0; q < n; ++q)
          for (int p = 0; p < n; ++p) {
            const std::size_t k = std::size_t(e) * m.nperel + m.elem_num_map(p, q, r);
            const Eigen::Vector3d xi(m.xi[q] + 2 * e, m.xi[p], m.xi[r]);
            const Eigen::Vector3d pt = a * xi + Eigen::Vector3d(0.5, -1.0, 2.0);
            x[k] = pt(0);
            y[k] = pt(1);
            z[k] = pt(2);
            jac[k] = a.determinant();
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) zm[i][j][k] = inv(i, j);
          }
  }
  dorun::InverseMetrics metrics() const {
    dorun::InverseMetrics im;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) im.z[i][j] = zm[i][j];
    return im;
  }
};

double poly(double x, double y, double z, int deg) {
  return std::pow(x + 0.5 * y - z, deg) + x * y * z + 2 * z;
}
std::array<double, 3> grad(double x, double y, double z, int deg) {
  const double c = deg * std::pow(x + 0.5 * y - z, deg - 1);
  return {c + y * z, 0.5 * c + x * z, -c + x * y + 2};
}

TEST(ThreeD, KernelsAndOperatorsExactForPolynomials) {
  for (int n : {4, 6}) {
    Hexes h(n);
    optest::ParamCsr pc;
    optest::build_param_csr(pc, h.m);
    dorun::SpatialDerivs sd;
    dorun::SpatialDerivsInput in;
    in.dxi_csr = pc.views;
    in.metrics = h.metrics();
    in.local_x = h.x;
    in.local_y = h.y;
    in.local_z = h.z;
    std::ostringstream out;
    dorun::make_spatial_derivs(sd, h.m, in, out);
    const int np = h.m.nperel;
    std::vector<double> u(np), du(np);
    for (int e = 0; e < 2; ++e) {
      const std::size_t s = std::size_t(e) * np;
      for (int k = 0; k < np; ++k) u[k] = poly(h.x[s + k], h.y[s + k], h.z[s + k], n - 1);
      for (auto meth : {dorun::DerivMethod::kSparse, dorun::DerivMethod::kTensor})
        for (int d = 0; d < 3; ++d) {
          dorun::deriv_real(sd, meth, d, e, u, du);
          for (int k = 0; k < np; ++k)
            EXPECT_NEAR(du[k], grad(h.x[s + k], h.y[s + k], h.z[s + k], n - 1)[d], 1e-10)
                << "n " << n << " method " << int(meth) << " d " << d;
          // At the nodes alone, taken in reverse: the same bits.
          sd.deriv_method = meth;
          std::vector<int> order(static_cast<std::size_t>(np), 0);
          for (int k = 0; k < np; ++k) order[std::size_t(k)] = np - 1 - k;
          std::vector<double> at(3 * std::size_t(np));
          dorun::grad_at_nodes(sd, e, order, u, 3, at);
          for (int i = 0; i < np; ++i) {
            const int k = order[std::size_t(i)];
            EXPECT_EQ(std::bit_cast<std::uint64_t>(at[3 * std::size_t(i) + std::size_t(d)]),
                      std::bit_cast<std::uint64_t>(du[k]))
                << "n " << n << " method " << int(meth) << " d " << d << " node " << k;
          }
        }
      // The parametric kernel along the third index differentiates xi3 itself to 1.
      std::vector<double> xi3(np), d3(np);
      for (int r = 0; r < n; ++r)
        for (int q = 0; q < n; ++q)
          for (int p = 0; p < n; ++p) xi3[h.m.elem_num_map(p, q, r)] = h.m.xi[r];
      dorun::ddzi(sd.basis, xi3, d3);
      for (double v : d3) EXPECT_NEAR(v, 1.0, 1e-12);
    }

    // Mass weights sum to the volume; the Laplacian's null space is the constants.
    std::vector<double> we;
    dorun::make_we(we, h.m, h.jac, out);
    EXPECT_NEAR(std::accumulate(we.begin(), we.end(), 0.0), 16 * h.a.determinant(), 1e-12);
    dorun::ElementOps ops;
    dorun::make_le(ops, h.m, sd, we, dorun::LeInput{}, out);
    EXPECT_TRUE(ops.isneedwvel);
    Eigen::MatrixXd l(np, np);
    const int nb = h.m.nbperel, ni = h.m.niperel;
    l.topLeftCorner(nb, nb) =
        Eigen::Map<const Eigen::MatrixXd>(ops.le_b_fields_p.block(1, 0), nb, nb);
    l.bottomRightCorner(ni, ni) =
        Eigen::Map<const Eigen::MatrixXd>(ops.le_i_fields_p.block(1, 0), ni, ni);
    l.topRightCorner(nb, ni) =
        Eigen::Map<const Eigen::MatrixXd>(ops.le_c_fields.block(1, 0), nb, ni);
    l.bottomLeftCorner(ni, nb) =
        Eigen::Map<const Eigen::MatrixXd>(ops.le_ct_fields.block(1, 0), ni, nb);
    EXPECT_LT((l - l.transpose()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((l * Eigen::VectorXd::Ones(np)).cwiseAbs().maxCoeff(), 1e-11);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (l + l.transpose()));
    EXPECT_GT(es.eigenvalues()(1), 1e-3);
  }
}

TEST(ThreeD, LocatesPointsAndInterpolates) {
  Hexes h(5);
  dorun::SearchMesh sm;
  sm.lat = dorun::lattice_of(h.m);
  sm.nelem = 2;
  sm.loc_x = h.x;
  sm.loc_y = h.y;
  sm.loc_z = h.z;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sm.z[i][j] = h.zm[i][j];
  const std::array<double, 3> c{0.3, -0.9, 1.0};  // on the top face of element 1
  const auto x = dorun::get_x_phys_from_para(sm.lat, 1, h.x, h.y, h.z, c);
  const dorun::LocatedPoint lp = dorun::find_para_coords(sm, x);
  ASSERT_EQ(lp.elem, 1);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(lp.para[d], c[d], 1e-10);
  // Interpolating the z coordinate gives the point's z.
  const std::span<const double> zs(h.z);
  EXPECT_NEAR(dorun::elemental_interp(h.m, lp.para, zs.subspan(h.m.nperel, h.m.nperel)), x[2],
              1e-12);
  const std::array<double, 3> out{x[0], x[1], x[2] + 5.0};
  EXPECT_FALSE(dorun::find_para_coords(sm, out).found());
}

}  // namespace
