// SPDX-License-Identifier: GPL-2.0-or-later
// The two-dimensional step driver with stand-in substeps on a run without elements: time
// levels, estimates, boundary values, forcing, the status line, divergence detection, the
// stopping criterion, monitor rows, frozen and axisymmetric runs, and the task loop.
#include "run/step_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "run/interp_new_dt.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "timeint/ti_step_internal.hpp"

namespace dorun {
namespace {

constexpr int kN = 5;  // unknowns per field: 0..1 free boundary, 2 Dirichlet, 3..4 interior

// A run of kN unknowns per field and no elements, with one Dirichlet unknown (number 2)
// on boundary 1 when with_dirichlet, initialised at t = 0 with level q (0 newest ... 3
// oldest) at time -q*dt holding f(time, i).
void make_run(
    dorun::Run& run, double dt, bool with_dirichlet,
    const std::function<double(double, int)>& f = [](double, int) { return 0.0; }) {
  run.state.dt = dt;
  run.state.initialised = true;
  for (VarNumbering* num : {&run.mesh.var_bmaps.u, &run.mesh.var_bmaps.v, &run.mesh.var_bmaps.w,
                            &run.mesh.var_bmaps.p}) {
    num->nbndry = 3;
    num->nhomog = with_dirichlet ? 2 : 3;
    if (with_dirichlet) num->dirichlet.global_dirichlet_boundary_types = {1};
  }
  auto& ix = run.mesh.var_bmaps.indx;
  ix.indx_u_to_x = ix.indx_v_to_x = ix.indx_w_to_x = ix.indx_p_to_x = {0, 1, 2, 3, 4};
  run.mesh.geom.global_x = {0.0, 1.0, 2.0, 3.0, 4.0};
  run.mesh.geom.global_y = {0.0, 0.5, 1.0, 1.5, 2.0};
  alloc_flow_vectors(
      run.flow,
      FlowVectorNeeds{
          .nglobal_u = kN, .nglobal_v = kN, .nglobal_w = kN, .nglobal_p = kN, .wvel_active = true});
  for (int q = 0; q < 4; ++q)
    for (int i = 0; i < kN; ++i) (*run.flow.u.g[3 - q])[i] = f(-q * dt, i);
}

// Stand-ins: no advection, no pressure, and a "viscous" solve that only divides by
// gamma_0, so a step integrates du/dt = forcing exactly as the scheme's time weights do.
BaseFlowSubsteps inviscid(int* pressure_calls = nullptr) {
  BaseFlowSubsteps s;
  s.advection = [](const BaseStepCall&, CSpan, CSpan, CSpan, Span fu, Span fv, Span fw) {
    for (Span f : {fu, fv, fw}) std::fill(f.begin(), f.end(), 0.0);
  };
  s.pressure = [pressure_calls](const BaseStepCall&, CSpan, CSpan, CSpan,
                                const std::array<CSpan, 3>&, Span, Span, Span, Span) {
    if (pressure_calls) ++*pressure_calls;
  };
  s.diffusion = [](const BaseStepCall& c, int comp, CSpan gi, Span next) {
    const VarNumbering& num = c.mesh_solve.mesh.var_bmaps.field(comp);
    const double g = kTigamma0[c.state.ti_order];
    for (int i = 0; i < static_cast<int>(next.size()); ++i)
      if (i < num.nhomog || i >= num.nbndry) next[i] = gi[i] / g;
  };
  s.symmetry = [](const BaseStepCall&, Span, Span, Span) {};
  return s;
}

TEST(TimeStep2d, ConstantForcingGrowsLinearlyAtEveryOrder) {
  for (int order = 1; order <= 3; ++order) {
    dorun::Run run;
    const double a = 0.75, dt = 0.1;
    make_run(run, dt, false, [&](double t, int) { return a * t; });
    run.state.ti_order = order;
    run.state.pgrad_x = a;
    std::ostringstream out;
    time_step_2d(run, 7, true, out, inviscid());
    EXPECT_NEAR(run.state.t, 7 * dt, 1e-15);
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(run.flow.u.g3()[i], a * 7 * dt, 1e-14) << order;
    EXPECT_NEAR(run.flow.u.g2()[0], a * 6 * dt, 1e-14);
  }
}

TEST(TimeStep2d, EstimateExtrapolatesExactlyToTheSchemeOrder) {
  // u = t^2 at order 3 (and u = t at order 2) is extrapolated exactly; the Dirichlet unknown
  // carries the previous level's value.
  for (int order : {2, 3}) {
    dorun::Run run;
    const double dt = 0.2;
    auto f = [&](double t, int i) { return order == 3 ? (t + i) * (t + i) : 3.0 * t + i; };
    make_run(run, dt, true, f);
    run.state.ti_order = order;
    std::vector<double> seen;
    BaseFlowSubsteps s = inviscid();
    s.advection = [&](const BaseStepCall&, CSpan u, CSpan, CSpan, Span fu, Span fv, Span) {
      seen.assign(u.begin(), u.end());
      std::fill(fu.begin(), fu.end(), 0.0);
      std::fill(fv.begin(), fv.end(), 0.0);
    };
    std::ostringstream out;
    time_step_2d(run, 1, true, out, s);
    for (int i : {0, 1, 3, 4}) EXPECT_NEAR(seen[i], f(dt, i), 1e-13) << order << " " << i;
    EXPECT_EQ(seen[2], f(0.0, 2));
  }
}

TEST(TimeStep2d, TimeDependentDirichletValuesForwardAndBackward) {
  dorun::Run run;
  make_run(run, 0.25, true);
  const int h = s_createfn(run.functions, "sin(t)+x", standard_variable_list);
  run.cfg.bndry_fns[1].num[static_cast<int>(BcField::u)] = h;
  run.mesh.var_bmaps.u.dirichlet.transient_dirichlet_indices = {2};
  std::ostringstream out;
  time_step_2d(run, 3, true, out, inviscid());
  EXPECT_DOUBLE_EQ(run.flow.u.g3()[2], std::sin(0.75) + 2.0);
  time_step_2d(run, 5, false, out, inviscid());
  EXPECT_DOUBLE_EQ(run.state.t, -0.5);
  EXPECT_DOUBLE_EQ(run.flow.u.g3()[2], std::sin(-0.5) + 2.0);
  EXPECT_DOUBLE_EQ(run.flow.u.g2()[2], std::sin(-0.25) + 2.0);
}

TEST(TimeStep2d, StatusLineOfTheLastStep) {
  dorun::Run run;
  make_run(run, 0.5, false);
  run.state.pgrad_y = 0.25;
  run.state.ti_order = 1;
  std::ostringstream out;
  time_step_2d(run, 1, true, out, inviscid());
  EXPECT_EQ(out.str(), "+  1: t = 0.5000000000 - max change (vel): 0.12500000     \n");
}

TEST(TimeStep2d, StopsOnTheCriterion) {
  dorun::Run run;
  make_run(run, 0.01, false, [](double, int i) { return 1.0 + i; });
  run.state.stopcrit = 1e-12;
  std::ostringstream out;
  time_step_2d(run, 4, true, out, inviscid());
  EXPECT_FALSE(run.state.keep_stepping);
  EXPECT_NE(out.str().find("\n   ***** Stopping criterion reached - time stepping cessated. "
                           "*****\n\n"),
            std::string::npos);
  // Tested after every step, not only when the status line is due: the first step stops.
  EXPECT_DOUBLE_EQ(run.state.t, 0.01);
  EXPECT_EQ(out.str().rfind("+  1: t = 0.0100000000 - max change (vel): 0.0", 0), 0u);
  // A criterion equal to the change does not stop; the initial -1 never does.
  for (double crit : {0.0, -1.0}) {
    dorun::Run r2;
    make_run(r2, 0.01, false, [](double, int i) { return 1.0 + i; });
    r2.state.stopcrit = crit;
    std::ostringstream o2;
    time_step_2d(r2, 2, true, o2, inviscid());
    EXPECT_TRUE(r2.state.keep_stepping);
  }
}

TEST(TimeStep2d, DivergenceIsDetectedNeverReportedAsConvergence) {
  // Every value NaN, or one: the change is NaN, which must end the run as divergence and
  // never meet the criterion.
  struct Case {
    bool all;
  };
  for (bool all : {true, false}) {
    dorun::Run run;
    make_run(run, 0.01, false, [&](double t, int i) {
      return (all || i == 3) ? std::numeric_limits<double>::quiet_NaN() : t;
    });
    run.state.stopcrit = 1.0;
    run.state.pgrad_x = 1.0;
    std::ostringstream out;
    EXPECT_THROW(time_step_2d(run, 2, true, out, inviscid()), Fatal) << all;
    EXPECT_NE(
        out.str().find("\n   ***** Divergence detected - time stepping stopped (try a smaller "
                       "time step). *****\n     The step to t = 0.01 gave values that are "
                       "not finite numbers.\n     The flow is kept as of the step before "
                       "it, at t = 0.0.\n\n"),
        std::string::npos)
        << out.str();
    EXPECT_EQ(run.state.t, 0.0);  // the first step diverged: the flow is the one before it
    EXPECT_EQ(out.str().find("Stopping criterion"), std::string::npos);
  }
}

// A diverged field shows its change as NaN or Infinity in the status line, never as a
// finite number from the nodes that still hold one (here every other node is unchanged).
TEST(TimeStep2d, StatusLineShowsANonFiniteChangeAsSuch) {
  struct Case {
    const char* name;
    double value;  // what the viscous stand-in writes at one interior unknown
    const char* shown;
  };
  for (const Case& c : {Case{"nan", std::nan(""), "NaN"}, Case{"infinite", HUGE_VAL, "Infinity"},
                        Case{"minus_infinite", -HUGE_VAL, "Infinity"}}) {
    dorun::Run run;
    make_run(run, 0.01, false);
    BaseFlowSubsteps s = inviscid();
    s.diffusion = [&](const BaseStepCall&, int comp, CSpan, Span next) {
      std::fill(next.begin(), next.end(), 0.0);
      if (comp == 1) next[3] = c.value;
    };
    std::ostringstream out;
    EXPECT_THROW(time_step_2d(run, 1, true, out, s), Fatal) << c.name;
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              std::string("+  1: t = 0.0100000000 - max change (vel): ") + c.shown + "     \n")
        << c.name;
  }
}

TEST(TimeStep2d, DivergenceCheckScansSuspiciousChanges) {
  dorun::Run run;
  make_run(run, 0.01, false);
  const auto check = [&](const StepChanges& ch, bool seen) {
    divergence_check_2d(run.state, run.mesh, fields_read_of(run), ch, seen);
  };
  EXPECT_NO_THROW(check({0.0, 0.0}, false));  // finite zero change
  run.flow.v.g3()[4] = std::numeric_limits<double>::infinity();
  EXPECT_NO_THROW(check({0.5, 0.0}, false));  // not flagged, not scanned
  EXPECT_THROW(check({0.5, 0.0}, true), Fatal);
  EXPECT_THROW(check({HUGE_VAL, 0.0}, false), Fatal);
  EXPECT_THROW(check({std::nan(""), 0.0}, false), Fatal);
  bool nonfinite = false;
  const std::vector<double> b = {1.5, 0.0, 1.0};
  EXPECT_EQ(max_change(std::vector<double>{1.0, 2.0, 4.0}, b, nonfinite), 3.0);
  EXPECT_FALSE(nonfinite);
  // One NaN makes the change NaN, wherever it lies, however large the other changes are.
  EXPECT_TRUE(std::isnan(max_change(std::vector<double>{1.0, std::nan(""), 4.0}, b, nonfinite)));
  EXPECT_TRUE(nonfinite);
  EXPECT_TRUE(std::isnan(max_change(std::vector<double>{9.0, 1.0, std::nan("")}, b, nonfinite)));
  EXPECT_EQ(max_change(std::vector<double>{}, std::vector<double>{}, nonfinite),
            -1.7976931348623157e308);
}

// The pass runs four entries at a time with a scalar tail: at every position of a
// vector, in the tail and at either end, the largest change, a NaN difference, an
// infinite value and a lone overflow of the difference are found as one entry at a
// time finds them.
TEST(TimeStep2d, MaxChangeFindsEveryEntryAtEveryPosition) {
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t n : {1u, 4u, 7u, 8u, 13u}) {
    for (std::size_t at = 0; at < n; ++at) {
      std::vector<double> a(n), b(n);
      for (std::size_t i = 0; i < n; ++i) {
        a[i] = 0.25 * double(i % 3);
        b[i] = -0.5 * double(i % 2);
      }
      double want = 0.0;
      for (std::size_t i = 0; i < n; ++i) want = std::max(want, std::fabs(a[i] - b[i]));
      bool nonfinite = false;
      a[at] = 7.0;
      EXPECT_EQ(max_change(a, b, nonfinite), std::max(want, std::fabs(7.0 - b[at])))
          << n << " " << at;
      EXPECT_FALSE(nonfinite);
      a[at] = -1.5e308;
      b[at] = 1.5e308;  // both finite, their difference overflows
      EXPECT_EQ(max_change(a, b, nonfinite), inf) << n << " " << at;
      EXPECT_FALSE(nonfinite);
      b[at] = 0.0;
      a[at] = -inf;
      EXPECT_EQ(max_change(a, b, nonfinite), inf) << n << " " << at;
      EXPECT_TRUE(nonfinite);
      nonfinite = false;
      b[at] = -inf;  // inf - inf
      EXPECT_TRUE(std::isnan(max_change(a, b, nonfinite))) << n << " " << at;
      EXPECT_TRUE(nonfinite);
      nonfinite = false;
      a[at] = 0.0;
      b[at] = std::nan("");
      EXPECT_TRUE(std::isnan(max_change(a, b, nonfinite))) << n << " " << at;  // NaN from b
      EXPECT_FALSE(nonfinite);
    }
  }
}

TEST(TimeStep2d, FrozenBaseFlowOnlyAdvancesTime) {
  dorun::Run run;
  make_run(run, 0.5, false, [](double t, int i) { return t + i; });
  run.state.freeze_active = true;
  const std::vector<double> g3 = run.flow.u.g3(), g1 = run.flow.u.g1();
  std::ostringstream out;
  time_step_2d(run, 3, true, out, BaseFlowSubsteps{});
  EXPECT_EQ(run.state.t, 1.5);
  EXPECT_EQ(run.flow.u.g3(), g3);
  EXPECT_EQ(run.flow.u.g2(), g3);
  EXPECT_EQ(run.flow.u.g1(), g1);
  EXPECT_EQ(out.str(), "+  3: t = 1.5000000000 - max change (vel): 0.0     \n");
}

TEST(TimeStep2d, AxisymmetricRunWithoutDiffusionKeepsAUniformFlow) {
  // A uniform axial flow must stay uniform; dividing by gamma_0 alone would multiply it by
  // r at every step.
  dorun::Run run;
  make_run(run, 0.1, true, [](double, int) { return 2.0; });
  run.state.axisymmetric = true;
  run.state.diffusion_on = false;
  RadialArrays& ra = run.ops.radial;
  ra.radius_u = ra.radius_v = ra.radius_w = {0.0, 0.5, 1.0, 1.5, 2.0};
  ra.radial_mask_u = ra.radial_mask_v = ra.radial_mask_w = {1, 0, 0, 0, 0};
  std::ostringstream out;
  time_step_2d(run, 4, true, out, inviscid());
  for (int i = 0; i < kN; ++i) EXPECT_DOUBLE_EQ(run.flow.u.g3()[i], 2.0) << i;
  for (int i = 0; i < kN; ++i) EXPECT_EQ(run.flow.v.g3()[i], 0.0) << i;
}

TEST(TimeStep2d, ScalarTaskReadsThePressureOfThePreviousPass) {
  dorun::Run run;
  make_run(run, 0.5, false);
  run.state.scalar_active = true;
  run.mesh.var_bmaps.s.nbndry = 3;
  run.mesh.var_bmaps.s.nhomog = 3;
  alloc_flow_vectors(run.flow, FlowVectorNeeds{.nglobal_s = kN, .scalar_active = true});
  std::vector<double> seen;
  BaseFlowSubsteps s = inviscid();
  s.pressure = [](const BaseStepCall& r, CSpan, CSpan, CSpan, const std::array<CSpan, 3>&, Span,
                  Span, Span, Span p) { std::fill(p.begin(), p.end(), r.state.t); };
  s.scalar = [&](const BaseStepCall& r, CSpan, CSpan, CSpan, CSpan, CSpan p) {
    seen.push_back(p[0]);
    std::fill(r.flow.s.g3().begin(), r.flow.s.g3().end(), 0.0);
  };
  std::ostringstream out;
  time_step_2d(run, 3, true, out, s);
  EXPECT_EQ(seen, (std::vector<double>{0.0, 0.5, 1.0}));
  EXPECT_NE(out.str().find("max change (vel / scalar): 0.0 / 0.0"), std::string::npos);
}

TEST(TimeStep2d, IterationsAndEdgeCounts) {
  // An advection term that depends on the estimate makes every pass differ from the last.
  int calls = 0;
  dorun::Run run;
  make_run(run, 0.1, false, [](double, int i) { return 1.0 + i; });
  run.state.iterate_max = 3;
  BaseFlowSubsteps relax = inviscid(&calls);
  relax.advection = [](const BaseStepCall&, CSpan u, CSpan v, CSpan, Span fu, Span fv, Span) {
    for (std::size_t i = 0; i < u.size(); ++i) fu[i] = -u[i];
    for (std::size_t i = 0; i < v.size(); ++i) fv[i] = -v[i];
  };
  std::ostringstream out;
  time_step_2d(run, 2, true, out, relax);
  EXPECT_EQ(calls, 6);
  run.state.iterate_tol = 1e30;  // converged after the first pass
  calls = 0;
  time_step_2d(run, 2, true, out, relax);
  EXPECT_EQ(calls, 2);
  // No step at all changes nothing.
  const double t = run.state.t;
  std::ostringstream none;
  time_step_2d(run, 0, true, none, inviscid());
  EXPECT_EQ(run.state.t, t);
  EXPECT_EQ(none.str(), "");
}

TEST(TimeStep2d, RefusesWhileANeededSubstepIsMissing) {
  dorun::Run run;
  make_run(run, 0.1, false);
  BaseFlowSubsteps s = inviscid();
  s.pressure = nullptr;
  std::ostringstream out;
  time_step_2d(run, 2, true, out, s);
  EXPECT_EQ(out.str(),
            "     No pressure substep was given to the time step: no time step taken.\n");
  EXPECT_EQ(run.state.t, 0.0);
  run.state.pressure_on = false;  // switched off, it is not needed
  time_step_2d(run, 2, true, out, s);
  EXPECT_DOUBLE_EQ(run.state.t, 0.2);
}

TEST(TimeStep2d, MovingFrameAccelerationIsExactForLinearFrameVelocity) {
  dorun::Run run;
  run.state.t = 2.0;
  run.state.dt = 0.1;
  run.cfg.movref_fn_u = s_createfn(run.functions, "3*t", standard_variable_list);
  run.cfg.movref_fn_v = s_createfn(run.functions, "5", standard_variable_list);
  for (int order = 1; order <= 3; ++order) {
    run.state.ti_order = order;
    double a[3] = {9.0, 9.0, 9.0};
    calculate_movref_dudt(run.state, run.mesh, problem_of(run), run.ti, a);
    EXPECT_NEAR(a[0], 3.0, 1e-12) << order;
    EXPECT_NEAR(a[1], 0.0, 1e-12) << order;
    EXPECT_EQ(a[2], 9.0);  // no third component without swirl
  }
}

TEST(InterpFieldsToNewDt, QuadraticInTimeIsReSpacedExactly) {
  dorun::Run run;
  alloc_flow_vectors(run.flow, FlowVectorNeeds{.nglobal_u = 3, .nglobal_v = 3, .nglobal_p = 1});
  auto f = [](double t, int i) { return 2.0 + i * t - 3.0 * t * t; };
  const double old_dt = 0.1, new_dt = 0.04;
  for (int q = 0; q < 3; ++q)
    for (int i = 0; i < 3; ++i) (*run.flow.u.g[3 - q])[i] = f(-q * old_dt, i);
  std::ostringstream out;
  interp_fields_to_new_dt(run, old_dt, new_dt, out);
  EXPECT_EQ(out.str(), "\n");  // the empty line that closes the (here empty) reports
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(run.flow.u.g3()[i], f(0.0, i), 1e-15);
    EXPECT_NEAR(run.flow.u.g2()[i], f(-new_dt, i), 1e-14);
    EXPECT_NEAR(run.flow.u.g1()[i], f(-2 * new_dt, i), 1e-14);
  }
}

}  // namespace
}  // namespace dorun

namespace dorun {
namespace {

TEST(InterpFieldsToNewDt, StokesLayerLevelsFollowTheExactFlowAtThirdOrder) {
  // Levels of Stokes' second problem u = exp(-y) cos(2t - y) at t - 2 dt, t - dt, t; after a
  // change to dt/2 the older levels lie on the exact flow at t - dt and t - dt/2 within
  // the quadratic's error, which falls eightfold when the steps halve.
  auto exact = [](double t, int i) {
    const double y = 0.25 * i;
    return std::exp(-y) * std::cos(2 * t - y);
  };
  const double t = 1.3;
  double previous = 0;
  for (double old_dt : {0.1, 0.05, 0.025}) {
    dorun::Run run;
    alloc_flow_vectors(run.flow, FlowVectorNeeds{.nglobal_u = 8, .nglobal_v = 8, .nglobal_p = 1});
    for (int q = 0; q < 3; ++q)
      for (int i = 0; i < 8; ++i) (*run.flow.u.g[3 - q])[i] = exact(t - q * old_dt, i);
    std::ostringstream out;
    const double new_dt = old_dt / 2;
    interp_fields_to_new_dt(run, old_dt, new_dt, out);
    double worst = 0;
    for (int i = 0; i < 8; ++i) {
      worst = std::max(worst, std::abs(run.flow.u.g2()[i] - exact(t - new_dt, i)));
      worst = std::max(worst, std::abs(run.flow.u.g1()[i] - exact(t - 2 * new_dt, i)));
    }
    EXPECT_LT(worst, 0.5 * old_dt * old_dt * old_dt) << old_dt;
    if (previous > 0) EXPECT_NEAR(previous / worst, 8.0, 1.0) << old_dt;
    previous = worst;
  }
}

// The one-pass weighted sum of the step's extrapolations gives the bits of zeroing and
// adding each term by axpy: signed zeros of the first term become +0.0 as the addition to
// a zeroed entry makes them, terms of zero weight are skipped without reading their
// values (an unused older level may hold NaN), and every count of terms agrees.
TEST(TimeStep2d, WeightedSumHasTheBitsOfSuccessiveAxpys) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> x0 = {-0.0, 1.0 / 3.0, -2.5, 1e-300, 7.0, -0.0};
  const std::vector<double> x1 = {-0.0, 0.1, 1e300, -1e-300, -7.0, 3.0};
  const std::vector<double> x2 = {nan, nan, nan, nan, nan, nan};
  const std::vector<double> x3 = {-0.0, 2.0, -0.7, 5e-324, 0.25, -1.0};
  struct Case {
    std::vector<double> a;  // weights of x0, x1, x2, x3
  };
  const Case cases[] = {{{0.0, 0.0, 0.0, 0.0}},    {{2.0, 0.0, 0.0, 0.0}},
                        {{-1.0, 0.0, 0.0, 0.0}},   {{2.0, -1.0, 0.0, 0.0}},
                        {{3.0, -3.0, 0.0, 1.0}},   {{0.0, 1.5, 0.0, 0.1}},
                        {{1.5, -2.0, 0.0, 0.005}}, {{11.0 / 6.0, -3.0, 0.0, 1.5}}};
  const std::vector<double>* xs[4] = {&x0, &x1, &x2, &x3};
  for (const Case& c : cases) {
    std::vector<double> want(x0.size(), 0.0), got(x0.size(), 99.0);
    for (int k = 0; k < 4; ++k) axpy(c.a[k], *xs[k], want);
    weighted_sum({{c.a[0], x0}, {c.a[1], x1}, {c.a[2], x2}, {c.a[3], x3}}, got);
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
          << "weights " << c.a[0] << " " << c.a[1] << " " << c.a[3] << ", entry " << i;
  }
  // A -0.0 from the first term is +0.0 as after axpy onto zeros.
  std::vector<double> one(1, 5.0);
  weighted_sum({{1.0, std::vector<double>{-0.0}}}, one);
  EXPECT_FALSE(std::signbit(one[0]));
}

}  // namespace
}  // namespace dorun
