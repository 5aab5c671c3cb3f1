// Counts of the time levels that hold a field's history (see level_history.hpp).
#include "timeint/level_history.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include "core/run.hpp"

namespace dorun {

namespace {

constexpr int kMostLevels = 3;

// Whether a and b differ at an unknown that is not a Dirichlet unknown of num (those are
// numbers nhomog .. nbndry - 1: boundary values, imposed on each level at its own time).
template <class T>
bool differ(std::span<const T> a, std::span<const T> b, const VarNumbering& num) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t lo = std::size_t(std::clamp(num.nhomog, 0, int(n)));
  const std::size_t hi = std::size_t(std::clamp(num.nbndry, int(lo), int(n)));
  for (std::size_t i = 0; i < lo; ++i)
    if (!(a[i] == b[i])) return true;
  for (std::size_t i = hi; i < n; ++i)
    if (!(a[i] == b[i])) return true;
  return false;
}

// Which neighbouring levels of a field differ: the newest from the next (newest) and that
// from the one before it (older). The components of a field are one vector: each pair
// differs where any component's does.
struct Differences {
  bool newest = false, older = false;
  Differences& operator|=(const Differences& o) {
    newest = newest || o.newest;
    older = older || o.older;
    return *this;
  }
  int held() const { return !newest ? 1 : older ? 3 : 2; }
};

template <class T>
Differences differences(std::span<const T> l3, std::span<const T> l2, std::span<const T> l1,
                        const VarNumbering& num) {
  return {differ(l3, l2, num), differ(l2, l1, num)};
}

Differences differences(const TimeLevels& lv, const VarNumbering& num) {
  if (!lv.exists() || !lv.g[2] || !lv.g[1]) return {};
  return differences<double>(*lv.g[3], *lv.g[2], *lv.g[1], num);
}

Differences differences(const ModeLevels& lv, const VarNumbering& num) {
  Differences d;
  if (!lv.exists()) return d;
  for (int k = 0; k < lv.g[3].m; ++k)
    d |= differences<Complex>(lv.g[3].column(k), lv.g[2].column(k), lv.g[1].column(k), num);
  return d;
}

Differences differences(const PertLevels& lv, int k, const VarNumbering& num) {
  if (lv.g[3].rows == 0) return {};
  return differences<double>(lv.g[3].col(k), lv.g[2].col(k), lv.g[1].col(k), num);
}

int at(const std::vector<int>& v, int k) {
  return std::size_t(k - 1) < v.size() ? v[std::size_t(k - 1)] : kMostLevels;
}

}  // namespace

int step_order(const RunState& st) {
  return std::clamp(std::min(st.ti_order, st.vel_levels_held), 1, kMostLevels);
}

int step_order_s(const RunState& st) {
  return std::clamp(std::min(st.ti_order_s, st.s_levels_held), 1, kMostLevels);
}

int pert_step_order(const Run& run, int k) {
  return std::clamp(std::min(run.state.ti_order, at(run.pert.levels_held, k)), 1, kMostLevels);
}

int pert_step_order_s(const Run& run, int k) {
  return std::clamp(std::min(run.state.ti_order_s, at(run.pert.levels_held_s, k)), 1, kMostLevels);
}

void count_base_levels(Run& run) {
  RunState& st = run.state;
  const VarBmaps& vb = run.mesh.var_bmaps;
  Differences vel, s;
  if (st.isfourier3d) {
    const SeFourier& sef = run.sef;
    (vel |= differences(sef.u, vb.u)) |= differences(sef.v, vb.v);
    vel |= differences(sef.w, vb.w);
    if (st.scalar_active) s = differences(sef.s, vb.s);
  } else {
    const FlowVectors& f = run.flow;
    (vel |= differences(f.u, vb.u)) |= differences(f.v, vb.v);
    if (run.mesh.ndimension == 3 || st.wvel_active) vel |= differences(f.w, vb.w);
    if (st.scalar_active) s = differences(f.s, vb.s);
  }
  st.vel_levels_held = vel.held();
  st.s_levels_held = s.held();
}

void count_pert_levels(PertFields& pert, const MeshData& mesh, const RunState& state, int k) {
  PertFields& pf = pert;
  if (k < 1 || std::size_t(k) > pf.levels_held.size()) return;
  const VarBmaps& vb = mesh.var_bmaps;
  Differences vel;
  (vel |= differences(pf.up, k, vb.u)) |= differences(pf.vp, k, vb.v);
  vel |= differences(pf.wp_imag, k, vb.w);
  if (state.wvel_active) {
    (vel |= differences(pf.up_imag, k, vb.u)) |= differences(pf.vp_imag, k, vb.v);
    vel |= differences(pf.wp, k, vb.w);
  }
  pf.levels_held[std::size_t(k - 1)] = vel.held();
  if (std::size_t(k) <= pf.levels_held_s.size()) {
    Differences s = differences(pf.sp, k, vb.s);
    if (state.wvel_active) s |= differences(pf.sp_imag, k, vb.s);
    pf.levels_held_s[std::size_t(k - 1)] = s.held();
  }
}

void restart_pert_levels(Run& run) {
  std::ranges::fill(run.pert.levels_held, 1);
  std::ranges::fill(run.pert.levels_held_s, 1);
}

void levels_after_respacing(Run& run) {
  const auto keep = [](int& n) { n = n < kMostLevels ? 1 : n; };
  keep(run.state.vel_levels_held);
  keep(run.state.s_levels_held);
  for (int& n : run.pert.levels_held) keep(n);
  for (int& n : run.pert.levels_held_s) keep(n);
}

void levels_after_step(Run& run) {
  RunState& st = run.state;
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
  PertFields& pf = run.pert;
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
