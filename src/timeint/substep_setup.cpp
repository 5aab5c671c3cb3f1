// SPDX-License-Identifier: GPL-2.0-or-later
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

std::span<const double> n_mag(const MeshOps& mesh_ops) {
  const MeshData& mesh = mesh_ops.mesh;
  const BoundaryNormals& normals = mesh_ops.normals;
  return mesh.ndimension == 3 ? std::span<const double>(normals.n_mag_3d)
                              : std::span<const double>(normals.n_mag_2d);
}

DiffusionSubstep diffusion_common(const RunState& state, const MeshSolve& mesh_solve,
                                  const Problem& problem, const FlowVectors& flow, int var,
                                  BcField field, std::span<const int> gnum) {
  const MeshData& m = mesh_solve.mesh;
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  DiffusionSubstep ds;
  ds.mesh = &m;
  ds.global_number = gnum;
  ds.global_number_p = m.global_number_p;
  ds.we = ops.we;
  ds.local_x = m.geom.local_x;
  ds.local_y = m.geom.local_y;
  ds.local_z = m.geom.local_z;
  if (flow.p_g) ds.p_g = *flow.p_g;
  ds.hhh = condensed_system(m, ops, solver, var, 0);
  ds.nhomog = numbering(m, var).nhomog;
  ds.nbc_sides = {field, n_mag(mesh_solve), gnum, ds.nhomog};
  ds.fns = {&functions, {}, &cfg, field};
  ds.t = state.t;
  ds.dt = state.dt;
  ds.rkv = state.rkv;
  ds.scalar_diff = cfg.scalar_diff;
  ds.axisymmetric = state.axisymmetric;
  ds.elem_loop_parallel = elem_loop_parallel(state, m.ndimension);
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
  var = gs.system_of[var];  // the operator whose blocks and systems var uses
  // A shared operator is shared only where the numbering is the operator's own, so the
  // map is taken from there: solves that compare maps by their storage (the columns of
  // one solve, a work set's cached inverse of the map) then see one map.
  const VarNumbering& num = numbering(m, var);
  CondensedSystem cs;
  cs.sizes.nglbl = nglobal(m, var);
  cs.sizes.nbndry_glbl = num.nbndry;
  cs.sizes.nmh = el.nmh_fields[var][slot];
  cs.sizes.nmd = el.nmd_fields[var][slot];
  cs.sizes.nbperel = m.nbperel;
  cs.sizes.niperel = m.niperel;
  cs.sizes.nelem = m.nelem;
  cs.sizes.generation = m.numbering_generation;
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

PressureSubstep pressure_substep(const RunState& state, const MeshSolve& mesh_solve,
                                 const Problem& problem, const FlowVectors& flow) {
  const MeshData& m = mesh_solve.mesh;
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const BcLists& bc_lists = mesh_solve.bc_lists;
  PressureSubstep ps;
  ps.mesh = &m;
  ps.sd = &ops.derivs;
  ps.we = ops.we;
  ps.local_x = m.geom.local_x;
  ps.local_y = m.geom.local_y;
  ps.local_z = m.geom.local_z;
  ps.inv_mg_u = solver.inv_mg_u;
  ps.inv_mg_v = solver.inv_mg_v;
  ps.inv_mg_w = solver.inv_mg_w;
  ps.radius_u = ops.radial.radius_u;
  ps.radius_v = ops.radial.radius_v;
  ps.lhh = condensed_system(m, ops, solver, kVarP, ops.elem.fields_startindex);
  ps.pbc = bc_lists.kind(kBcPbc);
  ps.poutletbc = bc_lists.kind(kBcPoutlet);
  ps.pnbc_sides = {BcField::p, n_mag(mesh_solve), m.global_number_p, m.var_bmaps.p.nhomog};
  ps.p_fns = {&functions, {}, &cfg, BcField::p};
  auto levels = [](const TimeLevels& l) {
    std::array<std::span<const double>, 3> s{};
    if (l.exists() && l.g[2] && l.g[1] && l.g[0]) s = {*l.g[2], *l.g[1], *l.g[0]};
    return s;
  };
  ps.u_lev = levels(flow.u);
  ps.v_lev = levels(flow.v);
  ps.w_lev = levels(flow.w);
  ps.t = state.t;
  ps.dt = state.dt;
  ps.rkv = state.rkv;
  ps.ti_order = state.ti_order;
  ps.step_order = step_order(state);
  ps.high_order_pbc = state.high_order_pbc;
  ps.viscous = state.diffusion_on;
  ps.axisymmetric = state.axisymmetric;
  ps.elem_loop_parallel = elem_loop_parallel(state, m.ndimension);
  return ps;
}

DiffusionSubstep velocity_diffusion_substep(const RunState& state, const MeshSolve& mesh_solve,
                                            const Problem& problem, const FlowVectors& flow,
                                            BcField component) {
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  const MeshData& m = mesh_solve.mesh;
  const int var = component == BcField::u ? kVarU : component == BcField::v ? kVarV : kVarW;
  const std::span<const int> gnum = var == kVarU   ? std::span<const int>(m.global_number_u)
                                    : var == kVarV ? std::span<const int>(m.global_number_v)
                                                   : std::span<const int>(m.global_number_w);
  DiffusionSubstep ds = diffusion_common(state, mesh_solve, problem, flow, var, component, gnum);
  ds.inv_mg = var == kVarU   ? std::span<const double>(solver.inv_mg_u)
              : var == kVarV ? std::span<const double>(solver.inv_mg_v)
                             : std::span<const double>(solver.inv_mg_w);
  const RadialArrays& ra = ops.radial;
  const int q = step_order(state);
  ds.shift = helmholtz_shift(kTigamma0[state.ti_order], kTigamma0[q], state.step_split);
  // A start-up step below the run's order solves its own operators where they were
  // built (runs with perturbation fields) with the base flow's among them.
  if (q < state.ti_order)
    if (StartOperators* own = start_step_operators(ops, (kTigamma0[q] * state.rkv) / state.dt);
        own && own->elem.fields_startindex == 0) {
      ds.hhh = condensed_system(m, own->elem, own->solver, var, 0);
      ds.shift = HelmholtzShift();
    }
  if (state.axisymmetric)
    ds.radius = var == kVarU ? ra.radius_u : var == kVarV ? ra.radius_v : ra.radius_w;
  return ds;
}

DiffusionSubstep scalar_diffusion_substep(const RunState& state, const MeshSolve& mesh_solve,
                                          const Problem& problem, const FlowVectors& flow) {
  const MeshData& mesh = mesh_solve.mesh;
  const Operators& ops = mesh_solve.ops;
  SolverPrep& solver = mesh_solve.solver;
  DiffusionSubstep ds =
      diffusion_common(state, mesh_solve, problem, flow, kVarS, BcField::s, mesh.global_number_s);
  ds.inv_mg = solver.inv_mg_s;
  ds.shift = helmholtz_shift(kTigamma0[state.ti_order_s], kTigamma0[step_order_s(state)],
                             state.step_split);
  if (state.axisymmetric) ds.radius = ops.radial.radius_s;
  return ds;
}

SymmetryData symmetry_data(const RunState& state, const MeshOps& mesh_ops) {
  const MeshData& mesh = mesh_ops.mesh;
  const Operators& ops = mesh_ops.ops;
  const SolverPrep& solver = mesh_ops.solver;
  const BoundaryNormals& normals = mesh_ops.normals;
  SymmetryData sy;
  sy.mesh = &mesh;
  sy.sd = &ops.derivs;
  sy.we = ops.we;
  sy.inv_mg_u = solver.inv_mg_u;
  sy.inv_mg_v = solver.inv_mg_v;
  sy.inv_mg_w = solver.inv_mg_w;
  sy.normals = normals;
  sy.axisymmetric = state.axisymmetric;
  sy.elem_loop_parallel = elem_loop_parallel(state, mesh.ndimension);
  return sy;
}

}  // namespace dorun
