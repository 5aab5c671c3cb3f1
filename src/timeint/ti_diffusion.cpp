// SPDX-License-Identifier: GPL-2.0-or-later
// Viscous and scalar diffusion substeps (see ti_diffusion.hpp for the method).
#include "timeint/ti_diffusion.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "mesh/mesh_data.hpp"
#include "numerics/element_kernels.hpp"
#include "numerics/ordered_assembly.hpp"
#include "operators/spatial_derivs.hpp"
#include "timeint/open_sides.hpp"

namespace dorun {

namespace {

using Span = std::span<double>;
using CSpan = std::span<const double>;

// Adds the prescribed-Neumann boundary integrals (functions at the new time t; p from P_G).
void add_neumann_terms(const DiffusionSubstep& ds, Span b) {
  add_neumann_side_terms(*ds.mesh, ds.nbc_sides, ds.fns, ds.t, ds.rkv, ds.local_x, ds.local_y,
                         ds.local_z, ds.p_g, ds.global_number_p, ds.axisymmetric, b);
}

void solve(const CondensedSystem& sys, CSpan rhs, Span soln, bool parallel, double* timer,
           StatCondWork& work) {
  double dummy = 0.0;
  stat_cond_real(rhs, soln, sys.sizes, *sys.handle, *sys.ahd, sys.blocks, sys.loc_bmap,
                 timer ? *timer : dummy, parallel, work);
}

// The prescribed-Neumann terms of velocity substeps into b[c][0, nmh) (the unknowns the
// solve of ds[c] frees), all components' zeroing in one pass; entries from nmh on are left
// as they are.
void free_bndry_terms(std::span<const DiffusionSubstep> ds, std::span<const Span> b) {
  const std::size_t nc = ds.size();
  std::array<std::size_t, 3> nmh{};
  for (std::size_t c = 0; c < nc; ++c)
    nmh[c] = std::min(b[c].size(), std::size_t(std::max(ds[c].hhh.sizes.nmh, 0)));
  for_entry_blocks_each(std::span(nmh).first(nc), nc > 0 && ds[0].elem_loop_parallel,
                        [&](std::size_t c, std::size_t lo, std::size_t hi) {
                          std::fill(b[c].begin() + lo, b[c].begin() + hi, 0.0);
                        });
  // Outlet sides take no normal gradient of the level held on entry: feeding it back
  // imposes no condition at all (any flux reproduces itself), and the extrapolation in
  // time that carries it from step to step amplifies what the solve leaves in it: Stokes
  // flow in a pipe through such an outlet grew step by step, and pulsatile flow diverged
  // as soon as it reversed. An open side's normal part comes from the step's level
  // instead, with the pressure held to match it (open_sides.hpp).
  for (std::size_t c = 0; c < nc; ++c) {
    add_neumann_terms(ds[c], b[c]);
    if (ds[c].open_sides != nullptr) {
      const int held_from = int(nmh[c]);
      const std::span<double> bc = b[c];
      ds[c].open_sides->flux<double>(ds[c].open_dir, ds[c].open_q, ds[c].global_number,
                                     ds[c].axisymmetric ? ds[c].local_y : CSpan(),
                                     [&](int g, double x) {
                                       if (g < held_from) bc[std::size_t(g)] += x;
                                     });
    }
  }
}

}  // namespace

void diffusion_velocity_bndry_terms(const DiffusionSubstep& ds, Span b) {
  // Terms at unknowns the operator holds fixed (axis unknowns) do not enter.
  const std::size_t nmh = std::min(b.size(), std::size_t(std::max(ds.hhh.sizes.nmh, 0)));
  free_bndry_terms(std::span(&ds, 1), std::span(&b, 1));
  std::fill(b.begin() + nmh, b.end(), 0.0);
}

namespace {

// r[j] = (j < nmh ? r[j] : 0) + (w / inv_mg[j]) vel[j] for lo <= j < hi. The divisions bound
// this loop; on processors with AVX2 it takes them four at a time (a quarter of the time
// of the baseline's pairs). Each entry's operations are the same in both: the same bits.
DORUN_AVX2_CLONES void add_mass_weighted(double* r, const double* inv_mg, const double* vel,
                                         double w, std::size_t nmh, std::size_t lo,
                                         std::size_t hi) {
  for (std::size_t j = lo; j < hi; ++j) {
    const double b = j < nmh ? r[j] : 0.0;
    r[j] = b + (w / inv_mg[j]) * vel[j];
  }
}

// The right-hand sides of velocity components into rhs (component c of ds, vel_global and
// vel_next_global into rhs[c]); the axis unknowns of the solution the operator holds fixed
// are set to 0. The boundary terms are formed first; then one pass over the unknowns adds
// the mass-weighted intermediate field to them (0 from nmh on). Both passes take all
// components at once, in blocks over threads when the element loops may be.
void velocity_rhs(std::span<const DiffusionSubstep> ds, std::span<const CSpan> vel_global,
                  std::span<const Span> vel_next_global, std::span<std::vector<double>> rhs) {
  const std::size_t nc = ds.size();
  if (nc == 0) return;
  std::array<std::size_t, 3> nmh{}, n{};
  for (std::size_t c = 0; c < nc; ++c) {
    n[c] = std::size_t(ds[c].hhh.sizes.nglbl);
    nmh[c] = std::min(n[c], std::size_t(std::max(ds[c].hhh.sizes.nmh, 0)));
    rhs[c].resize(n[c]);
  }
  const bool parallel = ds[0].elem_loop_parallel;
  std::array<Span, 3> terms;
  for (std::size_t c = 0; c < nc; ++c) terms[c] = rhs[c];
  free_bndry_terms(ds, std::span(terms).first(nc));
  for_entry_blocks_each(
      std::span(n).first(nc), parallel, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        add_mass_weighted(rhs[c].data(), ds[c].inv_mg.data(), vel_global[c].data(),
                          ds[c].rkv / ds[c].dt, nmh[c], lo, hi);
      });
  for (std::size_t c = 0; c < nc; ++c)
    for (int j = int(nmh[c]); j < ds[c].nhomog; ++j) vel_next_global[c][std::size_t(j)] = 0.0;
}

// The right-hand side of a pass of a shifted solve: rhs0 + c M d R s (c the step's
// coefficient of the mass-weighted intermediate field).
void shifted_rhs(const DiffusionSubstep& ds, double c, CSpan rhs0, CSpan s,
                 std::vector<double>& out) {
  out.resize(rhs0.size());
  const double d = ds.shift.d;
  const bool r = !ds.radius.empty();
  for (std::size_t j = 0; j < rhs0.size(); ++j)
    out[j] = rhs0[j] + (c / ds.inv_mg[j]) * (d * ((r ? ds.radius[j] : 1.0) * s[j]));
}

// The solves of a step of lower order than the operators' (none otherwise), each column's
// first solve already made from its right-hand side rhs0[k].
template <class Solve>
void shifted_columns(std::span<const DiffusionSubstep> ds, double c,
                     std::span<const std::vector<double>> rhs0, std::span<const Span> soln,
                     DiffusionWork& work, Solve&& solve_passes) {
  if (ds.empty() || ds[0].shift.none()) return;
  shifted_solve(
      ds[0].shift.op, soln,
      [&] {
        for (std::size_t k = 0; k < soln.size(); ++k)
          shifted_rhs(ds[k], c, rhs0[k], soln[k], work.rhs_shift[k]);
        solve_passes();
      },
      work.shift);
}

}  // namespace

void diffusion_stat_cond_vel(const DiffusionSubstep& ds, CSpan vel_global, Span vel_next_global,
                             DiffusionWork& work) {
  velocity_rhs(std::span(&ds, 1), std::span(&vel_global, 1), std::span(&vel_next_global, 1),
               std::span(&work.rhs, 1));
  solve(ds.hhh, work.rhs, vel_next_global, ds.elem_loop_parallel, ds.time_solve_diff,
        work.stat_cond);
  shifted_columns(std::span(&ds, 1), ds.rkv / ds.dt, std::span(&work.rhs, 1),
                  std::span(&vel_next_global, 1), work, [&] {
                    solve(ds.hhh, work.rhs_shift[0], vel_next_global, ds.elem_loop_parallel,
                          ds.time_solve_diff, work.stat_cond);
                  });
}

void diffusion_stat_cond_vels(std::span<const DiffusionSubstep> ds,
                              std::span<const std::span<const double>> vel_global,
                              std::span<const std::span<double>> vel_next_global,
                              DiffusionWork& work) {
  const std::size_t nc = std::min<std::size_t>(ds.size(), work.rhs_vel.size());
  // Every right-hand side is formed before any solve: each reads its own component only.
  velocity_rhs(ds.first(nc), vel_global.first(nc), vel_next_global.first(nc),
               std::span(work.rhs_vel).first(nc));
  const auto solve_all = [&](std::span<const std::vector<double>> rhs_of) {
    std::array<CSpan, 3> rhs{};
    std::array<Span, 3> soln{};
    std::size_t ntogether = 0;
    for (std::size_t c = 0; c < nc; ++c) {
      const CondensedSystem& sys = ds[c].hhh;
      if (sys.handle == ds[0].hhh.handle &&
          sys.blocks.lc_invli.data() == ds[0].hhh.blocks.lc_invli.data()) {
        rhs[ntogether] = rhs_of[c];
        soln[ntogether] = vel_next_global[c];
        ++ntogether;
      } else {
        solve(sys, rhs_of[c], vel_next_global[c], ds[c].elem_loop_parallel, ds[c].time_solve_diff,
              work.stat_cond);
      }
    }
    const CondensedSystem& sys = ds[0].hhh;
    double dummy = 0.0;
    stat_cond_real_columns(std::span<const CSpan>(rhs.data(), ntogether),
                           std::span<const Span>(soln.data(), ntogether), sys.sizes, *sys.handle,
                           *sys.ahd, sys.blocks, sys.loc_bmap,
                           ds[0].time_solve_diff ? *ds[0].time_solve_diff : dummy,
                           ds[0].elem_loop_parallel, work.stat_cond);
  };
  solve_all(std::span(work.rhs_vel).first(nc));
  if (nc == 0) return;
  shifted_columns(ds.first(nc), ds[0].rkv / ds[0].dt, std::span(work.rhs_vel).first(nc),
                  vel_next_global.first(nc), work,
                  [&] { solve_all(std::span(work.rhs_shift).first(nc)); });
}

void diffusion_stat_cond_s(const DiffusionSubstep& ds, CSpan s_global, Span s_next_global,
                           DiffusionWork& work) {
  const MeshData& m = *ds.mesh;
  const int n = ds.hhh.sizes.nglbl, np = m.nperel;
  work.rhs.assign(std::size_t(n), 0.0);
  Span rhs(work.rhs);
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t off = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) {
      const int g = ds.global_number[off + i];
      rhs[g] += ds.we[off + i] * s_global[g];
    }
  }
  const double scale = ds.dt * ds.scalar_diff;
  for (int g = 0; g < n; ++g) rhs[g] /= scale;
  std::vector<double>& b = work.neumann;
  b.assign(std::size_t(n), 0.0);
  add_neumann_terms(ds, b);
  for (int g = 0; g < ds.nhomog; ++g) rhs[g] += b[g];
  // The scalar solve runs on the calling thread (it may be one task among several) and
  // is not timed.
  solve(ds.hhh, rhs, s_next_global, false, nullptr, work.stat_cond);
  shifted_columns(
      std::span(&ds, 1), 1.0 / scale, std::span(&work.rhs, 1), std::span(&s_next_global, 1), work,
      [&] { solve(ds.hhh, work.rhs_shift[0], s_next_global, false, nullptr, work.stat_cond); });
}

}  // namespace dorun
