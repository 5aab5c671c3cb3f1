// SPDX-License-Identifier: GPL-2.0-or-later
// Set-up of particle stepping: the velocity-history storage, the element adjacency and the
// weights in time of the velocity levels of a step.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

#include "core/owner_views.hpp"
#include "mesh/bndry_id.hpp"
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

// A side on a periodic boundary: its place e * nb + s, the positions of its distinct
// vertices and the mean x of them.
struct PeriodicSide {
  int index = 0;
  int n = 0;
  std::array<std::array<double, 3>, 4> pos{};
  double x = 0.0;
  double min_y = 0.0;
};

// Pairs every side of a periodic velocity boundary left without a neighbour with the one
// facing it across x: the same number of vertices, each at the y and z of one of the
// other's within tol, the two at different x. The lowest-numbered partner is taken; the
// search runs over the sides ordered by their lowest y, so it is not quadratic.
void pair_periodic_sides(const MeshData& mesh, const std::vector<VertexSet>& sets, int nb,
                         Particles& p) {
  std::vector<PeriodicSide> sides;
  double shortest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < p.adjacent_bndrys.size(); ++i) {
    if (p.adjacent_bndrys[i].adj_elem >= 0) continue;
    const int b = mesh.msh_elems[i / nb].bndry[i % nb];
    if (b < 1 || std::size_t(b) >= mesh.bndry_id.size() ||
        !this_id(BcField::u, BcCond::periodic, mesh.bndry_id[std::size_t(b)]))
      continue;
    PeriodicSide side;
    side.index = int(i);
    for (const int v : sets[i]) {
      if (v == kPad || v < 0 || std::size_t(v) >= mesh.msh_nodes.size()) continue;
      side.pos[std::size_t(side.n++)] = mesh.msh_nodes[std::size_t(v)];
    }
    if (side.n == 0) continue;
    side.min_y = side.pos[0][1];
    for (int k = 0; k < side.n; ++k) {
      side.x += side.pos[k][0];
      side.min_y = std::min(side.min_y, side.pos[k][1]);
      for (int j = 0; j < k; ++j) {
        const double d =
            std::hypot(side.pos[k][0] - side.pos[j][0], side.pos[k][1] - side.pos[j][1],
                       side.pos[k][2] - side.pos[j][2]);
        if (d > 0.0) shortest = std::min(shortest, d);
      }
    }
    side.x /= side.n;
    sides.push_back(side);
  }
  if (sides.empty()) return;
  const double tol = 1e-6 * (std::isfinite(shortest) ? shortest : 1.0);
  std::vector<const PeriodicSide*> by_y;
  for (const PeriodicSide& s : sides) by_y.push_back(&s);
  std::sort(by_y.begin(), by_y.end(), [](const PeriodicSide* a, const PeriodicSide* b) {
    return a->min_y < b->min_y || (a->min_y == b->min_y && a->index < b->index);
  });
  const auto faces = [tol](const PeriodicSide& a, const PeriodicSide& c) {
    if (a.n != c.n || !(std::fabs(c.x - a.x) > tol)) return false;
    for (int k = 0; k < a.n; ++k) {
      bool hit = false;
      for (int j = 0; j < c.n && !hit; ++j)
        hit = std::fabs(a.pos[k][1] - c.pos[j][1]) <= tol &&
              std::fabs(a.pos[k][2] - c.pos[j][2]) <= tol;
      if (!hit) return false;
    }
    return true;
  };
  for (const PeriodicSide& a : sides) {
    auto it = std::lower_bound(by_y.begin(), by_y.end(), a.min_y - tol,
                               [](const PeriodicSide* c, double y) { return c->min_y < y; });
    const PeriodicSide* best = nullptr;
    for (; it != by_y.end() && (*it)->min_y <= a.min_y + tol; ++it)
      if (faces(a, **it) && (!best || (*it)->index < best->index)) best = *it;
    if (!best) continue;
    BndryAdjacency& adj = p.adjacent_bndrys[std::size_t(a.index)];
    adj.adj_elem = best->index / nb;
    adj.shift_x = best->x - a.x;
    if (nb == 4) {
      // The partner is traversed against this side, as a shared side is.
      const int indx = ((best->index % nb + 1) + (a.index % nb + 1)) % 4;
      adj.conv[0] = kOrient2dXi1[indx];
      adj.conv[1] = kOrient2dXi2[indx];
    }
    const bool known = std::any_of(p.periodic_shifts.begin(), p.periodic_shifts.end(),
                                   [&](double d) { return std::fabs(d - adj.shift_x) <= tol; });
    if (!known) p.periodic_shifts.push_back(adj.shift_x);
  }
}

}  // namespace

void build_bndry_adjacency_info(const MeshData& mesh, Particles& p) {
  const bool two_d = mesh.ndimension == 2;
  const int nb = two_d ? 4 : 6, nv = two_d ? 2 : 4;
  const int ne = std::max(mesh.nelem, 0);
  p.nbndries = nb;
  p.adjacent_bndrys.assign(std::size_t(ne) * nb, BndryAdjacency{});
  p.periodic_shifts.clear();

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
  pair_periodic_sides(mesh, sets, nb, p);
}

namespace {

// The Lagrange basis polynomials of the nodes t[0..n) at x: exactly 1 and 0 at a node.
std::array<double, 4> lagrange_weights(const std::array<double, 4>& t, int n, double x) {
  std::array<double, 4> w{};
  for (int j = 0; j < n; ++j) {
    double l = 1.0;
    for (int m = 0; m < n; ++m)
      if (m != j) l = l * ((x - t[m]) / (t[j] - t[m]));
    w[j] = l;
  }
  return w;
}

// The flow's newest velocity into the first history level (false where the run holds none
// of the storage's size).
bool hold_start_velocity(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
                         Particles& p) {
  const SeFourier& sef = fields.sef;
  if (state.isfourier3d) {
    const ModeLevels* f[3] = {&sef.u, &sef.v, &sef.w};
    std::array<std::vector<Complex>, 4>* h[3] = {&p.uf_hist, &p.vf_hist, &p.wf_hist};
    for (int c = 0; c < 3; ++c)
      if (!f[c]->exists() || f[c]->g[3].a.size() != (*h[c])[0].size()) return false;
    for (int c = 0; c < 3; ++c) std::ranges::copy(f[c]->g[3].a, (*h[c])[0].begin());
    return true;
  }
  const FlowVectors& fv = fields.flow;
  const TimeLevels* f[3] = {&fv.u, &fv.v, &fv.w};
  std::array<std::vector<double>, 4>* h[3] = {&p.u_hist, &p.v_hist, &p.w_hist};
  const int nc = mesh.ndimension == 3 ? 3 : 2;
  for (int c = 0; c < nc; ++c)
    if (!f[c]->exists() || f[c]->g[3]->size() != (*h[c])[0].size()) return false;
  for (int c = 0; c < nc; ++c) std::ranges::copy(*f[c]->g[3], (*h[c])[0].begin());
  return true;
}

}  // namespace

StepTimes step_times(int levels_held, int flow_levels, int steps, int ntrack_steps) {
  StepTimes s;
  s.t[0] = 0.0;
  s.source[0] = 0;
  const int held = std::clamp(levels_held, 0, 3);
  const auto at = [&](int j) { return double(steps) + double(j - 1) * double(ntrack_steps); };
  for (int j = 1; j <= held; ++j) {
    s.t[std::size_t(j)] = -at(j);
    s.source[std::size_t(j)] = j;
  }
  s.nlev = held + 1;
  s.from_history = held;
  // A missing level at one or two flow steps back is the flow's own there.
  for (int j = held + 1; j <= 3; ++j) {
    const double back = at(j);
    if (!(back == 1.0 || back == 2.0) || back > double(flow_levels)) break;
    s.t[std::size_t(j)] = -back;
    s.source[std::size_t(j)] = -int(back);
    s.nlev = j + 1;
  }
  return s;
}

StageWeights stage_weights(const StepTimes& times, int steps) {
  StageWeights sw;
  sw.nlev = times.nlev;
  // Times in flow steps: the weights do not depend on dt, and the step's start and end
  // fall exactly on the nodes of the particles' time and of now.
  const double at[3] = {-double(steps), -0.5 * double(steps), 0.0};
  for (int st = 0; st < 3; ++st) sw.w[st] = lagrange_weights(times.t, sw.nlev, at[st]);
  return sw;
}

StageWeights stage_weights(int levels_held, int steps, int ntrack_steps) {
  return stage_weights(step_times(levels_held, 0, steps, ntrack_steps), steps);
}

std::array<double, 4> history_weights(const StepTimes& times, int ntrack_steps, int q) {
  return lagrange_weights(times.t, times.nlev, -double(q) * double(ntrack_steps));
}

std::array<double, 4> history_weights(int levels_held, int steps, int ntrack_steps, int q) {
  return history_weights(step_times(levels_held, 0, steps, ntrack_steps), ntrack_steps, q);
}

int flow_history_levels(const RunState& state) {
  // A frozen flow's levels are copies of its newest; otherwise the levels held before the
  // newest (timeint/level_history.hpp).
  if (state.freeze_active) return 0;
  return std::clamp(state.vel_levels_held - 1, 0, 2);
}

void allocate_vel_field_storage(const RunState& state, const MeshData& mesh, const SeFourier& sef,
                                Particles& p, std::ostream& out) {
  const MeshData& m = mesh;
  const bool is_sef = state.isfourier3d;
  const std::size_t nm = is_sef ? std::size_t(sef.nmodes(state.nfourier_planes)) : 0;
  const auto rows = [](std::int64_t n) { return std::size_t(std::max<std::int64_t>(n, 0)); };
  // An SE/Fourier run holds the complex storage only, any other run the real one.
  for (int l = 0; l < 4; ++l) {
    p.u_hist[l].assign(is_sef ? 0 : rows(m.nglobal_u), 0.0);
    p.v_hist[l].assign(is_sef ? 0 : rows(m.nglobal_v), 0.0);
    p.w_hist[l].assign(!is_sef && m.ndimension == 3 ? rows(m.nglobal_w) : 0, 0.0);
    p.uf_hist[l].assign(rows(m.nglobal_u) * nm, Complex(0.0, 0.0));
    p.vf_hist[l].assign(rows(m.nglobal_v) * nm, Complex(0.0, 0.0));
    p.wf_hist[l].assign(rows(m.nglobal_w) * nm, Complex(0.0, 0.0));
  }
  // The parametric velocities start at zero: a restart file written before the first
  // tracking step stores zeros, not left-over memory.
  for (int lvl = 0; lvl < 3; ++lvl)
    for (int d = 0; d < 3; ++d) {
      p.u_xi[lvl][d].assign(is_sef ? 0 : rows(m.nelemental), 0.0);
      p.uf_xi[lvl][d].assign(rows(m.nelemental) * nm, Complex(0.0, 0.0));
    }
  p.storage_exists = true;
  p.storage_nelemental = m.nelemental;
  p.storage_ndimension = m.ndimension;
  p.storage_sef_modes = int(nm);
  out << '\n';
}

bool vel_storage_fits(const RunState& state, const MeshData& mesh, const SeFourier& sef,
                      const Particles& p) {
  const MeshData& m = mesh;
  const auto rows = [](std::int64_t n) { return std::size_t(std::max<std::int64_t>(n, 0)); };
  if (!p.storage_exists || p.storage_nelemental != m.nelemental ||
      p.storage_ndimension != m.ndimension)
    return false;
  if (state.isfourier3d) {
    const int nm = sef.nmodes(state.nfourier_planes);
    return p.storage_sef_modes == nm && p.uf_hist[0].size() == rows(m.nglobal_u) * nm &&
           p.vf_hist[0].size() == rows(m.nglobal_v) * nm &&
           p.wf_hist[0].size() == rows(m.nglobal_w) * nm;
  }
  return p.storage_sef_modes == 0 && p.u_hist[0].size() == rows(m.nglobal_u) &&
         p.v_hist[0].size() == rows(m.nglobal_v) &&
         (m.ndimension != 3 || p.w_hist[0].size() == rows(m.nglobal_w));
}

void shift_velocity_history(Particles& p, double du, double dv, double dw) {
  const auto shift = [](std::array<std::vector<double>, 4>& h, double d) {
    for (auto& level : h)
      for (double& x : level) x += d;
  };
  shift(p.u_hist, du);
  shift(p.v_hist, dv);
  shift(p.w_hist, dw);
}

void track_particles_init(Particles& p, const RunState& state, const MeshData& mesh,
                          const FieldsRead& fields, std::ostream& out) {
  allocate_vel_field_storage(state, mesh, fields.sef, p, out);
  // The flow's velocity now is the velocity at the particles' time: the history's first
  // level, so that the first step interpolates between its start and its end.
  p.num_vel_fields_stored = hold_start_velocity(state, mesh, fields, p) ? 1 : 0;
  build_bndry_adjacency_info(mesh, p);
  if (p.injection_active) p.inject_step_counter = p.ninject_steps;
}

}  // namespace dorun
