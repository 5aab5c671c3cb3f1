// SPDX-License-Identifier: GPL-2.0-or-later
// The base flow's share of a time step (two- and three-dimensional): the whole-vector
// passes, the rotation of the time levels and the estimates of the new level with their
// time-dependent Dirichlet values, the velocity gradients the kernels read, the largest
// change of a step and the substeps a step needs. The base-flow task itself is in
// ti_step_base.cpp, the driver of every task of a step in run/step_driver.
#include "timeint/ti_step.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "config/config_data.hpp"
#include "config/ti_vect.hpp"
#include "core/run_state.hpp"
#include "core/thread_sharing.hpp"
#include "inflow/womersley.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/small_buffer.hpp"
#include "numerics/element_kernels.hpp"
#include "numerics/ordered_assembly.hpp"
#include "operators/operators.hpp"
#include "parser/math_parser.hpp"
#include "timeint/level_history.hpp"
#include "timeint/start_up.hpp"
#include "timeint/ti_step_internal.hpp"
#include "timeint/time_int.hpp"
#include "timeint/user_fn_check.hpp"

namespace dorun {

// The whole-vector passes of a step go over threads (entry by entry, so the team never
// changes a value); inside a task of the parallel task loop they stay on its thread.
void axpy(double a, CSpan x, Span y) {
  // Like BLAS daxpy, a zero weight never reads x: unused older levels may hold anything.
  if (a == 0.0) return;
  for_entry_blocks(y.size(), true, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) y[i] += a * x[i];
  });
}

void copy_into(CSpan x, Span y) {
  for_entry_blocks(x.size(), true, [&](std::size_t lo, std::size_t hi) {
    std::copy(x.begin() + lo, x.begin() + hi, y.begin() + lo);
  });
}

void copy_each(std::initializer_list<CopyPair> pairs) {
  std::array<CopyPair, 4> p;
  std::array<std::size_t, 4> n{};
  std::size_t k = 0;
  for (const CopyPair& c : pairs) {
    if (k == p.size()) throw std::logic_error("copy_each takes at most four pairs");
    p[k] = c;
    n[k++] = c.x.size();
  }
  for_entry_blocks_each(std::span(n).first(k), true,
                        [&](std::size_t j, std::size_t lo, std::size_t hi) {
                          std::copy(p[j].x.begin() + lo, p[j].x.begin() + hi, p[j].y.begin() + lo);
                        });
}

namespace {

// out[i] = (((0.0 + a[0] x[0][i]) + a[1] x[1][i]) ...) over the n terms for lo <= i < hi;
// on processors with AVX2 in vectors of four, with each entry's operations the same (the
// same bits). The leading 0.0 + is the zeroed entry the first axpy adds to: it turns -0.0
// into +0.0 as that addition does.
DORUN_AVX2_CLONES void weighted_sum_range(int n, const double* a, const double* const* x,
                                          double* out, std::size_t lo, std::size_t hi) {
  switch (n) {
    case 0:
      std::fill(out + lo, out + hi, 0.0);
      break;
    case 1:
      for (std::size_t i = lo; i < hi; ++i) out[i] = 0.0 + a[0] * x[0][i];
      break;
    case 2:
      for (std::size_t i = lo; i < hi; ++i) out[i] = (0.0 + a[0] * x[0][i]) + a[1] * x[1][i];
      break;
    case 3:
      for (std::size_t i = lo; i < hi; ++i)
        out[i] = ((0.0 + a[0] * x[0][i]) + a[1] * x[1][i]) + a[2] * x[2][i];
      break;
    default:
      for (std::size_t i = lo; i < hi; ++i)
        out[i] = (((0.0 + a[0] * x[0][i]) + a[1] * x[1][i]) + a[2] * x[2][i]) + a[3] * x[3][i];
      break;
  }
}

}  // namespace

void weighted_sum(std::initializer_list<WeightedTerm> terms, Span y) {
  double a[4];
  const double* x[4];
  int n = 0;
  for (const WeightedTerm& t : terms) {
    if (t.a == 0.0) continue;
    if (n == 4) throw std::logic_error("weighted_sum takes at most four terms");
    a[n] = t.a;
    x[n] = t.x.data();
    ++n;
  }
  double* out = y.data();
  for_entry_blocks(y.size(), true, [&](std::size_t lo, std::size_t hi) {
    weighted_sum_range(n, a, x, out, lo, hi);
  });
}

void TaskBuffers::size_like(const StepWork& w) {
  u_est.resize(w.u_est.size());
  v_est.resize(w.v_est.size());
  w_est.resize(w.w_est.size());
  s_est.resize(w.s_est.size());
  u_gi.resize(w.u_est.size());
  v_gi.resize(w.v_est.size());
  w_gi.resize(w.w_est.size());
}

BaseStepCall::BaseStepCall(const RunState& st, StepTimers& tm, const MeshSolve& ms,
                           const Problem& pb, FlowVectors& fl, TimeInt& t, WomersleyData& wo,
                           const BaseFlowSubsteps& s)
    : state(st),
      timers(tm),
      mesh_solve(ms),
      problem(pb),
      flow(fl),
      ti(t),
      womersley(wo),
      subs(s),
      work(t.step_work) {}

namespace {

// The time-dependent Dirichlet value of field f at unknown i, at the new time; a value that
// cannot be used (a domain error, not finite) stops the step with its report.
double transient_value(const RunState& state, const MeshData& mesh, const Problem& problem,
                       BcField f, const VarNumbering& num, const std::vector<int>& indx_to_x,
                       int i) {
  const ConfigData& cfg = problem.cfg;
  const FunctionStore& functions = problem.functions;
  const auto& geom = mesh.geom;
  const bool three_d = mesh.ndimension == 3;
  const int g = indx_to_x[i];
  const std::array<double, 7> vals = {
      state.t, geom.global_x[g], geom.global_y[g], three_d ? geom.global_z[g] : 0.0, 0.0, state.rkv,
      0.0};
  const int b = num.dirichlet.global_dirichlet_boundary_types[i - num.nhomog];
  return usable_fn_value(functions, cfg.usr_def_num(f, b), vals, {bc_field_name(f), b}, three_d);
}

// Time-dependent Dirichlet values of one field at the new time into est. The estimate
// carries them (rather than the previous level's) because the explicit terms are formed
// on it: values a step old at the boundary would cost the scheme its order in time.
void transient_dirichlet(const RunState& state, const MeshData& mesh, const Problem& problem,
                         BcField f, const VarNumbering& num, const std::vector<int>& indx_to_x,
                         Span est) {
  for (int i : num.dirichlet.transient_dirichlet_indices)
    est[i] = transient_value(state, mesh, problem, f, num, indx_to_x, i);
}

// One field's x and y derivatives on element e (element-local, into its slice of ddx, ddy).
void element_gradient(const MeshOps& mesh_ops, int e, CSpan field,
                      const std::vector<int>& global_num, std::vector<double>& ddx,
                      std::vector<double>& ddy) {
  const MeshData& mesh = mesh_ops.mesh;
  const Operators& ops = mesh_ops.ops;
  const std::size_t np = mesh.nperel;
  const std::size_t off = std::size_t(e) * np;
  grad_real_gathered(ops.derivs, e, field, std::span(global_num).subspan(off, np),
                     std::span(ddx).subspan(off, np), std::span(ddy).subspan(off, np));
}

// A field that a half step of the start-up does not integrate, at the half step's time
// (s whole steps from the newest level).
void driven_estimate(const TimeLevels& lv, int held, double s, std::vector<double>& est) {
  const std::array<double, 3> w = driven_weights(held, s);
  weighted_sum({{w[0], *lv.g[3]}, {w[1], *lv.g[2]}, {w[2], *lv.g[1]}}, est);
}

}  // namespace

// Rotation and extrapolated estimate of one field; its Dirichlet unknowns keep the values
// of the previous level.
void rotate_and_extrapolate(TimeLevels& lv, int order, const VarNumbering& num,
                            std::vector<double>& est) {
  rotate_levels(lv);
  weighted_sum({{kTibeta0[order], lv.g2()}, {kTibeta1[order], lv.g1()}, {kTibeta2[order], lv.g0()}},
               est);
  const int hi = std::min<int>(num.nbndry, static_cast<int>(est.size()));
  for (int k = num.nhomog; k < hi; ++k) est[k] = lv.g2()[k];
}

// The element-local x and y derivatives the two-dimensional kernels read (the
// three-dimensional kernel differentiates its velocity itself). Every element writes its
// own slices only, so the elements are spread over threads (one loop for all components)
// and the values never depend on the thread count.
void velocity_gradients(const RunState& state, const MeshOps& mesh_ops, FlowVectors& flow, CSpan u,
                        CSpan v, CSpan w) {
  const MeshData& m = mesh_ops.mesh;
  FlowVectors& f = flow;
  if (m.nelem < 1 || m.ndimension == 3) return;
  const auto sz = static_cast<std::size_t>(m.nelemental);
  const bool with_w = state.wvel_active;
  for (auto* vec : {&f.dudx_el3, &f.dudy_el3, &f.dvdx_el3, &f.dvdy_el3})
    if (!*vec || (*vec)->size() != sz) vec->emplace(sz, 0.0);
  if (with_w)
    for (auto* vec : {&f.dwdx_el3, &f.dwdy_el3})
      if (!*vec || (*vec)->size() != sz) vec->emplace(sz, 0.0);
  const int ncomp = with_w ? 3 : 2;
  const int team = element_team(std::int64_t(ncomp) * m.nelemental);
  run_on_team(team, [&](int thread, int threads) {
    for (int e : static_block(m.nelem, thread, threads)) {
      element_gradient(mesh_ops, e, u, m.global_number_u, *f.dudx_el3, *f.dudy_el3);
      element_gradient(mesh_ops, e, v, m.global_number_v, *f.dvdx_el3, *f.dvdy_el3);
      if (with_w) element_gradient(mesh_ops, e, w, m.global_number_w, *f.dwdx_el3, *f.dwdy_el3);
    }
  });
}

void base_flow_level_update(BaseStepCall& c) {
  const MeshData& mesh = c.mesh_solve.mesh;
  const RunState& st = c.state;
  FlowVectors& f = c.flow;
  const VarBmaps& vb = mesh.var_bmaps;
  const bool w = w_active(mesh, c.state);
  if (st.freeze_active) {
    copy_into(f.u.g3(), f.u.g2());
    copy_into(f.v.g3(), f.v.g2());
    copy_into(f.u.g3(), c.work.u_est);
    copy_into(f.v.g3(), c.work.v_est);
    if (w) {
      copy_into(f.w.g3(), f.w.g2());
      copy_into(f.w.g3(), c.work.w_est);
    }
    if (st.scalar_active) {
      copy_into(f.s.g3(), f.s.g2());
      copy_into(f.s.g3(), c.work.s_est);
    }
    return;
  }
  if (c.base_driven) {
    driven_estimate(f.u, st.vel_levels_held, c.driven_at, c.work.u_est);
    driven_estimate(f.v, st.vel_levels_held, c.driven_at, c.work.v_est);
    if (w) driven_estimate(f.w, st.vel_levels_held, c.driven_at, c.work.w_est);
  } else {
    // The order of the step: lower than the run's while the levels hold less history.
    const int q = step_order(st);
    rotate_and_extrapolate(f.u, q, vb.u, c.work.u_est);
    rotate_and_extrapolate(f.v, q, vb.v, c.work.v_est);
    if (w) rotate_and_extrapolate(f.w, q, vb.w, c.work.w_est);
    // The pressure task sets its own time-dependent values, on a thread of its own where
    // it shares the step with other tasks; whether they can be used is settled here, where
    // a stop may be made.
    if (st.pressure_on)
      for (int i : vb.p.dirichlet.transient_dirichlet_indices)
        transient_value(c.state, mesh, c.problem, BcField::p, vb.p, vb.indx.indx_p_to_x, i);
    transient_dirichlet(c.state, mesh, c.problem, BcField::u, vb.u, vb.indx.indx_u_to_x,
                        c.work.u_est);
    transient_dirichlet(c.state, mesh, c.problem, BcField::v, vb.v, vb.indx.indx_v_to_x,
                        c.work.v_est);
    if (w)
      transient_dirichlet(c.state, mesh, c.problem, BcField::w, vb.w, vb.indx.indx_w_to_x,
                          c.work.w_est);
    if (mesh.ndimension == 2) impose_womersley(c.womersley, st.t, st.rkv, c.work.u_est);
  }
  if (st.scalar_active) {
    if (c.scalar_driven) {
      driven_estimate(f.s, st.s_levels_held, c.driven_at, c.work.s_est);
    } else {
      rotate_and_extrapolate(f.s, step_order_s(st), vb.s, c.work.s_est);
      transient_dirichlet(c.state, mesh, c.problem, BcField::s, vb.s, vb.indx.indx_s_to_x,
                          c.work.s_est);
    }
  }
  velocity_gradients(c.state, c.mesh_solve, c.flow, c.work.u_est, c.work.v_est, c.work.w_est);
}

namespace {

// The largest |a[i] - b[i]| over [lo, hi), NaN when any difference is NaN; nonfinite is
// set when some a[i] is not finite. No branch depends on the data, and the maximum is
// exact in any order, so the entries may be taken in lanes (two SSE2 registers of two,
// where the processor has them: the compiler does not vectorise a maximum by itself
// without giving up the NaN rules).
double block_change(const double* a, const double* b, std::size_t lo, std::size_t hi,
                    bool& nonfinite) {
  double mx = -HUGE_VAL;
  bool any_nan = false;
  std::size_t i = lo;
#if defined(__SSE2__)
  const __m128d sign_off = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  const __m128d big = _mm_set1_pd(1.7976931348623157e308);
  __m128d m0 = _mm_set1_pd(-HUGE_VAL), m1 = m0;
  __m128d nan = _mm_setzero_pd(), bad = _mm_setzero_pd();
  for (; i + 4 <= hi; i += 4) {
    const __m128d a0 = _mm_loadu_pd(a + i), a1 = _mm_loadu_pd(a + i + 2);
    const __m128d d0 = _mm_and_pd(_mm_sub_pd(a0, _mm_loadu_pd(b + i)), sign_off);
    const __m128d d1 = _mm_and_pd(_mm_sub_pd(a1, _mm_loadu_pd(b + i + 2)), sign_off);
    m0 = _mm_max_pd(d0, m0);  // d0 > m0 ? d0 : m0 lane by lane; a NaN d0 leaves m0
    m1 = _mm_max_pd(d1, m1);
    nan = _mm_or_pd(nan, _mm_or_pd(_mm_cmpunord_pd(d0, d0), _mm_cmpunord_pd(d1, d1)));
    bad = _mm_or_pd(bad, _mm_or_pd(_mm_cmpnle_pd(_mm_and_pd(a0, sign_off), big),
                                   _mm_cmpnle_pd(_mm_and_pd(a1, sign_off), big)));
  }
  double lanes[4];
  _mm_storeu_pd(lanes, m0);
  _mm_storeu_pd(lanes + 2, m1);
  for (double l : lanes) mx = l > mx ? l : mx;
  any_nan = _mm_movemask_pd(nan) != 0;
  if (_mm_movemask_pd(bad) != 0) nonfinite = true;
#endif
  for (; i < hi; ++i) {
    const double d = std::fabs(a[i] - b[i]);
    if (!std::isfinite(a[i])) nonfinite = true;
    if (std::isnan(d)) any_nan = true;
    mx = d > mx ? d : mx;
  }
  return any_nan ? std::numeric_limits<double>::quiet_NaN() : mx;
}

}  // namespace

// Blocks of max_change held on the stack.
constexpr std::size_t kMaxChangeStack = 128;

double max_change(CSpan a, CSpan b, bool& any_nonfinite) {
  if (a.empty()) return -1.7976931348623157e308;
  // A NaN difference stays the result: a diverged field must not show a finite change.
  auto larger = [](double m, double d) { return d > m || std::isnan(d) ? d : m; };
  // Each block's maximum, and 1 where it saw a value that is not finite: on the stack for
  // the thread counts of a machine, so that a step allocates nothing.
  const std::size_t nblocks = std::size_t(entry_blocks(a.size(), true));
  SmallBuffer<kMaxChangeStack> block_max(nblocks), block_nonfinite(nblocks);
  for_entry_blocks(a.size(), true, [&](std::size_t lo, std::size_t hi, int k) {
    bool nonfinite = false;
    block_max[std::size_t(k)] = block_change(a.data(), b.data(), lo, hi, nonfinite);
    block_nonfinite[std::size_t(k)] = nonfinite ? 1.0 : 0.0;
  });
  double m = -HUGE_VAL;
  for (std::size_t k = 0; k < nblocks; ++k) {
    m = larger(m, block_max[k]);
    if (block_nonfinite[k] != 0.0) any_nonfinite = true;
  }
  return m;
}

const char* missing_substep(const RunState& st, const MeshData& mesh,
                            const BaseFlowSubsteps& subs) {
  if (st.freeze_active) return "";
  if (st.advection_on && !subs.advection) return "advection";
  if (st.pressure_on && !subs.pressure) return "pressure";
  if (st.diffusion_on && !subs.diffusion) return "diffusion";
  if (mesh.var_bmaps.symmetry_bndry_present && !subs.symmetry) return "symmetry";
  if (st.scalar_active && !subs.scalar) return "scalar";
  return "";
}

bool w_active(const MeshData& mesh, const RunState& state) {
  return mesh.ndimension == 3 || state.wvel_active;
}

}  // namespace dorun
