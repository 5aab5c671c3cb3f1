// SPDX-License-Identifier: GPL-2.0-or-later
// Meshes with derivative operators, mass weights and inverse masses for the advection
// tests: a 2D grid of affine or rectangular elements (the operator tests' grid) and a row
// of rectangular boxes in 3D, every field numbered by the geometry numbering.
#pragma once

#include <array>
#include <functional>
#include <sstream>
#include <vector>

#include "../mesh/mesh_fixtures.hpp"
#include "../operators/op_test_mesh.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/make_bmap.hpp"
#include "operators/element.hpp"
#include "operators/spatial_derivs.hpp"
#include "timeint/ti_advect.hpp"

namespace advtest {

/// Inverse assembled mass by scatter-add over every element node.
inline std::vector<double> inv_mass(const std::vector<int>& num, int nglobal,
                                    const std::vector<double>& we) {
  std::vector<double> m(std::size_t(nglobal), 0.0);
  for (std::size_t k = 0; k < num.size(); ++k) m[num[k]] += we[k];
  for (double& x : m) x = 1.0 / x;
  return m;
}

struct AdvMesh {
  dorun::MeshData mesh;
  dorun::SpatialDerivs sd;
  optest::ParamCsr pc;
  std::vector<double> we, inv_mg;
  std::vector<double> local_z, jac;
  std::array<std::vector<double>, 9> metric;  // 3D inverse metrics (constant boxes)

  /// Every field numbered like the geometry.
  void number_fields_by_geometry() {
    dorun::MeshData& m = mesh;
    m.global_number_u = m.global_number_v = m.global_number_w = m.global_number_s =
        m.global_number_p = m.global_number;
    m.nglobal_u = m.nglobal_v = m.nglobal_w = m.nglobal_s = m.nglobal_p = m.nglobal_x;
    inv_mg = inv_mass(m.global_number, m.nglobal_x, we);
  }

  dorun::AdvectionAssembly assembly(bool parallel) const {
    dorun::AdvectionAssembly as;
    as.mesh = &mesh;
    as.we = we;
    as.inv_mg_u = as.inv_mg_v = as.inv_mg_w = as.inv_mg_s = inv_mg;
    as.elem_loop_parallel = parallel;
    return as;
  }

  /// Element-local coordinates of node k (x, y, z).
  std::array<double, 3> at(std::size_t k) const {
    return {mesh.geom.local_x[k], mesh.geom.local_y[k], local_z.empty() ? 0.0 : local_z[k]};
  }
};

/// 2D grid of nx x ny elements of n nodes per side over the image of f.
inline void make_2d(AdvMesh& s, int n, int nx, int ny, const optest::Map2& f) {
  s.mesh = optest::grid_mesh(n, nx, ny, f, false);
  optest::build_derivs(s.sd, s.mesh, s.pc);
  std::ostringstream out;
  dorun::make_we(s.we, s.mesh, s.mesh.geom.jacobians, out);
  s.number_fields_by_geometry();
}

/// 3D row of nx boxes of size hx x hy x hz, n nodes per side; box e spans
/// [e hx, (e+1) hx] x [0, hy] x [0, hz] shifted by (x0, y0, z0).
inline void make_3d(AdvMesh& s, int n, int nx, double hx, double hy, double hz) {
  const double x0 = 0.25, y0 = -0.5, z0 = 0.1;
  s.mesh = dorun::testing::hex_grid(nx, 1, 1, n);
  dorun::MeshData& m = s.mesh;
  dorun::fill_gll_basis(m);
  dorun::make_bmap(m);
  const std::size_t ne = std::size_t(m.nelemental);
  m.geom.local_x.resize(ne);
  m.geom.local_y.resize(ne);
  s.local_z.resize(ne);
  for (int e = 0; e < m.nelem; ++e)
    for (int i = 0; i < m.nperel; ++i) {
      const std::size_t k = std::size_t(e) * m.nperel + i;
      // xi1 runs along q (x), xi2 along p (y), xi3 along r (z).
      m.geom.local_x[k] = x0 + hx * (e + 0.5 * (1.0 + m.xi[m.local_sort_q[i]]));
      m.geom.local_y[k] = y0 + hy * 0.5 * (1.0 + m.xi[m.local_sort_p[i]]);
      s.local_z[k] = z0 + hz * 0.5 * (1.0 + m.xi[m.local_sort_r[i]]);
    }
  const double h[3] = {hx, hy, hz};
  dorun::InverseMetrics z;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      s.metric[3 * a + b].assign(ne, a == b ? 2.0 / h[a] : 0.0);
      z.z[a][b] = s.metric[3 * a + b];
    }
  optest::build_param_csr(s.pc, m);
  dorun::SpatialDerivsInput in;
  in.dxi_csr = s.pc.views;
  in.metrics = z;
  in.local_x = m.geom.local_x;
  in.local_y = m.geom.local_y;
  in.local_z = s.local_z;
  std::ostringstream out;
  dorun::make_spatial_derivs(s.sd, m, in, out);
  s.jac.assign(ne, hx * hy * hz / 8.0);
  dorun::make_we(s.we, m, s.jac, out);
  s.number_fields_by_geometry();
}

/// A quadratic polynomial in x, y, z and its gradient.
struct Quad {
  std::array<double, 10> c{};  // 1 x y z x^2 xy y^2 xz yz z^2
  double operator()(const std::array<double, 3>& p) const {
    const double x = p[0], y = p[1], z = p[2];
    return c[0] + c[1] * x + c[2] * y + c[3] * z + c[4] * x * x + c[5] * x * y + c[6] * y * y +
           c[7] * x * z + c[8] * y * z + c[9] * z * z;
  }
  std::array<double, 3> grad(const std::array<double, 3>& p) const {
    const double x = p[0], y = p[1], z = p[2];
    return {c[1] + 2 * c[4] * x + c[5] * y + c[7] * z, c[2] + c[5] * x + 2 * c[6] * y + c[8] * z,
            c[3] + c[7] * x + c[8] * y + 2 * c[9] * z};
  }
};

}  // namespace advtest
