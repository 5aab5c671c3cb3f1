// One particle tracking step of a two- or three-dimensional run: the velocity history is
// aged and refilled, and once four levels are held, injection, the parametric velocities,
// diffusion, the Runge-Kutta advection and the removal of lost particles follow.
#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>

#include "core/run.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/point_locator.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

constexpr std::uint32_t kRngSeed = 777;

// The element holding point x, tried shifted by each periodic offset when the point lies
// beyond the domain (it left through a periodic boundary).
LocatedPoint locate_in_domain(const PointLocator& locator, const Particles& p,
                              std::array<double, 3> x, int nd, std::ostream& out) {
  LocatedPoint lp = locator.locate(std::span<const double>(x.data(), nd), -1, &out);
  const double x0 = x[0];
  for (std::size_t k = 0; k < p.periodic_shifts.size() && !lp.found(); ++k) {
    x[0] = x0 + p.periodic_shifts[k];
    lp = locator.locate(std::span<const double>(x.data(), nd), -1, &out);
  }
  return lp;
}

// Random walk: one Gaussian step per direction in physical space, turned into parametric
// steps with the metrics at the particle; a particle that leaves its element is located
// anew (across a periodic boundary on the partner side), and one that leaves the domain is
// removed. An axisymmetric run's particles walk in three dimensions about the axis: a third
// step dz across the meridional plane makes the new radius sqrt((r + dy)^2 + dz^2), so the
// walk spreads evenly in volume (not in the meridional plane) and never crosses the axis.
void diffusion_stage(Run& run, const PointLocator& locator, std::ostream& out) {
  Particles& p = run.ptcls;
  const MeshData& m = run.mesh;
  const Geometry& g = m.geom;
  const int nd = m.ndimension == 2 ? 2 : 3, np = m.nperel;
  const bool axi = nd == 2 && run.state.axisymmetric;
  const std::size_t n0 = std::size_t(p.num_ptcls());
  std::vector<double> dx(n0, 0.0), dy(n0, 0.0), dz(nd == 3 || axi ? n0 : 0, 0.0);
  if (!p.rng) p.rng.emplace(kRngSeed);
  p.diff_sigma = std::sqrt(((run.state.dt + run.state.dt) * double(p.ntrack_steps)) /
                           (run.state.rkv * p.sc_number));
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
    const LocatedPoint lp = locate_in_domain(locator, p, *target, nd, out);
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

void track_step_se(Run& run, std::ostream& out) {
  Particles& p = run.ptcls;
  const MeshData& m = run.mesh;
  if (!vel_storage_fits(run, p)) {
    out << "     Particle positions not advanced: particle tracking has not been prepared for "
           "this run (no particles or injection points when it was set up).\n";
    return;
  }
  age_history(p.u_hist, run.flow.u.g[3]->begin());
  age_history(p.v_hist, run.flow.v.g[3]->begin());
  if (m.ndimension == 3) age_history(p.w_hist, run.flow.w.g[3]->begin());
  if (!velocity_levels_complete(p, out)) return;
  if (!track_inject_stage(p, out)) return;
  out << "     Calculating updated positions of " << p.num_ptcls() << " particles...\n";
  make_parametric_velocities(m, p);
  std::optional<PointLocator> locator;
  if (m.ndimension == 3 || (p.diffusion_on && p.num_ptcls() > 0))
    locator.emplace(search_mesh_of(m));
  if (p.diffusion_on) diffusion_stage(run, *locator, out);
  std::vector<char> keep(std::size_t(p.num_ptcls()), 1);
  const double tot_dt = run.state.dt * double(p.ntrack_steps);
  const int capped = advect_ptcls_se(m, p, locator ? &*locator : nullptr, tot_dt, keep, &out);
  if (capped > 0)
    out << "     Warning: " << capped
        << " particle(s) could not be followed across element sides within the step and were "
           "left where they were.\n";
  compact_ptcls(p, keep);
}

}  // namespace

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

bool velocity_levels_complete(Particles& p, std::ostream& out) {
  if (p.num_vel_fields_stored >= 3) return true;
  ++p.num_vel_fields_stored;
  out << "     Particle positions not yet advanced as previous velocity fields still being "
         "obtained (count "
      << p.num_vel_fields_stored << "/3)...\n";
  return false;
}

bool track_inject_stage(Particles& p, std::ostream& out) {
  if (!p.injection_active) return true;
  if (p.inject_step_counter < p.ninject_steps) {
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

void make_parametric_velocities(const MeshData& m, Particles& p) {
  const Geometry& g = m.geom;
  const bool three = m.ndimension != 2;
  const int np = m.nperel;
  const std::vector<int>* gn[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
  // Rows of the inverse metrics per particle direction: xi1 pairs with z2d*, xi2 with z1d*.
  const std::vector<double>* rows[3][3] = {
      {&g.z2d1, &g.z2d2, &g.z2d3}, {&g.z1d1, &g.z1d2, &g.z1d3}, {&g.z3d1, &g.z3d2, &g.z3d3}};
  const int ndir = three ? 3 : 2;
  const auto& cf_half = p.temporal_coeffs_half;
  const auto& cf_full = p.temporal_coeffs_full;
#pragma omp parallel for schedule(static)
  for (int e = 0; e < m.nelem; ++e) {
    for (int d = 0; d < ndir; ++d) {
      const std::vector<double>& za = *rows[d][0];
      const std::vector<double>& zb = *rows[d][1];
      for (int j = 0; j < np; ++j) {
        const std::size_t i = std::size_t(e) * np + j;
        const int ku = (*gn[0])[i], kv = (*gn[1])[i];
        // Level 3 is the oldest: the sums run oldest first.
        double scratch[4];
        for (int lvl = 0; lvl < 4; ++lvl) {
          const int h = 3 - lvl;
          double r = za[i] * p.u_hist[h][ku] + zb[i] * p.v_hist[h][kv];
          if (three) r = r + (*rows[d][2])[i] * p.w_hist[h][(*gn[2])[i]];
          scratch[lvl] = r;
        }
        p.u_xi[0][d][i] = scratch[3];
        double s2 = 0.0, s3 = 0.0;
        for (int lvl = 0; lvl < 4; ++lvl) s2 = s2 + scratch[lvl] * cf_half[lvl];
        for (int lvl = 0; lvl < 4; ++lvl) s3 = s3 + scratch[lvl] * cf_full[lvl];
        p.u_xi[1][d][i] = s2;
        p.u_xi[2][d][i] = s3;
      }
    }
  }
}

int advect_ptcls_se(const MeshData& m, Particles& p, const PointLocator* locator, double tot_dt,
                    std::span<char> keep, std::ostream* out) {
  const int nd = m.ndimension == 2 ? 2 : 3, np = m.nperel;
  const ElementLattice lat = lattice_of(m);
  const int n = p.num_ptcls();
  const double h_half = (0.5 * tot_dt), h_full = tot_dt, h_third = tot_dt * 0.3333333333333333;
  int capped = 0;
#pragma omp parallel for schedule(static) reduction(+ : capped)
  for (int i = 0; i < n; ++i) {
    const int e = p.elem[i];
    const std::size_t s = std::size_t(e) * np;
    const std::array<double, 3> x0 = {p.xi1[i], p.xi2[i], nd == 3 ? p.xi3[i] : 0.0};
    std::array<double, 3> coord = x0, y = x0;
    double k[4][3] = {};
    const auto velocity = [&](int level, double* kk) {
      for (int c = 0; c < nd; ++c)
        kk[c] = gen_elemental_interp(lat, std::span<const double>(coord.data(), nd),
                                     std::span<const double>(p.u_xi[level][c].data() + s, np));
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
    if (outside(y)) {
      const GuidedResult r = guided_search(m, p, locator, e, x0, y, tot_dt, out);
      if (r.elem < 0) keep[i] = 0;
      if (r.capped) ++capped;
      p.elem[i] = r.elem < 0 ? 0 : r.elem;
      y = r.xi;
    }
    p.xi1[i] = y[0];
    p.xi2[i] = y[1];
    if (nd == 3) p.xi3[i] = y[2];
  }
  return capped;
}

void track_step(Run& run, std::ostream& out) {
  if (run.state.isfourier3d)
    track_step_sef(run, out);
  else
    track_step_se(run, out);
  out << '\n';
}

}  // namespace dorun
