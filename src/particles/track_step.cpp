// SPDX-License-Identifier: GPL-2.0-or-later
// One particle tracking step of a two- or three-dimensional run: injection, the parametric
// velocities, diffusion, the Runge-Kutta advection (in physical space for particles whose
// stage points leave their element), the removal of lost particles and the renewed
// velocity history.
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>

#include "core/owner_views.hpp"
#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/point_locator.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

constexpr std::uint32_t kRngSeed = 777;

// The velocity of stage st (0 start, 1 middle, 2 end of the step) in element e at the
// point basis is set to: each component's levels weighted at the element's nodes, then
// interpolated. scratch holds nperel values.
std::array<double, 3> stage_velocity(const MeshData& m, const LatticeBasis& basis,
                                     const StepLevels& lv, const StageWeights& sw, int st, int e,
                                     std::span<double> scratch) {
  const int nd = m.ndimension == 2 ? 2 : 3, np = m.nperel;
  const std::vector<int>* gn[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
  const std::size_t base = std::size_t(e) * np;
  std::array<double, 3> vel{0.0, 0.0, 0.0};
  for (int c = 0; c < nd; ++c) {
    for (int j = 0; j < np; ++j) {
      const int g = (*gn[c])[base + j];
      double v = 0.0;
      for (int l = 0; l < sw.nlev; ++l) v = v + lv.comp[c][l][g] * sw.w[st][l];
      scratch[j] = v;
    }
    vel[c] = basis.of(scratch.first(std::size_t(np)));
  }
  return vel;
}

// The Runge-Kutta step over h in physical space of a particle at parametric point xi of
// element e, each stage's velocity taken in the element that holds its point. False when
// a stage point or the end lies outside the domain; otherwise e and xi become the end's.
bool physical_step(const MeshData& m, const Particles& p, const PointLocator& locator,
                   const StepLevels& lv, const StageWeights& sw, double h, int& e,
                   std::array<double, 3>& xi, std::span<double> scratch) {
  const int nd = m.ndimension == 2 ? 2 : 3;
  const std::size_t np = std::size_t(m.nperel), s = std::size_t(e) * np;
  const ElementLattice lat = lattice_of(m);
  // Every point's fields interpolated through one basis: the velocity components, and at
  // the start the position.
  LatticeBasis basis(lat);
  const Geometry& g = m.geom;
  const std::vector<double>* loc[3] = {&g.local_x, &g.local_y, &g.local_z};
  basis.at(std::span<const double>(xi.data(), nd));
  std::array<double, 3> x0{0.0, 0.0, 0.0};
  for (int c = 0; c < nd; ++c) x0[c] = basis.of(std::span<const double>(*loc[c]).subspan(s, np));
  std::array<std::array<double, 3>, 4> k{};
  k[0] = stage_velocity(m, basis, lv, sw, 0, e, scratch);
  const double step_of[3] = {0.5 * h, 0.5 * h, h};
  const int level_of[3] = {1, 1, 2};
  // Each point is looked for first in the element of the one before it: the stage points
  // lie close together, so most are found there by one short Newton iteration.
  LocatedPoint near{e, xi};
  for (int st = 0; st < 3; ++st) {
    std::array<double, 3> x{0.0, 0.0, 0.0};
    for (int c = 0; c < nd; ++c) x[c] = x0[c] + step_of[st] * k[st][c];
    near = locate_in_domain(locator, p, x, nd, nullptr, near);
    if (!near.found()) return false;
    basis.at(std::span<const double>(near.para.data(), nd));
    k[st + 1] = stage_velocity(m, basis, lv, sw, level_of[st], near.elem, scratch);
  }
  const double h_third = h * 0.3333333333333333;
  std::array<double, 3> x{0.0, 0.0, 0.0};
  for (int c = 0; c < nd; ++c)
    x[c] = x0[c] + h_third * (0.5 * (k[0][c] + k[3][c]) + (k[1][c] + k[2][c]));
  const LocatedPoint lp = locate_in_domain(locator, p, x, nd, nullptr, near);
  if (!lp.found()) return false;
  e = lp.elem;
  xi = lp.para;
  if (nd == 2) xi[2] = 0.0;
  return true;
}

// Random walk: one Gaussian step per direction in physical space, turned into parametric
// steps with the metrics at the particle; a particle that leaves its element is located
// anew (across a periodic boundary on the partner side), and one that leaves the domain is
// removed. An axisymmetric run's particles walk in three dimensions about the axis: a third
// step dz across the meridional plane makes the new radius sqrt((r + dy)^2 + dz^2), so the
// walk spreads evenly in volume (not in the meridional plane) and never crosses the axis.
void diffusion_stage(Particles& p, const RunState& state, const MeshData& mesh,
                     const PointLocator& locator, int steps, std::ostream& out) {
  const MeshData& m = mesh;
  const Geometry& g = m.geom;
  const int nd = m.ndimension == 2 ? 2 : 3, np = m.nperel;
  const bool axi = nd == 2 && state.axisymmetric;
  const std::size_t n0 = std::size_t(p.num_ptcls());
  std::vector<double> dx(n0, 0.0), dy(n0, 0.0), dz(nd == 3 || axi ? n0 : 0, 0.0);
  if (!p.rng) p.rng.emplace(kRngSeed);
  p.diff_sigma = std::sqrt(((state.dt + state.dt) * double(steps)) / (state.rkv * p.sc_number));
  p.rng->gaussian(dx, 0.0, p.diff_sigma);
  p.rng->gaussian(dy, 0.0, p.diff_sigma);
  if (!dz.empty()) p.rng->gaussian(dz, 0.0, p.diff_sigma);
  const ElementLattice lat = lattice_of(m);
  std::vector<char> keep(n0, 1);
  for (std::size_t i = 0; i < n0; ++i) {
    const std::size_t s = std::size_t(p.elem[i]) * np;
    const std::array<double, 3> c = {p.xi1[i], p.xi2[i], p.xi3[i]};
    const std::span<const double> at(c.data(), nd);
    const auto zi = [&](const std::vector<double>& z) {
      return gen_elemental_interp(lat, at, std::span<const double>(z.data() + s, np));
    };
    std::optional<std::array<double, 3>> target;  // the point reached, where it is known
    if (nd == 2) {
      const double z11 = zi(g.z1d1), z12 = zi(g.z1d2), z21 = zi(g.z2d1), z22 = zi(g.z2d2);
      double step_r = dy[i];
      if (axi) {
        const auto x0 = get_x_phys_from_para(lat, p.elem[i], g.local_x, g.local_y, g.local_z, at);
        const double r = std::hypot(x0[1] + dy[i], dz[i]);
        target = {x0[0] + dx[i], r, 0.0};
        step_r = r - x0[1];
      }
      p.xi1[i] = (p.xi1[i] + z21 * dx[i]) + z22 * step_r;
      p.xi2[i] = (p.xi2[i] + z11 * dx[i]) + z12 * step_r;
      if (!is_bndry_intersect(p.xi1[i], p.xi2[i])) continue;
    } else {
      const double z11 = zi(g.z1d1), z12 = zi(g.z1d2), z13 = zi(g.z1d3);
      const double z21 = zi(g.z2d1), z22 = zi(g.z2d2), z23 = zi(g.z2d3);
      const double z31 = zi(g.z3d1), z32 = zi(g.z3d2), z33 = zi(g.z3d3);
      p.xi1[i] = ((p.xi1[i] + z21 * dx[i]) + z22 * dy[i]) + z23 * dz[i];
      p.xi2[i] = ((p.xi2[i] + z11 * dx[i]) + z12 * dy[i]) + z13 * dz[i];
      p.xi3[i] = ((p.xi3[i] + z31 * dx[i]) + z32 * dy[i]) + z33 * dz[i];
      if (!is_bndry_intersect(p.xi1[i], p.xi2[i], p.xi3[i])) continue;
    }
    if (!target) {
      const std::array<double, 3> moved = {p.xi1[i], p.xi2[i], p.xi3[i]};
      target = get_x_phys_from_para(lat, p.elem[i], g.local_x, g.local_y, g.local_z,
                                    std::span<const double>(moved.data(), nd));
    }
    const LocatedPoint lp = locate_in_domain(locator, p, *target, nd, &out);
    if (!lp.found()) {
      keep[i] = 0;
      continue;
    }
    p.elem[i] = lp.elem;
    p.xi1[i] = lp.para[0];
    p.xi2[i] = lp.para[1];
    if (nd == 3) p.xi3[i] = lp.para[2];
  }
  compact_ptcls(p, keep);
}

void track_step_se(Particles& p, const RunState& state, const MeshData& mesh,
                   const FieldsRead& fields, int steps, std::ostream& out) {
  const FlowVectors& flow = fields.flow;
  const MeshData& m = mesh;
  if (!vel_storage_fits(state, mesh, fields.sef, p)) {
    out << "     Particle positions not advanced: particle tracking has not been prepared for "
           "this run (no particles or injection points when it was set up).\n";
    return;
  }
  const StepTimes times =
      step_times(p.num_vel_fields_stored, flow_history_levels(state), steps, p.ntrack_steps);
  const StageWeights sw = stage_weights(times, steps);
  const StepLevels lv = step_levels(p, m, flow, times);
  // Injection counts whole intervals: the short step that ends a command injects only when
  // an injection is due (as the first step after set-up does).
  const bool move = track_inject_stage(p, steps >= p.ntrack_steps, out);
  if (move) {
    out << "     Calculating updated positions of " << p.num_ptcls() << " particles...\n";
    make_parametric_velocities(m, p, lv, sw);
    const PointLocator locator(search_mesh_of(m));
    if (p.diffusion_on) diffusion_stage(p, state, mesh, locator, steps, out);
    std::vector<char> keep(std::size_t(p.num_ptcls()), 1);
    advect_ptcls_se(m, p, locator, lv, sw, state.dt * double(steps), keep);
    compact_ptcls(p, keep);
  }
  p.num_vel_fields_stored = renew_history(p.u_hist, lv.comp[0], times, steps, p.ntrack_steps);
  renew_history(p.v_hist, lv.comp[1], times, steps, p.ntrack_steps);
  if (m.ndimension == 3) renew_history(p.w_hist, lv.comp[2], times, steps, p.ntrack_steps);
}

}  // namespace

LocatedPoint locate_in_domain(const PointLocator& locator, const Particles& p,
                              std::array<double, 3> x, int nd, std::ostream* out,
                              const LocatedPoint& near) {
  const std::span<const double> at(x.data(), nd);
  if (p.periodic_shifts.empty()) return locator.locate_near(at, near, out);
  LocatedPoint lp = locator.locate_in_near(at, near);
  if (lp.found()) return lp;
  // A point beyond a periodic side lies outside the mesh's reach, and so does every image
  // of it but the one inside: only images within reach are searched, so a crossing of a
  // periodic side costs what a crossing of any other side does.
  const double x0 = x[0];
  for (std::size_t k = 0; k <= p.periodic_shifts.size(); ++k) {
    x[0] = k == 0 ? x0 : x0 + p.periodic_shifts[k - 1];
    if (!locator.within_reach(at)) continue;
    lp = locator.locate(at, -1, out);
    if (lp.found()) return lp;
  }
  return lp;
}

void compact_ptcls(Particles& p, std::span<const char> keep) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < keep.size(); ++i) {
    if (!keep[i]) continue;
    p.xi1[k] = p.xi1[i];
    p.xi2[k] = p.xi2[i];
    p.xi3[k] = p.xi3[i];
    p.elem[k] = p.elem[i];
    p.id[k] = p.id[i];
    ++k;
  }
  p.xi1.resize(k);
  p.xi2.resize(k);
  p.xi3.resize(k);
  p.elem.resize(k);
  p.id.resize(k);
}

bool track_inject_stage(Particles& p, bool whole, std::ostream& out) {
  if (!p.injection_active) return true;
  if (p.inject_step_counter < p.ninject_steps) {
    if (!whole) return true;
    ++p.inject_step_counter;
    if (p.num_ptcls() != 0) return true;
    out << "     Particle positions not advanced as no particles are in the domain yet (count "
        << p.inject_step_counter << '/' << p.ninject_steps << ")...\n";
    return false;
  }
  p.inject_step_counter = 1;
  int top = p.max_id;
  for (int v : p.id) top = std::max(top, v);
  for (int j = 0; j < p.num_injectors(); ++j) {
    p.xi1.push_back(p.inj_xi1[j]);
    p.xi2.push_back(p.inj_xi2[j]);
    p.xi3.push_back(p.inj_xi3[j]);
    p.elem.push_back(p.inj_elem[j]);
    p.id.push_back(top + j + 1);
  }
  p.max_id = top + p.num_injectors();
  return true;
}

StepLevels step_levels(const Particles& p, const MeshData& mesh, const FlowVectors& fv,
                       const StepTimes& times) {
  const bool three = mesh.ndimension == 3;
  const TimeLevels* flow[3] = {&fv.u, &fv.v, &fv.w};
  const std::array<std::vector<double>, 4>* hist[3] = {&p.u_hist, &p.v_hist, &p.w_hist};
  StepLevels lv;
  for (int c = 0; c < (three ? 3 : 2); ++c)
    for (int j = 0; j < 4; ++j) {
      const int src = times.source[std::size_t(j)];
      // Levels beyond the step's count are not read: the history's blocks stand there.
      lv.comp[c][j] = j >= times.nlev ? (*hist[c])[std::size_t(std::max(j - 1, 0))].data()
                      : src >= 1      ? (*hist[c])[std::size_t(src - 1)].data()
                                      : flow[c]->g[std::size_t(3 + src)]->data();
    }
  return lv;
}

void make_parametric_velocities(const MeshData& m, Particles& p, const StepLevels& lv,
                                const StageWeights& sw) {
  const Geometry& g = m.geom;
  const bool three = m.ndimension != 2;
  const int np = m.nperel;
  const std::vector<int>* gn[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
  // Rows of the inverse metrics per particle direction: xi1 pairs with z2d*, xi2 with z1d*.
  const std::vector<double>* rows[3][3] = {
      {&g.z2d1, &g.z2d2, &g.z2d3}, {&g.z1d1, &g.z1d2, &g.z1d3}, {&g.z3d1, &g.z3d2, &g.z3d3}};
  const int ndir = three ? 3 : 2;
  for_static_blocks(m.nelem, true, [&](int e) {
    for (int d = 0; d < ndir; ++d) {
      const std::vector<double>& za = *rows[d][0];
      const std::vector<double>& zb = *rows[d][1];
      for (int j = 0; j < np; ++j) {
        const std::size_t i = std::size_t(e) * np + j;
        const int ku = (*gn[0])[i], kv = (*gn[1])[i];
        // The parametric velocity of every level, then the levels weighted in time.
        double r[4];
        for (int l = 0; l < sw.nlev; ++l) {
          double v = za[i] * lv.comp[0][l][ku] + zb[i] * lv.comp[1][l][kv];
          if (three) v = v + (*rows[d][2])[i] * lv.comp[2][l][(*gn[2])[i]];
          r[l] = v;
        }
        for (int st = 0; st < 3; ++st) {
          double v = 0.0;
          for (int l = 0; l < sw.nlev; ++l) v = v + r[l] * sw.w[st][l];
          p.u_xi[st][d][i] = v;
        }
      }
    }
  });
}

void advect_ptcls_se(const MeshData& m, Particles& p, const PointLocator& locator,
                     const StepLevels& lv, const StageWeights& sw, double tot_dt,
                     std::span<char> keep) {
  const int nd = m.ndimension == 2 ? 2 : 3, np = m.nperel;
  const ElementLattice lat = lattice_of(m);
  const int n = p.num_ptcls();
  const double h_half = (0.5 * tot_dt), h_full = tot_dt, h_third = tot_dt * 0.3333333333333333;
  // A failed allocation fails the step, not the program (no exception may leave a region).
  ThreadFailure failure;
  run_region([&] {
    std::vector<double> scratch;
    // The components of a stage velocity are interpolated through one basis at its point.
    std::optional<LatticeBasis> made;
    failure.run([&] {
      scratch.assign(static_cast<std::size_t>(np), 0.0);
      made.emplace(lat);
    });
    for (int i : thread_block(n))
      failure.run([&] {
        LatticeBasis& basis = *made;
        int e = p.elem[i];
        const std::size_t s = std::size_t(e) * np;
        const std::array<double, 3> x0 = {p.xi1[i], p.xi2[i], nd == 3 ? p.xi3[i] : 0.0};
        std::array<double, 3> coord = x0, y = x0;
        double k[4][3] = {};
        const auto velocity = [&](int level, double* kk) {
          basis.at(std::span<const double>(coord.data(), nd));
          for (int c = 0; c < nd; ++c)
            kk[c] = basis.of(std::span<const double>(p.u_xi[level][c]).subspan(s, std::size_t(np)));
        };
        const auto outside = [&](const std::array<double, 3>& a) {
          return nd == 2 ? is_bndry_intersect(a[0], a[1]) : is_bndry_intersect(a[0], a[1], a[2]);
        };
        // Stages 1-3: velocity at the current point, trial point from the start point.
        const int level_of[3] = {0, 1, 1};
        const double step_of[3] = {h_half, h_half, h_full};
        bool left = false;
        for (int st = 0; st < 3 && !left; ++st) {
          velocity(level_of[st], k[st]);
          for (int c = 0; c < nd; ++c) y[c] = x0[c] + step_of[st] * k[st][c];
          coord = y;
          left = outside(coord);
        }
        if (!left) {
          velocity(2, k[3]);
          for (int c = 0; c < nd; ++c)
            y[c] = x0[c] + h_third * (0.5 * (k[0][c] + k[3][c]) + (k[1][c] + k[2][c]));
        }
        if (left || outside(y)) {
          // The parametric velocity of this element means nothing beyond it: the step is
          // taken again in physical space, every stage in the element holding its point.
          y = x0;
          if (!physical_step(m, p, locator, lv, sw, tot_dt, e, y, scratch)) {
            keep[std::size_t(i)] = 0;
            e = 0;
            y = x0;
          }
        }
        p.elem[i] = e;
        p.xi1[i] = y[0];
        p.xi2[i] = y[1];
        if (nd == 3) p.xi3[i] = y[2];
      });
  });
  failure.rethrow();
}

void track_step(Particles& p, const RunState& state, const MeshData& mesh, const Operators& ops,
                const FieldsRead& fields, int steps, std::ostream& out) {
  if (state.isfourier3d)
    track_step_sef(p, state, mesh, ops, fields.sef, steps, out);
  else
    track_step_se(p, state, mesh, fields, steps, out);
  out << '\n';
}

}  // namespace dorun
