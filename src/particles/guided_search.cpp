// The guided search: piecewise straight motion in parametric space with the velocity of
// the start of the interval, evaluated at the start of each segment, crossing element
// sides through the adjacency table (2D) or by locating the crossing point (3D).
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "core/fortran_format.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/point_locator.hpp"
#include "mesh/small_buffer.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

const double kVelThreshold = double(1e-6f);
const double kTraverseTol = double(1e-11f);
constexpr double kHuge = std::numeric_limits<double>::max();
// Side and face number (0-based) of the plane xi_k = -1 and xi_k = +1.
constexpr int kMinusSide2d[2] = {0, 3}, kPlusSide2d[2] = {2, 1};
constexpr int kMinusFace3d[3] = {1, 4, 0}, kPlusFace3d[3] = {3, 2, 5};

void traverse_report(const MeshData& mesh, int this_elem, int found, int bnum,
                     const std::array<double, 3>& next, const std::array<double, 3>& actual,
                     const std::array<double, 3>& xo, const std::array<double, 3>& xn,
                     std::ostream& out) {
  const ElementLattice lat = lattice_of(mesh);
  const NearestNode nn = get_closest_el_coord_from_phys(
      3, mesh.nelem, mesh.nperel, mesh.geom.local_x, mesh.geom.local_y, mesh.geom.local_z,
      std::span<const double>(xo.data(), 3), this_elem);
  // The numbering map is one to one: the node's tensor indices are its inverse.
  const int pp = mesh.local_sort_p[nn.node], qq = mesh.local_sort_q[nn.node],
            rr = mesh.local_sort_r[nn.node];
  const auto g = [](double x) { return format_g(x, 15, 5); };
  std::string s = "\n ##### ERROR IN GUIDED SEARCH: 3D ELEMENT INTERFACE TRAVERSE FAILURE #####\n";
  const char* axes = "xyz";
  for (int j = 0; j < 3; ++j)
    if (std::fabs(xn[j] - xo[j]) > kTraverseTol)
      s += std::string(" #####                         ") + axes[j] + "-coordinates do not match\n";
  s += "\n       Problem arose traversing from element " + std::to_string(this_elem + 1) +
       " to element " + std::to_string(found + 1) + "\n";
  s += "       The particle left the element through boundary number " + std::to_string(bnum + 1) +
       "\n";
  s += "       Parametric coordinates in old element: " + g(next[0]) + g(next[1]) + g(next[2]) +
       "\n";
  s += "       Parametric coordinates in new element: " + g(actual[0]) + g(actual[1]) +
       g(actual[2]) + "\n";
  s += "       Physical coordinates actually correspond to element " + std::to_string(nn.elem + 1) +
       ", parametric coords: " + g(lat.xi[pp]) + g(lat.xi[qq]) + g(lat.xi[rr]) + "\n";
#pragma omp critical(dorun_console)
  out << s;
}

}  // namespace

int guided_pass_limit(int nelem) {
  return 4 * nelem + 100;
}

GuidedResult guided_search(const MeshData& mesh, const Particles& p, const PointLocator* locator,
                           int elem, const std::array<double, 3>& start,
                           const std::array<double, 3>& candidate, double tot_dt,
                           std::ostream* out) {
  const int nd = mesh.ndimension == 2 ? 2 : 3;
  const int np = mesh.nperel;
  const ElementLattice lat = lattice_of(mesh);
  GuidedResult res;
  res.xi = candidate;
  double remain_dt = tot_dt;
  int this_elem = elem;
  std::array<double, 3> this_xi = start;
  if (nd == 2) this_xi[2] = 0.0;
  const int limit = guided_pass_limit(mesh.nelem);
  for (int pass = 0;; ++pass) {
    if (pass >= limit) return capped_result(this_elem, this_xi);
    const std::size_t s = std::size_t(this_elem) * np;
    double vel[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < nd; ++k)
      vel[k] = gen_elemental_interp(lat, std::span<const double>(this_xi.data(), nd),
                                    std::span<const double>(p.u_xi[0][k].data() + s, np));
    double bndry_dt[6] = {kHuge, kHuge, kHuge, kHuge, kHuge, kHuge};
    for (int k = 0; k < nd; ++k) {
      const int plus = nd == 2 ? kPlusSide2d[k] : kPlusFace3d[k];
      const int minus = nd == 2 ? kMinusSide2d[k] : kMinusFace3d[k];
      if (vel[k] > kVelThreshold) bndry_dt[plus] = (1.0 - this_xi[k]) / vel[k];
      if (vel[k] < -kVelThreshold) bndry_dt[minus] = (-1.0 - this_xi[k]) / vel[k];
    }
    int bnum = 0;
    for (int b = 1; b < 6; ++b)
      if (bndry_dt[b] < bndry_dt[bnum]) bnum = b;
    const double this_dt = bndry_dt[bnum];
    std::array<double, 3> next{0.0, 0.0, 0.0};
    if (remain_dt <= this_dt) {
      for (int k = 0; k < nd; ++k) next[k] = this_xi[k] + remain_dt * vel[k];
      res.elem = this_elem;
      for (int k = 0; k < nd; ++k) res.xi[k] = next[k];
      return res;
    }
    for (int k = 0; k < nd; ++k) next[k] = this_xi[k] + this_dt * vel[k];
    const BndryAdjacency& adj = p.adjacent_bndrys[std::size_t(this_elem) * p.nbndries + bnum];
    if (adj.adj_elem < 0) {
      res.elem = -1;
      return res;
    }
    int found = adj.adj_elem;
    if (nd == 2) {
      for (int k = 0; k < 2; ++k) {
        const int c = adj.conv[k];
        const double sign = c < 0 ? -1.0 : 1.0;
        res.xi[k] = sign * next[std::abs(c) - 1];
      }
    } else {
      const std::span<const double> nx(next.data(), 3);
      auto xo = get_x_phys_from_para(lat, this_elem, mesh.geom.local_x, mesh.geom.local_y,
                                     mesh.geom.local_z, nx);
      // Across a periodic boundary the point continues from the partner face, which may
      // belong to this very element.
      xo[0] += adj.shift_x;
      const LocatedPoint lp = locator->locate(std::span<const double>(xo.data(), 3),
                                              adj.shift_x != 0.0 ? -1 : this_elem, out);
      if (!lp.found()) {
        res.elem = -1;
        return res;
      }
      found = lp.elem;
      res.xi = lp.para;
      const auto xn =
          get_x_phys_from_para(lat, found, mesh.geom.local_x, mesh.geom.local_y, mesh.geom.local_z,
                               std::span<const double>(res.xi.data(), 3));
      bool mismatch = false;
      for (int j = 0; j < 3; ++j) mismatch = mismatch || std::fabs(xn[j] - xo[j]) > kTraverseTol;
      if (mismatch && out)
        traverse_report(mesh, this_elem, found, bnum, next, res.xi, xo, xn, *out);
    }
    this_elem = found;
    this_xi = res.xi;
    remain_dt -= this_dt;
  }
}

}  // namespace dorun
