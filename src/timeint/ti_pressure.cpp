// SPDX-License-Identifier: GPL-2.0-or-later
// Pressure substep: divergence right-hand side, boundary flux terms, condensed solve and
// velocity correction (see ti_pressure.hpp for the method and its references).
#include "timeint/ti_pressure.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/thread_sharing.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/element_kernels.hpp"
#include "operators/spatial_derivs.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

namespace {

using Span = std::span<double>;
using CSpan = std::span<const double>;

void fill_zero(std::vector<double>& v, std::size_t n) {
  v.assign(n, 0.0);
}

// Sized and zeroed when first made (or resized), never cleared afterwards.
void zeroed_once(std::vector<double>& v, std::size_t n) {
  if (v.size() != n) v.assign(n, 0.0);
}

// Thread `tid`'s `per_thread` element vectors of a loop of `team` threads.
Span thread_scratch(PressureWork& w, std::size_t per_thread, int team, int tid) {
  const std::size_t stride = thread_share_stride(per_thread);
  if (w.scratch.size() < stride * std::size_t(team)) w.scratch.resize(stride * team);
  return Span(w.scratch).subspan(stride * std::size_t(tid), per_thread);
}

// Element e's -(1/dt) WE-weighted divergence into vals (nperel, element-local order).
// ue, a, b, c are nperel-long scratch vectors of the caller's thread.
DORUN_AVX2_CLONES void divergence_element(const PressureSubstep& ps, int e, CSpan u, CSpan v,
                                          CSpan w, Span vals, Span ue, Span a, Span b, Span c) {
  const MeshData& m = *ps.mesh;
  const int np = m.nperel;
  const std::size_t off = std::size_t(e) * np;
  const bool three_d = m.ndimension == 3;
  const auto gnum = [&](const std::vector<int>& g) { return std::span(g).subspan(off, np); };
  grad_real_gathered(*ps.sd, e, u, gnum(m.global_number_u), a, {});
  grad_real_gathered(*ps.sd, e, v, gnum(m.global_number_v), {}, b);
  if (three_d) {
    for (int i = 0; i < np; ++i) ue[i] = w[m.global_number_w[off + i]];
    ddz(*ps.sd, e, ue, c);
  }
  for (int i = 0; i < np; ++i) {
    const double div = three_d ? (a[i] + b[i]) + c[i] : a[i] + b[i];
    vals[i] = ps.we[off + i] * (0.0 - div / ps.dt);
  }
}

// Gradient of p on element e into dx, dy (, dz); pe is scratch.
void element_gradient(const PressureSubstep& ps, int e, CSpan p, Span pe, Span dx, Span dy,
                      Span dz) {
  const MeshData& m = *ps.mesh;
  const int np = m.nperel;
  const std::size_t off = std::size_t(e) * np;
  if (m.ndimension == 3) {
    // The three directions read one gathered copy.
    for (int i = 0; i < np; ++i) pe[i] = p[m.global_number_p[off + i]];
    grad_real(*ps.sd, e, pe, dx, dy);
    ddz(*ps.sd, e, pe, dz);
    return;
  }
  grad_real_gathered(*ps.sd, e, p, std::span(m.global_number_p).subspan(off, np), dx, dy);
}

// -nu curl(omega~) on one element, planar or axisymmetric (times r), into lsol_x/y.
DORUN_AVX2_CLONES void high_order_element_2d(const PressureSubstep& ps, int e, double b0, double b1,
                                             PressureWork& w, const std::array<Span, 6>& s) {
  const MeshData& m = *ps.mesh;
  const int np = m.nperel;
  const std::size_t off = std::size_t(e) * np;
  const bool at_new = !ps.u_visc.empty();
  const Span uo = s[0], vo = s[1], vort = s[2], d1 = s[3], d2 = s[4];
  for (int k = 0; k < np; ++k) {
    const int iu = m.global_number_u[off + k], iv = m.global_number_v[off + k];
    uo[k] = at_new ? ps.u_visc[iu] : b0 * ps.u_lev[0][iu] + b1 * ps.u_lev[1][iu];
    vo[k] = at_new ? ps.v_visc[iv] : b0 * ps.v_lev[0][iv] + b1 * ps.v_lev[1][iv];
  }
  ddx_real(*ps.sd, e, vo, d1);
  ddy_real(*ps.sd, e, uo, d2);
  for (int k = 0; k < np; ++k) vort[k] = d1[k] - d2[k];
  grad_real(*ps.sd, e, vort, d2, d1);
  for (int k = 0; k < np; ++k) {
    if (ps.axisymmetric) {
      // r (-nu (1/r) d(r omega)/dr, nu d omega/dx), written without a division by r.
      const double r = ps.local_y[off + k];
      w.lsol_x[off + k] = -(vort[k] + r * d1[k]) / ps.rkv;
      w.lsol_y[off + k] = r * d2[k] / ps.rkv;
    } else {
      w.lsol_x[off + k] = -d1[k] / ps.rkv;
      w.lsol_y[off + k] = d2[k] / ps.rkv;
    }
  }
}

// -nu curl(omega~) on one hexahedral element into lsol_x/y/z.
void high_order_element_3d(const PressureSubstep& ps, int e, double b0, double b1, PressureWork& w,
                           const std::array<Span, 12>& s) {
  const MeshData& m = *ps.mesh;
  const int np = m.nperel;
  const std::size_t off = std::size_t(e) * np;
  const bool at_new = !ps.u_visc.empty();
  const Span uo = s[0], vo = s[1], wo = s[2], ca = s[3], cb = s[4], cc = s[5];
  const Span t1 = s[6], t2 = s[7];
  for (int k = 0; k < np; ++k) {
    const int iu = m.global_number_u[off + k], iv = m.global_number_v[off + k],
              iw = m.global_number_w[off + k];
    uo[k] = at_new ? ps.u_visc[iu] : b0 * ps.u_lev[0][iu] + b1 * ps.u_lev[1][iu];
    vo[k] = at_new ? ps.v_visc[iv] : b0 * ps.v_lev[0][iv] + b1 * ps.v_lev[1][iv];
    wo[k] = at_new ? ps.w_visc[iw] : b0 * ps.w_lev[0][iw] + b1 * ps.w_lev[1][iw];
  }
  const SpatialDerivs& sd = *ps.sd;
  ddx_real(sd, e, vo, t1);
  ddy_real(sd, e, uo, t2);
  for (int k = 0; k < np; ++k) cc[k] = t1[k] - t2[k];
  ddz(sd, e, uo, t1);
  ddx_real(sd, e, wo, t2);
  for (int k = 0; k < np; ++k) cb[k] = t1[k] - t2[k];
  ddy_real(sd, e, wo, t1);
  ddz(sd, e, vo, t2);
  for (int k = 0; k < np; ++k) ca[k] = t1[k] - t2[k];
  const Span dcdy = s[6], dbdz = s[7], dadz = s[8], dcdx = s[9], dbdx = s[10], dady = s[11];
  ddy_real(sd, e, cc, dcdy);
  ddz(sd, e, cb, dbdz);
  ddz(sd, e, ca, dadz);
  ddx_real(sd, e, cc, dcdx);
  ddx_real(sd, e, cb, dbdx);
  ddy_real(sd, e, ca, dady);
  for (int k = 0; k < np; ++k) {
    w.lsol_x[off + k] = -(dcdy[k] - dbdz[k]) / ps.rkv;
    w.lsol_y[off + k] = -(dadz[k] - dcdx[k]) / ps.rkv;
    w.lsol_z[off + k] = -(dbdx[k] - dady[k]) / ps.rkv;
  }
}

// The divergence terms into rhs: added to it, or with `overwrite` replacing it (the bits
// of clearing rhs first, without a pass of its own).
void divergence_terms(const PressureSubstep& ps, CSpan u, CSpan v, CSpan w, Span rhs,
                      PressureWork& work, bool overwrite) {
  const MeshData& m = *ps.mesh;
  const int np = m.nperel, nelem = m.nelem;
  const int team = ps.elem_loop_parallel ? element_team(std::int64_t(nelem) * np) : 1;
  const std::size_t per_thread = 5 * std::size_t(np);
  if (team == 1) {
    if (overwrite) std::fill(rhs.begin(), rhs.end(), 0.0);
    Span sp = thread_scratch(work, per_thread, 1, 0);
    for (int e = 0; e < nelem; ++e) {
      divergence_element(ps, e, u, v, w, sp.subspan(4 * np, np), sp.subspan(0, np),
                         sp.subspan(np, np), sp.subspan(2 * np, np), sp.subspan(3 * np, np));
      const std::size_t off = std::size_t(e) * np;
      for (int i = 0; i < np; ++i) rhs[m.global_number_p[off + i]] += sp[4 * np + i];
    }
    return;
  }
  // The elements write their terms to element-local slots; then every unknown adds its
  // slots in ascending position, the serial order, whatever the number of threads. An
  // unknown of one node only takes its term from the element loop itself.
  const std::size_t nel = std::size_t(nelem) * np;
  std::vector<double>& slots = work.slots[0];
  zeroed_once(slots, nel);
  const ScatterInverse& inv = work.p_inverse;
  work.p_inverse.build_for(std::span<const int>(m.global_number_p).first(nel), int(rhs.size()),
                           m.numbering_generation);
  thread_scratch(work, per_thread, team, 0);
  const int ng = int(inv.gathered.size());
  TeamBarrier barrier;
#pragma omp parallel num_threads(team)
  {
    Span sp = thread_scratch(work, per_thread, team, omp_get_thread_num());
    for (int e : thread_block(nelem)) {
      const std::size_t off = std::size_t(e) * np;
      divergence_element(ps, e, u, v, w, Span(slots).subspan(off, np), sp.subspan(0, np),
                         sp.subspan(np, np), sp.subspan(2 * np, np), sp.subspan(3 * np, np));
      for (int i = 0; i < np; ++i) {
        if (!inv.alone[off + i]) continue;
        const int g = m.global_number_p[off + i];
        rhs[g] = (overwrite ? 0.0 : rhs[g]) + slots[off + i];
      }
    }
    barrier.arrive_and_wait();
    for (int j : thread_block(ng)) {
      const int g = inv.gathered[std::size_t(j)];
      rhs[g] = inv.sum(slots, g, overwrite ? 0.0 : rhs[g]);
    }
    barrier.arrive_and_wait();
  }
}

void run_pressure_substep(const PressureSubstep& ps, Span u, Span v, Span w, Span p,
                          PressureWork& work) {
  const MeshData& m = *ps.mesh;
  const bool kept = ps.same_rhs && ps.poutletbc.n == 0 &&
                    work.poisson_rhs_glbl.size() == std::size_t(m.nglobal_p);
  work.poisson_rhs_glbl.resize(std::size_t(m.nglobal_p));
  Span rhs(work.poisson_rhs_glbl);
  if (!kept) {
    divergence_terms(ps, u, v, w, rhs, work, true);
    pressure_outlet_terms(ps, p, rhs, work);
    pressure_high_order_terms(ps, rhs, work);
    pressure_neumann_terms(ps, rhs, work);
  }
  double dummy_timer = 0.0;
  double& timer = ps.time_solve_press ? *ps.time_solve_press : dummy_timer;
  stat_cond_real(rhs, p, ps.lhh.sizes, *ps.lhh.handle, *ps.lhh.ahd, ps.lhh.blocks, ps.lhh.loc_bmap,
                 timer, ps.elem_loop_parallel, work.stat_cond);
  pressure_velocity_correction(ps, p, u, v, w, work);
}

}  // namespace

void pressure_divergence_rhs(const PressureSubstep& ps, CSpan u, CSpan v, CSpan w, Span rhs,
                             PressureWork* given) {
  PressureWork own;
  divergence_terms(ps, u, v, w, rhs, given ? *given : own, false);
}

void pressure_outlet_terms(const PressureSubstep& ps, CSpan p, Span rhs, PressureWork& work) {
  const MeshData& m = *ps.mesh;
  add_outlet_terms(m, *ps.sd, m.global_number_p, p, m.var_bmaps.elems_with_outletbc_p, ps.poutletbc,
                   ps.local_y, ps.axisymmetric, work.dp_el, rhs);
}

void pressure_high_order_terms(const PressureSubstep& ps, Span rhs, PressureWork& work) {
  if (!ps.high_order_pbc) return;
  const MeshData& m = *ps.mesh;
  const int np = m.nperel;
  const bool three_d = m.ndimension == 3;
  // du/dt at the step's order; the viscous term extrapolated one order below the run's,
  // but from the newest level at least and from no more levels than the step has: a
  // start-up step then still takes the newest level's term, which keeps a steady flow
  // started from its exact state exact. In the passes of a start's first steps it is
  // taken from the last pass's new level (ps.u_visc ..., read by high_order_element_2d/_3d).
  const int order = std::clamp(std::min(ps.step_order, ps.ti_order), 1, 3);
  const int viscous_order = viscous_extrapolation_order(order, ps.ti_order);
  const double b0 = kTibeta0[viscous_order], b1 = kTibeta1[viscous_order];
  const BcListView& l = ps.pbc;
  // Without the viscous substep the viscous term stays zero: it would impose on the
  // pressure a viscous acceleration that the step never applies.
  if (ps.viscous) {
    // Only the slices of the elements with boundary sides through listed nodes are
    // written, every step, and only those are read: the arrays are cleared when made,
    // not on every step.
    const std::size_t ne = std::size_t(m.nelemental);
    zeroed_once(work.lsol_x, ne);
    zeroed_once(work.lsol_y, ne);
    if (three_d) zeroed_once(work.lsol_z, ne);
    // Every element writes its own slices: the elements are spread over threads.
    const std::span<const int> elems = l.side_elems;
    const int nlisted = int(elems.size());
    const int team = ps.elem_loop_parallel ? element_team(std::int64_t(nlisted) * np) : 1;
    // Per-thread element vectors from the work storage, kept between steps.
    constexpr std::size_t kVectors3d = 12, kVectors2d = 6;
    const std::size_t per_thread = (three_d ? kVectors3d : kVectors2d) * std::size_t(np);
    thread_scratch(work, per_thread, team, 0);
    TeamBarrier barrier;
    run_on_team(team, [&](int t, int nt) {
      const Span sp = thread_scratch(work, per_thread, team, t);
      const auto part = [&](std::size_t k) { return sp.subspan(k * std::size_t(np), np); };
      // Each thread takes one contiguous share of the listed elements.
      const int k0 = int(std::int64_t(nlisted) * t / nt);
      const int k1 = int(std::int64_t(nlisted) * (t + 1) / nt);
      if (three_d) {
        std::array<Span, kVectors3d> s;
        for (std::size_t k = 0; k < kVectors3d; ++k) s[k] = part(k);
        for (int k = k0; k < k1; ++k) high_order_element_3d(ps, elems[k], b0, b1, work, s);
      } else {
        std::array<Span, kVectors2d> s;
        for (std::size_t k = 0; k < kVectors2d; ++k) s[k] = part(k);
        for (int k = k0; k < k1; ++k) high_order_element_2d(ps, elems[k], b0, b1, work, s);
      }
      barrier.arrive_and_wait(nt);
    });
  }
  // The viscous term is a derivative taken inside each element, so its boundary integral
  // at a node takes each element's own trace over that element's own boundary sides: a
  // value from one of the elements would make the pressure depend on the element
  // numbering (and break mirror symmetries). The other terms are continuous.
  const CSpan lx(work.lsol_x), ly(work.lsol_y), lz(work.lsol_z);
  auto viscous_flux = [&](int i) {
    if (!ps.viscous) return 0.0;
    return three_d ? l.side_flux(i, lx, ly, lz) : l.side_flux(i, lx, ly);
  };
  // The boundary's acceleration dt du/dt. The levels' polynomial gives it to one order
  // less than the step's: a step of order 1 gets none, one of order 2 the change over the
  // last step. That is the scheme's at the run's order, but in the first steps from a
  // single level (orders 1 and 2 of a third-order run) a boundary whose values change in
  // time would impose an acceleration wrong at order one (at order dt in the second step)
  // on the pressure, and the step's pressure and velocity would not be the flow's. Where a
  // component is given on the boundary its new value is known, and its levels hold the
  // boundary values at their own times (whatever the initial field): such a step takes
  // the backward difference of its own order through them, the rate at which the step
  // itself moves the boundary values, so that the corrected velocity's normal component
  // meets them. Components solved for at the node keep the levels' polynomial.
  const double d0 = kTidelta0[order], d1 = kTidelta1[order], d2 = kTidelta2[order];
  const double g0 = kTigamma0[order], a0 = kTialpha0[order], a1 = kTialpha1[order],
               a2 = kTialpha2[order];
  const bool given_new = order < std::clamp(ps.ti_order, 1, 3) && !ps.u_new.empty();
  auto ddt = [&](const std::array<CSpan, 3>& lev, CSpan now, const VarNumbering& num, int i) {
    if (given_new && i >= num.nhomog && i < num.nbndry)
      return g0 * now[i] - ((a0 * lev[0][i] + a1 * lev[1][i]) + a2 * lev[2][i]);
    return (d0 * lev[0][i] + d1 * lev[1][i]) + d2 * lev[2][i];
  };
  const VarBmaps& vb = m.var_bmaps;
  const int nhomog_axis_p = m.var_bmaps.p.nhomog_axis;
  // The list holds every pressure unknown once, so the nodes write distinct entries.
  for_entry_blocks(std::size_t(l.n), ps.elem_loop_parallel, [&](std::size_t lo, std::size_t hi) {
    for (int i = int(lo); i < int(hi); ++i) {
      const int el = l.indx_el[i];
      const int ip = m.global_number_p[el];
      const int a = m.global_number_u[el], b = m.global_number_v[el];
      if (three_d) {
        const int c = m.global_number_w[el];
        const double gx = ps.adv_u_rhs[a] - ddt(ps.u_lev, ps.u_new, vb.u, a) / ps.dt;
        const double gy = ps.adv_v_rhs[b] - ddt(ps.v_lev, ps.v_new, vb.v, b) / ps.dt;
        const double gz = ps.adv_w_rhs[c] - ddt(ps.w_lev, ps.w_new, vb.w, c) / ps.dt;
        rhs[ip] += ((l.nml_x[i] * gx + l.nml_y[i] * gy) + l.nml_z[i] * gz) + viscous_flux(i);
      } else if (ps.axisymmetric) {
        // Nodes on the axis carry no boundary flux (the surface element r dx vanishes).
        if (ip >= nhomog_axis_p) continue;
        const double r = ps.local_y[el];
        const double gx = r * ps.adv_u_rhs[a] - (r * ddt(ps.u_lev, ps.u_new, vb.u, a)) / ps.dt;
        const double gy = r * ps.adv_v_rhs[b] - (r * ddt(ps.v_lev, ps.v_new, vb.v, b)) / ps.dt;
        rhs[ip] += (l.nml_x[i] * gx + l.nml_y[i] * gy) + viscous_flux(i);
      } else {
        const double gx = ps.adv_u_rhs[a] - ddt(ps.u_lev, ps.u_new, vb.u, a) / ps.dt;
        const double gy = ps.adv_v_rhs[b] - ddt(ps.v_lev, ps.v_new, vb.v, b) / ps.dt;
        rhs[ip] += (l.nml_x[i] * gx + l.nml_y[i] * gy) + viscous_flux(i);
      }
    }
  });
}

void pressure_neumann_terms(const PressureSubstep& ps, Span rhs, PressureWork&) {
  // The pressure variable of these functions is 0 (the new pressure is what is solved).
  add_neumann_side_terms(*ps.mesh, ps.pnbc_sides, ps.p_fns, ps.t, ps.rkv, ps.local_x, ps.local_y,
                         ps.local_z, {}, {}, ps.axisymmetric, rhs);
}

void pressure_velocity_correction(const PressureSubstep& ps, CSpan p, Span u, Span v, Span w,
                                  PressureWork& work) {
  const MeshData& m = *ps.mesh;
  const int np = m.nperel, nelem = m.nelem;
  const bool three_d = m.ndimension == 3;
  const bool axi = ps.axisymmetric && !three_d;
  // Unknown i of each component given its assembled weighted gradient g.
  auto correct_u = [&](int i, double g) {
    const double x = axi ? (ps.radius_u[i] * ps.inv_mg_u[i]) * g : ps.inv_mg_u[i] * g;
    u[i] += -ps.dt * x;
  };
  auto correct_v = [&](int i, double g) {
    const double x = axi ? (ps.radius_v[i] * ps.inv_mg_v[i]) * g : ps.inv_mg_v[i] * g;
    v[i] += -ps.dt * x;
  };
  auto correct_w = [&](int i, double g) { w[i] += -ps.dt * (ps.inv_mg_w[i] * g); };
  const std::size_t per_thread = 4 * std::size_t(np);
  const int team = ps.elem_loop_parallel ? element_team(std::int64_t(nelem) * np) : 1;
  if (team == 1) {
    fill_zero(work.dpdx_global, std::size_t(m.nglobal_u));
    fill_zero(work.dpdy_global, std::size_t(m.nglobal_v));
    if (three_d) fill_zero(work.dpdz_global, std::size_t(m.nglobal_w));
    Span sp = thread_scratch(work, per_thread, 1, 0);
    Span pe = sp.subspan(0, np), dx = sp.subspan(np, np), dy = sp.subspan(2 * np, np),
         dz = sp.subspan(3 * np, np);
    for (int e = 0; e < nelem; ++e) {
      const std::size_t off = std::size_t(e) * np;
      element_gradient(ps, e, p, pe, dx, dy, dz);
      for (int k = 0; k < np; ++k)
        work.dpdx_global[m.global_number_u[off + k]] += ps.we[off + k] * dx[k];
      for (int k = 0; k < np; ++k)
        work.dpdy_global[m.global_number_v[off + k]] += ps.we[off + k] * dy[k];
      if (three_d)
        for (int k = 0; k < np; ++k)
          work.dpdz_global[m.global_number_w[off + k]] += ps.we[off + k] * dz[k];
    }
    for (int i = 0; i < m.nglobal_u; ++i) correct_u(i, work.dpdx_global[i]);
    for (int i = 0; i < m.nglobal_v; ++i) correct_v(i, work.dpdy_global[i]);
    if (three_d)
      for (int i = 0; i < m.nglobal_w; ++i) correct_w(i, work.dpdz_global[i]);
    return;
  }
  // The elements write their weighted gradients to element-local slots; every unknown
  // then sums its slots in ascending position (the serial order) and is corrected in the
  // same pass.
  const std::size_t nel = std::size_t(nelem) * np;
  const int ncomp = three_d ? 3 : 2;
  const std::span<const int> gnum[3] = {m.global_number_u, m.global_number_v, m.global_number_w};
  const int nglobal[3] = {m.nglobal_u, m.nglobal_v, m.nglobal_w};
  std::array<ScatterInverse, 3>& vel_inverse =
      work.shared_vel_inverse ? *work.shared_vel_inverse : work.vel_inverse;
  for (int c = 0; c < ncomp; ++c) {
    zeroed_once(work.slots[c], nel);
    vel_inverse[c].build_for(gnum[c].first(nel), nglobal[c], m.numbering_generation);
  }
  thread_scratch(work, per_thread, team, 0);
  const unsigned char* alone[3] = {vel_inverse[0].alone.data(), vel_inverse[1].alone.data(),
                                   three_d ? vel_inverse[2].alone.data() : nullptr};
  double* sx = work.slots[0].data();
  double* sy = work.slots[1].data();
  double* sz = three_d ? work.slots[2].data() : nullptr;
  TeamBarrier barrier;
#pragma omp parallel num_threads(team)
  {
    Span sp = thread_scratch(work, per_thread, team, omp_get_thread_num());
    Span pe = sp.subspan(0, np), dx = sp.subspan(np, np), dy = sp.subspan(2 * np, np),
         dz = sp.subspan(3 * np, np);
    for (int e : thread_block(nelem)) {
      const std::size_t off = std::size_t(e) * np;
      element_gradient(ps, e, p, pe, dx, dy, dz);
      for (int k = 0; k < np; ++k) sx[off + k] = ps.we[off + k] * dx[k];
      for (int k = 0; k < np; ++k) sy[off + k] = ps.we[off + k] * dy[k];
      if (three_d)
        for (int k = 0; k < np; ++k) sz[off + k] = ps.we[off + k] * dz[k];
      // An unknown of one node only is corrected from the element loop itself.
      for (int k = 0; k < np; ++k) {
        if (alone[0][off + k]) correct_u(gnum[0][off + k], 0.0 + sx[off + k]);
        if (alone[1][off + k]) correct_v(gnum[1][off + k], 0.0 + sy[off + k]);
        if (three_d && alone[2][off + k]) correct_w(gnum[2][off + k], 0.0 + sz[off + k]);
      }
    }
    barrier.arrive_and_wait();
    const ScatterInverse* inv = vel_inverse.data();
    for (std::size_t j : thread_block(inv[0].gathered.size())) {
      const int i = inv[0].gathered[j];
      correct_u(i, inv[0].sum(work.slots[0], i));
    }
    for (std::size_t j : thread_block(inv[1].gathered.size())) {
      const int i = inv[1].gathered[j];
      correct_v(i, inv[1].sum(work.slots[1], i));
    }
    if (three_d) {
      for (std::size_t j : thread_block(inv[2].gathered.size())) {
        const int i = inv[2].gathered[j];
        correct_w(i, inv[2].sum(work.slots[2], i));
      }
    }
    barrier.arrive_and_wait();
  }
}

void pressure_from_poisson_2d(const PressureSubstep& ps, Span u, Span v, Span p,
                              PressureWork& work) {
  run_pressure_substep(ps, u, v, Span(), p, work);
}

void pressure_from_poisson_3d(const PressureSubstep& ps, Span u, Span v, Span w, Span p,
                              PressureWork& work) {
  run_pressure_substep(ps, u, v, w, p, work);
}

}  // namespace dorun
