// Viscous and scalar diffusion substeps (see ti_diffusion.hpp for the method).
#include "timeint/ti_diffusion.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "mesh/mesh_data.hpp"
#include "operators/spatial_derivs.hpp"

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

}  // namespace

void diffusion_velocity_bndry_terms(const DiffusionSubstep& ds, CSpan vel_next_global, Span b,
                                    DiffusionWork& work) {
  std::fill(b.begin(), b.end(), 0.0);
  add_outlet_terms(*ds.mesh, *ds.sd, ds.global_number, vel_next_global, ds.elems_with_outletbc_vel,
                   ds.outletbc, ds.local_y, ds.axisymmetric, work.dvel_el, b);
  add_neumann_terms(ds, b);
  // Terms at unknowns the operator holds fixed (axis unknowns) do not enter.
  for (std::size_t j = std::size_t(ds.hhh.sizes.nmh); j < b.size(); ++j) b[j] = 0.0;
}

void diffusion_stat_cond_vel(const DiffusionSubstep& ds, CSpan vel_global, Span vel_next_global,
                             DiffusionWork& work) {
  const int n = ds.hhh.sizes.nglbl;
  work.rhs.assign(std::size_t(n), 0.0);
  diffusion_velocity_bndry_terms(ds, vel_next_global, work.rhs, work);
  for (int j = 0; j < n; ++j) work.rhs[j] += ((ds.rkv / ds.dt) / ds.inv_mg[j]) * vel_global[j];
  for (int j = ds.hhh.sizes.nmh; j < ds.nhomog; ++j) vel_next_global[j] = 0.0;
  solve(ds.hhh, work.rhs, vel_next_global, ds.elem_loop_parallel, ds.time_solve_diff,
        work.stat_cond);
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
  std::vector<double> b(std::size_t(n), 0.0);
  add_neumann_terms(ds, b);
  for (int g = 0; g < ds.nhomog; ++g) rhs[g] += b[g];
  // The scalar solve runs on the calling thread (it may be one task among several) and
  // is not timed.
  solve(ds.hhh, rhs, s_next_global, false, nullptr, work.stat_cond);
}

void diffusion_stat_cond_pert(const CondensedSystem& sys, CSpan inv_mg, double coef, CSpan f,
                              Span soln, double* time_solve_diff, StatCondWork& work) {
  const int n = sys.sizes.nglbl;
  std::vector<double> rhs(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rhs[i] = (coef / inv_mg[i]) * f[i];
  solve(sys, rhs, soln, false, time_solve_diff, work);
}

}  // namespace dorun
