// SPDX-License-Identifier: GPL-2.0-or-later
// Point probe: location by the nearest-node Newton search, then every value and every
// first derivative interpolated from the element's nodes. Derivatives are the element's
// collocation derivatives at its nodes, interpolated to the point (the same as the
// derivative of the interpolant on affinely mapped elements).
#include "output/sampling.hpp"

#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/point_locator.hpp"
#include "operators/operators.hpp"
#include "output/field_view.hpp"
#include "output/result_table.hpp"
#include "output/strain_rate.hpp"

namespace dorun {

namespace {

// Whether the table carries w: on hexahedral meshes, and on two-dimensional ones where the
// run solves the swirl velocity or holds perturbation fields (whose first component set
// carries the imaginary part of w); there w has the in-plane derivatives of u and v.
bool samples_w(const RunState& state, const MeshData& mesh) {
  return mesh.ndimension == 3 || state.wvel_active || state.nfloq_modes >= 1;
}

std::string header_of(const RunState& state, const MeshData& mesh, bool with_id) {
  const bool three = mesh.ndimension == 3, axi = !three && state.axisymmetric;
  const bool with_w = samples_w(state, mesh);
  const std::vector<std::string> coord =
      axi ? std::vector<std::string>{"z", "r"} : std::vector<std::string>{"x", "y", "z"};
  const std::vector<std::string> comp = axi ? std::vector<std::string>{"u_z", "u_r", "u_theta"}
                                            : std::vector<std::string>{"u", "v", "w"};
  const int nd = three ? 3 : 2, nc = with_w ? 3 : 2;
  std::vector<std::string> names = {"t"};
  for (int j = 0; j < nd; ++j) names.push_back(coord[j]);
  for (int i = 0; i < nc; ++i) names.push_back(comp[i]);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nd; ++j)
      names.push_back(axi ? "d(" + comp[i] + ")/d" + coord[j] : "d" + comp[i] + "/d" + coord[j]);
  names.push_back("strain_rate_mag");
  names.push_back("p");
  if (state.scalar_active) {
    names.push_back("s");
    for (int j = 0; j < nd; ++j) names.push_back("ds/d" + coord[j]);
  }
  if (with_id) names.push_back("particle_ID");
  std::string h;
  for (const auto& n : names) h += std::string(25 - n.size(), ' ') + n;
  return h;
}

std::string row_of(const RunState& state, const MeshData& mesh, const std::array<double, 3>& pt,
                   const PointSample& ps, std::optional<int> id) {
  const bool three = mesh.ndimension == 3, with_w = samples_w(state, mesh);
  std::vector<double> v = {state.t, pt[0], pt[1]};
  if (three) v.push_back(pt[2]);
  v.push_back(ps.u);
  v.push_back(ps.v);
  if (with_w) v.push_back(ps.w);
  const int nd = three ? 3 : 2, nc = with_w ? 3 : 2;
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nd; ++j) v.push_back(ps.grad[i][j]);
  v.push_back(ps.sr);
  v.push_back(ps.p);
  if (state.scalar_active) {
    v.push_back(ps.s);
    for (int j = 0; j < nd; ++j) v.push_back(ps.grad_s[j]);
  }
  std::string r;
  for (double x : v) r += format_g(x, 25, 17);
  if (id) r += format_i(*id, 25);
  return r;
}

// Values and derivatives of field f at the located point from element e's nodal values;
// r is the point's radius in an axisymmetric run.
void evaluate_at(const RunState& state, const MeshOps& mesh_ops, const FieldLevelView& f, int e,
                 std::span<const double> para, double r, PointSample& ps) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& m = mesh_ops.mesh;
  const SpatialDerivs& sd = ops.derivs;
  const int np = m.nperel, nd = m.ndimension;
  const std::size_t b = std::size_t(e) * np;
  const bool scalar = !f.s.empty();
  std::vector<double> loc(np), d(np);
  // A component the field does not hold (w of a base flow whose swirl was switched on
  // without a new init) samples as zero.
  const auto gather = [&](std::span<const double> field, const std::vector<int>& gnum) {
    for (int i = 0; i < np; ++i) loc[i] = field.empty() ? 0.0 : field[gnum[b + i]];
  };
  const auto value = [&] { return elemental_interp(m, para, loc); };
  // d/dx_j of the gathered values at the point, for j < nd.
  const auto gradient = [&](std::array<double, 3>& g) {
    for (int j = 0; j < nd; ++j) {
      if (j == 0)
        ddx_real(sd, e, loc, d);
      else if (j == 1)
        ddy_real(sd, e, loc, d);
      else
        ddz(sd, e, loc, d);
      g[j] = elemental_interp(m, para, d);
    }
  };
  gather(f.u, m.global_number_u);
  ps.u = value();
  gradient(ps.grad[0]);
  gather(f.v, m.global_number_v);
  ps.v = value();
  gradient(ps.grad[1]);
  if (samples_w(state, mesh_ops.mesh)) {
    gather(f.w, m.global_number_w);
    ps.w = value();
    gradient(ps.grad[2]);
  }
  if (scalar) {
    gather(f.s, m.global_number_s);
    ps.s = value();
    gradient(ps.grad_s);
  }
  gather(f.p, m.global_number_p);
  ps.p = value();

  StrainPoint sp;
  sp.grad = ps.grad;
  sp.r = r;
  sp.v = ps.v;
  sp.w = ps.w;
  ps.sr =
      flow_strain_rate(sp, state.axisymmetric && nd == 2, samples_w(state, mesh_ops.mesh) ? 3 : 2);
}

}  // namespace

std::optional<PointSample> get_sampled_point(const RunState& state, const MeshOps& mesh_ops,
                                             const FieldsRead& fields, const InputFiles& files,
                                             int k, const std::string& filename,
                                             const std::array<double, 3>& point,
                                             std::optional<int> ptcl_id, std::ostream& out,
                                             const PointLocator* locator) {
  const MeshData& m = mesh_ops.mesh;
  const FieldLevelView field = newest_field_level(state, mesh_ops.mesh, fields, k);
  // A perturbation field is sampled by its first component set and its in-plane
  // derivatives alone, without the terms of its wavenumber.
  if (field.field >= 1)
    out << "     #\n"
           "     # Warning: this feature is not completely implemented - if the specified "
           "function contains\n"
           "     #          z-gradients it may not be correctly evaluated.\n"
           "     #\n";
  const int nd = m.ndimension;
  const std::span<const double> at(point.data(), nd);
  const LocatedPoint lp =
      locator ? locator->locate(at, &out) : find_para_coords(search_mesh_of(m), at, -1, &out);
  if (!lp.found()) {
    out << "     ***** Warning: Point outside domain - point data not written to file. *****\n";
    return std::nullopt;
  }
  PointSample ps;
  ps.elem = lp.elem;
  ps.para = lp.para;
  evaluate_at(state, mesh_ops, field, lp.elem, std::span<const double>(lp.para.data(), nd),
              point[1], ps);

  TableAppend row{"point data", header_of(state, mesh_ops.mesh, ptcl_id.has_value()),
                  row_of(state, mesh_ops.mesh, point, ps, ptcl_id) + '\n'};
  row.announce = false;
  if (!append_table(files, filename, row, out)) return std::nullopt;
  return ps;
}

}  // namespace dorun
