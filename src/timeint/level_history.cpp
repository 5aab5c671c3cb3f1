// SPDX-License-Identifier: GPL-2.0-or-later
// Counts of the time levels that hold a field's history (see level_history.hpp).
#include "timeint/level_history.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <ostream>
#include <span>
#include <sstream>
#include <string>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/io_helpers.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

namespace {

constexpr int kMostLevels = 3;

LevelDifferences differences(const TimeLevels& lv, const VarNumbering& num) {
  if (!lv.exists() || !lv.g[2] || !lv.g[1]) return {};
  return level_differences<double>(*lv.g[3], *lv.g[2], *lv.g[1], num);
}

LevelDifferences differences(const PertLevels& lv, int k, const VarNumbering& num) {
  if (lv.g[3].rows == 0) return {};
  return level_differences<double>(lv.g[3].col(k), lv.g[2].col(k), lv.g[1].col(k), num);
}

int at(const std::vector<int>& v, int k) {
  return std::size_t(k - 1) < v.size() ? v[std::size_t(k - 1)] : kMostLevels;
}

}  // namespace

int step_order(const RunState& st) {
  return std::clamp(std::min(st.ti_order, st.vel_levels_held), 1, kMostLevels);
}

bool start_in_passes(const RunState& st, const MeshData& mesh, bool inflow_in_time) {
  const VarBmaps& vb = mesh.var_bmaps;
  const bool w = mesh.ndimension == 3 || st.wvel_active;
  const bool in_time = inflow_in_time || !vb.u.dirichlet.transient_dirichlet_indices.empty() ||
                       !vb.v.dirichlet.transient_dirichlet_indices.empty() ||
                       (w && !vb.w.dirichlet.transient_dirichlet_indices.empty());
  return in_time && step_order(st) < st.ti_order && !st.freeze_active && !st.reconvel_active &&
         !st.floq_active && st.pressure_on && st.diffusion_on && st.high_order_pbc;
}

namespace {

// A time as the status lines show it, and a relative change to two digits.
std::string time_text(double t) {
  return std::string(trim(neat_real_number(t, 6, true)));
}

std::string change_text(double x) {
  std::ostringstream o;
  o << std::setprecision(2) << x;
  return o.str();
}

}  // namespace

void start_passes_note(std::ostream& out, double t, int passes, int kept, double change) {
  out << "     Note: The start's step to t = " << time_text(t) << " did not settle in its "
      << passes << " passes: the level of pass " << kept << ", whose average change was "
      << change_text(change) << " of the level's size, is kept (try a smaller time step).\n";
}

void start_history_note(std::ostream& out, double t, int runs, int steps, double change,
                        bool unusable) {
  const std::string why =
      unusable ? std::string("a function cannot be evaluated at one of their steps")
      : std::isfinite(change)
          ? "its last change " + change_text(change) + " of its change over a step"
          : std::string("their steps grew without bound");
  out << "     Note: The history built for the start at t = " << time_text(t)
      << " did not settle over " << runs << " runs of " << steps << " steps (" << why
      << "): the start takes its first steps at lower order.\n";
}

int step_order_s(const RunState& st) {
  return std::clamp(std::min(st.ti_order_s, st.s_levels_held), 1, kMostLevels);
}

int pert_levels_held(const PertFields& pert, int k) {
  return std::clamp(at(pert.levels_held, k), 1, kMostLevels);
}

int pert_step_order(const PertFields& pert, const RunState& state, int k) {
  return std::clamp(std::min(state.ti_order, at(pert.levels_held, k)), 1, kMostLevels);
}

int pert_step_order_s(const PertFields& pert, const RunState& state, int k) {
  return std::clamp(std::min(state.ti_order_s, at(pert.levels_held_s, k)), 1, kMostLevels);
}

void count_base_levels(RunState& state, const MeshData& mesh, const FlowVectors& flow) {
  RunState& st = state;
  const VarBmaps& vb = mesh.var_bmaps;
  LevelDifferences vel, s;
  const FlowVectors& f = flow;
  (vel |= differences(f.u, vb.u)) |= differences(f.v, vb.v);
  if (mesh.ndimension == 3 || st.wvel_active) vel |= differences(f.w, vb.w);
  if (st.scalar_active) s = differences(f.s, vb.s);
  st.vel_levels_held = vel.held();
  st.s_levels_held = s.held();
}

void count_pert_levels(PertFields& pert, const MeshData& mesh, const RunState& state, int k) {
  PertFields& pf = pert;
  if (k < 1 || std::size_t(k) > pf.levels_held.size()) return;
  const VarBmaps& vb = mesh.var_bmaps;
  LevelDifferences vel;
  (vel |= differences(pf.up, k, vb.u)) |= differences(pf.vp, k, vb.v);
  vel |= differences(pf.wp_imag, k, vb.w);
  if (state.wvel_active) {
    (vel |= differences(pf.up_imag, k, vb.u)) |= differences(pf.vp_imag, k, vb.v);
    vel |= differences(pf.wp, k, vb.w);
  }
  pf.levels_held[std::size_t(k - 1)] = vel.held();
  if (std::size_t(k) <= pf.levels_held_s.size()) {
    LevelDifferences s = differences(pf.sp, k, vb.s);
    if (state.wvel_active) s |= differences(pf.sp_imag, k, vb.s);
    pf.levels_held_s[std::size_t(k - 1)] = s.held();
  }
}

void restart_pert_levels(PertFields& pert) {
  std::ranges::fill(pert.levels_held, 1);
  std::ranges::fill(pert.levels_held_s, 1);
}

void levels_after_respacing(RunState& state, PertFields& pert) {
  const auto keep = [](int& n) { n = n < kMostLevels ? 1 : n; };
  keep(state.vel_levels_held);
  keep(state.s_levels_held);
  for (int& n : pert.levels_held) keep(n);
  for (int& n : pert.levels_held_s) keep(n);
}

void levels_after_step(RunState& state, PertFields& pert) {
  RunState& st = state;
  const auto more = [](int& n) { n = std::min(n + 1, kMostLevels); };
  if (st.freeze_active) {
    // The frozen step copies the newest levels down: the base flow holds one level.
    st.vel_levels_held = 1;
    st.s_levels_held = 1;
  } else {
    more(st.vel_levels_held);
    if (st.scalar_active) more(st.s_levels_held);
  }
  if (!st.floq_active) return;
  PertFields& pf = pert;
  for (std::size_t k = 0; k < pf.levels_held.size(); ++k) {
    const bool advanced = k >= pf.isfloqfieldfinished.size() || !pf.isfloqfieldfinished[k];
    int& n = pf.levels_held[k];
    advanced ? more(n) : void(n = 1);
    if (k < pf.levels_held_s.size()) {
      int& s = pf.levels_held_s[k];
      advanced ? more(s) : void(s = 1);
    }
  }
}

}  // namespace dorun
