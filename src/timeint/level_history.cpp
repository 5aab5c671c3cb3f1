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

// The levels held by newest-first blocks l3, l2, l1 of one field (1 when l3 and l2 agree,
// 2 when l2 and l1 do, else 3).
template <class T>
int held(std::span<const T> l3, std::span<const T> l2, std::span<const T> l1,
         const VarNumbering& num) {
  if (!differ(l3, l2, num)) return 1;
  return differ(l2, l1, num) ? 3 : 2;
}

int held(const TimeLevels& lv, const VarNumbering& num) {
  if (!lv.exists() || !lv.g[2] || !lv.g[1]) return 1;
  return held<double>(*lv.g[3], *lv.g[2], *lv.g[1], num);
}

int held(const ModeLevels& lv, const VarNumbering& num) {
  if (!lv.exists()) return 1;
  int most = 1;
  for (int k = 0; k < lv.g[3].m; ++k)
    most =
        std::max(most, held<Complex>(lv.g[3].column(k), lv.g[2].column(k), lv.g[1].column(k), num));
  return most;
}

int held(const PertLevels& lv, int k, const VarNumbering& num) {
  if (lv.g[3].rows == 0) return 1;
  return held<double>(lv.g[3].col(k), lv.g[2].col(k), lv.g[1].col(k), num);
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
  const bool w = run.mesh.ndimension == 3 || st.wvel_active;
  if (st.isfourier3d) {
    const SeFourier& sef = run.sef;
    st.vel_levels_held = std::max({held(sef.u, vb.u), held(sef.v, vb.v), held(sef.w, vb.w)});
    st.s_levels_held = st.scalar_active ? held(sef.s, vb.s) : 1;
    return;
  }
  const FlowVectors& f = run.flow;
  st.vel_levels_held = std::max(held(f.u, vb.u), held(f.v, vb.v));
  if (w) st.vel_levels_held = std::max(st.vel_levels_held, held(f.w, vb.w));
  st.s_levels_held = st.scalar_active ? held(f.s, vb.s) : 1;
}

void count_pert_levels(Run& run, int k) {
  PertFields& pf = run.pert;
  if (k < 1 || std::size_t(k) > pf.levels_held.size()) return;
  const VarBmaps& vb = run.mesh.var_bmaps;
  int n = std::max({held(pf.up, k, vb.u), held(pf.vp, k, vb.v), held(pf.wp_imag, k, vb.w)});
  if (run.state.wvel_active)
    n = std::max({n, held(pf.up_imag, k, vb.u), held(pf.vp_imag, k, vb.v), held(pf.wp, k, vb.w)});
  pf.levels_held[std::size_t(k - 1)] = n;
  if (std::size_t(k) <= pf.levels_held_s.size()) {
    int s = held(pf.sp, k, vb.s);
    if (run.state.wvel_active) s = std::max(s, held(pf.sp_imag, k, vb.s));
    pf.levels_held_s[std::size_t(k - 1)] = s;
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
