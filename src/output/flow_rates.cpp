// Flow rates and scalar fluxes through the boundaries of a two-dimensional mesh.
//
// Each side integral is a Gauss-Lobatto-Legendre sum over the side's nodes with the
// stored boundary normals, which carry the side's length element (the integrand along a
// straight side is then polynomial, and exact to the quadrature's degree). A boundary's
// total is the sum of its side sums in element order, then side order. One pass over the
// elements serves every boundary number at once: each side adds only to its own
// boundary's total, in the same order a pass per boundary would.
#include "output/flow_rates.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "core/fortran_format.hpp"
#include "core/run.hpp"
#include "output/result_table.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Column name of boundary b: a two-digit number (a leading zero below 10; asterisks from
// 100 on, where two digits do not hold it) after the prefix.
std::string bndry_column(const std::string& prefix, int b) {
  return table_column(b < 10 ? prefix + "0" + format_i(b, 1) : prefix + format_i(b, 2));
}

// Boundary number of side s of element e when it is one of 1 .. nbndry, else 0.
int side_bndry(const MeshData& m, int e, int s) {
  const int b = m.msh_elems[e].bndry[s];
  return b >= 1 && b <= m.nbndry ? b : 0;
}

}  // namespace

bool run_has_scalar_field(const Run& run) {
  return run.flow.s.exists() && !run.mesh.global_number_s.empty() &&
         run.flow.s.g[3]->size() == std::size_t(run.mesh.nglobal_s);
}

std::vector<double> flow_rates_2d(const Run& run) {
  const MeshData& m = run.mesh;
  const BoundaryNormals& nv = run.normals;
  const std::vector<double>& ug = *run.flow.u.g[3];
  const std::vector<double>& vg = *run.flow.v.g[3];
  const bool axi = run.state.axisymmetric;
  const double span = axi ? kTwoPi : 0.0;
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
          q += m.wi[k] * dot;
      }
      tot[b - 1] += q;
    }
  }
  return tot;
}

ScalarFluxes scalar_fluxes_2d(const Run& run) {
  const MeshData& m = run.mesh;
  const BoundaryNormals& nv = run.normals;
  const std::vector<double>& sg = *run.flow.s.g[3];
  const bool axi = run.state.axisymmetric;
  const double span = axi ? kTwoPi : 1.0;
  ScalarFluxes f;
  f.flux.assign(std::size_t(std::max(m.nbndry, 0)), 0.0);
  f.abs_flux = f.flux;
  std::vector<double> v(m.nperel), dsdx(m.nperel), dsdy(m.nperel);
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * m.nperel;
    bool gathered = false;
    for (int s = 0; s < 4; ++s) {
      const int b = side_bndry(m, e, s);
      if (b == 0) continue;
      if (!gathered) {
        for (int k = 0; k < m.nperel; ++k) v[k] = sg[m.global_number_s[base + k]];
        ddx_real(run.ops.derivs, e, v, dsdx);
        ddy_real(run.ops.derivs, e, v, dsdy);
        gathered = true;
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

void write_flow_rates_2d(const Run& run, std::string_view file_name, std::ostream& out) {
  out << "     Using 2D velocity field for flow rate calculation.\n";
  std::vector<double> row = flow_rates_2d(run);
  row.insert(row.begin(), run.state.t);
  TableAppend a{.subject = "flow rates"};
  a.header = table_column("t");
  for (int b = 1; b <= run.mesh.nbndry; ++b) a.header += bndry_column("bndry", b);
  a.header += ' ';
  a.rows = table_row_e(row) + " \n";
  append_table(file_name, a, out);
}

void write_scalar_fluxes_2d(const Run& run, std::string_view file_name, std::ostream& out) {
  out << "     Using 2D scalar field for scalar flux calculation.\n";
  const ScalarFluxes f = scalar_fluxes_2d(run);
  std::vector<double> row{run.state.t};
  row.insert(row.end(), f.flux.begin(), f.flux.end());
  row.insert(row.end(), f.abs_flux.begin(), f.abs_flux.end());
  TableAppend a{.subject = "scalar fluxes"};
  a.header = table_column("t");
  for (int b = 1; b <= run.mesh.nbndry; ++b) a.header += bndry_column("flux_bndry", b);
  for (int b = 1; b <= run.mesh.nbndry; ++b) a.header += bndry_column("abs_flux_bndry", b);
  a.rows = table_row_e(row) + '\n';
  append_table(file_name, a, out);
}

}  // namespace dorun
