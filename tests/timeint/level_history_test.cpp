// SPDX-License-Identifier: GPL-2.0-or-later
// The counts of the time levels that hold a field's history: read from the levels' values
// (Dirichlet unknowns, imposed at each level's own time, left out), one for initial
// functions that draw random numbers, no more for loaded levels than their load found,
// raised by a step, one again for a frozen flow and for a perturbation field the step
// skipped, and kept after a re-spacing only where all three levels were a history.
#include "timeint/level_history.hpp"

#include <gtest/gtest.h>

#include "parser/math_parser.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "timeint/time_int.hpp"

namespace dorun {
namespace {

constexpr int kN = 5;  // unknowns: 0..1 free boundary, 2 Dirichlet, 3..4 interior

// A planar run without elements whose u and v levels all hold the value 1.
void make_run(Run& run) {
  for (VarNumbering* num : {&run.mesh.var_bmaps.u, &run.mesh.var_bmaps.v}) {
    num->nhomog = 2;
    num->nbndry = 3;
  }
  alloc_flow_vectors(run.flow, FlowVectorNeeds{.nglobal_u = kN, .nglobal_v = kN, .nglobal_p = kN});
  for (TimeLevels* l : {&run.flow.u, &run.flow.v})
    for (auto& g : l->g) g->assign(kN, 1.0);
}

TEST(LevelHistory, CountsTheNewestLevelsThatDifferOffTheDirichletUnknowns) {
  dorun::Run run;
  make_run(run);
  count_base_levels(run.state, run.mesh, run.flow);
  EXPECT_EQ(run.state.vel_levels_held, 1);
  run.flow.u.g3()[2] = 5.0;  // a boundary value at the newest level's own time
  count_base_levels(run.state, run.mesh, run.flow);
  EXPECT_EQ(run.state.vel_levels_held, 1);
  run.flow.v.g3()[4] = 2.0;  // one step taken from a single level
  count_base_levels(run.state, run.mesh, run.flow);
  EXPECT_EQ(run.state.vel_levels_held, 2);
  run.flow.u.g1()[0] = 0.5;  // and another before it
  count_base_levels(run.state, run.mesh, run.flow);
  EXPECT_EQ(run.state.vel_levels_held, 3);
}

TEST(LevelHistory, InitialFunctionsThatDrawRandomNumbersHoldOneLevel) {
  for (const char* text : {"rand(1.0)*x", "x*exp(-t)"}) {
    dorun::Run run;
    make_run(run);
    run.cfg.init_field_given = true;
    run.cfg.init_fn_u = s_createfn(run.functions, text, standard_variable_list);
    run.cfg.init_fn_v = s_createfn(run.functions, "0.0", standard_variable_list);
    for (int lev = 1; lev <= 3; ++lev) run.flow.u.g[lev]->at(3) = double(lev);
    count_start_levels(run.state, run.mesh, problem_of(run), run.flow);
    EXPECT_EQ(run.state.vel_levels_held, text[0] == 'r' ? 1 : 3) << text;
  }
}

// Loaded levels keep what their load counted, or less since: re-spaced to a new step through
// a level that was no history they hold one, although their values now all differ.
TEST(LevelHistory, LoadedLevelsKeepNoMoreThanTheirLoadFound) {
  dorun::Run run;
  make_run(run);
  for (int lev = 1; lev <= 3; ++lev) run.flow.u.g[lev]->at(3) = double(lev);
  run.state.vel_loaded = true;
  run.state.vel_levels_held = 1;
  count_start_levels(run.state, run.mesh, problem_of(run), run.flow);
  EXPECT_EQ(run.state.vel_levels_held, 1);
  run.state.vel_levels_held = 3;
  count_start_levels(run.state, run.mesh, problem_of(run), run.flow);
  EXPECT_EQ(run.state.vel_levels_held, 3);
}

TEST(LevelHistory, StepsRaiseTheCountsUpToThreeAndFrozenOrSkippedFieldsHoldOne) {
  dorun::Run run;
  run.state.vel_levels_held = 1;
  run.state.floq_active = true;
  run.pert.levels_held = {1, 2};
  run.pert.isfloqfieldfinished = {0, 1};
  levels_after_step(run.state, run.pert);
  EXPECT_EQ(run.state.vel_levels_held, 2);
  EXPECT_EQ(run.pert.levels_held, (std::vector<int>{2, 1}));
  levels_after_step(run.state, run.pert);
  levels_after_step(run.state, run.pert);
  EXPECT_EQ(run.state.vel_levels_held, 3);
  EXPECT_EQ(run.pert.levels_held[0], 3);
  EXPECT_EQ(step_order(run.state), 3);
  run.state.ti_order = 2;
  EXPECT_EQ(step_order(run.state), 2);
  run.state.freeze_active = true;
  levels_after_step(run.state, run.pert);
  EXPECT_EQ(run.state.vel_levels_held, 1);
  EXPECT_EQ(step_order(run.state), 1);
  run.state.vel_levels_held = 2;
  run.pert.levels_held = {3, 2};
  levels_after_respacing(run.state, run.pert);
  EXPECT_EQ(run.state.vel_levels_held, 1);
  EXPECT_EQ(run.pert.levels_held, (std::vector<int>{3, 1}));
}

}  // namespace
}  // namespace dorun
