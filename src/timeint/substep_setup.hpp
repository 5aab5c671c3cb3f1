// SPDX-License-Identifier: GPL-2.0-or-later
// The inputs of the elliptic substeps taken from the run's owners after `init`: the base
// flow's condensed systems (field 0), numberings, operators, normals, boundary lists and
// boundary functions. These are the entry points the time-step drivers use:
//
//   PressureSubstep ps = pressure_substep(state, mesh_solve, problem, flow);
//   ps.adv_u_rhs = ...; ps.adv_v_rhs = ...;          // the step's explicit acceleration
//   ps.time_solve_press = &...;                      // the run's solve timer
//   pressure_from_poisson_2d(ps, u_gi, v_gi, *flow.p_g, work);   // or _3d with w_gi
//   DiffusionSubstep du =
//       velocity_diffusion_substep(state, mesh_solve, problem, flow, BcField::u);
//   diffusion_stat_cond_vel(du, u_gi, flow.u.g3(), dwork);       // v, w likewise
//   symmetry_bndry_correction_2d(symmetry_data(state, mesh_solve), flow.u.g3(), flow.v.g3());
//   diffusion_stat_cond_s(scalar_diffusion_substep(state, mesh_solve, problem, flow), s_gi,
//                         flow.s.g3(), swork);
//
// mesh_solve holds the solver set-up writable: the substeps' systems solve on its
// factorisations, which writes their work storage. The substeps read the owners' arrays in place:
// build them after `init` and again after every later `init` (which rebuilds what they point at).
// The velocity levels of the high-order pressure condition are taken from the flow vectors as they
// stand when pressure_substep is called (after the step's rotation: G2, G1, G0), and t, dt, rkv,
// orders and flags from the run state.
#pragma once

#include "core/owner_views.hpp"
#include "mesh/bndry_id.hpp"
#include "timeint/substep_views.hpp"
#include "timeint/ti_diffusion.hpp"
#include "timeint/ti_pressure.hpp"
#include "timeint/ti_symmetry.hpp"

namespace dorun {

struct ElementOps;
struct FlowVectors;
struct MeshData;
struct Operators;
struct RunState;
struct SolverPrep;

/// True when element loops may open their own parallel region: three-dimensional runs,
/// and two-dimensional runs without perturbation fields, Fourier planes and a scalar
/// (whose step runs beside the base flow's there).
bool elem_loop_parallel(const RunState& st, int ndimension);

/// Field k's condensed system of operator var (kVarP, kVarU, kVarV, kVarW, kVarS).
CondensedSystem condensed_system(const MeshData& mesh, const Operators& ops, SolverPrep& solver,
                                 int var, int k);
/// The same of the element operators el prepared into solver (a start's operators).
CondensedSystem condensed_system(const MeshData& mesh, const ElementOps& el, SolverPrep& solver,
                                 int var, int k);

/// The base flow's pressure substep inputs (timer and acceleration left to the caller).
PressureSubstep pressure_substep(const RunState& state, const MeshSolve& mesh_solve,
                                 const Problem& problem, const FlowVectors& flow);

/// The base flow's diffusion substep inputs of velocity component u, v or w (field 0).
DiffusionSubstep velocity_diffusion_substep(const RunState& state, const MeshSolve& mesh_solve,
                                            const Problem& problem, const FlowVectors& flow,
                                            BcField component);

/// The base scalar's diffusion substep inputs.
DiffusionSubstep scalar_diffusion_substep(const RunState& state, const MeshSolve& mesh_solve,
                                          const Problem& problem, const FlowVectors& flow);

/// The symmetry correction's inputs.
SymmetryData symmetry_data(const RunState& state, const MeshOps& mesh_ops);

}  // namespace dorun
