// SPDX-License-Identifier: GPL-2.0-or-later
// The initial base-flow fields on three time levels with their Dirichlet values, the checks
// of init, and the reference-frame velocity shift (`chref`). The `init` sequence that calls
// them is run/init_driver.
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "core/owner_views.hpp"
#include "timeint/monitor.hpp"
#include "timeint/step_work.hpp"
#include "timeint/ti_advect.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

struct WomersleyData;
struct ConfigData;
struct FlowVectors;
struct FunctionStore;
struct MeshData;
struct Operators;
struct RunState;
struct SolverPrep;
struct VarNumbering;
struct PrepInput;
struct SpatialDerivsInput;
struct LeInput;

/// State of the time integration owned by this unit (one of the run's owners).
struct TimeInt {
  /// Element loops (advection, divergence, condensed solves) open their own parallel
  /// region only while this is set: true at start, recomputed by every init.
  bool elem_loop_parallel = true;
  /// Advection-plus-forcing right-hand sides of the current step in the u, v, w
  /// numberings; created by the first init that needs them, then kept. w only after an
  /// init of a 3D mesh, with swirl or with perturbation fields.
  std::optional<std::vector<double>> adv_u_rhs, adv_v_rhs, adv_w_rhs;
  MonitorTable monitors;
  /// The first unusable boundary or forcing value met by the base-flow task and by the
  /// scalar task of the current pass (they may run side by side); cleared before each pass.
  FnFault base_fn_fault, scalar_fn_fault;
  /// The step drivers' work storage; its numbering inverses are kept from one `step` to
  /// the next and emptied by every init (see timeint/step_work.hpp).
  StepWork step_work;
};

/// The time step `init` replaces a non-positive or non-finite one with.
inline constexpr double kResetTimeStep = 0.005;

/// INITIALIZE_FLOW_VECTORS with its Dirichlet phases: clears _G0; unless velocities were
/// loaded, clears _G1.._G3 and p_g and fills them from the initial-field functions at
/// t - 2dt, t - dt, t (p at t); then imposes the static and transient Dirichlet values.
void initialize_flow_vectors(RunState& state, const MeshData& mesh, const Problem& problem,
                             WomersleyData& womersley, FlowVectors& flow);

/// The levels of history the initial levels hold (timeint/level_history.hpp): those the
/// levels' values show, or one for initial functions that draw random numbers.
void count_start_levels(RunState& state, const MeshData& mesh, const Problem& problem,
                        FlowVectors& flow);

/// The same once the newest levels were counted (the SE/Fourier modes count theirs,
/// count_mode_levels), from the counts held before the count: loaded levels keep no more
/// than their load found, levels of an initial function that draws random numbers hold one.
void settle_start_levels(RunState& state, const MeshData& mesh, const Problem& problem,
                         int vel_before, int s_before);

/// The Dirichlet phases alone: static values at t into _G3 and copied to _G2, _G1;
/// transient values at t - 2dt, t - dt, t into _G1, _G2, _G3; pressure values at t.
void impose_initial_dirichlet(RunState& state, const MeshData& mesh, const Problem& problem,
                              WomersleyData& womersley, FlowVectors& flow);

/// The same for the scalar's three levels (no pressure).
void impose_scalar_dirichlet(RunState& state, const MeshData& mesh, const Problem& problem,
                             FlowVectors& flow);

/// Field f's numbering, its numbering of the element-local nodes and its map from
/// unknowns to geometry nodes.
struct FieldMaps {
  const VarNumbering& num;
  const std::vector<int>& global_number;
  const std::vector<int>& to_x;
};
FieldMaps field_maps(const MeshData& mesh, BcField f);

/// The value at time t of field f's boundary condition at its Dirichlet unknown g
/// (nhomog <= g < nbndry), for a command that refuses what it cannot use: nothing, after
/// "     Error: " with the reason and `consequence`, when the value cannot be used.
std::optional<double> dirichlet_value(const MeshData& mesh, const ConfigData& cfg,
                                      const FunctionStore& functions, const RunState& st, BcField f,
                                      int g, double t, std::string_view consequence,
                                      std::ostream& out);

/// SET_RHS_VECTORS: creates the missing advection right-hand sides.
void set_rhs_vectors(TimeInt& ti, const MeshData& mesh, const RunState& state);

/// Prescribed normal derivatives whose values cannot change during the run (no t, sr, rand
/// or p) are evaluated once here at every node they apply to, so that one that cannot be
/// used stops init rather than the first step; the others are checked at each step where
/// they are used.
void check_fixed_neumann_values(RunState& state, const MeshOps& mesh_ops, const Problem& problem);

/// CHANGE_REFERENCE: adds du, dv (and dw on 3D meshes) to every non-Dirichlet unknown
/// (free boundary and interior) of all four stored levels of u, v (, w). The particles'
/// velocity history is shifted apart (shift_velocity_history).
void change_reference(FlowVectors& flow, const MeshData& mesh, double du, double dv, double dw);

/// The data the element kernels read, for the current base flow (2D derivative arrays
/// included when they exist).
AdvectionKernelData advection_kernel_data(const FlowVectors& flow, const Operators& ops,
                                          const MeshData& mesh, const RunState& state);
/// The data the advection drivers read; elem_loop_parallel as TimeInt holds it.
AdvectionAssembly advection_assembly(const MeshData& mesh, const Operators& ops,
                                     const SolverPrep& solver, bool elem_loop_parallel);

}  // namespace dorun
