// SPDX-License-Identifier: GPL-2.0-or-later
// The perturbation fields' start-up steps below the run's order on operators of their own:
// init leaves them to a call of steps, which builds one for each (the first step's order 1
// over dt and over its half steps, the order-2 step) at a start where the starts pay, and
// the start then solves them directly where it iterates on the run's third-order operators
// (numerics/shifted_solve.hpp) otherwise; the steps it takes are the same to rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "operators/operators.hpp"
#include "run/run.hpp"
#include "run/step_driver.hpp"
#include "session_fixture.hpp"
#include "timeint/ti_coeffs.hpp"

namespace dorun {
namespace {

// Plane channel 0 < y < 1 between no-slip walls (boundaries 1 and 3), periodic in x over
// length 2 (boundaries 2 and 4), two by two elements.
constexpr const char* kChannelMesh =
    "9\n0 0 1\n1 0 2\n2 0 3\n0 0.5 4\n1 0.5 5\n2 0.5 6\n0 1 7\n1 1 8\n2 1 9\n4\n"
    "1 1 2 5 4 1 0 0 4 1\n2 2 3 6 5 1 2 0 0 1\n3 4 5 8 7 0 0 3 4 1\n4 5 6 9 8 0 2 3 0 1\n";

constexpr double kDt = 0.01, kRkv = 10.0;

// Starts ahead that pay for any build of these small runs (counted at 1 to 2 starts).
constexpr int kPaidAhead = 100;

std::string channel_cfg(bool pipe) {
  std::ostringstream s;
  s << "mesh_file channel.msh\ngvar_n 6\ngvar_rkv " << kRkv << "\ngvar_dt " << kDt << "\n"
    << (pipe ? "btag 1 vel 5\n" : "btag 1 vel 1 0.0 0.0\n")
    << "btag 3 vel 1 0.0 0.0\nbtag 2 vel 4\nbtag 2 p 4\nbtag 4 vel 4\nbtag 4 p 4\n"
    << (pipe ? "gvar_init_field '1-y*y' 0.0 '0.5*y*(1-y)'\n"
             : "gvar_init_field '4*y*(1-y)' 0.0 '0.5*y*(1-y)'\n");
  return s.str();
}

class StartOperatorsTest : public ThreadedSessionTest<1> {
 protected:
  // Two runs of the channel (of the pipe where `pipe`) taken through `commands`.
  void two_runs(dorun::Run& a, dorun::Run& b, bool pipe, const std::string& commands) {
    write("dorun.cfg", channel_cfg(pipe));
    write("channel.msh", kChannelMesh);
    for (dorun::Run* run : {&a, &b}) {
      std::istringstream none;
      std::ostringstream quiet;
      run->input.set_output(quiet);
      startup(*run, none);
      session_on(*run, std::string(pipe ? "axi\n" : "") + commands);
    }
  }
};

// Every level of every component set, newest first, in one vector, after the base flow's
// newest velocity levels.
std::vector<double> levels(const dorun::Run& run) {
  const FlowVectors& f = run.flow;
  std::vector<double> x;
  for (const TimeLevels* l : {&f.u, &f.v, &f.w})
    if (l->exists()) x.insert(x.end(), l->g[3]->begin(), l->g[3]->end());
  const PertFields& pf = run.pert;
  for (const PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag, &pf.up_imag, &pf.vp_imag, &pf.wp})
    for (int lev = 3; lev >= 1; --lev) x.insert(x.end(), l->g[lev].a.begin(), l->g[lev].a.end());
  return x;
}

// The largest difference of a from b, relative to a's largest value.
double differ(const std::vector<double>& a, const std::vector<double>& b) {
  double diff = 0.0, size = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = std::max(diff, std::fabs(a[i] - b[i]));
    size = std::max(size, std::fabs(a[i]));
  }
  EXPECT_GT(size, 0.0);
  return diff / size;
}

// Three start steps from one random start, forward and adjoint (backward in time), about
// a frozen swirling flow, in the channel and in the pipe (whose viscous solves are of
// v - w and v + w), and forward with the base flow starting beside the fields, with the
// start-up steps' own operators and with the shifted iteration on the run's.
TEST_F(StartOperatorsTest, StartStepsSolvedOnTheirOwnOperatorsAreTheIteratedOnes) {
  const struct {
    const char* name;
    bool pipe, frozen;
  } cases[] = {{"channel", false, true}, {"pipe", true, true}, {"moving channel", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dorun::Run own, iterated;
    two_runs(own, iterated, c.pipe,
             std::string("wvel\npert 1 2.5\ninit\n") + (c.frozen ? "freeze\n" : ""));
    // Init leaves them to a call of steps, which builds them at the first start where the
    // starts said to come pay for them.
    EXPECT_TRUE(own.ops.start_steps.empty());
    ASSERT_TRUE(own.ops.start_steps_plan);
    own.ops.start_steps_ahead = kPaidAhead;
    iterated.ops.start_steps_plan.reset();
    const PertFields start = own.pert;
    const FlowVectors base = own.flow;
    for (const bool forward : {true, false}) {
      if (!forward && !c.frozen) continue;
      SCOPED_TRACE(forward ? "forward" : "adjoint");
      for (dorun::Run* run : {&own, &iterated}) {
        run->pert = start;
        run->flow = base;
        run->state.vel_levels_held = 1;
      }
      std::ostringstream quiet;
      time_step_2d(own, 3, forward, quiet);
      time_step_2d(iterated, 3, forward, quiet);
      // One for each step below the run's order, of its order and length, the base
      // flow's among them where it steps; none for the run whose were dropped.
      EXPECT_EQ(bool(own.ops.start_steps_plan), c.frozen);
      ASSERT_EQ(own.ops.start_steps.size(), 3u);
      EXPECT_EQ(own.ops.start_steps[0]->elem.fields_startindex, c.frozen ? 1 : 0);
      for (const double lambda : {kRkv / kDt, kRkv / (0.5 * kDt), (1.5 * kRkv) / kDt})
        EXPECT_NE(start_step_operators(own.ops, lambda), nullptr) << lambda;
      EXPECT_EQ(start_step_operators(own.ops, (kTigamma0[3] * kRkv) / kDt), nullptr);
      EXPECT_TRUE(iterated.ops.start_steps.empty());
      EXPECT_LT(differ(levels(own), levels(iterated)), 1e-12);
    }
  }
}

// A start builds the operators once the starts' iterations would have paid for them (the
// counts set, or as init counted them after an Arnoldi call of four vectors, each started
// from one level): each start before solves on the run's operators, as a run without the
// plan does, bit for bit (stepped one step a call through the run's order), and the start
// that builds takes the same steps to rounding; in the frozen channel and with the base
// flow starting beside the fields.
TEST_F(StartOperatorsTest, AStartBuildsItsOperatorsWhereMoreStartsCome) {
  const struct {
    const char* name;
    double build;  // in starts' iterations; 0: as counted
    const char* command;
    int builds_at;  // the start (from 1) that builds
  } rows[] = {{"between one start and two", 1.5, "", 2},
              {"two and a half starts", 2.5, "", 3},
              {"less than a start", 0.5, "", 1},
              {"as counted, after an Arnoldi call", 0.0, "arnoldi 1 4\n", 1},
              {"ten starts, after an Arnoldi call of four", 10.0, "arnoldi 1 4\n", 7}};
  for (const bool frozen : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(frozen ? "frozen, " : "moving, ") + row.name);
      const std::string head =
          std::string("wvel\npert 1 2.5\ninit\n") + (frozen ? "freeze\n" : "") + row.command;
      dorun::Run plain, without;
      two_runs(plain, without, false, head);
      without.ops.start_steps_plan.reset();
      without.pert = plain.pert;  // the random start of one
      if (row.build > 0.0) {
        plain.ops.start_steps_fields = {row.build, 1.0};
        plain.ops.start_steps_base = {};
      }
      const PertFields start = plain.pert;
      const FlowVectors base = plain.flow;
      std::ostringstream quiet;
      for (int s = 1; s <= row.builds_at; ++s) {
        for (dorun::Run* run : {&plain, &without}) {
          run->pert = start;
          run->flow = base;
          run->state.vel_levels_held = 1;
        }
        for (int i = 0; i < 3; ++i) {
          time_step_2d(plain, 1, true, quiet);
          time_step_2d(without, 1, true, quiet);
        }
        if (s < row.builds_at) {
          EXPECT_TRUE(plain.ops.start_steps.empty()) << "start " << s;
          EXPECT_EQ(levels(plain), levels(without)) << "start " << s;
          EXPECT_EQ(plain.ops.start_steps_starts, s);
        } else {
          EXPECT_EQ(plain.ops.start_steps.size(), 3u) << "start " << s;
          EXPECT_LT(differ(levels(plain), levels(without)), 1e-12) << "start " << s;
        }
      }
    }
  }
}

// An analysis that starts the fields again and again says how many starts it makes: a
// transient-growth pair two (its forward start builds where two starts pay, and a plain
// start alone would not), `tg` its Krylov space's length (with the counts init makes, its
// first start builds); a build its starts cannot pay is not made.
TEST_F(StartOperatorsTest, AnAnalysisBuildsWhereTheStartsItSaysItMakesPay) {
  const struct {
    const char* command;
    double build;  // in starts' iterations; 0: as counted
    bool built;
  } rows[] = {{"transgrowth 2\n", 1.5, true},
              {"transgrowth 2\n", 2.5, false},
              {"tg -nev 1 -ncv 4 -Nsteps 2 -tol -1\n", 0.0, true},
              {"tg -nev 1 -ncv 4 -Nsteps 2 -tol -1\n", 1e9, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + std::to_string(row.build));
    // Each row's iteration from its own start, not from the files of the row before.
    for (const char* f : {"tg_field01_arnoldi_restart.dat", "tg_field02_arnoldi_restart.dat"})
      std::filesystem::remove(f);
    dorun::Run run, unused;
    two_runs(run, unused, false, "wvel\npert 1 2.5\ninit\nfreeze\n");
    if (row.build > 0.0) run.ops.start_steps_fields = {row.build, 1.0};
    const std::string out = session_on(run, row.command);
    ASSERT_NE(out.find("Adjoint phase"), std::string::npos) << out;
    EXPECT_EQ(run.ops.start_steps.size(), row.built ? 3u : 0u);
    if (row.command[1] == 'r') EXPECT_EQ(run.ops.start_steps_starts, 1);
  }
}

// The counts init makes are the run's own systems': with swirl each field's start solves
// two sets of u, v and w where the base flow's solves one (so the two fields' iteration is
// four times the base flow's, their build twice its own: the systems have one pattern),
// and the start-up steps' factors, once built, take the work the count took from the
// run's.
TEST_F(StartOperatorsTest, TheCountsAreThoseOfTheRunsOwnSystems) {
  dorun::Run run, unused;
  two_runs(run, unused, false, "wvel\npert 1 2.5\ninit\n");
  const StartStepsCosts& f = run.ops.start_steps_fields;
  const StartStepsCosts& b = run.ops.start_steps_base;
  ASSERT_GT(b.per_start, 0.0);
  ASSERT_GT(b.build, 0.0);
  EXPECT_DOUBLE_EQ(f.per_start, 4.0 * b.per_start);
  EXPECT_DOUBLE_EQ(f.build, 2.0 * b.build);
  build_start_steps(run.ops, run.solver, run.mesh, true);
  ASSERT_EQ(run.ops.start_steps.size(), 3u);
  const GlobalSystems& own = run.solver.systems;
  for (const auto& s : run.ops.start_steps)
    for (int slot = 0; slot < 3; ++slot) {
      const double work = s->solver.systems.handle[kVarU][std::size_t(slot)].factor_work();
      EXPECT_GT(work, 0.0);
      EXPECT_EQ(work, own.handle[kVarU][std::size_t(slot)].factor_work()) << slot;
    }
  // Without swirl a field's start solves one set, the base flow's u and v alone.
  dorun::Run plain, unused2;
  two_runs(plain, unused2, false, "pert 1 2.5\ninit\n");
  EXPECT_DOUBLE_EQ(plain.ops.start_steps_fields.per_start,
                   3.0 * plain.ops.start_steps_base.per_start);
}

// About a frozen flow a start after an Arnoldi call builds the fields' operators without the
// base flow's: the steps are those on the whole set, bit for bit, in the channel and in the
// pipe, with one field and with two (which the solver preparation shares out otherwise).
TEST_F(StartOperatorsTest, FieldsAloneStepAsOnTheWholeSet) {
  const struct {
    const char* name;
    bool pipe;
    const char* pert;
  } cases[] = {{"channel", false, "pert 2.5\n"},
               {"pipe", true, "pert 1 2.5\n"},
               {"channel, two fields", false, "pert 0 2.5\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dorun::Run alone, whole;
    two_runs(alone, whole, c.pipe, std::string("wvel\n") + c.pert + "init\nfreeze\n");
    whole.pert = alone.pert;
    alone.ops.start_steps_ahead = kPaidAhead;
    build_start_steps(whole.ops, whole.solver, whole.mesh, true);
    ASSERT_EQ(whole.ops.start_steps.size(), 3u);
    const PertFields start = alone.pert;
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "forward" : "adjoint");
      for (dorun::Run* run : {&alone, &whole}) {
        run->pert = start;
        std::ostringstream quiet;
        time_step_2d(*run, 3, forward, quiet);
      }
      ASSERT_EQ(alone.ops.start_steps.size(), 3u);
      EXPECT_EQ(alone.ops.start_steps[0]->elem.fields_startindex, 1);
      EXPECT_EQ(levels(alone), levels(whole));
    }
  }
}

}  // namespace
}  // namespace dorun
