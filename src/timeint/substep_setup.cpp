// Views of the run's owners for the elliptic substeps (see substep_setup.hpp).
#include "timeint/substep_setup.hpp"

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/level_history.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {

namespace {

const BlockArray& interior_inverse(const ElementOps& el, int var) {
  switch (var) {
    case kVarP:
      return el.invle_i_fields_p;
    case kVarU:
      return el.invhe_i_fields_u;
    case kVarV:
      return el.invhe_i_fields_v;
    case kVarW:
      return el.invhe_i_fields_w;
    default:
      return el.invhe_i_fields_s;
  }
}

const VarNumbering& numbering(const MeshData& m, int var) {
  switch (var) {
    case kVarP:
      return m.var_bmaps.p;
    case kVarU:
      return m.var_bmaps.u;
    case kVarV:
      return m.var_bmaps.v;
    case kVarW:
      return m.var_bmaps.w;
    default:
      return m.var_bmaps.s;
  }
}

int nglobal(const MeshData& m, int var) {
  const int n[5] = {m.nglobal_p, m.nglobal_u, m.nglobal_v, m.nglobal_w, m.nglobal_s};
  return n[var];
}

std::span<const double> n_mag(const SubstepInputs& run) {
  return run.mesh.ndimension == 3 ? std::span<const double>(run.normals.n_mag_3d)
                                  : std::span<const double>(run.normals.n_mag_2d);
}

DiffusionSubstep diffusion_common(const SubstepInputs& run, int var, BcField field,
                                  std::span<const int> gnum) {
  const MeshData& m = run.mesh;
  DiffusionSubstep ds;
  ds.mesh = &m;
  ds.global_number = gnum;
  ds.global_number_p = m.global_number_p;
  ds.we = run.ops.we;
  ds.local_x = m.geom.local_x;
  ds.local_y = m.geom.local_y;
  ds.local_z = m.geom.local_z;
  if (run.flow.p_g) ds.p_g = *run.flow.p_g;
  ds.hhh = condensed_system(run.mesh, run.ops, run.solver, var, 0);
  ds.nhomog = numbering(m, var).nhomog;
  ds.nbc_sides = {field, n_mag(run), gnum, ds.nhomog};
  ds.fns = {&run.functions, {}, &run.cfg, field};
  ds.t = run.state.t;
  ds.dt = run.state.dt;
  ds.rkv = run.state.rkv;
  ds.scalar_diff = run.cfg.scalar_diff;
  ds.axisymmetric = run.state.axisymmetric;
  ds.elem_loop_parallel = elem_loop_parallel(run.state, m.ndimension);
  return ds;
}

}  // namespace

bool elem_loop_parallel(const RunState& st, int ndimension) {
  // The three-dimensional driver runs its scalar step before the base flow's, never beside.
  if (ndimension == 3) return true;
  return st.nfloq_modes <= 0 && st.nfourier_planes <= 1 && !st.scalar_active;
}

CondensedSystem condensed_system(const MeshData& mesh, const Operators& ops, SolverPrep& solver,
                                 int var, int k) {
  return condensed_system(mesh, ops.elem, solver, var, k);
}

CondensedSystem condensed_system(const MeshData& mesh, const ElementOps& el, SolverPrep& solver,
                                 int var, int k) {
  const MeshData& m = mesh;
  GlobalSystems& gs = solver.systems;
  const int slot = k - el.fields_startindex;
  const VarNumbering& num = numbering(m, var);
  var = gs.system_of[var];  // the operator whose blocks and systems var uses
  CondensedSystem cs;
  cs.sizes.nglbl = nglobal(m, var);
  cs.sizes.nbndry_glbl = num.nbndry;
  cs.sizes.nmh = el.nmh_fields[var][slot];
  cs.sizes.nmd = el.nmd_fields[var][slot];
  cs.sizes.nbperel = m.nbperel;
  cs.sizes.niperel = m.niperel;
  cs.sizes.nelem = m.nelem;
  cs.handle = &gs.handle[var][k - gs.fields_startindex];
  cs.ahd = &gs.hd[var][k - gs.fields_startindex];
  const std::vector<int>& shared = solver.block_of[var];
  std::span<const int> block_of;
  if (shared.size() >= std::size_t(m.nelem) * std::size_t(slot + 1))
    block_of =
        std::span<const int>(shared).subspan(std::size_t(m.nelem) * slot, std::size_t(m.nelem));
  cs.blocks = ElementBlocksView(interior_inverse(el, var).slot_blocks(slot),
                                solver.lc_inv[var].slot_blocks(slot), block_of);
  cs.loc_bmap = num.bmap;
  return cs;
}

PressureSubstep pressure_substep(const SubstepInputs& run) {
  const MeshData& m = run.mesh;
  PressureSubstep ps;
  ps.mesh = &m;
  ps.sd = &run.ops.derivs;
  ps.we = run.ops.we;
  ps.local_x = m.geom.local_x;
  ps.local_y = m.geom.local_y;
  ps.local_z = m.geom.local_z;
  ps.inv_mg_u = run.solver.inv_mg_u;
  ps.inv_mg_v = run.solver.inv_mg_v;
  ps.inv_mg_w = run.solver.inv_mg_w;
  ps.radius_u = run.ops.radial.radius_u;
  ps.radius_v = run.ops.radial.radius_v;
  ps.lhh = condensed_system(run.mesh, run.ops, run.solver, kVarP, run.ops.elem.fields_startindex);
  ps.pbc = run.bc_lists.kind(kBcPbc);
  ps.poutletbc = run.bc_lists.kind(kBcPoutlet);
  ps.pnbc_sides = {BcField::p, n_mag(run), m.global_number_p, m.var_bmaps.p.nhomog};
  ps.p_fns = {&run.functions, {}, &run.cfg, BcField::p};
  auto levels = [](const TimeLevels& l) {
    std::array<std::span<const double>, 3> s{};
    if (l.exists() && l.g[2] && l.g[1] && l.g[0]) s = {*l.g[2], *l.g[1], *l.g[0]};
    return s;
  };
  ps.u_lev = levels(run.flow.u);
  ps.v_lev = levels(run.flow.v);
  ps.w_lev = levels(run.flow.w);
  ps.t = run.state.t;
  ps.dt = run.state.dt;
  ps.rkv = run.state.rkv;
  ps.ti_order = run.state.ti_order;
  ps.step_order = step_order(run.state);
  ps.high_order_pbc = run.state.high_order_pbc;
  ps.viscous = run.state.diffusion_on;
  ps.axisymmetric = run.state.axisymmetric;
  ps.elem_loop_parallel = elem_loop_parallel(run.state, m.ndimension);
  return ps;
}

DiffusionSubstep velocity_diffusion_substep(const SubstepInputs& run, BcField component) {
  const MeshData& m = run.mesh;
  const int var = component == BcField::u ? kVarU : component == BcField::v ? kVarV : kVarW;
  const std::span<const int> gnum = var == kVarU   ? std::span<const int>(m.global_number_u)
                                    : var == kVarV ? std::span<const int>(m.global_number_v)
                                                   : std::span<const int>(m.global_number_w);
  DiffusionSubstep ds = diffusion_common(run, var, component, gnum);
  ds.inv_mg = var == kVarU   ? std::span<const double>(run.solver.inv_mg_u)
              : var == kVarV ? std::span<const double>(run.solver.inv_mg_v)
                             : std::span<const double>(run.solver.inv_mg_w);
  const RunState& st = run.state;
  const RadialArrays& ra = run.ops.radial;
  ds.shift = helmholtz_shift(kTigamma0[st.ti_order], kTigamma0[step_order(st)], st.step_split);
  if (st.axisymmetric)
    ds.radius = var == kVarU ? ra.radius_u : var == kVarV ? ra.radius_v : ra.radius_w;
  return ds;
}

DiffusionSubstep scalar_diffusion_substep(const SubstepInputs& run) {
  DiffusionSubstep ds = diffusion_common(run, kVarS, BcField::s, run.mesh.global_number_s);
  ds.inv_mg = run.solver.inv_mg_s;
  const RunState& st = run.state;
  ds.shift = helmholtz_shift(kTigamma0[st.ti_order_s], kTigamma0[step_order_s(st)], st.step_split);
  if (st.axisymmetric) ds.radius = run.ops.radial.radius_s;
  return ds;
}

SymmetryData symmetry_data(const SubstepInputs& run) {
  SymmetryData sy;
  sy.mesh = &run.mesh;
  sy.sd = &run.ops.derivs;
  sy.we = run.ops.we;
  sy.inv_mg_u = run.solver.inv_mg_u;
  sy.inv_mg_v = run.solver.inv_mg_v;
  sy.inv_mg_w = run.solver.inv_mg_w;
  sy.normals = run.normals;
  sy.axisymmetric = run.state.axisymmetric;
  sy.elem_loop_parallel = elem_loop_parallel(run.state, run.mesh.ndimension);
  return sy;
}

}  // namespace dorun
