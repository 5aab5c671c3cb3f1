// SPDX-License-Identifier: GPL-2.0-or-later
// Small two-dimensional meshes for the operator and point-location tests: an nx x ny grid
// of quadrilaterals over the image of the unit square under a map F(s, t), built by the
// real start-up chain (basis, numbering, geometry numbering, node geometry). With
// `curved`, every node is placed on F itself and the metrics recomputed, so the elements
// follow F's curvature exactly.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

#include "mesh/elem_num_map.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/make_jacobians.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/metrics_2d.hpp"
#include "operators/spatial_derivs.hpp"

namespace optest {

using Map2 = std::function<std::array<double, 2>(double, double)>;

/// Sizes of a two-dimensional mesh of nelem elements of n nodes per side.
inline void set_sizes(dorun::MeshData& m, int n, int nelem) {
  m.ndimension = 2;
  m.nqdpts = n;
  m.nelem = nelem;
  m.nperel = n * n;
  m.niperel = (n - 2) * (n - 2);
  m.nbperel = m.nperel - m.niperel;
  m.nelemental = std::int64_t(m.nelem) * m.nperel;
}

/// The start-up chain on msh_nodes and msh_elems: basis, numbering, geometry numbering,
/// straight-sided node geometry and metrics.
inline void finish_mesh(dorun::MeshData& m) {
  dorun::fill_gll_basis(m);
  dorun::make_elem_num_map(m.elem_num_map, 2, m.nqdpts);
  dorun::make_local_sort(m);
  dorun::make_bmap(m);
  std::ostringstream out;
  dorun::make_jacobians(m, dorun::CurveConfig{}, out);
}

inline dorun::MeshData grid_mesh(int n, int nx, int ny, const Map2& f, bool curved) {
  dorun::MeshData m;
  set_sizes(m, n, nx * ny);
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      const auto x = f(double(i) / nx, double(j) / ny);
      m.msh_nodes.push_back({x[0], x[1], 0.0});
    }
  auto vid = [&](int i, int j) { return i + (nx + 1) * j; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      dorun::MshElem el;
      el.vert[0] = vid(i, j);
      el.vert[1] = vid(i + 1, j);
      el.vert[2] = vid(i + 1, j + 1);
      el.vert[3] = vid(i, j + 1);
      m.msh_elems.push_back(el);
    }
  finish_mesh(m);
  if (curved) {
    dorun::Geometry& g = m.geom;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int e = i + nx * j;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) {
            // xi1 (along q) runs with s, xi2 (along p) with t.
            const double s = (i + 0.5 * (m.xi[q] + 1.0)) / nx;
            const double t = (j + 0.5 * (m.xi[p] + 1.0)) / ny;
            const auto x = f(s, t);
            const std::size_t k = std::size_t(e) * m.nperel + m.elem_num_map(p, q);
            g.local_x[k] = x[0];
            g.local_y[k] = x[1];
            g.global_x[m.global_number[k]] = x[0];
            g.global_y[m.global_number[k]] = x[1];
          }
      }
    dorun::make_phys_para_mappings_2d(m.nelem, n, m.dij, m.elem_num_map.map, g.local_x, g.local_y,
                                      g.d1z1, g.d1z2, g.d2z1, g.d2z2);
    dorun::make_jac_para_phys_2d(g.d1z1, g.d1z2, g.d2z1, g.d2z2, g.jacobians, g.z1d1, g.z1d2,
                                 g.z2d1, g.z2d2);
  }
  return m;
}

inline Map2 affine_map() {
  return [](double s, double t) -> std::array<double, 2> {
    return {0.3 + 2.0 * s + 0.5 * t, -0.2 + 0.4 * s + 1.5 * t};
  };
}

/// Quarter annulus 1 <= r <= 2, 0 <= theta <= pi/2 (s along theta, t along r); area 3 pi/4.
inline Map2 annulus_map() {
  return [](double s, double t) -> std::array<double, 2> {
    const double th = 0.5 * M_PI * (1.0 - s), r = 1.0 + t;
    return {r * std::cos(th), r * std::sin(th)};
  };
}

/// Parametric derivative matrices in CSR form built from the tensor lines (independent of
/// make_dxis, which a test checks against them).
struct ParamCsr {
  std::array<std::vector<int>, 3> rowindex, col;
  std::array<std::vector<double>, 3> val;
  std::array<dorun::CsrView, 3> views;
};

inline void build_param_csr(ParamCsr& pc, const dorun::MeshData& m) {
  const dorun::TensorBasis tb = dorun::tensor_basis_of(m);
  const int n = tb.n, np = tb.nperel;
  for (int d = 0; d < (m.ndimension == 2 ? 2 : 3); ++d) {
    std::vector<std::vector<std::pair<int, double>>> rows(np);
    const auto& lines = tb.line[d];
    for (std::size_t l = 0; l < lines.size() / n; ++l)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const double v = tb.dij[i * n + j];
          if (std::fabs(v) > double(1e-11f))
            rows[lines[l * n + i]].push_back({lines[l * n + j], v});
        }
    pc.rowindex[d] = {0};
    for (auto& r : rows) {
      std::sort(r.begin(), r.end());
      for (auto& [c, v] : r) {
        pc.col[d].push_back(c);
        pc.val[d].push_back(v);
      }
      pc.rowindex[d].push_back(int(pc.col[d].size()));
    }
    pc.views[d].nrows = np;
    pc.views[d].rowindex = pc.rowindex[d];
    pc.views[d].col = pc.col[d];
    pc.views[d].val = pc.val[d];
  }
}

/// Builds sd for mesh m and returns what was printed.
inline std::string build_derivs(dorun::SpatialDerivs& sd, const dorun::MeshData& m, ParamCsr& pc) {
  build_param_csr(pc, m);
  dorun::SpatialDerivsInput in;
  in.dxi_csr = pc.views;
  in.metrics = dorun::inverse_metrics_of(m);
  in.local_x = m.geom.local_x;
  in.local_y = m.geom.local_y;
  std::ostringstream out;
  dorun::make_spatial_derivs(sd, m, in, out);
  return out.str();
}

}  // namespace optest
