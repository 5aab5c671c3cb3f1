// SPDX-License-Identifier: GPL-2.0-or-later
// The perturbation-field step as a list of stages (pert_stages.hpp): the forward step runs
// them in order, the transposed step the same list in reverse, the projection's passes of a
// start the last first.
#include "stability/ti_step_pert.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "config/ti_vect.hpp"
#include "numerics/open_side_influence.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/floquet.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/level_history.hpp"

namespace dorun {

using namespace pert_stage;

namespace {

bool always(const PertStepCall&) {
  return true;
}

using pert_slot::Slot;
using pert_slot::SlotWrite;
using pert_slot::Write;
using enum pert_slot::Slot;

template <std::size_t R, std::size_t W>
struct Declared {
  Slot reads[R];
  SlotWrite writes[W];
  constexpr StageSlots slots() const { return {reads, writes}; }
};

constexpr Declared<3, 1> kEstimateSlots{{kLev0, kLev1, kLev2}, {{kEst, Write::set}}};
constexpr Declared<4, 1> kScalarSlots{{kSLev0, kSLev1, kSLev2, kEst}, {{kSNew, Write::set}}};
constexpr Declared<1, 2> kExplicitSlots{{kEst}, {{kAdv, Write::set}, {kInter, Write::work}}};
constexpr Declared<2, 1> kBodyForceSlots{{kSNew, kEst}, {{kAdv, Write::add}}};
constexpr Declared<4, 1> kIntermediateSlots{{kLev0, kLev1, kLev2, kAdv}, {{kInter, Write::set}}};
constexpr Declared<6, 3> kProjectionSlots{
    {kLev0, kLev1, kLev2, kAdv, kInter, kWhole},
    {{kNew, Write::set}, {kInter, Write::work}, {kUnweighted, Write::work}}};

constexpr PertStage kStages[] = {
    {"estimate", StageTimer::adv, estimate_acts, estimate_forward, estimate_transposed,
     kEstimateSlots.slots()},
    {"scalar substep", StageTimer::none, scalar_acts, scalar_forward, scalar_transposed,
     kScalarSlots.slots()},
    {"explicit terms", StageTimer::adv, always, explicit_forward, explicit_transposed,
     kExplicitSlots.slots()},
    {"body forces", StageTimer::adv, always, body_forces_forward, body_forces_transposed,
     kBodyForceSlots.slots()},
    {"intermediate field", StageTimer::adv, always, intermediate_forward, intermediate_transposed,
     kIntermediateSlots.slots()},
    {"projection", StageTimer::none, always, projection_forward, projection_transposed,
     kProjectionSlots.slots()},
};

constexpr Declared<1, 2> kRadiusSlots{{kInter}, {{kInter, Write::set}, {kUnweighted, Write::set}}};
constexpr Declared<7, 1> kPressureSlots{{kInter, kAdv, kLev0, kLev1, kLev2, kBefore, kWhole},
                                        {{kInter, Write::set}}};
constexpr Declared<7, 2> kViscousSlots{{kInter, kUnweighted, kLev0, kLev1, kLev2, kBefore, kWhole},
                                       {{kNew, Write::set}, {kInter, Write::work}}};
constexpr Declared<1, 1> kSymmetrySlots{{kNew}, {{kNew, Write::set}}};

constexpr PertPassStage kPassStages[] = {
    {"radius factor", StageTimer::press, radius_forward, radius_transposed, kRadiusSlots.slots()},
    {"pressure substep", StageTimer::press, pressure_forward, pressure_transposed,
     kPressureSlots.slots()},
    {"viscous substep", StageTimer::diff, viscous_forward, viscous_transposed,
     kViscousSlots.slots()},
    {"symmetry and axis conditions", StageTimer::diff, symmetry_forward, symmetry_transposed,
     kSymmetrySlots.slots()},
};

// The timer a stage's time goes to, the time scaled by the share of the fields stepped
// side by side (which share the wall time).
void account(PertStepCall& c, StageTimer t, double seconds) {
  double* to = t == StageTimer::adv     ? &c.timers.time_adv
               : t == StageTimer::press ? &c.timers.time_press
               : t == StageTimer::diff  ? &c.timers.time_diff
                                        : nullptr;
  if (to != nullptr) add_atomic(*to, seconds / c.w.fields_side_by_side);
}

template <class F>
void timed(PertStepCall& c, StageTimer t, F f) {
  const double t0 = omp_get_wtime();
  f();
  account(c, t, omp_get_wtime() - t0);
}

void run_pert_stages_forward(PertStepCall& c) {
  for (const PertStage& stage : kStages)
    if (stage.acts(c)) timed(c, stage.timer, [&] { stage.forward(c); });
}

void run_pert_stages_transposed(PertStepCall& c) {
  for (auto stage = std::rbegin(kStages); stage != std::rend(kStages); ++stage)
    if (stage->acts(c)) timed(c, stage->timer, [&] { stage->transposed(c); });
}

}  // namespace

std::span<const PertStage> pert_stages() {
  return kStages;
}

std::span<const PertPassStage> pert_pass_stages() {
  return kPassStages;
}

// ---------------------------------------------------------------------------------------
// The projection, in passes at a start (first_pass_order) and with open sides below the
// run's order (one more where the start takes one, projection_passes): every pass but the
// last leaves in _G3 the new level that gives the next pass's viscous term or open-side
// terms, each pass starting from the same intermediate field. At the run's order a step
// with open sides makes one pass and takes each set's fixed point of the sides' terms
// (numerics/open_side_influence.hpp), or finds that fixed point by passes where the side's
// influence cannot be had and its two passes are unstable (numerics/open_side_passes.hpp).

namespace {

void forward_pass(PertStepCall& c, const PassCall& p) {
  for (const PertPassStage& stage : kPassStages)
    timed(c, stage.timer, [&] { stage.forward(c, p); });
}

// One set's pass transposed, the last stage first.
void transposed_pass(PertStepCall& c, const PassCall& p) {
  for (auto stage = std::rbegin(kPassStages); stage != std::rend(kPassStages); ++stage)
    timed(c, stage->timer, [&] { stage->transposed(c, p); });
}

std::array<const OpenSideInfluence*, 2> influences(PertStepCall& c) {
  return open_side_influences(c, [&c](const PassCall& p) { forward_pass(c, p); });
}

// One pass with each set's s from the levels extrapolated, then the new level's change
// towards the fixed point of s read from it, where s is read.
// False, the step left as it was, where the influences' I - W failed.
bool fixed_point_forward(PertStepCall& c) {
  PertFields& pf = c.fields.pert;
  const std::array<const OpenSideInfluence*, 2> inf = influences(c);
  if (!inf[0]) return false;
  PassCall p = pass_call(c, 0);
  for (int s = 0; s < c.nsets; ++s) {
    std::vector<double>& s0 = c.w.open_s0[std::size_t(s)];
    open_side_values(c, set_view(pf, s, c.w), false, s0);
    p.open_given[std::size_t(s)] = s0;
  }
  forward_pass(c, p);
  for (int s = 0; s < c.nsets; ++s) {
    const SetView set = set_view(pf, s, c.w);
    open_side_values_of_new_level(c, set, c.w.open_s);
    add_open_side_fixed_point(*inf[std::size_t(s)], c.w.open_s0[std::size_t(s)], c.w.open_s,
                              open_side_level(c, set), c.w.open_fix);
  }
  return true;
}

// The intermediate velocity every pass of a step starts from, which a pass overwrites:
// kept before the first, put back before each later one.
void keep_intermediate(PertStepCall& c) {
  for (int s = 0; s < c.nsets; ++s) {
    PertSetWork& sw = c.w.set[s];
    sw.u_kept = sw.u_gi;
    sw.v_kept = sw.v_gi;
    sw.w_kept = sw.w_gi;
  }
}

void restore_intermediate(PertStepCall& c) {
  for (int s = 0; s < c.nsets; ++s) {
    PertSetWork& sw = c.w.set[s];
    std::ranges::copy(sw.u_kept, sw.u_gi.begin());
    std::ranges::copy(sw.v_kept, sw.v_gi.begin());
    std::ranges::copy(sw.w_kept, sw.w_gi.begin());
  }
}

std::size_t open_side_size(const PertStepCall& c) {
  return c.mesh_solve.bc_lists.open_perturbation.el.size();
}

// The fixed point found by passes (numerics/open_side_passes.hpp), the sets' s side by
// side (they do not couple in a pass): the first pass from the levels' s, the iterations'
// with theirs, and the last with the fixed point s*, whose new level is the step's. Each
// starts from the same intermediate velocity.
void passes_forward(PertStepCall& c) {
  PertFields& pf = c.fields.pert;
  const std::size_t nq = open_side_size(c), all = nq * std::size_t(c.nsets);
  // The sets' s side by side: of the levels extrapolated, or of the new level alone.
  const auto read = [&](bool new_level, std::vector<double>& out) {
    out.resize(all);
    for (int set = 0; set < c.nsets; ++set) {
      const SetView v = set_view(pf, set, c.w);
      if (new_level)
        open_side_values_of_new_level(c, v, c.w.open_s);
      else
        open_side_values(c, v, false, c.w.open_s);
      std::ranges::copy(c.w.open_s, out.begin() + std::ptrdiff_t(std::size_t(set) * nq));
    }
  };
  keep_intermediate(c);
  PassCall p = pass_call(c, 0);
  const auto pass = [&](std::span<const double> s, std::vector<double>& out) {
    restore_intermediate(c);
    for (int set = 0; set < c.nsets; ++set)
      p.open_given[std::size_t(set)] = s.subspan(std::size_t(set) * nq, nq);
    forward_pass(c, p);
    read(true, out);
  };
  std::vector<double>& q0 = c.w.open_q0;
  read(false, q0);
  pass(q0, c.w.open_q1);
  open_side_fixed_point_by_passes<double>(q0, c.w.open_q1, pass, c.w.open_q_star, c.w.open_passes);
  pass(c.w.open_q_star, c.w.open_q1);
}

}  // namespace

void projection_forward(PertStepCall& c) {
  if (open_side_fixed_point(c)) {
    if (c.open_way == OpenSideWay::passes) {
      passes_forward(c);
      return;
    }
    if (fixed_point_forward(c)) return;
    c.open_way = OpenSideWay::two_passes;
  }
  const int passes = projection_passes(c);
  if (passes > 1) keep_intermediate(c);
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) restore_intermediate(c);
    forward_pass(c, pass_call(c, pass));
  }
}

namespace {

// The fixed point's step transposed, per set: with d = (I - W)^-1 (Q x - s0), x the pass's
// new level and s0 the levels' s, the step's new level is x + R d in the elements with open
// sides. Given the adjoint y of that level, g = (I - W)^-T R^T M y; the pass's new level's
// adjoint is y + Q^T g (Q reading that level alone), and the levels' gain -S^T g (s0 = S of
// the levels) besides what the pass's own transpose gives them.
bool fixed_point_transposed(PertStepCall& c) {
  const SolverPrep& sp = c.mesh_solve.solver;
  const std::array<const OpenSideInfluence*, 2> inf = influences(c);
  if (!inf[0]) return false;
  for (int set = 0; set < c.nsets; ++set) {
    PertCotangent& y = (*c.c3)[std::size_t(set)];
    std::vector<double>& g = c.w.open_g;
    open_side_fixed_point_transposed(*inf[std::size_t(set)], {y.u, y.v, y.w, CSpan()},
                                     {sp.inv_mg_u, sp.inv_mg_v, sp.inv_mg_w, CSpan()}, c.w.open_fix,
                                     g);
    open_side_values_of_new_level_transposed(c, set, g, y);
    for (double& x : g) x = -x;
    open_side_values_transposed(c, set, false, g, nullptr);
    PassCall p = pass_call(c, 0);
    p.set = set;
    p.in = &y;
    p.before = &c.w.pass_levels[0];
    transposed_pass(c, p);
  }
  return true;
}

// The fixed point by passes transposed, per set: with x = L l + B s* the last pass's new
// level (l what the pass reads, s* its given s) and s* = (I - W)^-1 R L l (R reading s from
// the new level, W = R B), the adjoint of l given y, that of x, is L^T (y + R^T g) with
// g = (I - W)^-T B^T y. A transposed pass of y gives B^T y; (I - W^T) g = B^T y is found by
// passes, each giving B^T of R^T v; the last pass, of y + R^T g, gives the levels' adjoint,
// the intermediate field's and the explicit terms'. The passes before it add to the levels'
// adjoints what they must not: those are put back after them.
void passes_transposed(PertStepCall& c) {
  const MeshData& me = c.mesh_solve.mesh;
  const std::size_t nq = open_side_size(c);
  for (int set = 0; set < c.nsets; ++set) {
    PertCotangent& y = (*c.c3)[std::size_t(set)];
    PassCall p = pass_call(c, 0);
    p.set = set;
    p.before = &c.w.pass_levels[0];
    const auto pass = [&](PertCotangent& in, std::vector<double>& a) {
      a.assign(nq, 0.0);
      p.in = &in;
      p.open_adjoint = &a;
      transposed_pass(c, p);
    };
    OpenSideHeld<double>& held = c.w.open_held_adjoints;
    held.clear();
    for (PertCotangents* l : c.lev)
      for (std::vector<double>* x : {&(*l)[std::size_t(set)].u, &(*l)[std::size_t(set)].v,
                                     &(*l)[std::size_t(set)].w, &(*l)[std::size_t(set)].s})
        held.add(std::span(*x));
    held.keep();
    PertCotangent& t = c.w.open_t;
    t = y;
    pass(t, c.w.open_b);
    const std::vector<double>& b = c.w.open_b;
    c.w.open_q0.assign(nq, 0.0);
    open_side_fixed_point_by_passes<double>(
        c.w.open_q0, b,
        [&](std::span<const double> v, std::vector<double>& out) {
          t.u.assign(std::size_t(me.nglobal_u), 0.0);
          t.v.assign(std::size_t(me.nglobal_v), 0.0);
          t.w.assign(std::size_t(me.nglobal_w), 0.0);
          open_side_values_of_new_level_transposed(c, set, v, t);
          pass(t, out);
          for (std::size_t i = 0; i < nq; ++i) out[i] += b[i];
        },
        c.w.open_g, c.w.open_passes);
    held.put_back();
    open_side_values_of_new_level_transposed(c, set, c.w.open_g, y);
    pass(y, c.w.open_discard);
  }
}

}  // namespace

// The last pass first, each one's viscous term's adjoint going to the new level of the pass
// before, whose adjoint that pass then takes back; the adjoints of the intermediate field
// and explicit terms that every pass reads are summed.
void projection_transposed(PertStepCall& c) {
  if (open_side_fixed_point(c)) {
    if (c.open_way == OpenSideWay::passes) {
      passes_transposed(c);
      return;
    }
    if (fixed_point_transposed(c)) return;
    c.open_way = OpenSideWay::two_passes;
  }
  const MeshData& me = c.mesh_solve.mesh;
  const int passes = projection_passes(c);
  for (int set = 0; set < c.nsets; ++set) {
    PertSetWork& sw = c.w.set[set];
    std::array<PertCotangent, 2>& level = c.w.pass_levels;
    PertCotangent* in = &(*c.c3)[std::size_t(set)];
    for (int pass = passes - 1; pass >= 0; --pass) {
      PertCotangent& before = level[std::size_t(pass % 2)];
      if (pass > 0) {
        before.u.assign(std::size_t(me.nglobal_u), 0.0);
        before.v.assign(std::size_t(me.nglobal_v), 0.0);
        before.w.assign(std::size_t(me.nglobal_w), 0.0);
      }
      PassCall p = pass_call(c, pass);
      p.set = set;
      p.in = in;
      p.before = &before;
      transposed_pass(c, p);
      if (pass < passes - 1) {
        add_scaled(sw.u_gi, sw.v_gi, sw.w_gi, 1.0, sw.u_kept, sw.v_kept, sw.w_kept);
        add_scaled(sw.adv_u, sw.adv_v, sw.adv_w, 1.0, sw.adv_kept[0], sw.adv_kept[1],
                   sw.adv_kept[2]);
      }
      if (pass > 0) {
        sw.u_kept = sw.u_gi;
        sw.v_kept = sw.v_gi;
        sw.w_kept = sw.w_gi;
        sw.adv_kept[0] = sw.adv_u;  // assigned one by one: each keeps its storage
        sw.adv_kept[1] = sw.adv_v;
        sw.adv_kept[2] = sw.adv_w;
      }
      in = &before;
    }
  }
}

// ---------------------------------------------------------------------------------------

const char* perturbation_fields_predate(const PertFields& pert, const MeshData& mesh,
                                        const RunState& st) {
  // Fields created before the swirl velocity was switched on have no second set.
  if (st.wvel_active && pert.npert_set2_u != mesh.nglobal_u) return "swirl velocity";
  if (st.scalar_active && pert.sp.g[3].rows != mesh.nglobal_s) return "scalar";
  return "";
}

void do_time_step_floq(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                       const Problem& problem, const Fields& fields, int k, bool forward,
                       CSpan u_est, CSpan v_est, CSpan w_est, CSpan s_est, PertStepWork& w,
                       bool team_loops) {
  const MeshData& me = mesh_solve.mesh;
  PertFields& pf = fields.pert;
  w.team_loops = team_loops;
  const RunState& st = state;
  PertStepCall c{state, timers, mesh_solve, problem, fields, w};
  c.k = k;
  c.m = pf.floq_modes[k - 1];
  c.nsets = st.wvel_active ? 2 : 1;
  c.q = pert_step_order(pf, st, k);
  c.q_s = st.scalar_active ? pert_step_order_s(pf, st, k) : 1;
  c.dt = st.dt;
  c.split = st.step_split;
  c.levels_held = pert_levels_held(pf, k);
  c.half = st.step_split == 2 ? st.step_half : 0;
  c.forward_equations = forward;
  for (int s = 0; s < c.nsets; ++s) {
    PertSetWork& sw = w.set[s];
    sw.adv_u.resize(std::size_t(me.nglobal_u));
    sw.adv_v.resize(std::size_t(me.nglobal_v));
    sw.adv_w.resize(std::size_t(me.nglobal_w));
    sw.u_gi.resize(sw.adv_u.size());
    sw.v_gi.resize(sw.adv_v.size());
    sw.w_gi.resize(sw.adv_w.size());
  }
  // In the `rotate` frame the field, its scalar too, is advected by the base flow relative
  // to the frame.
  if (const RotatingFrame frame = rotating_frame(pf, me, st); frame.active()) {
    w.u_rel.resize(u_est.size());
    w.v_rel.resize(v_est.size());
    for (std::size_t i = 0; i < w.u_rel.size(); ++i) w.u_rel[i] = u_est[i] - frame.u[i];
    for (std::size_t i = 0; i < w.v_rel.size(); ++i) w.v_rel[i] = v_est[i] - frame.v[i];
    u_est = w.u_rel;
    v_est = w.v_rel;
  }
  c.u_est = u_est;
  c.v_est = v_est;
  c.w_est = w_est;
  c.s_est = s_est;
  choose_open_side_way(c, true);
  run_pert_stages_forward(c);
  watch_open_side_passes(c);
  // Each field's count is its own task's; the half steps of a start-up add nothing to the
  // step they refine.
  if (st.step_split == 1) {
    ++pf.steps_taken[std::size_t(k - 1)];
    // The way taken (a refused build's two passes too), for the transposed integration.
    if (std::size_t(k) <= pf.open_ways.size()) {
      OpenSideWays& ways = pf.open_ways[std::size_t(k - 1)];
      if (c.levels_held == 1) ways.start();
      ways.add(c.open_way);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The transposed step. Every stage of a forward step is linear in the levels it reads; the
// adjoint of the whole step in the energy inner product is the product of the stages'
// adjoints in the reverse order.

void ElementRows::add_transposed(int e, CSpan x, Span out) const {
  const std::uint32_t* row = start.data() + std::size_t(e) * np;
  for (int i = 0; i < np; ++i) {
    const double xi = x[i];
    if (xi == 0.0) continue;
    for (std::size_t k = row[i]; k < row[i + 1]; ++k) out[at[k]] += val[k] * xi;
  }
}

ElementRows ElementRows::transposed() const {
  ElementRows t;
  t.np = np;
  const std::size_t n = std::size_t(np), nodes = start.empty() ? 0 : start.size() - 1;
  // Each element's entries keep its range: counted by column, then placed row by row.
  t.start.assign(nodes + 1, 0);
  for (std::size_t node = 0; node < nodes; ++node)
    for (std::size_t k = start[node]; k < start[node + 1]; ++k)
      ++t.start[node - node % n + at[k] + 1];
  for (std::size_t node = 0; node < nodes; ++node) t.start[node + 1] += t.start[node];
  std::vector<std::uint32_t> next(t.start.begin(), t.start.end() - 1);
  t.at.resize(at.size());
  t.val.resize(val.size());
  for (std::size_t node = 0; node < nodes; ++node)
    for (std::size_t k = start[node]; k < start[node + 1]; ++k) {
      const std::uint32_t pos = next[node - node % n + at[k]]++;
      t.at[pos] = std::uint16_t(node % n);
      t.val[pos] = val[k];
    }
  return t;
}

void ElementDerivatives::transposed_element(int e, CSpan t, Span tx, Span ty) const {
  std::fill_n(tx.begin(), np, 0.0);
  std::fill_n(ty.begin(), np, 0.0);
  dx.add_transposed(e, t, tx);
  dy.add_transposed(e, t, ty);
}

ElementDerivatives element_derivatives(const MeshOps& mesh_ops) {
  const Operators& ops = mesh_ops.ops;
  const MeshData& me = mesh_ops.mesh;
  const int np = me.nperel;
  if (np > 1 << 16) throw std::length_error("element derivatives: nodes past 16-bit columns");
  // Column j of each matrix, the derivative of unit vector j, is row j of its transpose.
  ElementRows tx, ty;
  tx.np = ty.np = np;
  tx.start.assign(std::size_t(me.nelem) * np + 1, 0);
  ty.start = tx.start;
  std::vector<double> unit(std::size_t(np), 0.0), ox(std::size_t(np), 0.0),
      oy(std::size_t(np), 0.0);
  const auto keep = [](const std::vector<double>& o, ElementRows& t, std::size_t node) {
    for (std::size_t i = 0; i < o.size(); ++i)
      if (o[i] != 0.0) {
        t.at.push_back(std::uint16_t(i));
        t.val.push_back(o[i]);
      }
    if (t.at.size() > UINT32_MAX)
      throw std::length_error("element derivatives: entries past 32-bit row starts");
    t.start[node + 1] = std::uint32_t(t.at.size());
  };
  for (int e = 0; e < me.nelem; ++e)
    for (int j = 0; j < np; ++j) {
      unit[std::size_t(j)] = 1.0;
      ddx_real(ops.derivs, e, unit, ox);
      ddy_real(ops.derivs, e, unit, oy);
      unit[std::size_t(j)] = 0.0;
      const std::size_t node = std::size_t(e) * np + j;
      keep(ox, tx, node);
      keep(oy, ty, node);
    }
  ElementDerivatives d;
  d.np = np;
  d.dx = tx.transposed();
  d.dy = ty.transposed();
  return d;
}

const char* transposed_adjoint_unsupported(const RunState& st, const MeshData& mesh) {
  if (mesh.ndimension != 2) return "a three-dimensional mesh";
  if (!st.freeze_active && !st.reconvel_active) return "a base flow stepped with the perturbations";
  // The `rotate` frame acts on the perturbations of a frozen flow only: about a
  // reconstructed one both steps leave it out alike.
  return "";
}

void transposed_step_floq(const RunState& state, StepTimers& timers, const MeshSolve& mesh_solve,
                          const Problem& problem, const Fields& fields, int k,
                          const TransposedStep& ts, CSpan u_base, CSpan v_base, CSpan s_base,
                          const ElementDerivatives& d, PertCotangents& c3,
                          const std::array<PertCotangents*, 3>& levs, PertStepWork& w) {
  const RunState& st = state;
  PertStepCall c{state, timers, mesh_solve, problem, fields, w};
  c.k = k;
  c.m = fields.pert.floq_modes[k - 1];
  c.nsets = st.wvel_active ? 2 : 1;
  c.q = ts.order;
  c.q_s = ts.order_s;
  c.dt = ts.dt;
  c.split = ts.split;
  c.levels_held = ts.levels_held;
  c.half = ts.split == 2 ? ts.half : 0;
  c.whole = ts.whole;
  if (c.half != 0 && c.whole == nullptr)
    throw std::logic_error("a transposed half step without its whole step's adjoint");
  c.friction = ts.friction;
  c.u_est = u_base;
  c.v_est = v_base;
  c.w_est = st.wvel_active ? CSpan(*fields.flow.w.g[3]) : CSpan();
  c.s_est = s_base;
  c.d = &d;
  c.c3 = &c3;
  c.lev = levs;
  c.step = ts.step;
  choose_open_side_way(c, false);
  run_pert_stages_transposed(c);
}

}  // namespace dorun
