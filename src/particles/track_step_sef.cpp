// SPDX-License-Identifier: GPL-2.0-or-later
// Particle tracking in SE/Fourier runs. A particle is an element, its two in-plane
// parametric coordinates and its out-of-plane position z (the azimuth of an axisymmetric
// run), periodic over the span. The rates d xi1/dt, d xi2/dt and w are formed at every
// element node as mode coefficients from the stored velocity modes (newest level, and its
// cubic extrapolations half and a whole interval on), and at a particle they are
// interpolated in the element and summed as a Fourier series at its z. The rate of z is w,
// or w / r in an axisymmetric run (0 on the axis). Each particle takes one classical
// fourth-order Runge-Kutta step in its element; one whose stage point leaves the element
// takes the step in three-dimensional Cartesian space instead, (x, y, z), or about the axis
// (x, r cos theta, r sin theta) in an axisymmetric run, every stage evaluating the
// velocity in the element that holds its point: the step keeps its order across element
// sides, and a particle can pass through the axis.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/point_locator.hpp"
#include "output/sef_sampling.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

const double kZeroTol = double(1e-11f);

// a times the real f as the complex product with (f, 0): a non-finite part spoils both.
Complex times_real(Complex a, double f) {
  return {a.real() * f - a.imag() * 0.0, a.real() * 0.0 + a.imag() * f};
}

// The velocity (u, v, w) of stage st (0 start, 1 middle, 2 end of the step) in element e
// at the in-plane point basis is set to and out-of-plane position z: each component's
// mode levels weighted at the element's nodes, then summed as a Fourier series at the
// point. scratch holds nperel * nm coefficients.
std::array<double, 3> stage_velocity_sef(const SefRateSource& src, const LatticeBasis& basis,
                                         const SefStepLevels& lv, const StageWeights& sw, int st,
                                         int e, double z, std::span<Complex> scratch) {
  const MeshData& m = *src.mesh;
  const std::size_t np = std::size_t(m.nperel), base = std::size_t(e) * np;
  const std::vector<int>* gn[3] = {&m.global_number_u, &m.global_number_v, &m.global_number_w};
  std::array<double, 3> vel{};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < src.nm; ++k)
      for (std::size_t j = 0; j < np; ++j) {
        const std::size_t g = std::size_t(k) * lv.rows[c] + std::size_t((*gn[c])[base + j]);
        Complex v(0.0, 0.0);
        for (int l = 0; l < sw.nlev; ++l) v = v + times_real(lv.comp[c][l][g], sw.w[st][l]);
        scratch[std::size_t(k) * np + j] = v;
      }
    vel[c] = elemental_interp_sef(basis, src.omegas, src.span, z, scratch.data(), np, src.nm);
  }
  return vel;
}

// Cartesian position and velocity of the point (x, y, z) of the run with velocity (u, v,
// w): the same in a planar run; about the axis, y the radius and z the azimuth, in an
// axisymmetric one.
std::array<double, 3> cartesian(const SefRateSource& src, const std::array<double, 3>& x) {
  if (!src.axisymmetric) return x;
  return {x[0], x[1] * std::cos(x[2]), x[1] * std::sin(x[2])};
}
std::array<double, 3> cartesian_velocity(const SefRateSource& src, double theta,
                                         const std::array<double, 3>& u) {
  if (!src.axisymmetric) return u;
  const double c = std::cos(theta), s = std::sin(theta);
  return {u[0], u[1] * c - u[2] * s, u[1] * s + u[2] * c};
}

// The run's point of a Cartesian point: element, parametric point and out-of-plane
// position (not wrapped), into e and x, which on entry hold a located point near it
// (looked at first). False, with e and x unchanged, when the point lies outside the domain.
bool locate_sef(const SefRateSource& src, const PointLocator& locator,
                const std::array<double, 3>& c, int& e, std::array<double, 3>& x) {
  std::array<double, 3> plane = {c[0], c[1], 0.0};
  double z = c[2];
  if (src.axisymmetric) {
    plane[1] = std::hypot(c[1], c[2]);
    z = std::atan2(c[2], c[1]);
  }
  const LocatedPoint lp =
      locate_in_domain(locator, *src.p, plane, 2, nullptr, LocatedPoint{e, {x[0], x[1], 0.0}});
  if (!lp.found()) return false;
  e = lp.elem;
  x = {lp.para[0], lp.para[1], z};
  return true;
}

// The Runge-Kutta step over h in Cartesian space of a particle at x (parametric point and
// out-of-plane position) of element e, each stage's velocity taken in the element that
// holds its point. False when a stage point or the end lies outside the domain; otherwise
// e and x become the end's (its out-of-plane position not wrapped).
bool cartesian_step(const SefRateSource& src, const PointLocator& locator, const SefStepLevels& lv,
                    const StageWeights& sw, double h, int& e, std::array<double, 3>& x,
                    std::span<Complex> scratch) {
  const MeshData& m = *src.mesh;
  const ElementLattice lat = lattice_of(m);
  // Every point's fields interpolated through one basis: the velocity modes, and at the
  // start the position.
  LatticeBasis basis(lat);
  const std::size_t np = std::size_t(m.nperel), s = std::size_t(e) * np;
  basis.at(std::span<const double>(x.data(), 2));
  const double px = basis.of(std::span<const double>(m.geom.local_x).subspan(s, np));
  const double py = basis.of(std::span<const double>(m.geom.local_y).subspan(s, np));
  const std::array<double, 3> c0 = cartesian(src, {px, py, x[2]});
  std::array<std::array<double, 3>, 4> k{};
  k[0] = cartesian_velocity(src, x[2], stage_velocity_sef(src, basis, lv, sw, 0, e, x[2], scratch));
  const double step_of[3] = {0.5 * h, 0.5 * h, h};
  const int level_of[3] = {1, 1, 2};
  // The stage point last located, where the next one is looked for first.
  int es = e;
  std::array<double, 3> xs = x;
  for (int st = 0; st < 3; ++st) {
    std::array<double, 3> c{};
    for (int d = 0; d < 3; ++d) c[d] = c0[d] + step_of[st] * k[st][d];
    if (!locate_sef(src, locator, c, es, xs)) return false;
    basis.at(std::span<const double>(xs.data(), 2));
    k[st + 1] = cartesian_velocity(
        src, xs[2], stage_velocity_sef(src, basis, lv, sw, level_of[st], es, xs[2], scratch));
  }
  const double h_third = h * 0.3333333333333333;
  std::array<double, 3> c{};
  for (int d = 0; d < 3; ++d)
    c[d] = c0[d] + h_third * (0.5 * (k[0][d] + k[3][d]) + (k[1][d] + k[2][d]));
  if (!locate_sef(src, locator, c, es, xs)) return false;
  e = es;
  x = xs;
  return true;
}

}  // namespace

double wrap_span(double z, double span) {
  if (!(z < 0.0 || z > span)) return z;
  // One period off comes back exactly (the sum or difference is exact there); further off
  // the remainder, so a large step never leaves z outside the period for good.
  double r = std::fmod(z, span);
  if (r < 0.0) r += span;
  return r;
}

std::array<double, 3> SefRateSource::rates(int lvl, int e, const std::array<double, 3>& x,
                                           double& one_on_r) const {
  const MeshData& m = *mesh;
  const ElementLattice lat = lattice_of(m);
  const std::size_t np = std::size_t(m.nperel), rows = std::size_t(m.nelemental);
  const std::size_t base = std::size_t(e) * np;
  // One basis at the point serves the three rates and the radius.
  LatticeBasis basis(lat);
  basis.at(std::span<const double>(x.data(), 2));
  std::array<double, 3> a{};
  for (int c = 0; c < 3; ++c)
    a[c] =
        elemental_interp_sef(basis, omegas, span, x[2], p->uf_xi[lvl][c].data() + base, rows, nm);
  one_on_r = 1.0;
  if (axisymmetric) {
    const double r = basis.of(std::span<const double>(m.geom.local_y).subspan(base, np));
    one_on_r = r > kZeroTol ? 1.0 / r : 0.0;
  }
  return a;
}

SefRateSource sef_rate_source(const Particles& p, const RunState& state, const MeshData& mesh,
                              const Operators& ops, const SeFourier& sef) {
  SefRateSource s;
  s.mesh = &mesh;
  s.p = &p;
  s.omegas = ops.elem.sef_z_omegas;
  s.span = sef.span;
  s.nm = sef.nmodes(state.nfourier_planes);
  s.axisymmetric = state.axisymmetric;
  return s;
}

SefStepLevels sef_step_levels(const Particles& p, const MeshData& mesh, const SeFourier& sef,
                              const StepTimes& times) {
  const ModeLevels* flow[3] = {&sef.u, &sef.v, &sef.w};
  const std::array<std::vector<Complex>, 4>* hist[3] = {&p.uf_hist, &p.vf_hist, &p.wf_hist};
  const int rows[3] = {mesh.nglobal_u, mesh.nglobal_v, mesh.nglobal_w};
  SefStepLevels lv;
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 4; ++j) {
      const int src = times.source[std::size_t(j)];
      // Levels beyond the step's count are not read: the history's blocks stand there.
      lv.comp[c][j] = j >= times.nlev ? (*hist[c])[std::size_t(std::max(j - 1, 0))].data()
                      : src >= 1      ? (*hist[c])[std::size_t(src - 1)].data()
                                      : flow[c]->g[std::size_t(3 + src)].a.data();
    }
    lv.rows[c] = std::size_t(std::max(rows[c], 0));
  }
  return lv;
}

void make_parametric_velocities_sef(const MeshData& m, Particles& p, int nm,
                                    const SefStepLevels& lv, const StageWeights& sw) {
  const Geometry& g = m.geom;
  const int np = m.nperel;
  const std::size_t rows = std::size_t(m.nelemental);
  // Rows of the inverse metrics per particle direction: xi1 pairs with z2d*, xi2 with z1d*.
  const std::vector<double>* za[2] = {&g.z2d1, &g.z1d1};
  const std::vector<double>* zb[2] = {&g.z2d2, &g.z1d2};
  // Every entry is written by one iteration and depends on nothing else written here.
  for_static_blocks(std::int64_t(nm) * m.nelem, true, [&](std::int64_t ke) {
    for (int j = 0, k = int(ke / m.nelem), e = int(ke % m.nelem); j < np; ++j) {
      const std::size_t i = std::size_t(e) * np + j, at = std::size_t(k) * rows + i;
      const std::size_t gu = std::size_t(k) * lv.rows[0] + std::size_t(m.global_number_u[i]);
      const std::size_t gv = std::size_t(k) * lv.rows[1] + std::size_t(m.global_number_v[i]);
      const std::size_t gw = std::size_t(k) * lv.rows[2] + std::size_t(m.global_number_w[i]);
      for (int d = 0; d < 3; ++d) {
        // The parametric rate (or w) of every level, then the levels weighted in time.
        Complex c[4];
        for (int l = 0; l < sw.nlev; ++l)
          c[l] = d == 2 ? lv.comp[2][l][gw]
                        : times_real(lv.comp[0][l][gu], (*za[d])[i]) +
                              times_real(lv.comp[1][l][gv], (*zb[d])[i]);
        for (int st = 0; st < 3; ++st) {
          Complex v(0.0, 0.0);
          for (int l = 0; l < sw.nlev; ++l) v = v + times_real(c[l], sw.w[st][l]);
          p.uf_xi[st][d][at] = v;
        }
      }
    }
  });
}

void advance_ptcls_sef(const SefRateSource& src, Particles& p, const PointLocator& locator,
                       const SefStepLevels& lv, const StageWeights& sw, double tot_dt,
                       std::span<char> keep) {
  const double h_half = 0.5 * tot_dt, h_full = tot_dt, h_third = tot_dt * 0.3333333333333333;
  const int count = p.num_ptcls();
  const std::size_t np = std::size_t(src.mesh->nperel);
  // A failed allocation fails the step, not the program (no exception may leave a region).
  ThreadFailure failure;
  run_region([&] {
    std::vector<Complex> scratch;
    failure.run([&] { scratch.assign(np * static_cast<std::size_t>(src.nm), Complex(0.0, 0.0)); });
    for (int i : thread_block(count))
      failure.run([&] {
        const int e = p.elem[i];
        const std::array<double, 3> s = {p.xi1[i], p.xi2[i], p.xi3[i]};
        // Stage rates k[st] and their factors f[st]; every trial point is measured from s
        // and evaluated in the start element.
        double k[4][3] = {}, f[4] = {1.0, 1.0, 1.0, 1.0};
        const int level_of[4] = {0, 1, 1, 2};
        const double step_of[3] = {h_half, h_half, h_full};
        std::array<double, 3> x = s, y = s;
        bool left = false;
        for (int st = 0; st < 4 && !left; ++st) {
          const std::array<double, 3> a = src.rates(level_of[st], e, x, f[st]);
          for (int c = 0; c < 3; ++c) k[st][c] = a[c];
          if (st == 3) break;
          x = {s[0] + step_of[st] * k[st][0], s[1] + step_of[st] * k[st][1],
               s[2] + (step_of[st] * k[st][2]) * f[st]};
          left = is_bndry_intersect(x[0], x[1]);
          y = x;
        }
        if (!left) {
          for (int c = 0; c < 2; ++c)
            y[c] = s[c] + h_third * (0.5 * (k[0][c] + k[3][c]) + (k[1][c] + k[2][c]));
          // Each stage's w turned into its own rate of z, so the azimuth keeps fourth order
          // where the radius changes along the step.
          y[2] = s[2] + h_third * (0.5 * (k[0][2] * f[0] + k[3][2] * f[3]) +
                                   (k[1][2] * f[1] + k[2][2] * f[2]));
        }
        int elem = e;
        if (left || is_bndry_intersect(y[0], y[1])) {
          // The rates of this element mean nothing beyond it: the step is taken again in
          // Cartesian space, every stage in the element holding its point.
          y = s;
          if (!cartesian_step(src, locator, lv, sw, h_full, elem, y, std::span<Complex>(scratch))) {
            keep[std::size_t(i)] = 0;
            elem = 0;
            y = s;
          }
        }
        p.elem[i] = elem;
        p.xi1[i] = y[0];
        p.xi2[i] = y[1];
        p.xi3[i] = wrap_span(y[2], src.span);
      });
  });
  failure.rethrow();
}

void track_step_sef(Particles& p, const RunState& state, const MeshData& mesh, const Operators& ops,
                    const SeFourier& sef, int steps, std::ostream& out) {
  const MeshData& m = mesh;
  const int nm = sef.nmodes(state.nfourier_planes);
  const auto current = [&](const ModeLevels& f, int rows) {
    return f.exists() && f.g[3].m == nm && f.g[3].n == rows;
  };
  if (!vel_storage_fits(state, mesh, sef, p) || !current(sef.u, m.nglobal_u) ||
      !current(sef.v, m.nglobal_v) || !current(sef.w, m.nglobal_w) ||
      int(ops.elem.sef_z_omegas.size()) < nm) {
    out << "     Particle positions not advanced: particle tracking has not been prepared for "
           "this run (no particles or injection points when it was set up).\n";
    return;
  }
  const StepTimes times =
      step_times(p.num_vel_fields_stored, flow_history_levels(state), steps, p.ntrack_steps);
  const StageWeights sw = stage_weights(times, steps);
  const SefStepLevels lv = sef_step_levels(p, m, sef, times);
  // Injection counts whole intervals: the short step that ends a command injects only when
  // an injection is due (as the first step after set-up does).
  const bool move = track_inject_stage(p, steps >= p.ntrack_steps, out);
  if (move) {
    out << "     Calculating updated positions of " << p.num_ptcls()
        << " particles in an SE/Fourier computation...\n";
    make_parametric_velocities_sef(m, p, nm, lv, sw);
    const PointLocator locator(search_mesh_of(m));
    std::vector<char> keep(std::size_t(p.num_ptcls()), 1);
    advance_ptcls_sef(sef_rate_source(p, state, mesh, ops, sef), p, locator, lv, sw,
                      state.dt * double(steps), keep);
    compact_ptcls(p, keep);
  }
  p.num_vel_fields_stored = renew_history(p.uf_hist, lv.comp[0], times, steps, p.ntrack_steps);
  renew_history(p.vf_hist, lv.comp[1], times, steps, p.ntrack_steps);
  renew_history(p.wf_hist, lv.comp[2], times, steps, p.ntrack_steps);
}

}  // namespace dorun
