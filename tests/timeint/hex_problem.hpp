// SPDX-License-Identifier: GPL-2.0-or-later
// One affine hexahedron x = A xi (non-orthogonal faces) prepared for the substeps of
// three-dimensional runs: every node its own unknown in every numbering (element-boundary
// nodes first, all free), derivative operators, mass weights, inverse masses and the
// face normals and tangents, built by the library's own builders.
#pragma once

#include <Eigen/Dense>
#include <array>
#include <initializer_list>
#include <numeric>
#include <sstream>
#include <vector>

#include "../operators/op_test_mesh.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/element.hpp"
#include "timeint/ti_symmetry.hpp"

namespace substep_test {

struct Hex {
  dorun::MeshData m;
  Eigen::Matrix3d a;
  std::vector<double> x, y, z, jac;
  std::array<std::array<std::vector<double>, 3>, 3> zm, dxdxi;
  optest::ParamCsr pc;
  dorun::SpatialDerivs sd;
  std::vector<double> we, inv_mg;
  dorun::BoundaryNormals nv;
  dorun::SymmetryData sy;

  // One element x = A xi + b; faces listed in symm_faces (0-based) are symmetry faces
  // (boundary 1), the others walls without a condition (boundary 2, code 0).
  Hex(int n, std::initializer_list<int> symm_faces) {
    a << 1.0, 0.2, 0.1, -0.3, 0.8, 0.05, 0.1, 0.15, 0.6;
    m.ndimension = 3;
    m.nqdpts = n;
    m.nqdpts_xi3 = n;
    m.nelem = 1;
    m.nperel = n * n * n;
    m.niperel = (n - 2) * (n - 2) * (n - 2);
    m.nbperel = m.nperel - m.niperel;
    m.nelemental = m.nperel;
    dorun::fill_gll_basis(m);
    dorun::make_elem_num_map(m.elem_num_map, 3, n);
    dorun::MshElem el;
    el.bndry = {2, 2, 2, 2, 2, 2};
    for (int f : symm_faces) el.bndry[f] = 1;
    m.msh_elems = {el};
    m.nbndry = 2;
    m.bndry_id = {0, 5555, 0};
    // One element: every node its own unknown, element-boundary nodes first, all free.
    std::vector<int> ident(m.nelemental);
    std::iota(ident.begin(), ident.end(), 0);
    m.global_number_u = m.global_number_v = m.global_number_w = m.global_number_p = ident;
    m.nglobal_u = m.nglobal_v = m.nglobal_w = m.nglobal_p = m.nperel;
    m.var_bmaps.elems_with_pbc = m.var_bmaps.elems_with_outletbc_p = {0};
    for (dorun::VarNumbering* f :
         {&m.var_bmaps.u, &m.var_bmaps.v, &m.var_bmaps.w, &m.var_bmaps.p}) {
      f->bmap.assign(ident.begin(), ident.begin() + m.nbperel);
      f->nbndry = f->nhomog = f->nhomog_axis = m.nbperel;
    }
    const Eigen::Matrix3d inv = a.inverse();
    for (auto* v : {&x, &y, &z, &jac}) v->assign(m.nelemental, 0.0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        zm[i][j].assign(m.nelemental, inv(i, j));
        dxdxi[i][j].assign(m.nelemental, a(i, j));
      }
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p) {
          const int k = m.elem_num_map(p, q, r);
          const Eigen::Vector3d pt = a * Eigen::Vector3d(m.xi[q], m.xi[p], m.xi[r]);
          x[k] = pt(0);
          y[k] = pt(1);
          z[k] = pt(2);
          jac[k] = a.determinant();
        }
    optest::build_param_csr(pc, m);
    dorun::SpatialDerivsInput in;
    in.dxi_csr = pc.views;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) in.metrics.z[i][j] = zm[i][j];
    in.local_x = x;
    in.local_y = y;
    in.local_z = z;
    std::ostringstream out;
    dorun::make_spatial_derivs(sd, m, in, out);
    dorun::make_we(we, m, jac, out);
    inv_mg.resize(we.size());
    for (std::size_t i = 0; i < we.size(); ++i) inv_mg[i] = 1.0 / we[i];
    dorun::MappingDerivs3d dz;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) dz.d[i][j] = dxdxi[i][j];
    dorun::make_normal_vector_3d(nv, m, dz);
    sy.mesh = &m;
    sy.sd = &sd;
    sy.we = we;
    sy.inv_mg_u = sy.inv_mg_v = sy.inv_mg_w = inv_mg;
    sy.normals = nv;
  }

  // Normal velocity at face node (i, j) of face f.
  double normal_velocity(int f, int i, int j, const std::array<std::vector<double>, 3>& u) const {
    const int l = dorun::face_node(m.elem_num_map, f, i, j);
    const std::size_t at = nv.at_3d(i, j, f, 0);
    return nv.nx_3d[at] * u[0][l] + nv.ny_3d[at] * u[1][l] + nv.nz_3d[at] * u[2][l];
  }
};

}  // namespace substep_test
