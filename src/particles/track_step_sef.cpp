// Particle tracking in SE/Fourier runs. A particle is an element, its two in-plane
// parametric coordinates and its out-of-plane position z (the azimuth of an axisymmetric
// run), periodic over the span. The rates d xi1/dt, d xi2/dt and w are formed at every
// element node as mode coefficients from the stored velocity modes (newest level, and its
// cubic extrapolations half and a whole interval on), and at a particle they are
// interpolated in the element and summed as a Fourier series at its z. The rate of z is w,
// or w / r in an axisymmetric run (0 on the axis). Each particle takes one classical
// fourth-order Runge-Kutta step in its element; one whose stage point leaves the element
// is followed instead along straight parametric segments with the start-of-interval rates
// (the guided search), crossing sides through the adjacency and, in a full-circle
// axisymmetric run, crossing the axis by a turn of pi.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "core/run.hpp"
#include "mesh/domain_interp.hpp"
#include "output/sef_sampling.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

const double kZeroTol = double(1e-11f);
const double kVelThreshold = double(1e-6f);
constexpr double kHuge = 1.7976931348623157e308;
constexpr double kPi = 3.141592653589793, kTwoPi = 6.283185307179586;
// Side (0-based) on xi_k = -1 and on xi_k = +1.
constexpr int kMinusSide[2] = {0, 3}, kPlusSide[2] = {2, 1};

// a times the real f as the complex product with (f, 0): a non-finite part spoils both.
Complex times_real(Complex a, double f) {
  return {a.real() * f - a.imag() * 0.0, a.real() * 0.0 + a.imag() * f};
}

// Both ends of side b (0-based) of element e lie on the axis.
bool side_on_axis(const MeshData& m, int e, int b) {
  const auto& v = m.msh_elems[std::size_t(e)].vert;
  return m.msh_nodes[std::size_t(v[b])][1] < kZeroTol &&
         m.msh_nodes[std::size_t(v[(b + 1) % 4])][1] < kZeroTol;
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
  const std::span<const double> xy(x.data(), 2);
  std::array<double, 3> a{};
  for (int c = 0; c < 3; ++c)
    a[c] =
        elemental_interp_sef(lat, omegas, span, xy, x[2], p->uf_xi[lvl][c].data() + base, rows, nm);
  one_on_r = 1.0;
  if (axisymmetric) {
    const double r =
        gen_elemental_interp(lat, xy, std::span<const double>(m.geom.local_y).subspan(base, np));
    one_on_r = r > kZeroTol ? 1.0 / r : 0.0;
  }
  return a;
}

SefRateSource sef_rate_source(const Run& run) {
  SefRateSource s;
  s.mesh = &run.mesh;
  s.p = &run.ptcls;
  s.omegas = run.ops.elem.sef_z_omegas;
  s.span = run.sef.span;
  s.nm = run.sef.nmodes(run.state.nfourier_planes);
  s.axisymmetric = run.state.axisymmetric;
  return s;
}

void make_parametric_velocities_sef(const MeshData& m, Particles& p, int nm) {
  const Geometry& g = m.geom;
  const int np = m.nperel;
  const std::size_t rows = std::size_t(m.nelemental);
  const std::size_t nu = p.uf_hist[0].size() / std::size_t(nm),
                    nv = p.vf_hist[0].size() / std::size_t(nm),
                    nw = p.wf_hist[0].size() / std::size_t(nm);
  // Rows of the inverse metrics per particle direction: xi1 pairs with z2d*, xi2 with z1d*.
  const std::vector<double>* za[2] = {&g.z2d1, &g.z1d1};
  const std::vector<double>* zb[2] = {&g.z2d2, &g.z1d2};
  const auto& cf_half = p.temporal_coeffs_half;
  const auto& cf_full = p.temporal_coeffs_full;
  // Every entry is written by one iteration and depends on nothing else written here.
#pragma omp parallel for schedule(static) collapse(2)
  for (int k = 0; k < nm; ++k)
    for (int e = 0; e < m.nelem; ++e)
      for (int j = 0; j < np; ++j) {
        const std::size_t i = std::size_t(e) * np + j, at = std::size_t(k) * rows + i;
        const std::size_t gu = std::size_t(k) * nu + std::size_t(m.global_number_u[i]);
        const std::size_t gv = std::size_t(k) * nv + std::size_t(m.global_number_v[i]);
        const std::size_t gw = std::size_t(k) * nw + std::size_t(m.global_number_w[i]);
        for (int d = 0; d < 3; ++d) {
          // Levels oldest first: history block 3 is the oldest.
          Complex c[4];
          for (int lvl = 0; lvl < 4; ++lvl) {
            const int h = 3 - lvl;
            c[lvl] = d == 2 ? p.wf_hist[h][gw]
                            : times_real(p.uf_hist[h][gu], (*za[d])[i]) +
                                  times_real(p.vf_hist[h][gv], (*zb[d])[i]);
          }
          Complex s2(0.0, 0.0), s3(0.0, 0.0);
          for (int lvl = 0; lvl < 4; ++lvl) s2 = s2 + times_real(c[lvl], cf_half[lvl]);
          for (int lvl = 0; lvl < 4; ++lvl) s3 = s3 + times_real(c[lvl], cf_full[lvl]);
          p.uf_xi[0][d][at] = c[3];
          p.uf_xi[1][d][at] = s2;
          p.uf_xi[2][d][at] = s3;
        }
      }
}

GuidedResult guided_search_sef(const SefRateSource& src, int elem,
                               const std::array<double, 3>& start,
                               const std::array<double, 3>& candidate, double tot_dt) {
  const MeshData& m = *src.mesh;
  const Particles& p = *src.p;
  const bool full_circle = src.axisymmetric && std::fabs(src.span - kTwoPi) < kZeroTol;
  GuidedResult res;
  res.xi = candidate;
  double remain_dt = tot_dt;
  int this_elem = elem;
  std::array<double, 3> this_xi = start;
  const int limit = guided_pass_limit(m.nelem);
  for (int pass = 0;; ++pass) {
    if (pass >= limit) return capped_result(this_elem, this_xi);
    double one_on_r = 1.0;
    std::array<double, 3> vel = src.rates(0, this_elem, this_xi, one_on_r);
    vel[2] = vel[2] * one_on_r;
    double bndry_dt[4] = {kHuge, kHuge, kHuge, kHuge};
    for (int k = 0; k < 2; ++k) {
      if (vel[k] > kVelThreshold) bndry_dt[kPlusSide[k]] = (1.0 - this_xi[k]) / vel[k];
      if (vel[k] < -kVelThreshold) bndry_dt[kMinusSide[k]] = (-1.0 - this_xi[k]) / vel[k];
    }
    int bnum = 0;
    for (int b = 1; b < 4; ++b)
      if (bndry_dt[b] < bndry_dt[bnum]) bnum = b;
    const double this_dt = bndry_dt[bnum];
    if (remain_dt <= this_dt) {
      res.elem = this_elem;
      for (int k = 0; k < 3; ++k) res.xi[k] = this_xi[k] + remain_dt * vel[k];
      return res;
    }
    std::array<double, 3> next;
    for (int k = 0; k < 3; ++k) next[k] = this_xi[k] + this_dt * vel[k];
    const BndryAdjacency& adj = p.adjacent_bndrys[std::size_t(this_elem) * 4 + bnum];
    if (adj.adj_elem < 0 && full_circle && side_on_axis(m, this_elem, bnum)) {
      // Through the axis the particle comes out on the far side of the meridional plane:
      // just inside the same side, turned by half a circle.
      const int c = bnum % 2;
      next[c] = next[c] * 0.99999999999;
      next[2] = next[2] > kPi ? next[2] - kPi : next[2] + kPi;
      res.xi = next;
      this_xi = next;
      remain_dt -= this_dt;
      continue;
    }
    if (adj.adj_elem < 0) {
      res.elem = -1;
      return res;
    }
    for (int k = 0; k < 2; ++k) {
      const int c = adj.conv[k];
      res.xi[k] = (c < 0 ? -1.0 : 1.0) * next[std::abs(c) - 1];
    }
    res.xi[2] = next[2];
    this_elem = adj.adj_elem;
    this_xi = res.xi;
    remain_dt -= this_dt;
  }
}

int advance_ptcls_sef(const SefRateSource& src, Particles& p, double dt, int ntrack_steps,
                      std::span<char> keep) {
  const double n = double(ntrack_steps);
  const double h_half = (0.5 * dt) * n, h_full = dt * n, h_third = (dt * n) * 0.3333333333333333;
  const int count = p.num_ptcls();
  int capped = 0;
#pragma omp parallel for schedule(static) reduction(+ : capped)
  for (int i = 0; i < count; ++i) {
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
    if (is_bndry_intersect(y[0], y[1])) {
      const GuidedResult r = guided_search_sef(src, e, s, y, h_full);
      if (r.elem < 0) keep[std::size_t(i)] = 0;
      if (r.capped) ++capped;
      elem = r.elem < 0 ? 0 : r.elem;
      if (r.elem >= 0) y = r.xi;
    }
    p.elem[i] = elem;
    p.xi1[i] = y[0];
    p.xi2[i] = y[1];
    p.xi3[i] = wrap_span(y[2], src.span);
  }
  return capped;
}

void track_step_sef(Run& run, std::ostream& out) {
  Particles& p = run.ptcls;
  const MeshData& m = run.mesh;
  const SeFourier& sef = run.sef;
  const int nm = sef.nmodes(run.state.nfourier_planes);
  const auto current = [&](const ModeLevels& f, int rows) {
    return f.exists() && f.g[3].m == nm && f.g[3].n == rows;
  };
  if (!vel_storage_fits(run, p) || !current(sef.u, m.nglobal_u) || !current(sef.v, m.nglobal_v) ||
      !current(sef.w, m.nglobal_w) || int(run.ops.elem.sef_z_omegas.size()) < nm) {
    out << "     Particle positions not advanced: particle tracking has not been prepared for "
           "this run (no particles or injection points when it was set up).\n";
    return;
  }
  age_history(p.uf_hist, sef.u.g[3].a.begin());
  age_history(p.vf_hist, sef.v.g[3].a.begin());
  age_history(p.wf_hist, sef.w.g[3].a.begin());
  if (!velocity_levels_complete(p, out)) return;
  if (!track_inject_stage(p, out)) return;
  out << "     Calculating updated positions of " << p.num_ptcls()
      << " particles in an SE/Fourier computation...\n";
  make_parametric_velocities_sef(m, p, nm);
  std::vector<char> keep(std::size_t(p.num_ptcls()), 1);
  const int capped = advance_ptcls_sef(sef_rate_source(run), p, run.state.dt, p.ntrack_steps, keep);
  if (capped > 0)
    out << "     Warning: " << capped
        << " particle(s) could not be followed across element sides within the step and were "
           "left where they were.\n";
  compact_ptcls(p, keep);
}

}  // namespace dorun
