// SPDX-License-Identifier: GPL-2.0-or-later
// Problem-type, physics, switch, parameter and stepping commands driven through the
// command loop: the messages they print and the run state they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "app/interpreter.hpp"
#include "core/fatal.hpp"
#include "parser/user_vars.hpp"
#include "run/run.hpp"

namespace dorun {
namespace {

const char kPrompt[] = "\n   Enter command: > ";

// Runs the commands on a fresh run (prepared by setup) and returns what they printed
// between the prompts, prompts removed, and the run afterwards through check.
std::string session(const std::string& commands, const std::function<void(Run&)>& setup = {},
                    const std::function<void(const Run&)>& check = {}) {
  Run run;
  std::istringstream console(commands);
  std::ostringstream out;
  run.input.set_output(out);
  run.input.input_options({.skip_blank_lines = true});
  // As typed at a terminal: a refused command is shown and the next one runs (read from a
  // file, the first failed command would end the run).
  run.state.console_is_terminal = true;
  if (setup) setup(run);
  Interpreter ip(run, console, out);
  ip.read_commands();
  if (check) check(run);
  std::string all = out.str();
  all = all.substr(all.find('\n', all.find("   `---")) + 1);
  std::string text;
  for (std::size_t p = 0;;) {
    const std::size_t q = all.find(kPrompt, p);
    text += all.substr(p, q == std::string::npos ? std::string::npos : q - p);
    if (q == std::string::npos) break;
    p = q + std::string(kPrompt).size();
  }
  return text;
}

void initialised(Run& r) {
  r.state.initialised = r.state.fields_held = true;
}

// Commands read from a file, where the first failed command ends the run.
void batch(Run& r) {
  r.state.console_is_terminal = false;
}

TEST(PhysicsCommands, AxiTogglesAndClearsInitialisation) {
  bool initialised_after = true, held_after = false;
  const std::string s = session("axi\naxi\n", initialised, [&](const dorun::Run& r) {
    initialised_after = r.state.initialised;
    held_after = r.state.fields_held;  // readable, with their own set-up, until the next init
  });
  EXPECT_EQ(s,
            "     Axisymmetry ON:\n       Computations and postprocessing commands use "
            "cylindrical (z,r) coordinate system.\n     Axisymmetry OFF:\n       Computations "
            "and postprocessing commands use Cartesian (x,y) coordinate system.\n\n");
  EXPECT_FALSE(initialised_after);
  EXPECT_TRUE(held_after);
  // A three-dimensional mesh only warns and keeps the initialised state.
  session(
      "axi\n",
      [](dorun::Run& r) {
        r.mesh.ndimension = 3;
        r.state.initialised = true;
      },
      [](const dorun::Run& r) {
        EXPECT_FALSE(r.state.axisymmetric);
        EXPECT_TRUE(r.state.initialised);
      });
}

TEST(PhysicsCommands, AxirotateSwitchesSwirlOnAndWvelCannotClearIt) {
  const std::string s = session("axirotate 2\nwvel\n", initialised, [](const dorun::Run& r) {
    EXPECT_TRUE(r.state.axirotate_active);
    EXPECT_EQ(r.state.axirotate_omega, 2.0);
    EXPECT_TRUE(r.state.wvel_active);
    EXPECT_FALSE(r.state.initialised);
  });
  EXPECT_EQ(s,
            "     Computations in cylindrical coordinates will now be computed in a rotating "
            "reference frame.\n       Angular velocity of rotating frame = 2\n     \"w\"-velocity "
            "field activated (no need to now call \"WVEL\").\n     Warning: AXIROTATE is active "
            "- WVEL is required and will remain active.\n\n");
}

TEST(PhysicsCommands, PgradRefusesTooFewAndZeroesRadialComponent) {
  const std::string s =
      session("pgrad 1\naxi\npgrad 1 2\npgrad 4 5 6\n", {}, [](const dorun::Run& r) {
        EXPECT_EQ(r.state.pgrad_x, 1.0);
        EXPECT_EQ(r.state.pgrad_y, 0.0);
        EXPECT_EQ(r.state.pgrad_z, 0.0);
      });
  EXPECT_NE(s.find("     Error: Insufficient parameters input for PGRAD routine."),
            std::string::npos);
  EXPECT_NE(s.find("     Warning: Radial pressure gradient component set to zero.\n     Uniform "
                   "pressure gradient components = 1.0000000000000000 0.0000000000000000\n"),
            std::string::npos);
  // A third component on a two-dimensional mesh would pass unread: the line is refused.
  EXPECT_NE(s.find("     Error! \"6\" is not read by \"PGRAD\" (see \"help pgrad\"): nothing "
                   "changed.\n"),
            std::string::npos)
      << s;
}

TEST(PhysicsCommands, BoussNeedsInitAndScalarAndEvaluatesOnce) {
  EXPECT_THROW(session("bouss -14 100\nexit\n", batch), CommandFailed);
  session("bouss -14 100\n", {}, [](const dorun::Run& r) { EXPECT_FALSE(r.state.bouss_active); });
  const std::string s = session(
      "bouss -14 '100*(1+t)'\n",
      [](dorun::Run& r) {
        r.state.initialised = r.state.fields_held = true;
        r.state.scalar_active = true;
        r.state.t = 1.0;
      },
      [](const dorun::Run& r) {
        EXPECT_TRUE(r.state.bouss_active);
        EXPECT_EQ(r.state.bouss_sign, -1.0);
        EXPECT_EQ(r.state.bouss_coeff, 200.0);
      });
  EXPECT_NE(s.find("       Buoyancy coefficient magnitude = 200\n"), std::string::npos) << s;
  EXPECT_NE(s.find("       Buoyancy (-ve for hot fluid rising leftward) = -1\n"),
            std::string::npos);
  // A refused call switches buoyancy off.
  session(
      "bouss 1\n",
      [](dorun::Run& r) {
        r.state.bouss_active = true;
        r.state.initialised = r.state.fields_held = true;
      },
      [](const dorun::Run& r) { EXPECT_FALSE(r.state.bouss_active); });
}

TEST(PhysicsCommands, Quasi2dCompilesAndRotateChecksOmega) {
  session("quasi2d '1.7*t'\nrotate 0 0 1e-12\n", {}, [](const dorun::Run& r) {
    EXPECT_TRUE(r.state.quasi2d_active);
    EXPECT_GT(r.state.quasi2d_fn, 0);
    EXPECT_FALSE(r.state.rotate_active);
    EXPECT_EQ(r.state.rotate_omega, 0.0);  // a refused frame is not stored
  });
  const std::string s = session("axi\nquasi2d 1.7\n", {},
                                [](const dorun::Run& r) { EXPECT_FALSE(r.state.quasi2d_active); });
  EXPECT_NE(s.find("     Error: QUASI2D can only be used in a 2D Cartesian computation"),
            std::string::npos);
}

// A user variable whose definition, put in five times, passes the function-text limit.
void overlong_user_variable(Run& r) {
  std::string a = "x";
  for (int k = 0; k < 2500; ++k) a += "+x";
  define_user_variable(r.usrvars, r.functions, "a", a);
  r.state.initialised = r.state.fields_held = true;
  r.state.scalar_active = true;
}

TEST(PhysicsCommands, OverlongFunctionTextsAreRefusedAtThePrompt) {
  const std::string refusal =
      "     Error: The function text grows longer than the 10022 characters allowed once user "
      "variables are substituted. No change made.\n";
  for (const char* line :
       {"quasi2d a+a+a+a+a\n", "filt_s_adv -u a+a+a+a+a\n", "bouss 1 a+a+a+a+a\n"}) {
    const std::string s = session(line, overlong_user_variable, [](const dorun::Run& r) {
      EXPECT_FALSE(r.state.quasi2d_active);
      EXPECT_EQ(r.state.quasi2d_fn, 0);
      EXPECT_FALSE(r.state.scalar_adv_filter);
      EXPECT_FALSE(r.state.bouss_active);
    });
    EXPECT_EQ(s, refusal + "\n") << line;
  }
}

TEST(PhysicsCommands, ScalarDiff) {
  const std::string s =
      session("scalar diff 0.01\nscalar steps 4\n", initialised, [](const dorun::Run& r) {
        EXPECT_EQ(r.cfg.scalar_diff, 0.01);
        EXPECT_FALSE(r.state.initialised);
      });
  EXPECT_EQ(s,
            "     Old scalar diffusion coefficient = 1\n     New scalar diffusion coefficient = "
            "0.01\n     Warning: Scalar field not active - this parameter change will have no "
            "effect.\n              To activate a scalar field, define scalar boundaries in "
            "\"DORUN.CFG\".\n     Option not recognised - for correct usage type \"HELP "
            "SCALAR\".\n     Warning: Scalar field not active - this parameter change will have "
            "no effect.\n              To activate a scalar field, define scalar boundaries in "
            "\"DORUN.CFG\".\n\n");
}

TEST(PhysicsCommands, ScalarDiffMustBePositiveAndFinite) {
  for (const char* value : {"0", "-1", "''", "-0.0"}) {
    const std::string s =
        session(std::string("scalar diff ") + value + "\n", initialised, [](const dorun::Run& r) {
          EXPECT_EQ(r.cfg.scalar_diff, 1.0);
          EXPECT_TRUE(r.state.initialised);
        });
    EXPECT_EQ(
        s.rfind("     Error: The scalar diffusion coefficient must be positive and finite, not ",
                0),
        0u)
        << value << "\n"
        << s;
    EXPECT_NE(s.find(". No change made.\n"), std::string::npos) << s;
  }
}

TEST(SwitchCommands, AdvectWordsByTheirFirstTwoLetters) {
  struct Case {
    const char* line;
    int form;
    bool on;
  };
  for (const Case& c : {Case{"advect Convective", 1, true}, Case{"advect ro", 2, true},
                        Case{"advect skew", 3, true}, Case{"advect off", 1, false},
                        // A word that names no form is refused: the form stays.
                        Case{"advect o", 1, true}}) {
    session(std::string("advect co\n") + c.line + "\n", {}, [&](const dorun::Run& r) {
      EXPECT_EQ(r.state.advection_form, c.form) << c.line;
      EXPECT_EQ(r.state.advection_on, c.on) << c.line;
    });
  }
  EXPECT_EQ(session("advect off\nadvect off\n"),
            "     Switching advection term off...\n     Advection term alread switched off. No "
            "change made...\n\n");
}

TEST(SwitchCommands, OrderLimitsResetsAndRefusesAfterInit) {
  session("order -s 1\norder -v 5 -s 0\n", {}, [](const dorun::Run& r) {
    EXPECT_EQ(r.state.ti_order, 3);
    EXPECT_EQ(r.state.ti_order_s, 1);
  });
  session("order -s 2\norder -v ''\n", {}, [](const dorun::Run& r) {
    EXPECT_EQ(r.state.ti_order, 1);  // an empty value reads 0
    EXPECT_EQ(r.state.ti_order_m1, 0);
    EXPECT_EQ(r.state.ti_order_s, 3);  // every accepted order starts from 3
  });
  // A value left out, or one that is no number, anywhere on the line: nothing changes.
  for (const char* bad : {"order -s 1 -v", "order -v 1 -s x", "order -s 1 -v 2 -s"}) {
    const std::string out = session(
        "order -s 2\n" + std::string(bad) + "\n",
        [](dorun::Run& r) { r.state.console_is_terminal = true; },
        [&](const dorun::Run& r) {
          EXPECT_EQ(r.state.ti_order, 3) << bad;
          EXPECT_EQ(r.state.ti_order_m1, 2) << bad;
          EXPECT_EQ(r.state.ti_order_s, 2) << bad;
        });
    EXPECT_EQ(out.find("will be computed to order 1"), std::string::npos) << bad << out;
  }
  EXPECT_EQ(session("order -v 1\n", initialised),
            "     Error! Order cannot be changed after initialization: \"ORDER\" command "
            "ignored.\n\n");
}

// Items that are none of a command's options are skipped, each with one line naming it as
// typed; the options around them, their values included, work as before.
TEST(SwitchCommands, SkippedOptionItemsAreNamed) {
  const std::string order = " ignored (\"ORDER\" reads the options -v, -s; see \"help order\").\n";
  const std::string v2 = "     The velocity field will be computed to order 2.\n";
  struct Case {
    const char* line;
    std::string printed;
    int ti_order;
  };
  for (const Case& c : {
           Case{"order 2", "     Warning: \"2\"" + order, 3},
           Case{"order -X 7 -Vel 2",
                "     Warning: \"-X\"" + order + "     Warning: \"7\"" + order + v2, 2},
           Case{"order -v 2 -", "     Warning: \"-\"" + order + v2, 2},
           Case{"order -v 2", v2, 2},
           Case{"order -v ''", "     The velocity field will be computed to order 1.\n", 1},
           Case{"iterate 5 -n 2",
                "     Warning: \"5\" ignored (\"ITERATE\" reads the options -t, -n; see \"help "
                "iterate\").\n     The maximum number of iterations is being changed to 2\n"
                "     Iteration of time step calculations activated:\n       The maximum "
                "number of iterations per time step = 2\n       The convergence threshold = "
                "0.1E-19\n",
                3},
           Case{"filt_s_adv Kernel -u 2.0",
                "     Warning: \"Kernel\" ignored (\"FILT_S_ADV\" reads the options -u; see \"help "
                "filt_s_adv\").\n"
                "     Parsed function \"2\" for the scalar advection filter kernel.\n"
                "       Note that this function will be evaluated at each time step.\n",
                3},
       }) {
    EXPECT_EQ(
        session(std::string(c.line) + "\n", {},
                [&](const dorun::Run& r) { EXPECT_EQ(r.state.ti_order, c.ti_order) << c.line; }),
        c.printed + "\n")
        << c.line;
  }
}

TEST(SwitchCommands, IterateMessages) {
  EXPECT_EQ(session("iterate -tol 1e-6 -n 4\n"),
            "     The convergence threshold has been changed to 0.1E-05\n     The maximum "
            "number of iterations is being changed to 4\n     Iteration of time step "
            "calculations activated:\n       The maximum number of iterations per time step = "
            "4\n       The convergence threshold = 0.1E-05\n\n");
  session("iterate -n 0 -t -1\n", {}, [](const dorun::Run& r) {
    EXPECT_EQ(r.state.iterate_max, 1);
    EXPECT_EQ(r.state.iterate_tol, -1.0);
  });
}

TEST(SwitchCommands, TogglesAndFilter) {
  session("diff\npres\npbc\nfreeze\ndebug\nfilt_s_adv\n", {}, [](const dorun::Run& r) {
    EXPECT_FALSE(r.state.diffusion_on);
    EXPECT_FALSE(r.state.pressure_on);
    EXPECT_FALSE(r.state.high_order_pbc);
    EXPECT_TRUE(r.state.freeze_active);
    EXPECT_TRUE(r.state.debug_on);
    EXPECT_TRUE(r.state.scalar_adv_filter);
    EXPECT_GT(r.state.scalar_filter_fn, 0);
  });
  EXPECT_EQ(session("pbc\n"),
            "     High-order pressure boundary condition OFF.\n\n       ***** Warning: "
            "Computations may reduce to 1st-order accuracy in time. *****\n\n\n");
}

void small_flow(Run& r) {
  alloc_flow_vectors(r.flow, FlowVectorNeeds{.nglobal_u = 3, .nglobal_v = 3, .nglobal_p = 2});
}

TEST(ParamCommands, SetFormsAndMessages) {
  EXPECT_EQ(session("set dt = 0.004\n", small_flow,
                    [](const dorun::Run& r) { EXPECT_EQ(r.state.dt, 0.004); }),
            "     Old time step dt = 0.009999999776482582\n     New time step dt = 0.004\n     The "
            "time "
            "step has changed: Now interpolating flow fields at previous time intervals to new "
            "times.\n     Note: Ensure that \"set dt\" is called after all \"load\" calls, and "
            "before \"init\".\n\n\n");
  // A line with an item after its value is refused: t stays at 2.5.
  session("SET RKV 120\nre 50\nt = 2.5\nset t 1.5 7\n", {}, [](const dorun::Run& r) {
    EXPECT_EQ(r.state.rkv, 50.0);
    EXPECT_EQ(r.state.t, 2.5);
  });
  const std::string s = session("set\nset dt\nset foo 1\ndt 0.002\n", {},
                                [](const dorun::Run& r) { EXPECT_EQ(r.state.dt, 0.002); });
  EXPECT_NE(s.find("     No variables and values entered after \"set\" command."),
            std::string::npos);
  EXPECT_NE(s.find("     No value supplied. Please try again."), std::string::npos);
  EXPECT_NE(s.find("     Variable \"foo\" not recognised. Please try again."), std::string::npos);
  EXPECT_EQ(s.find("interpolating"), std::string::npos);  // the bare word never re-spaces
  EXPECT_NE(session("re 50\n").find("obsolete"), std::string::npos);
  EXPECT_EQ(session("rkv 50\n").find("obsolete"), std::string::npos);
}

// A step or viscosity is confirmed in its short form where that reads back the value, and
// whole where it does not: pi/1280 printed as 0.0024543693 is 1.6e-8 off, so two steps a
// period check tells apart looked alike.
TEST(ParamCommands, StepsAndViscositiesPrintTheDigitsThatTellThemApart) {
  const struct {
    const char* commands;
    const char* line;
  } cases[] = {
      {"set dt 0.004\n", "     New time step dt = 0.004\n"},
      {"dt 2.5e-5\n", "     New time step dt = 0.000025\n"},
      {"set dt 0.0024543692606170259\n", "     New time step dt = 0.002454369260617026\n"},
      {"set dt 0.0024543692606170259\ndt\n",
       "     Time step dt = 0.002454369260617026 (in force).\n"},
      {"set dt 0.00999999978\n",
       "     Old time step dt = 0.009999999776482582\n     New time step dt = 0.00999999978\n"},
      {"set rkv 0.33333333333333331\n",
       "     New reciprocal kinematic viscosity RKV = 0.3333333333333333\n"},
      {"rkv 250\nrkv\n", "     Reciprocal kinematic viscosity RKV = 250 (in force).\n"},
  };
  for (const auto& c : cases)
    EXPECT_NE(session(c.commands, small_flow).find(c.line), std::string::npos) << c.commands;
}

// A change of the time step by at most 1e-11 (as single precision has it) is no change:
// nothing is re-spaced; just past it the levels move.
TEST(ParamCommands, StepChangeWithinTheThresholdLeavesTheLevels) {
  const struct {
    const char* value;  // the step is double(0.01f) = 0.009999999776482582
    bool respaced;
  } cases[] = {{"0.00999999978", false}, {"0.009999999776482582", false}, {"0.00999999979", true}};
  for (const auto& c : cases) {
    auto linear = [](dorun::Run& r) {
      small_flow(r);
      for (int l = 1; l <= 3; ++l) std::ranges::fill(*r.flow.u.g[l], double(l));
    };
    const std::string s =
        session(std::string("set dt ") + c.value + "\n", linear, [&](const dorun::Run& r) {
          EXPECT_EQ((*r.flow.u.g[1])[0] != 1.0, c.respaced) << c.value;
          EXPECT_EQ((*r.flow.u.g[3])[0], 3.0);
        });
    EXPECT_EQ(s.find("interpolating") != std::string::npos, c.respaced) << c.value;
  }
}

TEST(ParamCommands, RefusesValuesThatAreNotPositiveAndFinite) {
  for (const char* line : {"set dt 0", "set dt -0.1", "dt =", "set rkv -5", "rkv 0", "t ="}) {
    session(std::string(line) + "\n", {}, [&](const dorun::Run& r) {
      EXPECT_EQ(r.state.dt, double(0.01f)) << line;
      EXPECT_EQ(r.state.rkv, 100.0) << line;
      EXPECT_EQ(r.state.t, 0.0) << line;
    });
  }
  EXPECT_NE(session("set dt 0\n").find("must be a positive finite number"), std::string::npos);
}

TEST(ParamCommands, ChangedStepOrViscosityAfterInitAsksForInit) {
  for (const char* line : {"set dt 0.004", "dt 0.004", "set rkv 40", "re 40"}) {
    const std::string s = session(std::string(line) + "\n", initialised, [&](const dorun::Run& r) {
      EXPECT_FALSE(r.state.initialised) << line;
    });
    EXPECT_NE(s.find("use \"INIT\" again before stepping"), std::string::npos) << line;
  }
  // An unchanged value or a new time keeps the operators valid.
  for (const char* line : {"set rkv 100", "set t 3"}) {
    session(std::string(line) + "\n", initialised,
            [&](const dorun::Run& r) { EXPECT_TRUE(r.state.initialised) << line; });
  }
}

TEST(StepCommands, StopcritAndStepRefusal) {
  EXPECT_EQ(session("stopcrit\nstopcrit 0\nstopcrit -1\n"),
            "     Time steps will cease if \"max_du\" falls below 0.1E-11\n     Time steps will "
            "cease if \"max_du\" falls below 0.0\n     A negative stopping criterion has been "
            "specified - time stepping will not be cessated.\n\n");
  EXPECT_THROW(session("step 3\nexit\n", batch), CommandFailed);
  EXPECT_EQ(session("step 3\n"),
            "     Error! \"STEP\" command cannot be executed until solution initialized (use "
            "\"INIT\" command).\n\n");
}

}  // namespace
}  // namespace dorun
