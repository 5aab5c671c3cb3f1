// SPDX-License-Identifier: GPL-2.0-or-later
// The `init` sequence, which orchestrates the operators, the boundary lists, the base-flow
// initial fields, the SE/Fourier modes and the perturbation fields.
#include "run/init_driver.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/ti_vect.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/memory_limit.hpp"
#include "core/owner_views.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "stability/floquet.hpp"
#include "stability/pert_stages.hpp"
#include "stability/ti_step_pert.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/monitor.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"
#include "timeint/time_int.hpp"

namespace dorun {

namespace {

// Count lines of the boundary-node lists, by kind 1..11; every text is 72 characters so
// that the numbers begin in column 73.
constexpr const char* kCountText[11] = {
    "     Number of high-order Neumann pressure boundary condition nodes =   ",
    "     Number of prescribed Neumann u-velocity boundary condition nodes = ",
    "     Number of prescribed Neumann v-velocity boundary condition nodes = ",
    "     Number of prescribed Neumann w-velocity boundary condition nodes = ",
    "     Number of prescribed Neumann pressure boundary condition nodes =   ",
    "     Number of prescribed Neumann scalar boundary condition nodes =     ",
    "     Number of Neumann u-velocity outlet boundary condition nodes =     ",
    "     Number of Neumann v-velocity outlet boundary condition nodes =     ",
    "     Number of Neumann w-velocity outlet boundary condition nodes =     ",
    "     Number of Neumann pressure outlet boundary condition nodes =       ",
    "     Number of Neumann scalar outlet boundary condition nodes =         "};

// Whether the compiled function of a handle is absent or the constant 0.
bool zero_function(const FunctionStore& functions, int handle) {
  const CachedFunc* f = functions.find(handle);
  if (f == nullptr) return true;
  if (!s_isconstant(*f)) return false;
  const std::array<double, 32> none{};  // a constant reads no variable
  EvalError err = EvalError::ok;
  return s_evaluate_real(*f, none, err) == 0.0;
}

// An axisymmetric run without swirl solves no w: the w values the configuration gives
// (the initial field, boundary values: a turning cylinder's, say) are not used, and the flow
// computed is not the one they describe. An SE/Fourier run solves w whatever the swirl
// setting.
void note_unused_swirl(const Run& run, std::ostream& out) {
  const RunState& st = run.state;
  if (!st.axisymmetric || st.wvel_active || st.isfourier3d || run.mesh.ndimension != 2) return;
  std::string where;
  const auto add = [&where](const std::string& what) {
    where += (where.empty() ? "" : ", ") + what;
  };
  if (run.cfg.init_field_given && !zero_function(run.functions, run.cfg.init_fn_w))
    add("the initial field");
  for (const auto& [b, fns] : run.cfg.bndry_fns)
    if (!zero_function(run.functions, fns.num[std::size_t(BcField::w)]))
      add("boundary " + std::to_string(b));
  if (!where.empty())
    out << "     Note: Swirl is off in this axisymmetric run (see \"HELP WVEL\"): the w values\n"
           "       the configuration gives ("
        << where << ") are not used.\n";
}

// In an axisymmetric run a perturbation exp(i m theta) goes once round the axis, so only a
// whole azimuthal wavenumber m describes a flow.
void note_fractional_azimuthal_wavenumbers(const Run& run, std::ostream& out) {
  if (!run.state.axisymmetric || !run.state.floq_active) return;
  const std::vector<double>& modes = run.pert.floq_modes;
  for (std::size_t k = 0; k < modes.size(); ++k)
    if (modes[k] != std::round(modes[k]))
      out << "     Note: Perturbation field " << k + 1 << " has the azimuthal wavenumber "
          << trim(neat_real_number(modes[k], 17, true))
          << ", not a whole\n       number: in an axisymmetric run a perturbation goes round "
             "the axis, where only a whole\n       wavenumber joins up; the field is integrated "
             "as given.\n";
}

// A non-positive or non-finite step would make every Helmholtz operator inf or NaN, so
// it is replaced before anything is built from it.
void check_time_step(RunState& st, std::ostream& out) {
  if (st.dt > 0.0 && std::isfinite(st.dt)) return;
  st.dt = kResetTimeStep;
  out << "     Invalid time step reset to dt = 0.005\n";
}

// What make_le reads of the run's settings of this moment.
LeInput le_input_of(const Run& run) {
  const MeshData& m = run.mesh;
  const RunState& st = run.state;
  LeInput le;
  le.axisymmetric = st.axisymmetric;
  le.wvel_active = st.wvel_active;
  le.scalar_active = st.scalar_active;
  le.floq_active = st.floq_active;
  if (st.floq_active) le.floq_modes = run.pert.floq_modes;
  le.isfourier3d = st.isfourier3d;
  le.nfourier_planes = st.nfourier_planes;
  le.sef_span = run.sef.span;
  le.rkv = st.rkv;
  le.dt = st.dt;
  le.scalar_diff = run.cfg.scalar_diff;
  le.ti_order = st.ti_order;
  le.ti_order_s = st.ti_order_s;
  le.counts = boundary_counts_of(m);
  le.progress_in_place = st.output_is_terminal;
  return le;
}

// What the start-up steps' own operators would cost and save (start_steps_due): the
// shifted passes a start makes on the run's operators, step by step below its order (the
// first step and, at third order, its two half steps and the order-2 step, each in the
// passes of its projection), and the kinds of step they are built for.
void count_start_steps_of(Run& run) {
  const RunState& st = run.state;
  struct Step {
    int order, split, held, count;
  };
  std::vector<Step> steps;
  if (st.ti_order == 3) steps = {{1, 1, 1, 1}, {1, 2, 1, 2}, {2, 1, 2, 1}};
  if (st.ti_order == 2) steps = {{1, 1, 1, 1}};
  double passes = 0.0;
  for (const Step& s : steps)
    passes += double(s.count * start_passes(st, s.order, s.held, s.split)) *
              helmholtz_shift(kTigamma0[st.ti_order], kTigamma0[s.order], s.split).op.passes;
  const int kinds = st.ti_order == 3 ? 3 : st.ti_order == 2 ? 1 : 0;
  count_start_steps(run.ops.start_steps_fields, run.ops.start_steps_base, run.solver, run.mesh,
                    passes, kinds, st.wvel_active ? 2 : 1);
}

// MAKE_INV_MATRICES with the run's settings of this moment.
void build_operators(Run& run, std::ostream& out) {
  SpatialDerivsInput sdi = spatial_derivs_input_of(run.mesh);
  const LeInput le = le_input_of(run);
  // The start's systems have the patterns of init's: their analyses are init's.
  const auto analyses = std::make_shared<SharedAnalyses>();
  make_inv_matrices(run.solver, run.ops, run.mesh, {&sdi, &le, run.cfg.nthreads}, out,
                    analyses.get());
  // The first step of an SE/Fourier run above order 1 is of order 1: its operators are
  // factorised here with init's, and go once the run reaches its order.
  const RunState& st = run.state;
  const bool sef = run.mesh.ndimension == 2 && st.nfourier_planes > 1;
  run.start.release();
  if (sef && st.diffusion_on)
    make_start_matrices(run.start, run.ops, run.solver, run.mesh, le, st.ti_order > 1,
                        st.scalar_active && st.ti_order_s > 1, analyses.get());
  // Every integration of a stability analysis starts its fields from one level: their
  // start-up steps are solved on operators of their own, kept for the run, built by a
  // call of steps where they pay (start_steps_due, build_start_steps).
  run.ops.start_steps.clear();
  run.ops.start_steps_plan.reset();
  run.ops.start_steps_perturbations_only = false;
  run.ops.start_steps_starts = 0;
  run.ops.start_steps_ahead = 0;
  run.ops.start_steps_fields = {};
  run.ops.start_steps_base = {};
  if (!sef && st.floq_active && st.diffusion_on) {
    run.ops.start_steps_plan = std::make_shared<const StartStepsPlan>(StartStepsPlan{le, analyses});
    count_start_steps_of(run);
  }
}

// Each side that lets the flow leave with no pressure condition of its own: its pressure,
// left to the normal gradient the steps feed back to themselves, has no level there, and the
// run diverges within some hundreds of steps whatever the time step (sooner with a smaller
// one). Such a side is no error the configuration can be refused for, but no run of it
// gives a flow.
void warn_open_sides_without_pressure(const MeshData& mesh, std::ostream& out) {
  for (int b : open_sides_without_pressure(mesh)) {
    const std::string num = std::to_string(b);
    const bool outlet = this_id(BcField::u, BcCond::outlet, mesh.bndry_id[std::size_t(b)]);
    out << "     Warning: Boundary " << num << " lets the flow leave (\"btag " << num
        << (outlet ? " vel 3\"" : " vel 2 ...\"")
        << ") with no condition on its\n"
           "       pressure, which is then left to a normal gradient and has no level where the "
           "flow\n"
           "       leaves: the steps diverge, and a smaller time step does not help. Give the "
           "side its\n"
           "       pressure condition in \"dorun.cfg\": \"btag "
        << num << " p 3\" holds the pressure at 0 as at an\n       outlet, \"btag " << num
        << " p 1 <value>\" at a known value (see \"HELP OUTLET\").\n";
  }
}

void print_counts(const BcLists& bl, std::ostream& out) {
  for (int kind = 1; kind <= 11; ++kind)
    if (bl.kind(kind).n >= 1) out << kCountText[kind - 1] << bl.kind(kind).n << "\n";
}

}  // namespace

std::string open_sides_divergence_cause(const MeshData& mesh) {
  std::string cause;
  for (int b : open_sides_without_pressure(mesh)) {
    const std::string num = std::to_string(b);
    cause += "     Likely cause: boundary " + num +
             " lets the flow leave with no condition on its pressure (see\n"
             "       the warning of INIT), which a smaller time step does not cure: give it "
             "one in\n       \"dorun.cfg\", \"btag " +
             num + " p 3\" (the pressure held at 0) or \"btag " + num + " p 1 <value>\".\n";
  }
  return cause;
}

bool operators_fit(const Run& run, std::ostream& out) {
  const RunState& st = run.state;
  // Of the mode count a `fourier` typed since the last init asks for if there is one: init
  // sets it up first.
  const int planes = run.sef.next ? run.sef.next->nfourier_planes : st.nfourier_planes;
  LeInput le = le_input_of(run);
  le.nfourier_planes = planes;
  le.skip_shared_blocks = true;  // as the solver preparation builds them
  const double blocks = element_storage_bytes(run.mesh, le);
  // The SE/Fourier mode levels stay alive beside them.
  const std::int64_t adv = run.sef.next ? sef_nplanes_adv(planes, run.sef.next->two_thirds)
                                        : std::int64_t(run.sef.nplanes_adv);
  const double levels =
      st.isfourier3d ? sef_storage_bytes(run.mesh, st.scalar_active, planes, adv) : 0.0;
  if (fits_in_memory(blocks + levels, 1.0)) return true;
  const std::string fields =
      st.isfourier3d   ? std::to_string(planes / 2 + 1) + " Fourier modes"
      : st.floq_active ? std::to_string(run.pert.floq_modes.size()) + " perturbation fields"
                       : "the flow";
  const MemoryShortfall s = memory_shortfall(blocks + levels);
  out << "     Error: The operators of " << fields << " need at least "
      << gigabytes_text(blocks, s.decimals) << " GB for their element blocks"
      << (levels > 0.0
              ? " beside the " + gigabytes_text(levels, s.decimals) + " GB of the mode levels"
              : "")
      << ", " << memory_exceeded_text(s) << ". No operation performed.\n";
  mark_failed(out);
  return false;
}

namespace {

// The Helmholtz operators add a coefficient times the mass matrix to the Laplacian; past
// this magnitude (either way) the entries, their products in the static condensation and
// the pivots of the factorisation leave the range of doubles, and the factorisation fails
// on a zero or infinite pivot.
constexpr double kMaxHelmholtzCoefficient = 1e300;

bool coefficient_fits(double c) {
  return std::isfinite(c) && c <= kMaxHelmholtzCoefficient && c >= 1.0 / kMaxHelmholtzCoefficient;
}

std::string neat10(double x) {
  return std::string(trim(neat_real_number(x, 10, true)));
}

}  // namespace

bool helmholtz_coefficients_fit(const Run& run, std::ostream& out) {
  const RunState& st = run.state;
  const double dt = st.dt > 0.0 && std::isfinite(st.dt) ? st.dt : kResetTimeStep;
  const char* what = nullptr;
  std::string values, remedy;
  if (!coefficient_fits(kTigamma0[st.ti_order] * st.rkv / dt)) {
    what = "RKV / dt, the coefficient of the velocity's";
    values = "RKV = " + neat10(st.rkv) + ", dt = " + neat10(dt);
    remedy = "change RKV or dt (\"set rkv\", \"set dt\")";
  } else if (st.scalar_active &&
             !coefficient_fits(kTigamma0[st.ti_order_s] / (dt * run.cfg.scalar_diff))) {
    what = "1 / (dt x diffusivity), the coefficient of the scalar's";
    values = "diffusivity = " + neat10(run.cfg.scalar_diff) + ", dt = " + neat10(dt);
    remedy = "change the diffusivity or dt (\"scalar diff\", \"set dt\")";
  }
  if (what == nullptr) return true;
  out << "     Error! " << what << " Helmholtz operators (" << values
      << "), lies outside 1e-300 to 1e300: they cannot be factorised. To go on, " << remedy
      << ". Solution not initialized: the run is as it was.\n";
  mark_failed(out);
  return false;
}

void release_held_fields(Run& run) {
  run.state.fields_held = false;
  run.held_pert.reset();
}

namespace {

// The flow, its modes and the perturbation fields as init found them, put back when it ends
// before complete(), with the fields marked held again.
class HeldFlowCopy {
 public:
  explicit HeldFlowCopy(Run& run) : run_(run), held_(run.state.fields_held) {
    if (!held_) return;
    flow_ = run.flow;
    const SeFourier& sef = run.sef;
    modes_ = {sef.u, sef.v, sef.w, sef.s};
    pf_ = sef.pf;
    pert_ = run.pert;
    held_pert_ = std::move(run.held_pert);
  }
  HeldFlowCopy(const HeldFlowCopy&) = delete;
  HeldFlowCopy& operator=(const HeldFlowCopy&) = delete;
  ~HeldFlowCopy() {
    if (!held_) return;
    // Moves only: putting back takes no storage.
    run_.flow = std::move(flow_);
    SeFourier& sef = run_.sef;
    sef.u = std::move(modes_[0]), sef.v = std::move(modes_[1]);
    sef.w = std::move(modes_[2]), sef.s = std::move(modes_[3]);
    sef.pf = std::move(pf_);
    run_.pert = std::move(pert_);
    run_.held_pert = std::move(held_pert_);
    run_.state.fields_held = true;
  }
  void complete() { held_ = false; }

 private:
  Run& run_;
  bool held_;
  FlowVectors flow_;
  std::array<ModeLevels, 4> modes_;
  ModeArray pf_;
  PertFields pert_;
  std::optional<PertFields> held_pert_;
};

// What init writes of the fields: the flow's levels from the initial field or the loaded
// velocity, the modes, the perturbation fields, and what the steps start from.
void rewrite_fields(Run& run, std::ostream& out) {
  RunState& st = run.state;
  MeshData& m = run.mesh;
  if (m.ndimension == 2 && st.isfourier3d) {
    // An SE/Fourier run holds its flow as modes: a two-dimensional flow kept readable since
    // `fourier` (its mean mode already) is no longer the flow held.
    for (TimeLevels* flat : {&run.flow.u, &run.flow.v, &run.flow.w, &run.flow.s})
      for (int lev = 3; lev >= 1; --lev) flat->g[lev].reset();
    run.flow.p_g.reset();
  }
  alloc_flow_vectors(run.flow, run.mesh, run.state);
  if (st.vel_loaded) {
    out << "     Using loaded global velocity vectors...\n";
  } else {
    out << "     Interior flow field initialized to zero and Dirichlet boundaries imposed...\n";
    // The line above stands for a run without an initial field: the configuration's, when
    // it gives one, replaces the zeros below, and this line says so.
    if (run.cfg.init_field_given)
      out << "     Initial field \"gvar_init_field\" applied, with the Dirichlet boundary values "
             "imposed on it.\n";
    st.t = 0.0;
  }
  make_radial_coordinate_matrices(run.ops.radial, m, st.axisymmetric, st.scalar_active);
  if (m.ndimension == 2 && st.nfourier_planes > 1) {
    out << "     3D Fourier expansion: initializing 3D flow vectors..." << std::flush;
    initialize_flow_vectors_fourier3d(run.state, run.mesh, problem_of(run), run.womersley, run.sef);
    const int vel_before = st.vel_levels_held, s_before = st.s_levels_held;
    count_mode_levels(run.state, run.mesh, run.sef);
    settle_start_levels(run.state, run.mesh, problem_of(run), vel_before, s_before);
    out << "done!\n";
  } else {
    initialize_flow_vectors(run.state, run.mesh, problem_of(run), run.womersley, run.flow);
    check_fixed_neumann_values(run.state, mesh_ops_of(run), problem_of(run));
    if (st.floq_active && !st.isfourier3d) {
      calc_rotation_vectors(run.pert, run.mesh, run.state, out);
      // Fields made before the swirl velocity or the scalar was switched on have no storage
      // for it: they are left alone, and the steps refuse them until `pert` makes them anew.
      if (const char* late = perturbation_fields_predate(run.pert, run.mesh, run.state);
          *late == '\0')
        init_floq_vectors(run.state, mesh_ops_of(run), run.pert, out);
      else
        out << "     Warning: The perturbation fields were made before the " << late
            << " was switched on: they are not initialized. Re-create them with \"PERT\".\n";
    }
    set_rhs_vectors(run.ti, run.mesh, run.state);
  }
  setup_monitor_files(run.ti.monitors, run.mesh, run.state, run.input_files, out);
  run.ti.elem_loop_parallel = elem_loop_parallel(st, m.ndimension);
}

}  // namespace

void init_for_stepping(Run& run, std::ostream& out) {
  RunState& st = run.state;
  MeshData& m = run.mesh;
  out << "\n   Initializing solver for time integration:\n";
  check_time_step(st, out);
  // A loaded run's open-side counts not yet taken up are its own, not the set-up's: they
  // start the steps this init begins.
  const auto base_seed = run.ti.step_work.open_sides.influences.pending_seed();
  const auto mode_seed = run.sef.open_fixed_point.ways.pending_seed();
  // The steps' work was sized, and its numbering inverses and first-entry marks made, for
  // the set-up being replaced: the next step makes them afresh.
  run.ti.step_work = StepWork{};
  ++m.numbering_generation;
  run.sef.mode_work = {};
  run.sef.open_fixed_point = {};
  run.ti.step_work.open_sides.influences.seed(base_seed);
  run.sef.open_fixed_point.ways.seed(mode_seed);
  run.sef.adv = SefAdvectionWork{};
  // Operators half rebuilt are no one's: the fields held may still be saved, not read
  // through them, and the memory they hold is given back for that save.
  try {
    build_operators(run, out);
  } catch (...) {
    const bool share = run.solver.share_element_blocks;
    run.ops = Operators();
    run.solver = SolverPrep();
    run.solver.share_element_blocks = share;
    run.start.release();
    st.operators_released = true;
    throw;
  }
  st.operators_released = false;
  if (m.ndimension == 3) {
    const Geometry& g = m.geom;
    MappingDerivs3d dz;
    dz.d[0][0] = g.d1z1, dz.d[0][1] = g.d1z2, dz.d[0][2] = g.d1z3;
    dz.d[1][0] = g.d2z1, dz.d[1][1] = g.d2z2, dz.d[1][2] = g.d2z3;
    dz.d[2][0] = g.d3z1, dz.d[2][1] = g.d3z2, dz.d[2][2] = g.d3z3;
    make_normal_vector_3d(run.normals, m, dz);
  } else {
    make_normal_vector_2d(run.normals, m);
  }
  make_bc_lists(run.bc_lists, m, run.normals, st.scalar_active);
  print_counts(run.bc_lists, out);
  warn_open_sides_without_pressure(m, out);
  note_unused_swirl(run, out);
  note_fractional_azimuthal_wavenumbers(run, out);
  // The fields are rewritten from here on: a failure until init ends puts back the copy
  // taken here, so that the flow held is still there to save (its copy failing stops init
  // before anything is rewritten). The sides' lists and normals above are not the fields'.
  HeldFlowCopy held(run);
  release_held_fields(run);
  rewrite_fields(run, out);
  held.complete();
}

}  // namespace dorun
