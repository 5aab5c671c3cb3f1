// Set-up of particle stepping: the velocity-history storage, the element adjacency and the
// temporal extrapolation weights.
#include <algorithm>
#include <ostream>
#include <utility>

#include "core/run.hpp"
#include "numerics/interpolation.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

// Vertex positions (0-based) of the sides of a quadrilateral, side k from vertex k to
// vertex k + 1, and of the faces of a hexahedron (faces on xi3 = -1, xi1 = -1, xi2 = +1,
// xi1 = +1, xi2 = -1, xi3 = +1).
constexpr int kSide2d[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
constexpr int kFace3d[6][4] = {{0, 1, 2, 3}, {0, 4, 5, 1}, {1, 2, 6, 5},
                               {3, 7, 6, 2}, {0, 4, 7, 3}, {4, 5, 6, 7}};
// Coordinate conversion across a shared side, by (side + neighbour's side) mod 4 with
// 1-based side numbers: new xi_k = sign(conv_k) * old xi_|conv_k|.
constexpr int kOrient2dXi1[4] = {-1, 2, 1, -2};
constexpr int kOrient2dXi2[4] = {2, 1, -2, -1};

using VertexSet = std::array<int, 4>;  // ascending distinct vertex numbers, padded

constexpr int kPad = -2147483647 - 1;

VertexSet distinct_sorted(const int* v, int n) {
  VertexSet s;
  s.fill(kPad);
  int k = 0;
  for (int i = 0; i < n && i < 4; ++i) {
    if (std::find(s.begin(), s.begin() + k, v[i]) != s.begin() + k) continue;
    int j = k++;
    for (; j > 0 && s[j - 1] > v[i]; --j) s[j] = s[j - 1];
    s[j] = v[i];
  }
  return s;
}

}  // namespace

void build_bndry_adjacency_info(const MeshData& mesh, Particles& p) {
  const bool two_d = mesh.ndimension == 2;
  const int nb = two_d ? 4 : 6, nv = two_d ? 2 : 4;
  const int ne = std::max(mesh.nelem, 0);
  p.nbndries = nb;
  p.adjacent_bndrys.assign(std::size_t(ne) * nb, BndryAdjacency{});

  // Every side by its distinct vertex numbers, then by element and side: the first entry
  // of a set that belongs to another element is the one an ascending scan meets first.
  std::vector<std::pair<VertexSet, int>> table;
  std::vector<VertexSet> sets(std::size_t(ne) * nb);
  table.reserve(sets.size());
  for (int e = 0; e < ne; ++e)
    for (int s = 0; s < nb; ++s) {
      int v[4];
      for (int k = 0; k < nv; ++k)
        v[k] = mesh.msh_elems[e].vert[two_d ? kSide2d[s][k] : kFace3d[s][k]];
      sets[std::size_t(e) * nb + s] = distinct_sorted(v, nv);
      table.emplace_back(sets[std::size_t(e) * nb + s], e * nb + s);
    }
  std::sort(table.begin(), table.end());

  for (int e = 0; e < ne; ++e)
    for (int s = 0; s < nb; ++s) {
      // A candidate matches when each of its vertex numbers occurs in this side: its
      // distinct set is one of the non-empty subsets of this side's.
      const VertexSet& mine = sets[std::size_t(e) * nb + s];
      const int n = int(std::count_if(mine.begin(), mine.end(), [](int x) { return x != kPad; }));
      int best = -1;
      for (int mask = 1; mask < (1 << n); ++mask) {
        VertexSet key;
        key.fill(kPad);
        int k = 0;
        for (int b = 0; b < n; ++b)
          if (mask & (1 << b)) key[k++] = mine[b];
        auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(key, -1));
        for (; it != table.end() && it->first == key; ++it)
          if (it->second / nb != e) {
            if (best < 0 || it->second < best) best = it->second;
            break;
          }
      }
      if (best < 0) continue;
      BndryAdjacency& a = p.adjacent_bndrys[std::size_t(e) * nb + s];
      a.adj_elem = best / nb;
      if (two_d) {
        const int indx = ((best % nb + 1) + (s + 1)) % 4;
        a.conv[0] = kOrient2dXi1[indx];
        a.conv[1] = kOrient2dXi2[indx];
      }
    }
}

void build_temporal_interp_coeffs(double dt, int ntrack_steps, Particles& p) {
  const double n = double(ntrack_steps);
  const std::array<double, 4> t = {0.0 - (3.0 * dt) * n, 0.0 - (dt + dt) * n, 0.0 - dt * n, 0.0};
  std::array<double, 16> unit{};
  for (int k = 0; k < 4; ++k) unit[k + 4 * k] = 1.0;
  polint_mat_vals_scal_x(t, unit, 4, (0.5 * dt) * n, p.temporal_coeffs_half);
  polint_mat_vals_scal_x(t, unit, 4, dt * n, p.temporal_coeffs_full);
}

void allocate_vel_field_storage(const Run& run, Particles& p, std::ostream& out) {
  const MeshData& m = run.mesh;
  for (int l = 0; l < 4; ++l) {
    p.u_hist[l].assign(std::size_t(std::max(m.nglobal_u, 0)), 0.0);
    p.v_hist[l].assign(std::size_t(std::max(m.nglobal_v, 0)), 0.0);
    if (m.ndimension == 3)
      p.w_hist[l].assign(std::size_t(std::max(m.nglobal_w, 0)), 0.0);
    else
      p.w_hist[l].clear();
  }
  // The parametric velocities start at zero: a restart file written before the first
  // tracking step stores zeros, not left-over memory.
  for (auto& level : p.u_xi)
    for (auto& dir : level) dir.assign(std::size_t(std::max<std::int64_t>(m.nelemental, 0)), 0.0);
  p.storage_exists = true;
  p.storage_nelemental = m.nelemental;
  p.storage_ndimension = m.ndimension;
  out << '\n';
}

bool vel_storage_fits(const Run& run, const Particles& p) {
  const MeshData& m = run.mesh;
  return p.storage_exists && p.storage_nelemental == m.nelemental &&
         p.storage_ndimension == m.ndimension &&
         p.u_hist[0].size() == std::size_t(std::max(m.nglobal_u, 0)) &&
         p.v_hist[0].size() == std::size_t(std::max(m.nglobal_v, 0)) &&
         (m.ndimension != 3 || p.w_hist[0].size() == std::size_t(std::max(m.nglobal_w, 0)));
}

void track_particles_init(Run& run, std::ostream& out) {
  Particles& p = run.ptcls;
  allocate_vel_field_storage(run, p, out);
  p.num_vel_fields_stored = 0;
  build_bndry_adjacency_info(run.mesh, p);
  build_temporal_interp_coeffs(run.state.dt, p.ntrack_steps, p);
  if (p.injection_active) p.inject_step_counter = p.ninject_steps;
}

}  // namespace dorun
