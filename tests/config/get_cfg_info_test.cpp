// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up from a configuration file: the report lines, the packed boundary codes, and a
// table of bad configurations, each stopped with a message naming the file and the line.
#include "config/get_cfg_info.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cfg_test_util.hpp"
#include "mesh/bndry_id.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace {

using dorun::test::has_line;

// Two quadrilaterals on [0, 2] x [0, 1]; boundaries 1 bottom, 2 right, 3 top, 4 left.
const char* kMesh =
    "6\n0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n2 1 6\n"
    "2\n1 1 2 5 4 1 0 3 4 1\n2 2 3 6 5 1 2 3 0 1\n";

struct Outcome {
  std::string out;
  bool fatal;
};

Outcome start(dorun::Run& run, const std::string& cfg, const std::string& console = "",
              const char* mesh = kMesh) {
  if (!cfg.empty()) dorun::test::write_file("dorun.cfg", cfg);
  dorun::test::write_file("grid.msh", mesh);
  std::istringstream con(console);
  const auto [out, fatal] = dorun::test::capture([&] {
    dorun::get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars, run.input,
                        run.flow, con);
  });
  return {out, fatal};
}

TEST(GetCfgInfo, ReportsWhatItRead) {
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto r = start(run,
                       "gvar_rkv 50\n"
                       "GVAR_DT '0.5/RKV'\n"
                       "gvar_n 4\n"
                       "mesh_file grid.msh\n"
                       "foo 1 2\n"
                       "gvar_re 100\n"
                       "btag 1 vel 1\n"
                       "btag 3 u 2 y\n"
                       "btag 3 p 3\n"
                       "gvar_kink 2 3\n"
                       "gvar_curve 2\n");
  ASSERT_FALSE(r.fatal) << r.out;
  const std::string expected_tail =
      "     Bndry 3: Neumann u-velocity, fn = y\n"
      "     Bndry 3: Outlet boundary specified for pressure field\n"
      "     Kink 1 at element 2, vertex 3.\n"
      "     Applying automatic curvature to boundaries with ID 2\n"
      "\n"
      "     ***** NOTE: No boundary condition specified for boundary number 2. *****\n"
      "                 Either a zero-normal-gradient (Neumann) condition or an\n"
      "                 axis condition (if on axis in a cylindrical-coordinate\n"
      "                 computation) will be imposed naturally on this boundary.\n"
      "\n"
      "\n"
      "     ***** NOTE: No boundary condition specified for boundary number 4. *****\n"
      "                 Either a zero-normal-gradient (Neumann) condition or an\n"
      "                 axis condition (if on axis in a cylindrical-coordinate\n"
      "                 computation) will be imposed naturally on this boundary.\n"
      "\n"
      "     16 nodes per element (4 inner, 12 boundary).\n"
      "   Parallelisation parameter:\n";
  EXPECT_NE(r.out.find(expected_tail), std::string::npos) << r.out;
  const std::string expected_head =
      "   Seeking mesh file...\n"
      "   Processing mesh file \"grid.msh\"...\n"
      "     Number of mesh vertices = 6\n"
      "     Number of mesh elements = 2\n"
      "   Processing configuration file \"dorun.cfg\"...\n"
      "     Parsed function \"50\" for reciprocal kinematic viscosity.\n"
      "     Reciprocal kinematic viscosity RKV = 50\n"
      "     Parsed function \"0.5/rkv\" for time step.\n"
      "     Time step dt = 0.01\n"
      "     Nodes per element side N = 4 (polynomial degree 3)\n"
      "\n"
      "     ***** WARNING: Command \"foo\" in Dorun configuration file not recognized. *****\n"
      "\n"
      "\n"
      "     ***** WARNING: \"gvar_re\" command is not recognised. Type \"HELP\" on Dorun command "
      "line for assistance. *****\n"
      "\n"
      "     Bndry 1: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n";
  EXPECT_EQ(r.out.substr(0, expected_head.size()), expected_head);
  EXPECT_TRUE(has_line(r.out, "   Constructing mapping, derivative and Jacobian matrices..."));

  EXPECT_EQ(run.state.rkv, 50.0);
  EXPECT_EQ(run.state.dt, 0.01);
  EXPECT_EQ(run.mesh.nqdpts, 4);
  EXPECT_EQ(run.mesh.nperel, 16);
  EXPECT_EQ(run.mesh.nelemental, 32);
  EXPECT_EQ(run.mesh.bndry_id, (std::vector<int>{0, 1110, 0, 23, 0}));
  EXPECT_TRUE(dorun::this_id("u", "neumann", run.mesh.bndry_id[3]));
  EXPECT_TRUE(dorun::this_id("p", "outlet", run.mesh.bndry_id[3]));
  EXPECT_EQ(run.cfg.usr_def_fn(dorun::BcField::u, 3), "y");
  EXPECT_GT(run.cfg.usr_def_num(dorun::BcField::u, 3), 0);
  EXPECT_EQ(run.cfg.usr_def_num(dorun::BcField::v, 3), 0);  // never set: no function
  ASSERT_EQ(run.cfg.curve.kinks.size(), 1u);
  EXPECT_EQ(run.cfg.curve.kinks[0].elem, 1);
  EXPECT_EQ(run.cfg.curve.kinks[0].vertex, 2);
  EXPECT_EQ(run.cfg.curve.boundary_for_curvature, std::vector<int>{2});
  EXPECT_GE(run.cfg.nthreads, 1);
  // The build ran to its end: per-field numbering (7 x 4 nodes of two 4 x 4 elements) and
  // the flow vectors sized by it, the derivative vectors element-local.
  EXPECT_EQ(run.mesh.nglobal_u, 28);
  ASSERT_TRUE(run.flow.u.exists());
  EXPECT_EQ(run.flow.u.g0().size(), 28u);
  ASSERT_TRUE(run.flow.p_g.has_value());
  EXPECT_EQ(run.flow.p_g->size(), static_cast<std::size_t>(run.mesh.nglobal_p));
  EXPECT_FALSE(run.flow.w.exists());
  EXPECT_FALSE(run.flow.s.exists());
  ASSERT_TRUE(run.flow.dudx_el3.has_value());
  EXPECT_EQ(run.flow.dudx_el3->size(), 32u);
}

TEST(GetCfgInfo, DefaultsWithoutStatements) {
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto r = start(run, "mesh_file grid.msh\n");
  ASSERT_FALSE(r.fatal) << r.out;
  EXPECT_EQ(run.state.dt, 0.009999999776482582);
  EXPECT_EQ(run.state.rkv, 100.0);
  EXPECT_EQ(run.mesh.nqdpts, 5);
  EXPECT_FALSE(run.state.scalar_active);
  EXPECT_TRUE(has_line(r.out, "     25 nodes per element (9 inner, 16 boundary)."));
}

TEST(GetCfgInfo, UserVariablesAndScalar) {
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto r = start(run,
                       "mesh_file grid.msh\n"
                       "gvar_usrvar Re 400\n"
                       "gvar_rkv re\n"
                       "gvar_usrvar a x\n"
                       "gvar_usrvar b '2*a'\n"
                       "btag 2 s 1 'b+1'\n"
                       "gvar_scalar_diff '1/rkv'\n");
  ASSERT_FALSE(r.fatal) << r.out;
  EXPECT_EQ(run.state.rkv, 400.0);
  EXPECT_TRUE(run.state.scalar_active);
  EXPECT_EQ(run.cfg.scalar_diff, 1.0 / 400.0);
  EXPECT_TRUE(dorun::this_id("s", "dirichlet", run.mesh.bndry_id[2]));
  // b was stored with a already expanded, so the text holds neither name.
  const std::string& fn = run.cfg.usr_def_fn(dorun::BcField::s, 2);
  EXPECT_EQ(fn.find('a'), std::string::npos) << fn;
  EXPECT_EQ(fn.find('b'), std::string::npos) << fn;
  EXPECT_NE(fn.find('x'), std::string::npos) << fn;
  EXPECT_TRUE(has_line(r.out, "     User-specified variable \"re = 400\" created.")) << r.out;
}

TEST(GetCfgInfo, AsksForConfigurationFileName) {
  dorun::test::ScratchDir dir;
  dorun::test::write_file("other.cfg", "mesh_file grid.msh\n");
  dorun::Run run;
  run.state.console_is_terminal = true;
  const auto r = start(run, "", "\n  missing.cfg\n'other.cfg'\n");
  ASSERT_FALSE(r.fatal) << r.out;
  // Each question says how to leave it instead.
  const std::string leave =
      "  (\"exit\" or \"quit\" ends DORUN, as Ctrl-D does; Ctrl-C only clears the line typed.)\n";
  EXPECT_NE(r.out.find("  Configuration file \"dorun.cfg\" not found.\n"
                       "  Please enter an alternative file name:\n" +
                       leave +
                       "  Configuration file \"missing.cfg\" not found.\n"
                       "  Please enter an alternative file name:\n" +
                       leave + "   Seeking mesh file...\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(has_line(r.out, "   Processing configuration file \"other.cfg\"..."));
}

// A name typed at the question that exists but is no regular file is named with what it
// is, and a path cut short by a slash typed without quotes is named as typed, with how to
// give it; the question then asks again for the name read.
TEST(GetCfgInfo, TheQuestionNamesWhatWasTypedAndWhatItIs) {
  dorun::test::ScratchDir dir;
  dorun::test::write_file("other.cfg", "mesh_file grid.msh\n");
  std::filesystem::create_directory("sub");
  const std::string ask =
      "  Please enter an alternative file name:\n"
      "  (\"exit\" or \"quit\" ends DORUN, as Ctrl-D does; Ctrl-C only clears the line typed.)\n";
  const std::string slash =
      ": a slash ends a name typed without quotes, so a name\n  that holds one is given in "
      "quotes ('";
  struct Case {
    const char* typed;
    std::string said;  // what follows the first question
  } cases[] = {
      {"sub\n", "  Configuration file \"sub\" is a directory, not a configuration file.\n" + ask},
      {"'/dev/zero'\n",
       "  Configuration file \"/dev/zero\" is a device, not a regular file that can be read as a "
       "configuration.\n" +
           ask},
      {"/dev/zero\n", "  \"/dev/zero\" is read as no name" + slash +
                          "/dev/zero').\n  Configuration file \"dorun.cfg\" not found.\n" + ask},
      {"sub/other.cfg\n", "  \"sub/other.cfg\" is read as \"sub\"" + slash +
                              "sub/other.cfg').\n  Configuration file \"sub\" is a directory, "
                              "not a configuration file.\n" +
                              ask},
  };
  for (const Case& c : cases) {
    dorun::Run run;
    run.state.console_is_terminal = true;
    const auto r = start(run, "", std::string(c.typed) + "other.cfg\n");
    ASSERT_FALSE(r.fatal) << r.out;
    EXPECT_NE(r.out.find("  Configuration file \"dorun.cfg\" not found.\n" + ask + c.said +
                         "   Seeking mesh file...\n"),
              std::string::npos)
        << c.typed << r.out;
  }
  // From a pipe the run ends with what the name is.
  std::filesystem::create_directory("dorun.cfg");
  dorun::Run piped;
  const auto p = start(piped, "", "");
  EXPECT_TRUE(p.fatal);
  EXPECT_TRUE(has_line(p.out,
                       "     ***** ERROR! Configuration file \"dorun.cfg\" is a directory, not a "
                       "configuration file *****"))
      << p.out;
}

// `exit` or `quit` typed at the question, or the end of console input (Ctrl-D, as the
// question says), ends the program as `exit` does at the prompt: nothing more is read,
// and no error is reported.
TEST(GetCfgInfo, ExitOrQuitOrTheEndOfInputAtTheFileNamePromptEndsTheProgram) {
  dorun::test::ScratchDir dir;
  dorun::test::write_file("exit", "mesh_file grid.msh\n");  // a file of that name is not read
  for (const char* word : {"exit\n", "QUIT\n", ""}) {
    dorun::Run run;
    run.state.console_is_terminal = true;
    std::istringstream con(std::string("nothing.cfg\n") + word);
    bool read = true;
    const auto [out, fatal] = dorun::test::capture([&] {
      read = dorun::get_cfg_info(run.state, run.mesh, run.cfg, run.functions, run.usrvars,
                                 run.input, run.flow, con);
    });
    EXPECT_FALSE(fatal) << word << out;
    EXPECT_FALSE(read) << word;
    EXPECT_TRUE(has_line(out, "  Configuration file \"nothing.cfg\" not found.")) << out;
    EXPECT_EQ(out.find("Seeking mesh file"), std::string::npos) << word << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << word << out;
  }
}

TEST(GetCfgInfo, MissingConfigurationFileStopsWhenTheConsoleIsNoTerminal) {
  // The console lines are the run's commands, never configuration file names.
  dorun::test::ScratchDir dir;
  dorun::test::write_file("init", "mesh_file grid.msh\n");
  dorun::Run run;
  const auto r = start(run, "", "init\nexit\n");
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.out,
            "\n     ***** ERROR! Configuration file \"dorun.cfg\" not found *****\n"
            "     *****        Dorun terminating. *****\n\n");
}

TEST(GetCfgInfo, AsksForMeshFileAtMostTwice) {
  dorun::test::ScratchDir dir;
  {
    dorun::Run run;
    run.state.console_is_terminal = true;
    const auto r = start(run, "mesh_file nope.msh\n", "grid.msh\n");
    ASSERT_FALSE(r.fatal) << r.out;
    EXPECT_NE(r.out.find("\n     ***** ERROR! Mesh file \"nope.msh\" not found. *****\n\n"
                         "       Enter a new file name:    Processing mesh file \"grid.msh\""),
              std::string::npos)
        << r.out;
  }
  {
    dorun::Run run;
    run.state.console_is_terminal = true;
    const auto r = start(run, "mesh_file nope.msh\n", "a.msh\nb.msh\nc.msh\n");
    EXPECT_TRUE(r.fatal);
    EXPECT_TRUE(has_line(r.out, "     ***** ERROR! Mesh file \"b.msh\" not found. *****"));
    EXPECT_NE(r.out.find("     ***** ERROR! Mesh file \"b.msh\" not found. *****\n"
                         "     *****        Dorun terminating. *****\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("c.msh"), std::string::npos);
  }
  {
    dorun::Run run;  // end of console input: no endless asking
    run.state.console_is_terminal = true;
    const auto r = start(run, "mesh_file\n", "");
    EXPECT_TRUE(r.fatal);
    EXPECT_TRUE(has_line(r.out, "     ***** ERROR! Mesh file \"\" not found. *****"));
  }
}

TEST(GetCfgInfo, MissingMeshFileStopsWhenTheConsoleIsNoTerminal) {
  // The console lines are the run's commands, never mesh file names.
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto r = start(run, "mesh_file nope.msh\n", "grid.msh\ninit\n");
  EXPECT_TRUE(r.fatal);
  EXPECT_TRUE(has_line(r.out, "     ***** ERROR! Mesh file \"nope.msh\" not found *****")) << r.out;
  EXPECT_TRUE(has_line(r.out, "     *****        Dorun terminating. *****")) << r.out;
  EXPECT_EQ(r.out.find("Enter a new file name"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("grid.msh"), std::string::npos) << r.out;
}

TEST(GetCfgInfo, MissingMeshFileStatement) {
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto r = start(run, "gvar_n 3\n");
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.out,
            "   Seeking mesh file...\n"
            "     *****\n"
            "     ***** ERROR! No \"mesh_file\" statement in Dorun configuration file. *****\n"
            "     *****        Dorun terminating.\n"
            "     *****\n");
}

struct BadCfg {
  const char* name;
  std::string lines;  // after the mesh_file line, which is line 1
  const char* message;
  bool fatal = true;
};

TEST(GetCfgInfo, BadStatements) {
  const std::string long_x = [] {
    std::string s = "x";
    while (s.size() < 899) s += "+x";
    return s;
  }();
  const BadCfg cases[] = {
      {"btag boundary 0", "btag 0 vel 1\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": \"btag\" boundary number 0 "
       "is not a boundary; boundaries are numbered from 1 *****"},
      {"btag code 0", "\nbtag 1 u 0\n",
       "     ***** ERROR! Line 3 of configuration file \"dorun.cfg\": \"btag\" condition code 0 "
       "is not one of 1 (Dirichlet) to 5 (symmetry) *****"},
      {"btag code 12", "btag 1 u 12\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": \"btag\" condition code 12 "
       "is not one of 1 (Dirichlet) to 5 (symmetry) *****"},
      {"btag boundary above mesh", "btag 9 foo bar\n",
       "     ***** WARNING: \"btag\" statement ignored - mesh file does not contain a boundary "
       "with ID = 9 *****",
       false},
      {"btag too few items", "btag 3 vel\n",
       "     ***** WARNING: Insufficient parameters supplied to \"btag\" command in Dorun "
       "configuration file. No action taken. *****",
       false},
      {"btag unknown variable", "btag 2 velocity 1\n",
       "     ***** WARNING: Variable name \"velocity\" not recognised in \"btag\" statement in "
       "Dorun configuration file. *****",
       false},
      {"gvar_n 1", "gvar_n 1\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": the number of nodes per "
       "element side must lie between 2 and 1000, not 1 *****"},
      {"gvar_dt negative", "gvar_dt -0.1\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": the time step must be "
       "positive and finite, not -0.1 *****"},
      {"gvar_dt division by zero", "gvar_dt '1/t'\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": the time step cannot be "
       "evaluated: x/y, y=0 *****"},
      {"gvar_rkv zero", "gvar_rkv 0\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": the reciprocal kinematic "
       "viscosity must be positive and finite, not 0.0 *****"},
      {"gvar_rkv negative root", "gvar_rkv 'sqrt(t-100)'\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": the reciprocal viscosity "
       "cannot be evaluated: sqrt(x), x<0 *****"},
      {"function does not compile", "btag 1 u 1 'sin(x'\n",
       "     #  It is strongly recommended that this input function"},
      {"empty user-variable name", "gvar_usrvar '' x\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": a user variable needs a "
       "name that is not empty *****"},
      {"kink element", "gvar_kink 3 1\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": kink element 3 is outside "
       "1 to 2 *****"},
      {"kink vertex", "gvar_kink 1 5\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": kink vertex 5 is outside 1 "
       "to 4 *****"},
      {"curve on no boundary", "gvar_curve 5\n",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": boundary 5 to be curved is "
       "not a boundary of the mesh (1 to 4) *****"},
      {"text longer than storage",
       "gvar_usrvar a '" + long_x + "'\ngvar_usrvar b 'a+a+a+a+a+a+a+a+a+a+a+a'\n",
       "     ***** ERROR! Line 3 of configuration file \"dorun.cfg\": a function text grows "
       "longer than the 10022 characters allowed after user variables are substituted *****"},
      {"bad integer", "gvar_n five\n", "   ***** Error reading integer *****"},
  };
  for (const auto& c : cases) {
    dorun::test::ScratchDir dir;
    dorun::Run run;
    const auto r = start(run, "mesh_file grid.msh\n" + c.lines);
    EXPECT_EQ(r.fatal, c.fatal) << c.name << "\n" << r.out;
    EXPECT_TRUE(has_line(r.out, c.message)) << c.name << "\n" << r.out;
  }
}

}  // namespace

namespace {

TEST(GetCfgInfo, IncludedMeshFileStatementIsReadOnceInEachPass) {
  dorun::test::ScratchDir dir;
  dorun::test::write_file("part.cfg", "mesh_file grid.msh\ngvar_n 3\n");
  dorun::Run run;
  const auto r = start(run, "gvar_n 6\n#INCLUDE part.cfg\nbtag 2 vel 5\n");
  ASSERT_FALSE(r.fatal) << r.out;
  EXPECT_EQ(run.mesh.nqdpts, 3);  // the included line comes after gvar_n 6
  EXPECT_TRUE(has_line(r.out, "     Nodes per element side N = 6 (polynomial degree 5)"));
  EXPECT_TRUE(has_line(r.out, "     Nodes per element side N = 3 (polynomial degree 2)"));
  EXPECT_TRUE(has_line(r.out,
                       "     Bndry 2: Symmetry boundary specified for u,v,(w)-velocity "
                       "fields"));
  EXPECT_TRUE(dorun::this_id("vel", "symmetry", run.mesh.bndry_id[2]));
  EXPECT_TRUE(dorun::this_id("w", "symmetry", run.mesh.bndry_id[2]));
}

}  // namespace

namespace {

struct EchoCase {
  const char* lines;     // statements after mesh_file
  const char* expected;  // the console lines they print, in order
};

// Function statements echo every function they compile, in order, after user-variable
// substitution and simplification; missing optional functions are the text 0.0.
TEST(GetCfgInfo, FunctionEchoLines) {
  const EchoCase cases[] = {
      {"gvar_init_field 'X*Y'\n",
       "     Parsed function \"x*y\" for initial u-velocity field.\n"
       "     Parsed function \"0.0\" for initial v-velocity field.\n"
       "     Parsed function \"0.0\" for initial w-velocity field.\n"
       "     Parsed function \"0.0\" for initial p-velocity field.\n"},
      {"gvar_init_field 1 2 3 4 5\n",
       "     Parsed function \"1\" for initial u-velocity field.\n"
       "     Parsed function \"2\" for initial v-velocity field.\n"
       "     Parsed function \"3\" for initial w-velocity field.\n"
       "     Parsed function \"4\" for initial p-velocity field.\n"},
      {"gvar_init_scalar_field 'exp(-x^2)' ignored\n",
       "     Parsed function \"exp(-x^2)\" for initial scalar field.\n"},
      {"gvar_lorenz 'sin(y)'\n",
       "     Parsed function \"sin(y)\" for x-component of Lorenz force.\n"
       "     Parsed function \"0.0\" for y-component of Lorenz force.\n"},
      {"gvar_movref '0.1*t' 'cos(t)'\n",
       "     Parsed function \"0.1*t\" for moving reference frame u-velocity.\n"
       "     Parsed function \"cos(t)\" for moving reference frame v-velocity.\n"
       "     Parsed function \"0.0\" for moving reference frame w-velocity.\n"},
      {"gvar_usrvar om 2\ngvar_movref 'om*t'\n",
       "     User-specified variable \"om = 2\" created.\n"
       "     Parsed function \"2*t\" for moving reference frame u-velocity.\n"
       "     Parsed function \"0.0\" for moving reference frame v-velocity.\n"
       "     Parsed function \"0.0\" for moving reference frame w-velocity.\n"},
      {"gvar_dt '2*0.01'\n",
       "     Parsed function \"0.02\" for time step.\n"
       "     Time step dt = 0.02\n"},
      // Five decimals where they read back the step, every digit it needs where not.
      {"gvar_dt 0.0024543692606170259\n",
       "     Parsed function \"0.002454369260617026\" for time step.\n"
       "     Time step dt = 0.002454369260617026\n"},
      {"gvar_dt 2.5e-5\n",
       "     Parsed function \"0.000025\" for time step.\n"
       "     Time step dt = 0.000025\n"},
      {"gvar_rkv 1/3\n",
       "     Parsed function \"0.3333333333333333\" for reciprocal kinematic viscosity.\n"
       "     Reciprocal kinematic viscosity RKV = 0.3333333333333333\n"},
      {"gvar_rkv 1500\n",
       "     Parsed function \"1500\" for reciprocal kinematic viscosity.\n"
       "     Reciprocal kinematic viscosity RKV = 1500\n"},
      {"gvar_init_field\n",
       "\n"
       "     ***** WARNING: Insufficient parameters for initial velocity field functions. *****\n"
       "                    As a minimum, a function for the u-velocity field is required.\n"
       "                    Functions for v, w and p may also be given.\n"
       "\n"},
      {"gvar_movref\n",
       "     Insufficient parameters for moving reference frame functions (functions for at "
       "least u-velocity are required).\n"},
  };
  for (const auto& c : cases) {
    dorun::test::ScratchDir dir;
    dorun::Run run;
    const auto r = start(run, std::string("mesh_file grid.msh\n") + c.lines);
    ASSERT_FALSE(r.fatal) << c.lines << r.out;
    const std::string head = "   Processing configuration file \"dorun.cfg\"...\n";
    const auto b = r.out.find(head);
    ASSERT_NE(b, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(b + head.size(), std::string(c.expected).size()), c.expected) << c.lines;
  }
}

}  // namespace

namespace {

struct PackCase {
  const char* lines;
  std::vector<int> bndry_id;  // entries 0..4 afterwards
  bool scalar;
};

// btag lines pack one digit per field (units p, tens u, hundreds v, thousands w,
// ten-thousands s) and later lines replace only the digits they name.
TEST(GetCfgInfo, BtagPacking) {
  const PackCase cases[] = {
      {"btag 1 vel 1\n", {0, 1110, 0, 0, 0}, false},
      {"btag 1 vel 1\nbtag 1 u 2 y\n", {0, 1120, 0, 0, 0}, false},
      {"btag 2 p 1\nbtag 2 u 2\nbtag 2 v 3\nbtag 2 w 5\nbtag 2 s 2\n", {0, 0, 25321, 0, 0}, true},
      {"btag 3 vel 5\nbtag 3 p 2 0.5\n", {0, 0, 0, 5552, 0}, false},
      {"btag 4 s 4\nbtag 4 s 1 '1-x'\n", {0, 0, 0, 0, 10000}, true},
      {"btag 4 u 1 y\nbtag 4 vel 2\n", {0, 0, 0, 0, 2220}, false},
      {"btag 9 vel 1\nbtag 2 velocity 1\n", {0, 0, 0, 0, 0}, false},  // refused lines
  };
  for (const auto& c : cases) {
    dorun::test::ScratchDir dir;
    dorun::Run run;
    const auto r = start(run, std::string("mesh_file grid.msh\n") + c.lines);
    ASSERT_FALSE(r.fatal) << c.lines << r.out;
    EXPECT_EQ(run.mesh.bndry_id, c.bndry_id) << c.lines;
    EXPECT_EQ(run.state.scalar_active, c.scalar) << c.lines;
  }
}

TEST(GetCfgInfo, BtagKeepsTextsOfConditionsWithoutFunctions) {
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto r = start(run,
                       "mesh_file grid.msh\n"
                       "btag 2 u 1 y\n"
                       "btag 2 vel 5 ignored items\n"
                       "btag 3 vel 2 'x*cos(t)' 2.5\n");
  ASSERT_FALSE(r.fatal) << r.out;
  using dorun::BcField;
  EXPECT_EQ(run.cfg.usr_def_fn(BcField::u, 2), "y");  // symmetry reads no text
  EXPECT_GT(run.cfg.usr_def_num(BcField::u, 2), 0);
  EXPECT_EQ(run.cfg.usr_def_fn(BcField::u, 3), "x*cos(t)");
  EXPECT_EQ(run.cfg.usr_def_fn(BcField::v, 3), "2.5");
  EXPECT_EQ(run.cfg.usr_def_fn(BcField::w, 3), "0.0");
  EXPECT_TRUE(has_line(r.out,
                       "     Bndry 2: Symmetry boundary specified for u,v,(w)-velocity "
                       "fields"));
  EXPECT_TRUE(has_line(r.out, "     Bndry 3: Neumann u,v,(w)-velocity, fns = x*cos(t) 2.5 0.0"))
      << r.out;
  // Evaluating a kept handle gives the function's value: x cos(t) at t = 0, x = 3.
  const double vals[7] = {0.0, 3.0, 0.0, 0.0, 0.0, 100.0, 0.0};
  dorun::EvalError err;
  EXPECT_EQ(dorun::s_evaluatefn_real(run.functions, run.cfg.usr_def_num(BcField::u, 3), vals, err),
            3.0);
  EXPECT_EQ(err, dorun::EvalError::ok);
}

}  // namespace

namespace {

TEST(GetCfgInfo, MeshWithoutBoundariesAndTwoNodesPerSide) {
  dorun::test::ScratchDir dir;
  dorun::test::write_file("other.msh", "1\n0 0 1\n");
  const std::string cfg = "# comment\n\nmesh_file grid.msh\ngvar_n 2\nmesh_file other.msh\n\n";
  const std::string vertices = "4\n0 0 1\n1 0 2\n1 1 3\n0 1 4\n";
  dorun::Run run;
  const auto r = start(run, cfg, "", (vertices + "1\n1 1 2 3 4 1 1 1 1 1\n").c_str());
  ASSERT_FALSE(r.fatal) << r.out;
  EXPECT_EQ(run.mesh.nbndry, 1);
  EXPECT_TRUE(has_line(r.out, "     4 nodes per element (0 inner, 4 boundary)."));
  EXPECT_EQ(r.out.find("recogni"), std::string::npos);  // the second mesh_file is silent
  // Without boundary numbers every side of the lone element is open, which no element
  // closes: refused instead of made a natural boundary.
  dorun::Run none;
  const auto n = start(none, cfg, "", (vertices + "1\n1 1 2 3 4 0 -1 0 0 1\n").c_str());
  EXPECT_TRUE(n.fatal);
  EXPECT_TRUE(has_line(n.out,
                       "     ***** ERROR! Mesh file \"grid.msh\": side 1 of element 1 (vertices 1, "
                       "2) is marked interior (boundary number below 1), but no other element has "
                       "it: a hanging node or a gap in the mesh *****"))
      << n.out;
}

}  // namespace

namespace {

// The configuration-file name typed at the prompt is one free-format item.
TEST(ReadCfgFilename, FreeFormatItem) {
  struct Case {
    const char* typed;
    const char* expected;  // nullptr: end of input
    const char* cut = "";  // the word typed that a slash cut short
  };
  const Case cases[] = {
      {"run.cfg\n", "run.cfg"},
      {"\n   \n  run.cfg  extra\n", "run.cfg"},
      {"a.cfg,b.cfg\n", "a.cfg"},
      {"dir/x.cfg\n", "dir", "dir/x.cfg"},
      {"'dir/x y.cfg'\n", "dir/x y.cfg"},
      {"'it''s.cfg'\n", "it's.cfg"},
      {"/\n", "previous"},
      {"/tmp,a.cfg\n", "previous", "/tmp"},
      {"\n\n", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.typed);
    std::string name = "previous";
    const bool got = dorun::read_cfg_filename(in, name);
    EXPECT_EQ(got, c.expected != nullptr) << c.typed;
    if (c.expected) {
      EXPECT_EQ(name, c.expected) << c.typed;
    }
    std::istringstream again(c.typed);
    std::string cut = "not set";
    dorun::read_cfg_filename(again, name, &cut);
    EXPECT_EQ(cut, c.cut) << c.typed;
  }
}

}  // namespace
