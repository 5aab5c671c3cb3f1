// SPDX-License-Identifier: GPL-2.0-or-later
// Flow rates and scalar fluxes through the boundaries of a two- or three-dimensional mesh.
//
// Each side integral is a Gauss-Lobatto-Legendre sum over the side's nodes with the
// stored boundary normals, which carry the side's length element (the integrand along a
// straight side is then polynomial, and exact to the quadrature's degree). A boundary's
// total is the sum of its side sums in element order, then side order. One pass over the
// elements serves every boundary number at once: each side adds only to its own
// boundary's total, in the same order a pass per boundary would. Faces of hexahedra use
// the tensor rule of output/face_quadrature.hpp.
#include "output/flow_rates.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "config/ti_vect.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/operators.hpp"
#include "output/face_quadrature.hpp"
#include "output/result_table.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Column name of boundary b: a two-digit number (a leading zero below 10; asterisks from
// 100 on, where two digits do not hold it) after the prefix.
std::string bndry_column(const std::string& prefix, int b) {
  return table_column(b < 10 ? prefix + "0" + format_i(b, 1) : prefix + format_i(b, 2));
}

// Boundary number of side or face s of element e when it is one of 1 .. nbndry, else 0.
int side_bndry(const MeshData& m, int e, int s) {
  const int b = m.msh_elems[e].bndry[s];
  return b >= 1 && b <= m.nbndry ? b : 0;
}

}  // namespace

bool run_has_scalar_field(const RunState& state, const MeshData& mesh, const FieldsRead& fields) {
  const FlowVectors& flow = fields.flow;
  const SeFourier& sef = fields.sef;
  if (mesh.global_number_s.empty()) return false;
  if (state.isfourier3d)
    return sef.s.exists() && sef.s.g[3].n == mesh.nglobal_s && sef.s.g[3].m > 0;
  return flow.s.exists() && flow.s.g[3]->size() == std::size_t(mesh.nglobal_s);
}

namespace {

// The span of a two-dimensional integral: the out-of-plane span of an SE/Fourier run (the
// azimuthal range when axisymmetric), the full turn of an axisymmetric one, else 1.
double side_span(const RunState& state, const SeFourier& sef) {
  if (state.isfourier3d) return sef.span;
  return state.axisymmetric ? kTwoPi : 1.0;
}

// Flow rates of the velocity (ug, vg) through the sides of every boundary number.
std::vector<double> flow_rates_2d_of(const RunState& state, const MeshOps& mesh_ops,
                                     const SeFourier& sef, const std::vector<double>& ug,
                                     const std::vector<double>& vg) {
  const MeshData& m = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
  const bool axi = state.axisymmetric;
  const double span = side_span(state, sef);
  std::vector<double> tot(std::size_t(std::max(m.nbndry, 0)), 0.0);
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * m.nperel;
    for (int s = 0; s < 4; ++s) {
      const int b = side_bndry(m, e, s);
      if (b == 0) continue;
      double q = 0.0;
      for (int k = 0; k < m.nqdpts; ++k) {
        const std::size_t n = base + side_node(m.elem_num_map, s, k);
        const std::size_t at = nv.at_2d(k, s, e);
        const double dot =
            ug[m.global_number_u[n]] * nv.nx_2d[at] + vg[m.global_number_v[n]] * nv.ny_2d[at];
        if (axi)
          q += ((m.wi[k] * dot) * span) * m.geom.local_y[n];
        else
          q += (m.wi[k] * span) * dot;
      }
      tot[b - 1] += q;
    }
  }
  return tot;
}

}  // namespace

std::vector<double> flow_rates_2d(const RunState& state, const MeshOps& mesh_ops,
                                  const FieldsRead& fields) {
  const FlowVectors& flow = fields.flow;
  const SeFourier& sef = fields.sef;
  // Only the spanwise mean (mode 0) carries flow through the span.
  if (state.isfourier3d)
    return flow_rates_2d_of(state, mesh_ops, fields.sef, sef_mean_mode(sef.u.g[3]),
                            sef_mean_mode(sef.v.g[3]));
  return flow_rates_2d_of(state, mesh_ops, fields.sef, *flow.u.g[3], *flow.v.g[3]);
}

namespace {

// The scalar fluxes through the sides (2D) or faces (3D) of every boundary: the gradient
// of each element that touches a boundary is taken once.
ScalarFluxes scalar_fluxes(const RunState& state, const MeshOps& mesh_ops,
                           const FieldsRead& fields) {
  const Operators& ops = mesh_ops.ops;
  const FlowVectors& flow = fields.flow;
  const SeFourier& sef = fields.sef;
  const MeshData& m = mesh_ops.mesh;
  const BoundaryNormals& nv = mesh_ops.normals;
  // The spanwise mean (mode 0) of an SE/Fourier scalar carries the whole flux.
  const std::vector<double> mean =
      state.isfourier3d ? sef_mean_mode(sef.s.g[3]) : std::vector<double>{};
  const std::vector<double>& sg = state.isfourier3d ? mean : *flow.s.g[3];
  const bool three_d = m.ndimension == 3;
  const bool axi = state.axisymmetric && !three_d;
  const double span = three_d ? 1.0 : side_span(state, fields.sef);
  ScalarFluxes f;
  f.flux.assign(std::size_t(std::max(m.nbndry, 0)), 0.0);
  f.abs_flux = f.flux;
  std::vector<double> v(m.nperel), dsdx(m.nperel), dsdy(m.nperel), dsdz(three_d ? m.nperel : 0);
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * m.nperel;
    bool gathered = false;
    for (int s = 0; s < (three_d ? 6 : 4); ++s) {
      const int b = side_bndry(m, e, s);
      if (b == 0) continue;
      if (!gathered) {
        for (int k = 0; k < m.nperel; ++k) v[k] = sg[m.global_number_s[base + k]];
        ddx_real(ops.derivs, e, v, dsdx);
        ddy_real(ops.derivs, e, v, dsdy);
        if (three_d) ddz(ops.derivs, e, v, dsdz);
        gathered = true;
      }
      if (three_d) {
        auto dot = [&](int n, double nx, double ny, double nz) {
          return dsdx[n] * nx + dsdy[n] * ny + dsdz[n] * nz;
        };
        add_face_rows(m, nv, e, s, f.flux[b - 1], dot);
        add_face_rows(m, nv, e, s, f.abs_flux[b - 1], [&](int n, double nx, double ny, double nz) {
          return std::fabs(dot(n, nx, ny, nz));
        });
        continue;
      }
      double q = 0.0, qa = 0.0;
      for (int k = 0; k < m.nqdpts; ++k) {
        const int n = side_node(m.elem_num_map, s, k);
        const std::size_t at = nv.at_2d(k, s, e);
        const double dot = dsdx[n] * nv.nx_2d[at] + dsdy[n] * nv.ny_2d[at];
        if (axi) {
          const double r = m.geom.local_y[base + n];
          q += m.wi[k] * dot * span * r;
          qa += m.wi[k] * std::fabs(dot) * span * r;
        } else {
          q += m.wi[k] * span * dot;
          qa += m.wi[k] * span * std::fabs(dot);
        }
      }
      f.flux[b - 1] += q;
      f.abs_flux[b - 1] += qa;
    }
  }
  return f;
}

}  // namespace

ScalarFluxes scalar_fluxes_2d(const RunState& state, const MeshOps& mesh_ops,
                              const FieldsRead& fields) {
  return scalar_fluxes(state, mesh_ops, fields);
}

std::vector<double> flow_rates_3d(const MeshOps& mesh_ops, const FlowVectors& flow) {
  const BoundaryNormals& normals = mesh_ops.normals;
  const MeshData& m = mesh_ops.mesh;
  const std::vector<double>& ug = *flow.u.g[3];
  const std::vector<double>& vg = *flow.v.g[3];
  const std::vector<double>& wg = *flow.w.g[3];
  std::vector<double> tot(std::size_t(std::max(m.nbndry, 0)), 0.0);
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * m.nperel;
    for (int f = 0; f < 6; ++f) {
      const int b = side_bndry(m, e, f);
      if (b == 0) continue;
      add_face_rows(m, normals, e, f, tot[b - 1], [&](int n, double nx, double ny, double nz) {
        const std::size_t k = base + n;
        return ug[m.global_number_u[k]] * nx + vg[m.global_number_v[k]] * ny +
               wg[m.global_number_w[k]] * nz;
      });
    }
  }
  return tot;
}

ScalarFluxes scalar_fluxes_3d(const RunState& state, const MeshOps& mesh_ops,
                              const FieldsRead& fields) {
  return scalar_fluxes(state, mesh_ops, fields);
}

namespace {

void append_flow_rates(const RunState& state, const MeshData& mesh, const InputFiles& files,
                       std::vector<double> row, std::string_view file_name, std::ostream& out) {
  row.insert(row.begin(), state.t);
  TableAppend a{.subject = "flow rates"};
  a.header = table_column("t");
  for (int b = 1; b <= mesh.nbndry; ++b) a.header += bndry_column("bndry", b);
  a.header += ' ';
  a.rows = table_row_e(row) + " \n";
  append_table(files, file_name, a, out);
}

void append_scalar_fluxes(const RunState& state, const MeshData& mesh, const InputFiles& files,
                          const ScalarFluxes& f, std::string_view file_name, std::ostream& out) {
  std::vector<double> row{state.t};
  row.insert(row.end(), f.flux.begin(), f.flux.end());
  row.insert(row.end(), f.abs_flux.begin(), f.abs_flux.end());
  TableAppend a{.subject = "scalar fluxes"};
  a.header = table_column("t");
  for (int b = 1; b <= mesh.nbndry; ++b) a.header += bndry_column("flux_bndry", b);
  for (int b = 1; b <= mesh.nbndry; ++b) a.header += bndry_column("abs_flux_bndry", b);
  a.rows = table_row_e(row) + '\n';
  append_table(files, file_name, a, out);
}

}  // namespace

void write_flow_rates_2d(const RunState& state, const MeshOps& mesh_ops, const FieldsRead& fields,
                         const InputFiles& files, std::string_view file_name, std::ostream& out) {
  out << (state.isfourier3d ? "     Using SE/Fourier 3D velocity field for flow rate calculation.\n"
                            : "     Using 2D velocity field for flow rate calculation.\n");
  append_flow_rates(state, mesh_ops.mesh, files, flow_rates_2d(state, mesh_ops, fields), file_name,
                    out);
}

void write_flow_rates_3d(const RunState& state, const MeshOps& mesh_ops, const FlowVectors& flow,
                         const InputFiles& files, std::string_view file_name, std::ostream& out) {
  append_flow_rates(state, mesh_ops.mesh, files, flow_rates_3d(mesh_ops, flow), file_name, out);
}

void write_scalar_fluxes_2d(const RunState& state, const MeshOps& mesh_ops,
                            const FieldsRead& fields, const InputFiles& files,
                            std::string_view file_name, std::ostream& out) {
  out << (state.isfourier3d ? "     Using SE/Fourier 3D scalar field for scalar flux calculation.\n"
                            : "     Using 2D scalar field for scalar flux calculation.\n");
  append_scalar_fluxes(state, mesh_ops.mesh, files, scalar_fluxes_2d(state, mesh_ops, fields),
                       file_name, out);
}

void write_scalar_fluxes_3d(const RunState& state, const MeshOps& mesh_ops,
                            const FieldsRead& fields, const InputFiles& files,
                            std::string_view file_name, std::ostream& out) {
  append_scalar_fluxes(state, mesh_ops.mesh, files, scalar_fluxes_3d(state, mesh_ops, fields),
                       file_name, out);
}

}  // namespace dorun
