// SPDX-License-Identifier: GPL-2.0-or-later
// A small two-dimensional problem prepared as `init` prepares a run, for driving the
// elliptic substeps in isolation: an nx x ny grid mapped by F(s, t) (sides: bottom t = 0
// boundary 1, top t = 1 boundary 2, left s = 0 boundary 3, right s = 1 boundary 4), the
// per-field numbering, derivative operators, mass weights, element operators condensed
// and assembled into factorised global systems, inverse masses, boundary normals and
// the boundary-condition node lists, built by the library's own builders.
#pragma once

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../operators/op_test_mesh.hpp"
#include "mesh/global_numbering.hpp"
#include "mesh/make_var_bmaps.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/element.hpp"
#include "operators/solver_prep.hpp"
#include "parser/math_parser.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_diffusion.hpp"

namespace substep_test {

/// Boundary code from its digits (condition per field: 1 Dirichlet, 2 Neumann, 3 outlet,
/// 4 periodic, 5 symmetry).
constexpr int code(int p, int u, int v, int w, int s) {
  return p + 10 * u + 100 * v + 1000 * w + 10000 * s;
}

struct Options {
  int n = 5, nx = 2, ny = 2;
  optest::Map2 map = [](double s, double t) -> std::array<double, 2> { return {s, t}; };
  bool curved = false;
  std::array<int, 4> codes{};  // bottom, top, left, right
  bool axisymmetric = false;
  bool scalar = false;
  double rkv = 10.0, dt = 0.1, scalar_diff = 1.0;
  int ti_order = 3;
};

struct Problem {
  Options opt;
  dorun::MeshData m;
  optest::ParamCsr pc;
  dorun::SpatialDerivs sd;
  std::vector<double> we;
  dorun::ElementOps ops;
  std::array<dorun::BlockArray, 5> lc_inv;
  dorun::GlobalSystems gs;
  std::vector<double> inv_mg_u, inv_mg_v, inv_mg_s;
  dorun::RadialArrays ra;
  dorun::BoundaryNormals nv;
  dorun::BcLists bl;
  dorun::FunctionStore fns;

  /// The condensed system of operator var (dorun::kVarP, kVarU, kVarV, kVarS), field 0.
  dorun::CondensedSystem system(int var) {
    const dorun::VarNumbering& num = numbering(var);
    dorun::CondensedSystem cs;
    cs.sizes.nglbl = nglobal(var);
    cs.sizes.nbndry_glbl = num.nbndry;
    cs.sizes.nmh = ops.nmh_fields[var][0];
    cs.sizes.nmd = ops.nmd_fields[var][0];
    cs.sizes.nbperel = m.nbperel;
    cs.sizes.niperel = m.niperel;
    cs.sizes.nelem = m.nelem;
    cs.handle = &gs.handle[var][0];
    cs.ahd = &gs.hd[var][0];
    cs.blocks = dorun::ElementBlocksView(interior(var).a, lc_inv[var].a);
    cs.loc_bmap = num.bmap;
    return cs;
  }
  const dorun::VarNumbering& numbering(int var) const {
    const auto& vb = m.var_bmaps;
    return var == dorun::kVarP   ? vb.p
           : var == dorun::kVarU ? vb.u
           : var == dorun::kVarV ? vb.v
                                 : vb.s;
  }
  int nglobal(int var) const {
    return var == dorun::kVarP   ? m.nglobal_p
           : var == dorun::kVarU ? m.nglobal_u
           : var == dorun::kVarV ? m.nglobal_v
                                 : m.nglobal_s;
  }
  const std::vector<int>& gnum(int var) const {
    return var == dorun::kVarP   ? m.global_number_p
           : var == dorun::kVarU ? m.global_number_u
           : var == dorun::kVarV ? m.global_number_v
                                 : m.global_number_s;
  }
  dorun::BlockArray& interior(int var) {
    return var == dorun::kVarP   ? ops.le_i_fields_p
           : var == dorun::kVarU ? ops.he_i_fields_u
           : var == dorun::kVarV ? ops.he_i_fields_v
                                 : ops.he_i_fields_s;
  }
  dorun::BlockArray& boundary(int var) {
    return var == dorun::kVarP   ? ops.le_b_fields_p
           : var == dorun::kVarU ? ops.he_b_fields_u
           : var == dorun::kVarV ? ops.he_b_fields_v
                                 : ops.he_b_fields_s;
  }
  /// The diffusion substep inputs of operator var (kVarU, kVarV or kVarS) with the
  /// boundary function handles h (kept by the caller) and the options' constants.
  dorun::DiffusionSubstep diffusion(int var, std::span<const int> h) {
    const dorun::BcField field = var == dorun::kVarU   ? dorun::BcField::u
                                 : var == dorun::kVarV ? dorun::BcField::v
                                                       : dorun::BcField::s;
    dorun::DiffusionSubstep ds;
    ds.mesh = &m;
    ds.global_number = gnum(var);
    ds.global_number_p = m.global_number_p;
    ds.we = we;
    ds.inv_mg = var == dorun::kVarU ? inv_mg_u : var == dorun::kVarV ? inv_mg_v : inv_mg_s;
    ds.local_x = m.geom.local_x;
    ds.local_y = m.geom.local_y;
    ds.hhh = system(var);
    ds.nhomog = numbering(var).nhomog;
    ds.nbc_sides = {field, nv.n_mag_2d, gnum(var), ds.nhomog};
    ds.fns = {&fns, h};
    ds.dt = opt.dt;
    ds.rkv = opt.rkv;
    ds.scalar_diff = opt.scalar_diff;
    ds.axisymmetric = opt.axisymmetric;
    return ds;
  }
  /// f(x, y) sampled at every unknown of operator var's numbering.
  std::vector<double> sample(int var, const std::function<double(double, double)>& f) const {
    std::vector<double> v(std::size_t(nglobal(var)));
    const auto& g = gnum(var);
    for (std::size_t i = 0; i < g.size(); ++i) v[g[i]] = f(m.geom.local_x[i], m.geom.local_y[i]);
    return v;
  }
  /// Boundary function handles of field f: boundary b gets the text texts[b - 1] ("" none).
  std::vector<int> functions(const std::array<std::string, 4>& texts) {
    std::vector<int> h(5, 0);
    for (int b = 1; b <= 4; ++b)
      if (!texts[b - 1].empty()) h[b] = dorun::s_createfn(fns, texts[b - 1], "t x y z p rkv sr");
    return h;
  }
};

inline void build(Problem& pb, const Options& o) {
  pb.opt = o;
  std::ostringstream out;
  dorun::MeshData& m = pb.m;
  m = optest::grid_mesh(o.n, o.nx, o.ny, o.map, o.curved);
  for (int e = 0; e < m.nelem; ++e) {
    const int ex = e % o.nx, ey = e / o.nx;
    if (ey == 0) m.msh_elems[e].bndry[0] = 1;
    if (ey == o.ny - 1) m.msh_elems[e].bndry[2] = 2;
    if (ex == 0) m.msh_elems[e].bndry[3] = 3;
    if (ex == o.nx - 1) m.msh_elems[e].bndry[1] = 4;
  }
  m.nbndry = 4;
  m.bndry_id = {0, o.codes[0], o.codes[1], o.codes[2], o.codes[3]};
  dorun::make_var_bmaps(
      m, o.scalar, [](int, int) { return false; }, out);
  dorun::make_global_indices(m, o.scalar);
  optest::build_derivs(pb.sd, m, pb.pc);
  dorun::make_we(pb.we, m, m.geom.jacobians, out);
  dorun::LeInput in;
  in.axisymmetric = o.axisymmetric;
  in.scalar_active = o.scalar;
  in.rkv = o.rkv;
  in.dt = o.dt;
  in.scalar_diff = o.scalar_diff;
  in.ti_order = o.ti_order;
  in.ti_order_s = o.ti_order;
  const int order[5] = {3, 0, 1, 2, 4};  // counts in the order p, u, v, w, s
  for (int j = 0; j < 5; ++j) {
    const dorun::VarNumbering& num = m.var_bmaps.field(order[j]);
    in.counts[j] = {num.nhomog, num.ndirichlet, num.nhomog_axis, num.ndirichlet_axis};
  }
  dorun::make_le(pb.ops, m, pb.sd, pb.we, in, out);
  const std::array<int, 4> vars = {dorun::kVarP, dorun::kVarU, dorun::kVarV, dorun::kVarS};
  std::array<dorun::CondensationBlocks, 5> cb;
  std::array<dorun::CondensationBlocks*, 5> cbp{};
  for (int var : vars) {
    if (var == dorun::kVarS && !o.scalar) continue;
    cb[var].interior = pb.interior(var).a;
    cb[var].boundary = pb.boundary(var).a;
    cb[var].le_c = pb.ops.le_c_fields.a;
    cb[var].le_ct = pb.ops.le_ct_fields.a;
    cb[var].lc_inv = &pb.lc_inv[var];
    cb[var].failure_message = "singular";
    cbp[var] = &cb[var];
  }
  dorun::condense_element_blocks(cbp, m.nbperel, m.niperel, m.nelem, 1, out);
  std::array<dorun::SystemInput, 5> si;
  std::array<const dorun::SystemInput*, 5> sip{};
  const dorun::NodeElemLists* sorts[5] = {&m.glbl_p_sort, &m.glbl_u_sort, &m.glbl_v_sort,
                                          &m.glbl_w_sort, &m.glbl_s_sort};
  for (int var : vars) {
    if (!cbp[var]) continue;
    si[var].schur = pb.boundary(var).a;
    si[var].nbperel = m.nbperel;
    si[var].nelem = m.nelem;
    si[var].ntot = pb.numbering(var).nbndry;
    si[var].nmh = pb.ops.nmh_fields[var];
    si[var].nmd = pb.ops.nmd_fields[var];
    si[var].num = {pb.numbering(var).bmap, sorts[var]};
    sip[var] = &si[var];
  }
  dorun::make_global_systems(pb.gs, 0, 1, sip, pb.ops.mode_freqs, 1, out);
  dorun::make_inv_mass(pb.inv_mg_u, m.global_number_u, m.nglobal_u, pb.we);
  dorun::make_inv_mass(pb.inv_mg_v, m.global_number_v, m.nglobal_v, pb.we);
  if (o.scalar) dorun::make_inv_mass(pb.inv_mg_s, m.global_number_s, m.nglobal_s, pb.we);
  dorun::make_radial_coordinate_matrices(pb.ra, m, o.axisymmetric, o.scalar);
  dorun::make_normal_vector_2d(pb.nv, m);
  dorun::make_bc_lists(pb.bl, m, pb.nv, o.scalar);
}

}  // namespace substep_test
